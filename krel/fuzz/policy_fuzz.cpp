// libFuzzer target over the policy setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("policy", K3_LoadPolicyInfo)

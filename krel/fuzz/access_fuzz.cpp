// libFuzzer target over the access setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("access", K3_LoadAccessPrivInfo)

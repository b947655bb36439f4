// libFuzzer target over the encpriv setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("encpriv", K3_LoadEncPrivInfo)

// libFuzzer target over the querypriv setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("querypriv", K3_LoadQueryPrivInfo)

// libFuzzer target over the tableinfo setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("tableinfo", K3_LoadTableInfo)

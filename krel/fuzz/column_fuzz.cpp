// libFuzzer target over the column setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("column", K3_LoadColumnInfo)

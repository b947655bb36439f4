// libFuzzer target over the admin setting-file loader.
#include "fuzz_common.h"

KREL_LOADER_FUZZER("admin", K3_LoadUserInfo)

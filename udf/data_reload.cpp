// reload_krel: reads again the setting files another process changed.
#include "data_internal.h"

using namespace krel_udf;

// The work is done by the init: start-up and reload of the changed setting files.
UDF_EXPORT my_bool reload_krel_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kReload, initid, args, message);
}

UDF_EXPORT long long reload_krel(UDF_INIT *, UDF_ARGS *, char *is_null, char *) {
    *is_null = 0;
    return 0;
}

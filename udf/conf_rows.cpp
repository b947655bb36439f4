// Results and argument access shared by the row-table functions (see conf_rows.h).
#include "conf_rows.h"

#include <stdio.h>

#include "krel/k3_settings.h"

namespace krel_udf {

char *markerResult(UDF_INIT *initid, const char *marker, size_t size, unsigned long *length) {
    *length = 0;
    if (K3_ReloadAllInfoIfChanged3() != 0) return nullptr;
    return callResult(initid, marker, strnlen(marker, size), length);
}

char *countResult(UDF_INIT *initid, int count, unsigned long *length) {
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", count);
    return callResult(initid, buf, (size_t)n, length);
}

char *fieldResult(UDF_INIT *initid, const char *field, size_t size, unsigned long *length) {
    return callResult(initid, field, strnlen(field, size), length);
}

char *privResult(UDF_INIT *initid, char priv, unsigned long *length) {
    return callResult(initid, priv ? "1" : "0", 1, length);
}

bool argInt64(const UDF_ARGS *args, unsigned i, long long *v) {
    if (i >= args->arg_count || !args->args[i] || args->arg_type[i] != kInteger) return false;
    memcpy(v, args->args[i], sizeof *v);
    return true;
}

} // namespace krel_udf

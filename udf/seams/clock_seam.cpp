// Linked into the seam build of the library only (tests): KREL_UDF_SEAM_CLOCK names a file whose
// number is the audit bounds' clock, in seconds, so a test moves from one interval to the next
// by writing the file.
#include <stdio.h>
#include <stdlib.h>

#include "audit_bounds.h"

namespace {

long long fileClock() {
    long long v = 0;
    if (FILE *f = fopen(getenv("KREL_UDF_SEAM_CLOCK"), "re")) {
        if (fscanf(f, "%lld", &v) != 1) v = 0;
        fclose(f);
    }
    return v;
}

const bool g_installed = [] {
    const char *path = getenv("KREL_UDF_SEAM_CLOCK");
    if (path && path[0]) krel_udf::g_boundClock = fileClock;
    return true;
}();

}  // namespace

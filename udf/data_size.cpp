// getcolumnsizebyotc_krel: the size a value of a given plain size takes once encrypted in a
// column (0 for a column that is not encrypted).
#include <stdio.h>
#include <string.h>

#include "conf_rows.h"
#include "data_internal.h"

using namespace krel_udf;

namespace {

// A name argument as C text; false when no column table field can hold it (too long or with a
// NUL byte), so the column cannot be bound.
bool nameArg(const UDF_ARGS *args, unsigned i, char (&out)[sizeof(K3EncColumnInfo::owner)]) {
    size_t n = args->lengths[i];
    if (n >= sizeof out || memchr(args->args[i], '\0', n)) return false;
    memcpy(out, args->args[i], n);
    out[n] = '\0';
    return true;
}

}  // namespace

UDF_EXPORT my_bool getcolumnsizebyotc_krel_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kColumnSize, initid, args, message);
}

// A NULL argument gives NULL: a size cannot be told for an unknown column or value.
UDF_EXPORT long long getcolumnsizebyotc_krel(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    *is_null = 0;
    if (args->arg_count != 4 || args->arg_type[3] != kInteger) {
        *is_null = 1;
        return 0;
    }
    for (unsigned i = 0; i < 4; ++i) {
        if (!args->args[i]) {
            *is_null = 1;
            return 0;
        }
    }
    int size;
    if (!argInt32(args, 3, &size)) {
        // Read whole: 4294967296 is no size (its low 32 bits would answer 0, "not encrypted").
        fprintf(stderr, "get encrypt size error: size out of range\n");
        return -1;
    }
    if (size == 0) return 0;
    char db[sizeof(K3EncColumnInfo::owner)], table[sizeof db], column[sizeof db];
    if (!nameArg(args, 0, db) || !nameArg(args, 1, table) || !nameArg(args, 2, column)) return 0;
    char id[sizeof(K3EncColumnInfo::policyID)] = {0};
    char err[K3_ERR_TEXT_SIZE] = {0};
    std::lock_guard<std::mutex> hold(confLock());
    if (krelGetEncPolicyId(db, table, column, id, err) != 0) return 0;
    if (size == -1) return checkNumericEnc(id);
    if (size == -2) return checkBlobEnc(id);
    int cipher = 0;
    if (krelGetCipherSize(size, id, &cipher, err) == 0) return cipher;
    fprintf(stderr, "get encrypt size error: %s\n", err);
    return -1;
}

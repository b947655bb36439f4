// Digests and policy-keyed HMAC of values: hash_raw_data, hash_b64_data, hmac_b64_data. The
// results fit the server's result buffer (at most 89 bytes), so a row allocates nothing; the
// statement's call count goes to the audit log at deinit.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "audit_bounds.h"
#include "data_internal.h"

using namespace krel_udf;

namespace {

enum Counter { kRawCount, kB64Count, kHmacCount };

// The statement's count as one audit record, then back to 0. Any database account runs these
// functions: past the interval's first records the counts are added up in a summary.
void auditCount(Counter c, const char *name) {
    static const Repeated kKind[] = {Repeated::kHashRaw, Repeated::kHashB64, Repeated::kHmacB64};
    uint32_t v = g_udfLogCount[c].exchange(0);
    char n[16];
    snprintf(n, sizeof n, "%u", (unsigned)v);
    const char *pieces[] = {"group", "status", "udf", name, "number of hash", n, nullptr};
    boundedAudit(kKind[c], 2, pieces, v);
}

void count(Counter c) { g_udfLogCount[c].fetch_add(1, std::memory_order_relaxed); }
void uncount(Counter c) { g_udfLogCount[c].fetch_sub(1, std::memory_order_relaxed); }

char *sqlNull(char *is_null) {
    *is_null = 1;
    return nullptr;
}

char *empty(char *result, unsigned long *length) {
    *length = 0;
    return result;
}

// Digest selector of the optional algorithm argument at position i: 2 (SHA-256) without it,
// -1 for a NULL name, 0 for an unknown one.
int selectorArg(const UDF_ARGS *args, unsigned i) {
    if (args->arg_count <= i) return 2;
    if (!args->args[i]) return -1;
    return digestSelector(args->args[i], args->lengths[i]);
}

// Base64 of a digest into the server's result buffer.
char *b64Result(char *result, unsigned long *length, const unsigned char *d, int n, int selector) {
    int out = 0;
    if (K3_GetEncode64(result, b64Capacity(selector), &out, d, n) != 0)
        return empty(result, length);
    *length = (unsigned long)out;
    return result;
}

}  // namespace

// ---- hash_raw_data ----------------------------------------------------------------------

UDF_EXPORT my_bool hash_raw_data_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kHashRaw, initid, args, message);
}
UDF_EXPORT void hash_raw_data_deinit(UDF_INIT *) { auditCount(kRawCount, "hash_raw_data"); }

UDF_EXPORT char *hash_raw_data(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                               char *is_null, char *) {
    *length = 0;
    *is_null = 0;
    if (args->arg_count != 1 || !args->args[0]) return sqlNull(is_null);
    count(kRawCount);
    if (args->lengths[0] > INT_MAX) return empty(result, length);
    int n = 0;
    if (krelHashBinary(reinterpret_cast<unsigned char *>(result), &n,
                       reinterpret_cast<const unsigned char *>(args->args[0]),
                       (int)args->lengths[0], 2) != 0)
        return empty(result, length);
    *length = (unsigned long)n;
    return result;
}

// ---- hash_b64_data ----------------------------------------------------------------------

UDF_EXPORT my_bool hash_b64_data_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kHashB64, initid, args, message);
}
UDF_EXPORT void hash_b64_data_deinit(UDF_INIT *) { auditCount(kB64Count, "hash_b64_data"); }

UDF_EXPORT char *hash_b64_data(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                               char *is_null, char *) {
    *length = 0;
    *is_null = 0;
    if (args->arg_count < 1 || args->arg_count > 2 || !args->args[0]) return sqlNull(is_null);
    int sel = selectorArg(args, 1);
    if (sel < 0) return sqlNull(is_null);
    count(kB64Count);
    if (sel == 0 || args->lengths[0] > INT_MAX) return empty(result, length);
    unsigned char d[64];
    int n = 0;
    if (krelHashBinary(d, &n, reinterpret_cast<const unsigned char *>(args->args[0]),
                       (int)args->lengths[0], sel) != 0)
        return empty(result, length);
    return b64Result(result, length, d, n, sel);
}

// ---- hmac_b64_data ----------------------------------------------------------------------

UDF_EXPORT my_bool hmac_b64_data_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kHmacB64, initid, args, message);
}
UDF_EXPORT void hmac_b64_data_deinit(UDF_INIT *) { auditCount(kHmacCount, "hmac_b64_data"); }

UDF_EXPORT char *hmac_b64_data(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                               char *is_null, char *) {
    *length = 0;
    *is_null = 0;
    if (args->arg_count < 2 || args->arg_count > 3 || !args->args[0] || !args->args[1])
        return sqlNull(is_null);
    int sel = selectorArg(args, 2);
    if (sel < 0) return sqlNull(is_null);
    count(kHmacCount);
    if (sel == 0) {
        uncount(kHmacCount);
        return empty(result, length);
    }
    if (args->lengths[0] > INT_MAX) return empty(result, length);
    // The row is copied under the lock and the MAC computed outside it, so a long value does not
    // hold back other sessions; the copy of the key is wiped.
    K3EncPolicyInfo row;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(confLock());
        const K3EncPolicyInfo *p = activePolicy(args->args[1], args->lengths[1], nullptr);
        if (p) {
            row = *p;
            found = true;
        }
    }
    if (!found) return empty(result, length);
    unsigned char mac[64];
    int n = 0;
    int r = krelHmacBinary(mac, &n, reinterpret_cast<const unsigned char *>(args->args[0]),
                           (int)args->lengths[0], sel, &row);
    explicit_bzero(&row, sizeof row);
    if (r != 0) return empty(result, length);
    return b64Result(result, length, mac, n, sel);
}

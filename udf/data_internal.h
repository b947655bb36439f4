// Shared pieces of the data SQL functions (digests, HMAC, the encryption probes, column sizes):
// their init checks and start-up, per-call output buffers, the policy lookup and the call
// counters. The calling protocol itself is the configuration functions' (conf_internal.h).
#ifndef KREL_UDF_DATA_INTERNAL_H
#define KREL_UDF_DATA_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "conf_internal.h"
#include "krel/k3_policy.h"

namespace krel_udf {

enum DataFn {
    kHashRaw,
    kHashB64,
    kHmacB64,
    kEdCheckStr,
    kEdCheckInt,
    kPoEd,
    kColumnSize,
    kReload,
    kDataFnCount
};

// Init of a data function: argument forms, the algorithm name (when constant),
// maybe_null and max_length, libkrel's start-up (once per function and process), the reload of
// changed setting files where the function asks for it, and the per-call buffers of the
// probes. false = ready, true = refused with the message.
bool dataInit(DataFn fn, UDF_INIT *initid, UDF_ARGS *args, char *message);
// Wipes and frees the per-call buffers.
void dataDeinit(UDF_INIT *initid);

// Output and work buffer of one statement of a probe (initid->ptr).
struct DataBuffers {
    unsigned char out[K3_MAX_BINARY_OUT];
    unsigned char work[K3_MAX_BINARY_OUT];
};
inline DataBuffers *buffersOf(UDF_INIT *initid) {
    return reinterpret_cast<DataBuffers *>(initid->ptr);
}

// libkrel's digest selector of an algorithm name, compared without regard to case: SHA1 1,
// SHA256 2, SHA512 3, HAS160 4; 0 for any other name.
int digestSelector(const char *name, size_t len);
// Capacity of the Base64 text of a digest: 128 for SHA-512, 64 for the others.
inline int b64Capacity(int selector) { return selector == 3 ? 128 : 64; }

// The row of the active policy buffer whose id equals the text exactly, with its key object
// (may be null), or null. Call with confLock() held and keep holding it while the row and the
// key are used: a policy change from another session may release them.
const K3EncPolicyInfo *activePolicy(const char *id, size_t len, const BCipherKey **key);

// True when every byte is a tab, line feed, carriage return or 32..127: such a value is taken
// to be plaintext.
bool textOnly(const unsigned char *p, size_t n);

// Calls of hash_raw_data, hash_b64_data and hmac_b64_data since the last deinit of each.
extern std::atomic<uint32_t> g_udfLogCount[3];

// Test hook: forget the data functions' start-up.
void resetDataStartup();

}  // namespace krel_udf

#endif

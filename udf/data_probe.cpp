// Values under a policy: the decryption probes data_process_ed_check_str/_int (how many layers of
// encryption lie over a text) and data_process_po_ed (encrypt or decrypt one value). Output goes
// to the statement's own buffers; anything longer than K3_MAX_BINARY_OUT is refused by libkrel
// and gives an empty result.
#include <limits.h>
#include <string.h>

#include "conf_rows.h"
#include "data_internal.h"

using namespace krel_udf;

namespace {

constexpr int kMaxPasses = 10;

// Outcome of a probe: the last pass's output and the pass count (0 the data is text already;
// 1..10 text after that many decryptions; -1 no text; 1 also when no policy matched).
struct Probe {
    const unsigned char *out = nullptr;
    int outLen = 0;
    int passes = 1;
};

// Decrypts the data again and again under the policy until it reads as text. A pass that yields
// nothing (not this policy's value, or an empty value) ends the search without text, as do ten
// passes that still give binary.
Probe probe(DataBuffers *buf, const char *id, size_t idLen, const unsigned char *data, size_t len) {
    Probe p;
    if (len == 0 || textOnly(data, len)) {
        p.out = data;
        p.outLen = (int)(len > INT_MAX ? 0 : len);
        p.passes = 0;
        return p;
    }
    p.out = buf->out;
    std::lock_guard<std::mutex> hold(confLock());
    const BCipherKey *key = nullptr;
    const K3EncPolicyInfo *row = activePolicy(id, idLen, &key);
    if (!row) return p;
    // libkrel refuses inputs past K3_MAX_BINARY_OUT itself; the cast only has to stay in range.
    const unsigned char *src = data;
    int srcLen = len > INT_MAX ? INT_MAX : (int)len;
    for (;;) {
        K3_DecryptBinaryExt(buf->out, &p.outLen, src, srcLen, row, key);
        if (p.outLen > 0 && textOnly(buf->out, (size_t)p.outLen)) return p;
        if (p.outLen == 0 || p.passes == kMaxPasses) break;
        ++p.passes;
        memcpy(buf->work, buf->out, (size_t)p.outLen);
        src = buf->work;
        srcLen = p.outLen;
    }
    p.passes = -1;
    return p;
}

bool twoTexts(const UDF_ARGS *args) {
    return args->arg_count == 2 && args->args[0] && args->args[1];
}

}  // namespace

// ---- data_process_ed_check_str ------------------------------------------------------------

UDF_EXPORT my_bool data_process_ed_check_str_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kEdCheckStr, initid, args, message);
}
UDF_EXPORT void data_process_ed_check_str_deinit(UDF_INIT *initid) { dataDeinit(initid); }

UDF_EXPORT char *data_process_ed_check_str(UDF_INIT *initid, UDF_ARGS *args, char *,
                                           unsigned long *length, char *is_null, char *) {
    *length = 0;
    *is_null = 0;
    DataBuffers *buf = buffersOf(initid);
    if (!buf || !twoTexts(args)) {
        *is_null = 1;
        return nullptr;
    }
    Probe p = probe(buf, args->args[0], args->lengths[0],
                    reinterpret_cast<const unsigned char *>(args->args[1]), args->lengths[1]);
    if (p.passes == 0) {
        // Text is returned as it came.
        *length = args->lengths[1];
        return args->args[1];
    }
    *length = (unsigned long)p.outLen;
    return reinterpret_cast<char *>(buf->out);
}

// ---- data_process_ed_check_int ------------------------------------------------------------

UDF_EXPORT my_bool data_process_ed_check_int_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kEdCheckInt, initid, args, message);
}
UDF_EXPORT void data_process_ed_check_int_deinit(UDF_INIT *initid) { dataDeinit(initid); }

UDF_EXPORT long long data_process_ed_check_int(UDF_INIT *initid, UDF_ARGS *args, char *is_null,
                                               char *) {
    *is_null = 0;
    DataBuffers *buf = buffersOf(initid);
    if (!buf || !twoTexts(args)) {
        *is_null = 1;
        return 0;
    }
    return probe(buf, args->args[0], args->lengths[0],
                 reinterpret_cast<const unsigned char *>(args->args[1]), args->lengths[1])
        .passes;
}

// ---- data_process_po_ed -------------------------------------------------------------------

UDF_EXPORT my_bool data_process_po_ed_init(UDF_INIT *initid, UDF_ARGS *args, char *message) {
    return dataInit(kPoEd, initid, args, message);
}
UDF_EXPORT void data_process_po_ed_deinit(UDF_INIT *initid) { dataDeinit(initid); }

UDF_EXPORT char *data_process_po_ed(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                    char *is_null, char *) {
    *length = 0;
    *is_null = 0;
    DataBuffers *buf = buffersOf(initid);
    if (!buf || args->arg_count != 3 || !args->args[0] || !args->args[1] || !args->args[2] ||
        args->arg_type[1] != kInteger) {
        *is_null = 1;
        return nullptr;
    }
    // The mode is read whole: 4294967296 is no mode (its low 32 bits would mean "encrypt").
    int mode;
    if (!argInt32(args, 1, &mode)) return reinterpret_cast<char *>(buf->out);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(args->args[2]);
    if (args->lengths[2] > INT_MAX) return reinterpret_cast<char *>(buf->out);
    int inLen = (int)args->lengths[2];
    int outLen = 0;
    {
        std::lock_guard<std::mutex> hold(confLock());
        const BCipherKey *key = nullptr;
        const K3EncPolicyInfo *row = activePolicy(args->args[0], args->lengths[0], &key);
        if (row) {
            if (mode == 0)
                K3_EncryptBinaryExt(buf->out, &outLen, in, inLen, row, key);
            else
                K3_DecryptBinaryExt(buf->out, &outLen, in, inLen, row, key);
        }
    }
    *length = (unsigned long)outLen;
    return reinterpret_cast<char *>(buf->out);
}

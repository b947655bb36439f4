// EME-OAEP (RFC 3447 7.1.1 step 2, 7.1.2 step 3; RFC 2437 9.1.1) on the octets after the
// leading zero of the v2.1 block, which is the whole v2.0 block.
#include <string.h>

#include "pk_internal.h"
#include "util.h"

namespace oxu {
namespace pk {

namespace {

void label_hash(BYTE *out, const RSALabel *label, AlgDesc hash) {
    const BYTE *p = label != nullptr ? label->data : nullptr;
    BWT n = (label != nullptr && p != nullptr) ? label->len : 0;
    digest2(out, hash, p, n, nullptr, 0);
}

// All ones when x is zero, else zero; no branch on x.
inline BT32 zero_mask(BT32 x) { return (BT32)(((uint64_t)x - 1) >> 32); }

}  // namespace

int oaep_encode(BYTE *em, BWT emLen, const BYTE *msg, BWT msgLen, const RSALabel *label,
                AlgDesc hash, const BYTE *seed) {
    BWT hLen = digest_len(hash);
    if (hLen == 0) return -1;
    if (emLen < 2 * hLen + 1 || msgLen > emLen - 2 * hLen - 1) return RSA_ERR_MSG_TOO_LONG;
    BYTE *maskedSeed = em, *db = em + hLen;
    BWT dbLen = emLen - hLen;
    label_hash(db, label, hash);
    memset(db + hLen, 0, dbLen - hLen - msgLen - 1);
    db[dbLen - msgLen - 1] = 0x01;
    if (msgLen > 0) memcpy(db + dbLen - msgLen, msg, msgLen);
    mgf1_xor(db, dbLen, seed, hLen, hash);
    memcpy(maskedSeed, seed, hLen);
    mgf1_xor(maskedSeed, hLen, db, dbLen, hash);
    return 0;
}

int oaep_decode(BYTE *out, BWT *outLen, const BYTE *em, BWT emLen, const RSALabel *label,
                AlgDesc hash, int tooShort) {
    BWT hLen = digest_len(hash);
    if (hLen == 0) return -1;
    if (emLen < 2 * hLen + 1) return tooShort;
    BYTE buf[kMaxModBytes], lHash[HASH_MAX_DIGEST_LEN];
    if (emLen > sizeof buf) return -1;
    memcpy(buf, em, emLen);
    BYTE *seed = buf, *db = buf + hLen;
    BWT dbLen = emLen - hLen;
    mgf1_xor(seed, hLen, db, dbLen, hash);
    mgf1_xor(db, dbLen, seed, hLen, hash);
    label_hash(lHash, label, hash);
    // The verdict is gathered over the whole block so that the time taken does not say which
    // check failed.
    BT32 bad = (BT32)ct_diff(db, lHash, hLen);
    BT32 found = 0, index = 0;
    for (BWT i = hLen; i < dbLen; ++i) {
        BT32 nonzero = ~zero_mask(db[i]);
        BT32 first = nonzero & ~found;
        index |= first & i;
        bad |= first & ~zero_mask((BT32)db[i] ^ 1u);
        found |= nonzero;
    }
    bad |= ~found;
    int rc = -1;
    if (bad == 0) {
        BWT n = dbLen - index - 1;
        if (n > 0) memcpy(out, db + index + 1, n);
        *outLen = n;
        rc = 0;
    }
    wipe(buf, sizeof buf);
    return rc;
}

}  // namespace pk
}  // namespace oxu

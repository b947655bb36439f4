// EME-OAEP (RFC 3447 7.1.1 step 2, 7.1.2 step 3; RFC 2437 9.1.1). The v2.0 encoding is the
// v2.1 block without its leading zero octet: both versions decode the k-octet block.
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

}  // namespace

int oaep_encode(BYTE *em, BWT em_len, const BYTE *msg, BWT msgLen, const RSALabel *label,
                AlgDesc hash, const BYTE *seed) {
    BWT hLen = digest_len(hash);
    if (hLen == 0) return -1;
    if (em_len < 2 * hLen + 1 || msgLen > em_len - 2 * hLen - 1) return RSA_ERR_MSG_TOO_LONG;
    BYTE *masked_seed = em, *db = em + hLen;
    BWT db_len = em_len - hLen;
    label_hash(db, label, hash);
    memset(db + hLen, 0, db_len - hLen - msgLen - 1);
    db[db_len - msgLen - 1] = 0x01;
    if (msgLen > 0) memcpy(db + db_len - msgLen, msg, msgLen);
    mgf1_xor(db, db_len, seed, hLen, hash);
    memcpy(masked_seed, seed, hLen);
    mgf1_xor(masked_seed, hLen, db, db_len, hash);
    return 0;
}

int oaep_decode(BYTE *out, BWT *outLen, const BYTE *block, BWT k, const RSALabel *label,
                AlgDesc hash, int too_short) {
    BWT hLen = digest_len(hash);
    if (hLen == 0) return -1;
    if (k < 2 * hLen + 2) return too_short;
    BYTE buf[kMaxModBytes], l_hash[HASH_MAX_DIGEST_LEN];
    const BWT em_len = k - 1;
    if (em_len > sizeof buf) return -1;
    memcpy(buf, block + 1, em_len);
    BYTE *seed = buf, *db = buf + hLen;
    BWT db_len = em_len - hLen;
    mgf1_xor(seed, hLen, db, db_len, hash);
    mgf1_xor(db, db_len, seed, hLen, hash);
    label_hash(l_hash, label, hash);
    // The verdict is gathered over the whole block so that the time taken does not say which
    // check failed: Y = 0 (RFC 3447 7.1.2 step 3g), lHash, the separator.
    BT32 bad = ~ct_zero_mask(block[0]) | (BT32)ct_diff(db, l_hash, hLen);
    BT32 found = 0, index = 0;
    for (BWT i = hLen; i < db_len; ++i) {
        BT32 nonzero = ~ct_zero_mask(db[i]);
        BT32 first = nonzero & ~found;
        index |= first & i;
        bad |= first & ~ct_zero_mask((BT32)db[i] ^ 1u);
        found |= nonzero;
    }
    bad |= ~found;
    int rc = -1;
    if (bad == 0) {
        BWT n = db_len - index - 1;
        if (n > 0) memcpy(out, db + index + 1, n);
        *outLen = n;
        rc = 0;
    }
    wipe(buf, sizeof buf);
    return rc;
}

}  // namespace pk
}  // namespace oxu

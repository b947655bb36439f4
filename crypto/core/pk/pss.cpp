// EMSA-PSS (RFC 3447 9.1; verification checks every step of RFC 8017 9.1.2) with MGF1 over
// the signature's hash and trailer 0xBC.
#include <string.h>

#include "pk_internal.h"
#include "util.h"

namespace oxu {
namespace pk {

namespace {

// H = Hash(8 zero octets || m_hash || salt).
void pss_hash(BYTE *out, AlgDesc hash, const BYTE *m_hash, BWT hLen, const BYTE *salt, BWT sLen) {
    static const BYTE kZeros[8] = {0};
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    HASH_Update(&ctx, kZeros, 8);
    HASH_Update(&ctx, m_hash, hLen);
    HASH_Update(&ctx, salt, sLen);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
}

}  // namespace

BWT pss_salt_len(BWT modBits, BWT hLen) { return (modBits == 1024 && hLen == 64) ? 62 : hLen; }

int pss_encode(BYTE *em, BWT modBits, const BYTE *m_hash, AlgDesc hash, const BYTE *salt) {
    BWT hLen = digest_len(hash);
    if (hLen == 0 || modBits < 2) return -1;
    BWT em_bits = modBits - 1, em_len = (em_bits + 7) / 8;
    BWT sLen = pss_salt_len(modBits, hLen);
    if (em_len < hLen + sLen + 2) return RSA_ERR_PSS_ENCODE;
    BWT db_len = em_len - hLen - 1;
    BYTE *db = em, *h = em + db_len;
    pss_hash(h, hash, m_hash, hLen, salt, sLen);
    memset(db, 0, db_len - sLen - 1);
    db[db_len - sLen - 1] = 0x01;
    memcpy(db + db_len - sLen, salt, sLen);
    mgf1_xor(db, db_len, h, hLen, hash);
    db[0] &= (BYTE)(0xff >> (8 * em_len - em_bits));
    em[em_len - 1] = 0xbc;
    return 0;
}

int pss_verify(const BYTE *em, BWT modBits, const BYTE *m_hash, AlgDesc hash) {
    BWT hLen = digest_len(hash);
    if (hLen == 0 || modBits < 2) return -1;
    BWT em_bits = modBits - 1, em_len = (em_bits + 7) / 8;
    BWT sLen = pss_salt_len(modBits, hLen);
    BYTE top = (BYTE)(0xff >> (8 * em_len - em_bits));
    // RFC 8017 9.1.2 steps 3, 4 and 6: room for H and the salt, the trailer, and the leftmost
    // 8 emLen - emBits bits of maskedDB zero.
    if (em_len < hLen + sLen + 2 || em[em_len - 1] != 0xbc || (em[0] & ~top) != 0)
        return RSA_ERR_PSS_VERIFY;
    BWT db_len = em_len - hLen - 1, ps_len = db_len - sLen - 1;
    BYTE db[kMaxModBytes], h2[HASH_MAX_DIGEST_LEN];
    memcpy(db, em, db_len);
    const BYTE *h = em + db_len;
    mgf1_xor(db, db_len, h, hLen, hash);
    db[0] &= top;
    // Step 10: DB = PS (zero octets) || 0x01 || salt. Without this check a forger who fixes
    // only the low octets of EM (a cube root for e = 3) gets any padding accepted.
    BYTE bad = (BYTE)(db[ps_len] ^ 0x01);
    for (BWT i = 0; i < ps_len; i++) bad |= db[i];
    pss_hash(h2, hash, m_hash, hLen, db + db_len - sLen, sLen);
    int rc = (ct_diff(h, h2, hLen) | bad) == 0 ? 0 : RSA_ERR_PSS_VERIFY;
    wipe(db, sizeof db);
    return rc;
}

}  // namespace pk
}  // namespace oxu

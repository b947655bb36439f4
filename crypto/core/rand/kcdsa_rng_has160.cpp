// Hash-based generator of the KCDSA standard and its HAS-160 generator loop: see
// oxu_cc-3.2/dsa_rng.h.
#include <string.h>

#include "dsa_rng_internal.h"
#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace {

const BT32 kMaxKeyBytes = 256;  // x + XSEED' must still fit a MINT

int prng(AlgDesc hash, BT32 dlen, BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits) {
    const BT32 nblk = (outBits + 8 * dlen - 1) / (8 * dlen);
    if (outBits == 0 || nblk > 128) return -1;
    const BT32 outLen = (outBits + 7) / 8;
    // The whole seed is absorbed before any output is stored: seed and out may overlap.
    HashContext base, ctx;
    HASH_Initialize(&base, hash);
    HASH_Update(&base, seed, (seedBits + 7) / 8);
    // D_k || ... || D_0 is nblk * dlen bytes; out is its rightmost outLen bytes.
    const BT32 skip = nblk * dlen - outLen;
    BYTE d[HASH_MAX_DIGEST_LEN];
    for (BT32 c = 0; c < nblk; ++c) {
        const BYTE cb = (BYTE)c;
        ctx = base;
        HASH_Update(&ctx, &cb, 1);
        BWT dl = 0;
        HASH_Finalize(d, &dl, &ctx);
        // D_c starts at byte (k - c) dlen of the concatenation.
        const BT32 start = (nblk - 1 - c) * dlen;
        for (BT32 i = 0; i < dlen; ++i)
            if (start + i >= skip) out[start + i - skip] = d[i];
    }
    out[0] &= (BYTE)(0xFFu >> (8 * outLen - outBits));
    oxu::wipe(d, sizeof d);
    oxu::wipe(&base, sizeof base);
    oxu::wipe(&ctx, sizeof ctx);
    return 0;
}

// Shortest big-endian form of a normalised value (zero as one zero byte).
void shortest(BYTE *out, BWT *len, const MINT *x) { MINT_WriteInByteArray(out, len, x); }

}  // namespace

extern "C" {

OXU_API int CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(BYTE *previous, const BYTE *current, BT32 len) {
    if (len == 0 || memcmp(previous, current, len) == 0) return -1;
    memcpy(previous, current, len);
    return 0;
}

OXU_API int KCDSARNGHAS160_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits) {
    return prng(&has160, 20, out, outBits, seed, seedBits);
}
OXU_API int KCDSARNGSHA224_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits) {
    return prng(&sha224, 28, out, outBits, seed, seedBits);
}
OXU_API int KCDSARNGSHA256_PRNG(BYTE *out, BT32 outBits, const BYTE *seed, BT32 seedBits) {
    return prng(&sha256, 32, out, outBits, seed, seedBits);
}

OXU_API int KCDSARNGHAS160_GenerateX(BYTE *out, BT32 *outLens, const BYTE *xseed, BT32 xseedLen,
                                     const BYTE *xkey, BT32 xkeyLen, const BYTE *q, BT32 qLen,
                                     BT32 count) {
    if ((xseedLen > 0 && xseed == nullptr) || (xkeyLen > 0 && xkey == nullptr)) return -1;
    if (oxu::seeds_equal(xseed, xseedLen, xkey, xkeyLen)) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return KCDSARNG_ERR_EQUAL_SEEDS;
    }
    if (xkeyLen == 0 || xkeyLen > kMaxKeyBytes || q == nullptr || qLen > 520) return -1;
    if (count > 0 && (out == nullptr || outLens == nullptr)) return -1;
    MINT qm, x, s, xsp;
    MINT_SetByByteArray(&qm, q, qLen);
    // x < q is written into a 20-byte block.
    if (MINT_GetBitLength(&qm) == 0 || MINT_GetBitLength(&qm) > 160) return -1;

    const BT32 n = xkeyLen, b = 8 * xkeyLen;
    BYTE xs[kMaxKeyBytes], key[kMaxKeyBytes], xval[kMaxKeyBytes], buf[4 * MINT_MAX_WORDS];
    BYTE prev[20];
    memset(prev, 0, sizeof prev);
    memset(key, 0, n);
    oxu::add_be_mod(key, n, xkey, xkeyLen);
    KCDSARNGHAS160_PRNG(xs, b, xseed, 8 * xseedLen);  // XSEED'
    MINT_SetByByteArray(&xsp, xs, n);
    int rc = 0;
    for (BT32 j = 0; j < count; ++j) {
        BYTE *blk = out + 20 * (size_t)j;
        // XVAL = (XSEED' + XKEY) mod 2^b, in its shortest form.
        memcpy(xval, key, n);
        oxu::add_be_mod(xval, n, xs, n);
        BT32 lead = 0;
        while (lead + 1 < n && xval[lead] == 0) ++lead;
        KCDSARNGHAS160_PRNG(buf, b, xval + lead, 8 * (n - lead));
        MINT_SetByByteArray(&x, buf, n);
        MINT_ModClassic(&x, &qm);
        BWT x_len = 0;
        shortest(buf, &x_len, &x);
        // The block's unused tail is zeroed so the continuous test compares defined bytes.
        memset(blk, 0, 20);
        memcpy(blk, buf, x_len);
        outLens[j] = x_len;
        if (CONDITIONAL_SELFTEST_KCDSA_RNG_HAS160(prev, blk, 20) != 0) {
            KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
            rc = -1;
            break;
        }
        // XKEY = XKEY + PRNG(x + XSEED'); only XKEY mod 2^b is ever read.
        MINT_Add(&s, &x, &xsp);
        while (s.count > 0 && s.words[s.count - 1] == 0) --s.count;
        BWT sLen = 0;
        shortest(buf, &sLen, &s);
        KCDSARNGHAS160_PRNG(buf, b, buf, 8 * sLen);
        oxu::add_be_mod(key, n, buf, n);
    }
    oxu::wipe(xs, sizeof xs);
    oxu::wipe(key, sizeof key);
    oxu::wipe(xval, sizeof xval);
    oxu::wipe(buf, sizeof buf);
    oxu::wipe(prev, sizeof prev);
    MINT_ClearSecurely(&x);
    MINT_ClearSecurely(&s);
    MINT_ClearSecurely(&xsp);
    return rc;
}

}  // extern "C"

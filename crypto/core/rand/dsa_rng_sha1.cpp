// FIPS 186-2 random number generator with the SHA-1 G function: see oxu_cc-3.2/dsa_rng.h.
#include <stdlib.h>
#include <string.h>

#include "dsa_rng_internal.h"
#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/prime.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace {

// t of FIPS 186-2: the SHA-1 initial hash value, five big-endian words.
const BYTE kSha1Iv[20] = {0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x98, 0xba,
                          0xdc, 0xfe, 0x10, 0x32, 0x54, 0x76, 0xc3, 0xd2, 0xe1, 0xf0};

const int kMaxSeedBytes = 64;  // G takes at most one 512-bit block

}  // namespace

extern "C" {

// Fails when the new block repeats the last one, and also for a zero length. previous is
// overwritten only on success, so a caller can run it block after block with one buffer.
OXU_API int CONDITIONAL_SELFTEST_DSA_RNG_SHA1(BYTE *previous, const BYTE *current, BT32 len) {
    if (len == 0 || memcmp(previous, current, len) == 0) return -1;
    memcpy(previous, current, len);
    return 0;
}

OXU_API int DSARNGSHA1_G(BYTE *out, const BYTE *t, const BYTE *c, BT32 cBits) {
    if (cBits > 512) return -1;
    BYTE block[64];
    memset(block, 0, sizeof block);
    // A bit count that is not a multiple of 8 still copies its whole last byte. The rest of the
    // block stays zero: 160 bits give 20 bytes of c followed by 44 zero bytes.
    BT32 n = (cBits + 7) / 8;
    if (n > 0) memcpy(block, c, n);
    BT32 state[5];
    for (int i = 0; i < 5; ++i) state[i] = oxu::load_be32(t + 4 * i);
    // The raw compression function through the descriptor (FIPS 186-2 Appendix 3.3).
    sha1.CompressBlock(state, block);
    sha1.DumpDigest(out, state);
    oxu::wipe(block, sizeof block);
    oxu::wipe(state, sizeof state);
    return 0;
}

// Each 20-byte block is G(t, (XKEY + XSEED) mod 2^b), after which XKEY advances by 1 + (block mod
// q). b is 8 * xseedLen, so the length of xseed sets the width of these sums.
OXU_API int DSARNGSHA1_GenerateX(BYTE *out, BT32 *outLens, const BYTE *xseed, BT32 xseedLen,
                                 const BYTE *xkey, BT32 xkeyLen, const BYTE *t, const BYTE *q,
                                 BT32 qLen, BT32 count) {
    if ((xseedLen > 0 && xseed == nullptr) || (xkeyLen > 0 && xkey == nullptr)) return -1;
    // Has to follow the null checks, since it reads both seeds. Two empty seeds count as equal and
    // put the module in its error state too.
    if (oxu::seeds_equal(xseed, xseedLen, xkey, xkeyLen)) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return DSARNG_ERR_EQUAL_SEEDS;
    }
    if (xseedLen > kMaxSeedBytes || t == nullptr || q == nullptr || qLen > 520) return -1;
    if (count > 0 && (out == nullptr || outLens == nullptr)) return -1;
    MINT qm, x;
    MINT_SetByByteArray(&qm, q, qLen);
    if (MINT_GetBitLength(&qm) == 0) return -1;

    const BT32 n = xseedLen;  // b / 8
    BYTE key[kMaxSeedBytes], xval[kMaxSeedBytes], prev[20], xb[4 * MINT_MAX_WORDS];
    memset(key, 0, sizeof key);
    memset(prev, 0, sizeof prev);
    // Only the low n bytes of xkey take part: a longer key loses its leading bytes, a shorter one
    // is zero-extended on the left.
    oxu::add_be_mod(key, n, xkey, xkeyLen);  // XKEY mod 2^b
    const BYTE one = 1;
    int rc = 0;
    for (BT32 j = 0; j < count; ++j) {
        BYTE *w = out + 20 * (size_t)j;
        memcpy(xval, key, n);
        oxu::add_be_mod(xval, n, xseed, xseedLen);
        // The result can be ignored: n is at most 64, so 8 * n stays within the 512-bit limit of
        // G.
        DSARNGSHA1_G(w, t, xval, 8 * n);
        // prev starts as zeros, so an all-zero first block fails as well.
        if (CONDITIONAL_SELFTEST_DSA_RNG_SHA1(prev, w, 20) != 0) {
            KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
            rc = -1;
            break;
        }
        outLens[j] = xseedLen;
        // XKEY = (XKEY + 1 + w mod q) mod 2^b; the block itself stays unreduced.
        MINT_SetByByteArray(&x, w, 20);
        MINT_ModClassic(&x, &qm);
        BWT x_len = 0;
        MINT_WriteInByteArray(xb, &x_len, &x);
        oxu::add_be_mod(key, n, xb, x_len);
        oxu::add_be_mod(key, n, &one, 1);
    }
    oxu::wipe(key, sizeof key);
    oxu::wipe(xval, sizeof xval);
    oxu::wipe(prev, sizeof prev);
    oxu::wipe(xb, sizeof xb);
    MINT_ClearSecurely(&x);
    return rc;
}

OXU_API int DSARNGSHA1_GetRandomNum(BYTE *out, BT32 len) {
    if (len == 0) return 0;
    if (out == nullptr) return -1;
    // Rounds up without the overflow that len + 19 could bring. For 50 bytes this gives 3 blocks,
    // 60 bytes in all, of which the first 50 are copied out.
    const BT32 count = len / 20 + (len % 20 != 0);
    BYTE *blocks = static_cast<BYTE *>(malloc(20 * (size_t)count));
    BT32 *lens = static_cast<BT32 *>(malloc(4 * (size_t)count));
    BYTE xseed[20], xkey[20], qb[20];
    BT32 l1 = 0, l2 = 0;
    MINT q;
    int rc = blocks && lens ? 0 : -1;
    if (rc == 0 && PRIME_GeneratePrime(&q, 160, 160, nullptr) != 0) rc = -1;
    // Written at a fixed width of 20 bytes to match the qLen passed below.
    if (rc == 0) MINT_WriteLSNByteInByteArray(qb, 20, &q);
    if (rc == 0 && RNGSEED_GetSeed(xseed, &l1, 160) != 0) rc = -1;
    if (rc == 0 && RNGSEED_GetSeedKey(xkey, &l2, 160) != 0) rc = -1;
    if (rc == 0 &&
        DSARNGSHA1_GenerateX(blocks, lens, xseed, 20, xkey, 20, kSha1Iv, qb, 20, count) != 0)
        rc = -1;
    if (rc == 0) memcpy(out, blocks, len);
    if (blocks) oxu::wipe(blocks, 20 * (size_t)count);
    free(blocks);
    free(lens);
    oxu::wipe(xseed, sizeof xseed);
    oxu::wipe(xkey, sizeof xkey);
    MINT_ClearSecurely(&q);
    return rc;
}

}  // extern "C"

// SHA-1 (FIPS 180-4 section 6.1): descriptor and portable compression.
#include "oxu_cc-3.2/sha.h"
#include "sha_common.h"
#include "util.h"

using oxu::rotl32;

namespace {

// Message schedule kept as a 16-word ring; rounds written out in groups of five so the
// working variables rotate by renaming instead of moving.
#define SHA1_W(t) \
    (w[(t)&15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define SHA1_R(a, b, c, d, e, f, k, wt)       \
    do {                                      \
        e += rotl32(a, 5) + (f) + (k) + (wt); \
        b = rotl32(b, 30);                    \
    } while (0)
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (b ^ c ^ d)
// Maj: the two terms have no bit in common, so adding them equals OR-ing them.
#define F3(b, c, d) ((b & c) + (d & (b ^ c)))
#define R5(t, F, K, W)                              \
    SHA1_R(a, b, c, d, e, F(b, c, d), K, W(t));     \
    SHA1_R(e, a, b, c, d, F(a, b, c), K, W(t + 1)); \
    SHA1_R(d, e, a, b, c, F(e, a, b), K, W(t + 2)); \
    SHA1_R(c, d, e, a, b, F(d, e, a), K, W(t + 3)); \
    SHA1_R(b, c, d, e, a, F(c, d, e), K, W(t + 4))
#define W0(t) w[(t)]

inline void compress(BT32 *h, BT32 *w) {
    BT32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    R5(0, F1, 0x5a827999u, W0);
    R5(5, F1, 0x5a827999u, W0);
    R5(10, F1, 0x5a827999u, W0);
    SHA1_R(a, b, c, d, e, F1(b, c, d), 0x5a827999u, w[15]);
    SHA1_R(e, a, b, c, d, F1(a, b, c), 0x5a827999u, SHA1_W(16));
    SHA1_R(d, e, a, b, c, F1(e, a, b), 0x5a827999u, SHA1_W(17));
    SHA1_R(c, d, e, a, b, F1(d, e, a), 0x5a827999u, SHA1_W(18));
    SHA1_R(b, c, d, e, a, F1(c, d, e), 0x5a827999u, SHA1_W(19));
    R5(20, F2, 0x6ed9eba1u, SHA1_W);
    R5(25, F2, 0x6ed9eba1u, SHA1_W);
    R5(30, F2, 0x6ed9eba1u, SHA1_W);
    R5(35, F2, 0x6ed9eba1u, SHA1_W);
    R5(40, F3, 0x8f1bbcdcu, SHA1_W);
    R5(45, F3, 0x8f1bbcdcu, SHA1_W);
    R5(50, F3, 0x8f1bbcdcu, SHA1_W);
    R5(55, F3, 0x8f1bbcdcu, SHA1_W);
    R5(60, F2, 0xca62c1d6u, SHA1_W);
    R5(65, F2, 0xca62c1d6u, SHA1_W);
    R5(70, F2, 0xca62c1d6u, SHA1_W);
    R5(75, F2, 0xca62c1d6u, SHA1_W);
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void SHA1_Initialize(void *state) {
    static const BT32 iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    memcpy(state, iv, sizeof iv);
}

// Converts the block's words to numbers in place, as callers of the slot may observe.
void SHA1_CompressBlock(void *state, BYTE *block) {
    BT32 w[16];
    for (int i = 0; i < 16; ++i) w[i] = oxu::load_be32(block + 4 * i);
    if (oxu::cpu_has(kShaNiFeatures)) {
        sha1_blocks_shani(static_cast<BT32 *>(state), block, 1);
        memcpy(block, w, 64);
        return;
    }
    memcpy(block, w, 64);
    compress(static_cast<BT32 *>(state), w);
}

void SHA1_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 5; ++i) oxu::store_be32(out + 4 * i, h[i]);
}

}  // namespace

void sha1_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks) {
    BT32 w[16];
    for (; nblocks > 0; --nblocks, data += 64) {
        for (int i = 0; i < 16; ++i) w[i] = oxu::load_be32(data + 4 * i);
        compress(state, w);
    }
}

extern "C" OXU_API const HashAlgDesc sha1 = {
    20, SHA1_Initialize, {SHA1_CompressBlock}, SHA_PadLength64, {SHA1_DumpDigest}};

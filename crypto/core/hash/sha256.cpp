// SHA-256 (FIPS 180-4 section 6.2): descriptor and portable compression, shared with SHA-224.
#include "oxu_cc-3.2/sha.h"
#include "sha256_common.h"
#include "sha_common.h"
#include "util.h"

using oxu::rotr32;

namespace {

// S0 and S1 are pure rotations used on the working variables. s0 and s1, which differ from them
// only in case, end in a plain shift that drops bits and serve the message schedule, so swapping
// the case still compiles but changes the digest.
#define S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
// Takes the bit of y where x is 1 and of z where x is 0, without a NOT: for x = 1 it is z ^ (y ^
// z) = y, for x = 0 just z.
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The ring slot still holds W[t-16], so += supplies that term; offsets 14, 9 and 1 are t-2, t-7
// and t-15 modulo 16. For t = 16 this is w[0] += s1(w[14]) + w[9] + s0(w[1]). It writes the ring,
// so each t must be evaluated exactly once and in rising order.
#define WX(t) (w[(t)&15] += s1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + s0(w[((t) + 1) & 15]))
#define WP(t) w[t]
// One round with renamed working variables; h receives the new a, d the new e.
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the last round's a ^ b.
#define RND(a, b, c, d, e, f, g, h, k, W)              \
    do {                                               \
        BT32 t1 = h + (k) + (W) + CH(e, f, g) + S1(e); \
        BT32 ab = a ^ b;                               \
        d += t1;                                       \
        h = t1 + S0(a) + (b ^ (ab & bc));              \
        bc = ab;                                       \
    } while (0)
// Eight renamings bring every variable back to its own name, so calls can follow one another
// without moving values.
#define R8(i, K0, K1, K2, K3, K4, K5, K6, K7, W) \
    RND(a, b, c, d, e, f, g, h, K0, W(i));       \
    RND(h, a, b, c, d, e, f, g, K1, W(i + 1));   \
    RND(g, h, a, b, c, d, e, f, K2, W(i + 2));   \
    RND(f, g, h, a, b, c, d, e, K3, W(i + 3));   \
    RND(e, f, g, h, a, b, c, d, K4, W(i + 4));   \
    RND(d, e, f, g, h, a, b, c, K5, W(i + 5));   \
    RND(c, d, e, f, g, h, a, b, K6, W(i + 6));   \
    RND(b, c, d, e, f, g, h, a, K7, W(i + 7))

inline void compress(BT32 *st, BT32 *w) {
    BT32 a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    // RND reads and updates this variable by name; the first round has no predecessor, so it is
    // seeded from the state.
    BT32 bc = b ^ c;
    R8(0, 0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
       0xab1c5ed5u, WP);
    R8(8, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u,
       0xc19bf174u, WP);
    // From round 16 on the words are derived by overwriting the ring, so w no longer holds the
    // message on return.
    R8(16, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau,
       0x5cb0a9dcu, 0x76f988dau, WX);
    R8(24, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u,
       0x06ca6351u, 0x14292967u, WX);
    R8(32, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu,
       0x81c2c92eu, 0x92722c85u, WX);
    R8(40, 0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u,
       0xf40e3585u, 0x106aa070u, WX);
    R8(48, 0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au,
       0x5b9cca4fu, 0x682e6ff3u, WX);
    R8(56, 0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu,
       0xbef9a3f7u, 0xc67178f2u, WX);
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

void SHA256_Initialize(void *state) {
    static const BT32 iv[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                               0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    memcpy(state, iv, sizeof iv);
}

void SHA256_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 8; ++i) oxu::store_be32(out + 4 * i, h[i]);
}

}  // namespace

// Converts the block's words to numbers in place, as callers of the slot may observe.
void SHA256_CompressBlock(void *state, BYTE *block) {
    BT32 w[16];
    for (int i = 0; i < 16; ++i) w[i] = oxu::load_be32(block + 4 * i);
    if (oxu::cpu_has(kShaNiFeatures)) {
        // This path reads the message bytes from block itself, so the converted words may be
        // copied over them only afterwards.
        sha256_blocks_shani(static_cast<BT32 *>(state), block, 1);
        memcpy(block, w, 64);
        return;
    }
    // Must come before compress, which overwrites w with the schedule.
    memcpy(block, w, 64);
    compress(static_cast<BT32 *>(state), w);
}

void sha256_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks) {
    BT32 w[16];
    for (; nblocks > 0; --nblocks, data += 64) {
        // Reloaded for every block because compress uses w up; data itself stays unchanged, and
        // nblocks = 0 leaves the state as it was.
        for (int i = 0; i < 16; ++i) w[i] = oxu::load_be32(data + 4 * i);
        compress(state, w);
    }
}

extern "C" OXU_API const HashAlgDesc sha256 = {
    32, SHA256_Initialize, {SHA256_CompressBlock}, SHA_PadLength64, {SHA256_DumpDigest}};

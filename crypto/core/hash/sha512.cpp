// SHA-512 (FIPS 180-4 section 6.4): descriptor and portable compression, shared with SHA-384.
#include "oxu_cc-3.2/sha.h"
#include "sha512_common.h"
#include "sha_common.h"
#include "util.h"

using oxu::rotr64;

namespace {

// The 64-bit counterparts of the SHA-256 functions, with their own rotation counts. The lower-case
// pair again ends in a shift instead of a rotation and belongs to the schedule only.
#define S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
#define s0(x) (rotr64(x, 1) ^ rotr64(x, 8) ^ ((x) >> 7))
#define s1(x) (rotr64(x, 19) ^ rotr64(x, 61) ^ ((x) >> 6))
#define CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Updates the 16-word ring in place: the slot holds W[t-16] and the other terms are W[t-2], W[t-7]
// and W[t-15]. For t = 17 it is w[1] += s1(w[15]) + w[10] + s0(w[2]). A second evaluation for the
// same t would add the terms twice, so RND expands its W argument just once.
#define WX(t) (w[(t)&15] += s1(w[((t) + 14) & 15]) + w[((t) + 9) & 15] + s0(w[((t) + 1) & 15]))
#define WP(t) w[t]
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's b ^ c is the last round's a ^ b.
#define RND(a, b, c, d, e, f, g, h, k, W)                  \
    do {                                                   \
        uint64_t t1 = h + (k) + (W) + CH(e, f, g) + S1(e); \
        uint64_t ab = a ^ b;                               \
        d += t1;                                           \
        h = t1 + S0(a) + (b ^ (ab & bc));                  \
        bc = ab;                                           \
    } while (0)
// The argument lists shift by one place per round, which stands in for moving eight variables.
// After the eighth round the names line up with a to h again, so the next group starts from the
// same order.
#define R8(i, K0, K1, K2, K3, K4, K5, K6, K7, W) \
    RND(a, b, c, d, e, f, g, h, K0, W(i));       \
    RND(h, a, b, c, d, e, f, g, K1, W(i + 1));   \
    RND(g, h, a, b, c, d, e, f, K2, W(i + 2));   \
    RND(f, g, h, a, b, c, d, e, K3, W(i + 3));   \
    RND(e, f, g, h, a, b, c, d, K4, W(i + 4));   \
    RND(d, e, f, g, h, a, b, c, K5, W(i + 5));   \
    RND(c, d, e, f, g, h, a, b, K6, W(i + 6));   \
    RND(b, c, d, e, f, g, h, a, K7, W(i + 7))

// Runs the 80 rounds as ten groups of eight and adds the result to st. w must hold the 16 message
// words as native numbers on entry and is left holding the last 16 schedule words.
inline void compress(uint64_t *st, uint64_t *w) {
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    // Seeds the b ^ c that the first RND expects; each round then leaves its a ^ b here, which is
    // b ^ c under the next round's names.
    uint64_t bc = b ^ c;
    R8(0, 0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full,
       0xe9b5dba58189dbbcull, 0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull,
       0xab1c5ed5da6d8118ull, WP);
    R8(8, 0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull,
       0x550c7dc3d5ffb4e2ull, 0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull,
       0xc19bf174cf692694ull, WP);
    // The first 16 rounds took the message words as loaded; from here each round first derives its
    // word from the ring, so the groups must stay in order.
    R8(16, 0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull,
       0x240ca1cc77ac9c65ull, 0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull,
       0x76f988da831153b5ull, WX);
    R8(24, 0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full,
       0xbf597fc7beef0ee4ull, 0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full,
       0x142929670a0e6e70ull, WX);
    R8(32, 0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull,
       0x53380d139d95b3dfull, 0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull,
       0x92722c851482353bull, WX);
    R8(40, 0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull,
       0xc76c51a30654be30ull, 0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull,
       0x106aa07032bbd1b8ull, WX);
    R8(48, 0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull,
       0x34b0bcb5e19b48a8ull, 0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull,
       0x682e6ff3d6b2b8a3ull, WX);
    R8(56, 0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull,
       0x8cc702081a6439ecull, 0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull,
       0xc67178f2e372532bull, WX);
    R8(64, 0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull,
       0xf57d4f7fee6ed178ull, 0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull,
       0x1b710b35131c471bull, WX);
    R8(72, 0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull,
       0x431d67c49c100d4cull, 0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull,
       0x6c44198c4a475817ull, WX);
    // Adding the input state, modulo 2^64, chains this block to the ones before it. The names
    // match the state order because 80 rounds are ten full turns of the renaming.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

void SHA512_Initialize(void *state) {
    static const uint64_t iv[8] = {
        0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
        0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
    memcpy(state, iv, sizeof iv);
}

void SHA512_DumpDigest(BYTE *out, const void *state) {
    const uint64_t *h = static_cast<const uint64_t *>(state);
    // Writes 64 bytes, most significant byte of each word first, whatever the byte order of the
    // host.
    for (int i = 0; i < 8; ++i) oxu::store_be64(out + 8 * i, h[i]);
}

}  // namespace

// Converts the block's words to numbers in place, as callers of the slot may observe.
void SHA512_CompressBlock(void *state, BYTE *block) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = oxu::load_be64(block + 8 * i);
#if defined(__x86_64__)
    // The AVX2 file compiles to nothing outside x86-64, so the call needs the same guard. With one
    // block that code fills both vector halves with it and runs only the first block's rounds.
    if (oxu::cpu_has(kSha512Avx2Features)) {
        sha512_blocks_avx2(static_cast<uint64_t *>(state), block, 1);
        // Copied only after the call, which still needs the original big-endian bytes in block.
        memcpy(block, w, 128);
        return;
    }
#endif
    // Saves the message words before compress replaces them with schedule words, so both paths
    // leave the same contents in block.
    memcpy(block, w, 128);
    compress(static_cast<uint64_t *>(state), w);
}

// Unlike the slot function, this leaves the input untouched and does no CPU check. Blocks are 128
// bytes and are chained through state; with nblocks = 0 nothing is read or changed.
void sha512_blocks_portable(uint64_t *state, const BYTE *data, size_t nblocks) {
    uint64_t w[16];
    for (; nblocks > 0; --nblocks, data += 128) {
        for (int i = 0; i < 16; ++i) w[i] = oxu::load_be64(data + 8 * i);
        compress(state, w);
    }
}

extern "C" OXU_API const HashAlgDesc sha512 = {
    64, SHA512_Initialize, {SHA512_CompressBlock}, SHA_PadLength128, {SHA512_DumpDigest}};

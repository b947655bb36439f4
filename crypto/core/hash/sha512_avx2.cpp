// SHA-512 compression with an AVX2 message schedule and BMI2 rounds (chosen at run time, see
// hash_blocks.cpp). x86-64 only: on i386 the 64-bit rounds gain nothing from these instructions.
//
// Two blocks go through the schedule together: each 256-bit vector holds two consecutive
// message words of the first block in its low half and the same two of the second block in
// its high half. Two words at a time never depend on each other (W[t] needs W[t-2] at the
// latest), and the per-half byte shifts of AVX2 (vpalignr) give the words at odd distances.
// The first block's rounds extend the schedule 16 words ahead of themselves, so the vector and
// the scalar work overlap; the second block's rounds only read what was stored. The rounds use
// rorx, which rotates into another register and so saves the copies that ror needs.
#include "sha_common.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "util.h"

// sha512_avx512.cpp compiles this file again with the AVX-512VL rotate and three-way XOR in the
// schedule: each sigma is then three shifts or rotates and one ternary-logic instruction rather
// than eight, which leaves more of the machine's issue width to the scalar rounds.
#ifdef OXU_SHA512_AVX512
#define SHA512_AVX2_TARGET __attribute__((target("avx2,bmi2,avx512f,avx512vl")))
#define SHA512_ENTRY sha512_blocks_avx512
#define SHA512_VARIANT avx512
// sigma1: rotr 19 ^ rotr 61 ^ shr 6; sigma0: rotr 1 ^ rotr 8 ^ shr 7.
#define SIGMA1(w)                                                               \
    _mm256_ternarylogic_epi64(_mm256_ror_epi64(w, 19), _mm256_ror_epi64(w, 61), \
                              _mm256_srli_epi64(w, 6), 0x96)
#define SIGMA0(w)                                                             \
    _mm256_ternarylogic_epi64(_mm256_ror_epi64(w, 1), _mm256_ror_epi64(w, 8), \
                              _mm256_srli_epi64(w, 7), 0x96)
#else
#define SHA512_AVX2_TARGET __attribute__((target("avx2,bmi2")))
#define SHA512_ENTRY sha512_blocks_avx2
#define SHA512_VARIANT avx2
// Rotating right by 8 is a byte shuffle (rot8).
#define SIGMA1(w)                                                                             \
    _mm256_xor_si256(                                                                         \
        _mm256_xor_si256(_mm256_srli_epi64(w, 19), _mm256_slli_epi64(w, 45)),                 \
        _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(w, 61), _mm256_slli_epi64(w, 3)), \
                         _mm256_srli_epi64(w, 6)))
#define SIGMA0(w)                                                                         \
    _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(w, 1), _mm256_slli_epi64(w, 63)), \
                     _mm256_xor_si256(_mm256_shuffle_epi8(w, rot8), _mm256_srli_epi64(w, 7)))
#endif

// A namespace per compiled form, so both can share one unit (the tests include them).
namespace {
namespace SHA512_VARIANT {

alignas(32) constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// The constants, each pair repeated for the second block's half of the vector.
struct PairedK {
    alignas(32) uint64_t v[160];
    constexpr PairedK() : v() {
        for (int i = 0; i < 80; ++i)
            v[4 * (i / 2) + (i & 1)] = v[4 * (i / 2) + 2 + (i & 1)] = kK512[i];
    }
};
constexpr PairedK kPairedK;

#define S0(x) (rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39))
#define S1(x) (rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41))
// Round t, reading W[t] + K[t] from WK. The sums are grouped so that each of the two chains
// from round to round is four operations deep rather than five: the new e is
// ((d + h + WK) + Ch) + S1(e), and the new a takes t1 as e' - d. Maj(a, b, c) is
// (a & (b ^ c)) + (b & c), the two terms never having a bit in common, so only a & (b ^ c) waits
// on a; this round's b ^ c is the last round's a ^ b.
#define RND(a, b, c, d, e, f, g, h, t)                        \
    do {                                                      \
        uint64_t dh = d + (h + WK[4 * ((t) >> 1) + ((t)&1)]); \
        uint64_t en = (dh + (g ^ (e & (f ^ g)))) + S1(e);     \
        uint64_t ab = a ^ b;                                  \
        uint64_t q = en + ((b & c) - d);                      \
        h = S0(a) + ((a & bc) + q);                           \
        d = en;                                               \
        bc = ab;                                              \
    } while (0)

// Pair j (words 2j and 2j + 1 of both blocks) from the eight pairs before it, which x[] keeps
// as a ring, and its sum with the constants stored into wk.
#define SCHED(j)                                                                                   \
    do {                                                                                           \
        if ((j) < 40) {                                                                            \
            const __m256i w2 = x[((j)-1) & 7];                                                     \
            const __m256i w15 = _mm256_alignr_epi8(x[((j)-7) & 7], x[(j)&7], 8);                   \
            const __m256i w7 = _mm256_alignr_epi8(x[((j)-3) & 7], x[((j)-4) & 7], 8);              \
            const __m256i s1 = SIGMA1(w2), s0 = SIGMA0(w15);                                       \
            x[(j)&7] = _mm256_add_epi64(_mm256_add_epi64(s0, x[(j)&7]), _mm256_add_epi64(w7, s1)); \
            store_wk(wk, x[(j)&7], j);                                                             \
        }                                                                                          \
    } while (0)
#define NOSCHED(j) \
    do {           \
    } while (0)

// Eight rounds from round t, with the schedule steps S 16 words ahead of them in between.
#define R8(t, S)                          \
    RND(a, b, c, d, e, f, g, h, (t));     \
    S((t) / 2 + 8);                       \
    RND(h, a, b, c, d, e, f, g, (t) + 1); \
    RND(g, h, a, b, c, d, e, f, (t) + 2); \
    S((t) / 2 + 9);                       \
    RND(f, g, h, a, b, c, d, e, (t) + 3); \
    RND(e, f, g, h, a, b, c, d, (t) + 4); \
    S((t) / 2 + 10);                      \
    RND(d, e, f, g, h, a, b, c, (t) + 5); \
    RND(c, d, e, f, g, h, a, b, (t) + 6); \
    S((t) / 2 + 11);                      \
    RND(b, c, d, e, f, g, h, a, (t) + 7)
#define R80(S) \
    R8(0, S);  \
    R8(8, S);  \
    R8(16, S); \
    R8(24, S); \
    R8(32, S); \
    R8(40, S); \
    R8(48, S); \
    R8(56, S); \
    R8(64, S); \
    R8(72, S)

using oxu::rotr64;

SHA512_AVX2_TARGET inline void store_wk(uint64_t *wk, __m256i w, int j) {
    const __m256i k = _mm256_load_si256((const __m256i *)(kPairedK.v + 4 * j));
    _mm256_store_si256((__m256i *)(wk + 4 * j), _mm256_add_epi64(w, k));
}

// Both blocks' schedule plus constants (wk[4 * (t / 2) + (t & 1)] for the first block, + 2 for
// the second), worked into the first block's rounds so the vector and scalar work overlap.
SHA512_AVX2_TARGET __attribute__((noinline)) void first_block(uint64_t *st, uint64_t *wk,
                                                              const BYTE *p, const BYTE *q) {
    const __m256i bswap = _mm256_set_epi64x(0x08090a0b0c0d0e0fll, 0x0001020304050607ll,
                                            0x08090a0b0c0d0e0fll, 0x0001020304050607ll);
    const __m256i rot8 = _mm256_set_epi64x(0x080f0e0d0c0b0a09ll, 0x0007060504030201ll,
                                           0x080f0e0d0c0b0a09ll, 0x0007060504030201ll);
    (void)rot8;  // the AVX-512 schedule rotates without it
    __m256i x[8];
    for (int j = 0; j < 8; ++j) {
        __m256i v =
            _mm256_loadu2_m128i((const __m128i *)(q + 16 * j), (const __m128i *)(p + 16 * j));
        x[j] = _mm256_shuffle_epi8(v, bswap);
        store_wk(wk, x[j], j);
    }
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    uint64_t bc = b ^ c;
    // Read back through memory: left to itself the compiler takes the words it has just stored
    // out of the vector registers (vmovq/vpextrq), which is slower than the loads.
#define WK ((const volatile uint64_t *)wk)
    R80(SCHED);
#undef WK
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

// The second block's rounds over its half of the stored schedule.
SHA512_AVX2_TARGET __attribute__((noinline)) void second_block(uint64_t *st, const uint64_t *wk) {
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    uint64_t bc = b ^ c;
#define WK wk
    R80(NOSCHED);
#undef WK
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

}  // namespace SHA512_VARIANT
}  // namespace

SHA512_AVX2_TARGET void SHA512_ENTRY(uint64_t *state, const BYTE *data, size_t nblocks) {
    using namespace SHA512_VARIANT;
    alignas(32) uint64_t wk[160];
    uint64_t st[8];
    memcpy(st, state, sizeof st);
    while (nblocks > 0) {
        // A lone last block fills both halves; the second half's schedule is then unused.
        const BYTE *second = nblocks >= 2 ? data + 128 : data;
        first_block(st, wk, data, second);
        if (nblocks >= 2) {
            second_block(st, wk + 2);
            data += 256;
            nblocks -= 2;
        } else {
            data += 128;
            nblocks -= 1;
        }
    }
    memcpy(state, st, sizeof st);
    oxu::wipe(wk, sizeof wk);
}

#undef S0
#undef S1
#undef RND
#undef SCHED
#undef NOSCHED
#undef R8
#undef R80
#undef SHA512_AVX2_TARGET
#undef SHA512_ENTRY
#undef SHA512_VARIANT
#undef SIGMA0
#undef SIGMA1

#endif

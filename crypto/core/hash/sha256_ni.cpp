// SHA-256 compression through the x86 SHA extensions (chosen at run time, see hash_blocks.cpp).
//
// The instructions keep the working variables as two vectors, ABEF and CDGH; sha256rnds2 does
// two rounds, so each group of four message words takes two of them, the second fed the upper
// half of the words-plus-constants vector. sha256msg1/msg2 extend the schedule four words at a time.
// A second, independent message can run alongside (HMAC's two keyed blocks).
#include <immintrin.h>

#include "sha_common.h"

#define SHA256_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

alignas(16) const BT32 kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

// Four rounds on message words CUR (group g) of every stream. NEXT += the schedule's W[t-7]
// part and finishes with sha256msg2; PREV gets the sha256msg1 half of a later group. Flags say
// which parts apply. With two streams each one's rounds fill the other's waits on sha256rnds2.
#define QROUND(g, CUR, PREV, NEXT, DO_MSG2, DO_MSG1)                                           \
    do {                                                                                       \
        const __m128i k4 = _mm_load_si128((const __m128i *)(kK256 + 4 * (g)));                 \
        __m128i wk[S];                                                                         \
        for (size_t s = 0; s < S; ++s) {                                                       \
            wk[s] = _mm_add_epi32(CUR[s], k4);                                                 \
            cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], wk[s]);                          \
        }                                                                                      \
        for (size_t s = 0; s < S; ++s) {                                                       \
            if (DO_MSG2) {                                                                     \
                NEXT[s] = _mm_add_epi32(NEXT[s], _mm_alignr_epi8(CUR[s], PREV[s], 4));         \
                NEXT[s] = _mm_sha256msg2_epu32(NEXT[s], CUR[s]);                               \
            }                                                                                  \
            abef[s] = _mm_sha256rnds2_epu32(abef[s], cdgh[s], _mm_shuffle_epi32(wk[s], 0x0e)); \
            if (DO_MSG1) PREV[s] = _mm_sha256msg1_epu32(PREV[s], CUR[s]);                      \
        }                                                                                      \
    } while (0)

// S independent messages of nblocks blocks each.
template <size_t S>
SHA256_NI_TARGET inline void blocks(BT32 *const *state, const BYTE *const *in, size_t nblocks) {
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i abef[S], cdgh[S];
    const BYTE *data[S];
    for (size_t s = 0; s < S; ++s) {
        __m128i dcba = _mm_loadu_si128((const __m128i *)state[s]);
        __m128i hgfe = _mm_loadu_si128((const __m128i *)(state[s] + 4));
        __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
        __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
        abef[s] = _mm_alignr_epi8(cdab, efgh, 8);
        cdgh[s] = _mm_blend_epi16(efgh, cdab, 0xf0);
        data[s] = in[s];
    }

    for (; nblocks > 0; --nblocks) {
        __m128i abef_in[S], cdgh_in[S], m0[S], m1[S], m2[S], m3[S];
        for (size_t s = 0; s < S; ++s) {
            abef_in[s] = abef[s];
            cdgh_in[s] = cdgh[s];
            const __m128i *d = (const __m128i *)data[s];
            m0[s] = _mm_shuffle_epi8(_mm_loadu_si128(d), bswap);
            m1[s] = _mm_shuffle_epi8(_mm_loadu_si128(d + 1), bswap);
            m2[s] = _mm_shuffle_epi8(_mm_loadu_si128(d + 2), bswap);
            m3[s] = _mm_shuffle_epi8(_mm_loadu_si128(d + 3), bswap);
            data[s] += 64;
        }

        QROUND(0, m0, m3, m1, 0, 0);
        QROUND(1, m1, m0, m2, 0, 1);
        QROUND(2, m2, m1, m3, 0, 1);
        QROUND(3, m3, m2, m0, 1, 1);
        QROUND(4, m0, m3, m1, 1, 1);
        QROUND(5, m1, m0, m2, 1, 1);
        QROUND(6, m2, m1, m3, 1, 1);
        QROUND(7, m3, m2, m0, 1, 1);
        QROUND(8, m0, m3, m1, 1, 1);
        QROUND(9, m1, m0, m2, 1, 1);
        QROUND(10, m2, m1, m3, 1, 1);
        QROUND(11, m3, m2, m0, 1, 1);
        QROUND(12, m0, m3, m1, 1, 1);
        QROUND(13, m1, m0, m2, 1, 0);
        QROUND(14, m2, m1, m3, 1, 0);
        QROUND(15, m3, m2, m0, 0, 0);

        for (size_t s = 0; s < S; ++s) {
            abef[s] = _mm_add_epi32(abef[s], abef_in[s]);
            cdgh[s] = _mm_add_epi32(cdgh[s], cdgh_in[s]);
        }
    }

    for (size_t s = 0; s < S; ++s) {
        __m128i feba = _mm_shuffle_epi32(abef[s], 0x1b);
        __m128i dchg = _mm_shuffle_epi32(cdgh[s], 0xb1);
        _mm_storeu_si128((__m128i *)state[s], _mm_blend_epi16(feba, dchg, 0xf0));
        _mm_storeu_si128((__m128i *)(state[s] + 4), _mm_alignr_epi8(dchg, feba, 8));
    }
}

}  // namespace

SHA256_NI_TARGET void sha256_blocks_shani(BT32 *state, const BYTE *data, size_t nblocks) {
    blocks<1>(&state, &data, nblocks);
}

SHA256_NI_TARGET void sha256_blocks_shani_x2(BT32 *state_a, const BYTE *data_a, BT32 *state_b,
                                             const BYTE *data_b, size_t nblocks) {
    BT32 *const state[2] = {state_a, state_b};
    const BYTE *const data[2] = {data_a, data_b};
    blocks<2>(state, data, nblocks);
}

#undef QROUND
#undef SHA256_NI_TARGET

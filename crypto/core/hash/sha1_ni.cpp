// SHA-1 compression through the x86 SHA extensions (chosen at run time, see hash_blocks.cpp).
//
// sha1rnds4 does four rounds on ABCD (A in the top lane) given E already added to the first
// message word; sha1nexte derives that E from the ABCD of four rounds earlier. The two E vectors
// alternate. sha1msg1, a plain XOR and sha1msg2 extend the schedule four words at a time.
#include <immintrin.h>

#include "sha_common.h"

#define SHA1_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds (group g, function f) on message words CUR. E_IN is the E vector for these
// rounds, E_OUT saves ABCD for the next group's E. The schedule steps run for the groups
// whose results are still needed: NEXT finishes with sha1msg2, MID takes the XOR, PREV gets
// the sha1msg1 half of a later group.
#define QROUND(g, f, E_IN, E_OUT, CUR, PREV, MID, NEXT)                  \
    do {                                                                 \
        E_IN = _mm_sha1nexte_epu32(E_IN, CUR);                           \
        E_OUT = abcd;                                                    \
        if ((g) >= 3 && (g) <= 18) NEXT = _mm_sha1msg2_epu32(NEXT, CUR); \
        abcd = _mm_sha1rnds4_epu32(abcd, E_IN, f);                       \
        if ((g) >= 1 && (g) <= 16) PREV = _mm_sha1msg1_epu32(PREV, CUR); \
        if ((g) >= 2 && (g) <= 17) MID = _mm_xor_si128(MID, CUR);        \
    } while (0)

SHA1_NI_TARGET void sha1_blocks_shani(BT32 *state, const BYTE *data, size_t nblocks) {
    // Reverses all 16 bytes: big-endian words, and W[t] in the top lane as sha1rnds4 wants.
    const __m128i bswap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
    __m128i e0 = _mm_set_epi32((int)state[4], 0, 0, 0);
    __m128i e1;

    for (; nblocks > 0; --nblocks, data += 64) {
        const __m128i abcd_in = abcd, e_in = e0;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)data), bswap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 16)), bswap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 32)), bswap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(data + 48)), bswap);

        // Group 0 takes E straight from the state instead of through sha1nexte.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        QROUND(1, 0, e1, e0, m1, m0, m3, m2);
        QROUND(2, 0, e0, e1, m2, m1, m0, m3);
        QROUND(3, 0, e1, e0, m3, m2, m1, m0);
        QROUND(4, 0, e0, e1, m0, m3, m2, m1);
        QROUND(5, 1, e1, e0, m1, m0, m3, m2);
        QROUND(6, 1, e0, e1, m2, m1, m0, m3);
        QROUND(7, 1, e1, e0, m3, m2, m1, m0);
        QROUND(8, 1, e0, e1, m0, m3, m2, m1);
        QROUND(9, 1, e1, e0, m1, m0, m3, m2);
        QROUND(10, 2, e0, e1, m2, m1, m0, m3);
        QROUND(11, 2, e1, e0, m3, m2, m1, m0);
        QROUND(12, 2, e0, e1, m0, m3, m2, m1);
        QROUND(13, 2, e1, e0, m1, m0, m3, m2);
        QROUND(14, 2, e0, e1, m2, m1, m0, m3);
        QROUND(15, 3, e1, e0, m3, m2, m1, m0);
        QROUND(16, 3, e0, e1, m0, m3, m2, m1);
        QROUND(17, 3, e1, e0, m1, m0, m3, m2);
        QROUND(18, 3, e0, e1, m2, m1, m0, m3);
        QROUND(19, 3, e1, e0, m3, m2, m1, m0);

        // e0 holds ABCD from before the last group, whose rotated A is the final E.
        e0 = _mm_sha1nexte_epu32(e0, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }

    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = (BT32)_mm_extract_epi32(e0, 3);
}

#undef QROUND
#undef SHA1_NI_TARGET

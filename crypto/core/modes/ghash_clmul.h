// The carry-less multiplication steps of GHASH (x86), shared by ghash.cpp and the stitched GCM
// of gcm_vaes.cpp so that one loop can run them beside the cipher. Operands are byte-reversed
// blocks (the reflected order of ghash_internal.h). Everything here is inlined into functions
// compiled for at least the features in its own target.
#ifndef OXU_CC_GHASH_CLMUL_H
#define OXU_CC_GHASH_CLMUL_H

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <stddef.h>

#include "ghash_internal.h"

#define OXU_CLMUL_INLINE static inline __attribute__((always_inline, target("pclmul,ssse3")))

namespace oxu {
namespace clmul {

OXU_CLMUL_INLINE __m128i bswap128(__m128i v) {
    return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// 256-bit carry-less product of byte-reversed operands, added into (lo, hi).
OXU_CLMUL_INLINE void clmul_acc(__m128i a, __m128i b, __m128i &lo, __m128i &hi) {
    __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
    lo = _mm_xor_si128(lo, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8)));
    hi = _mm_xor_si128(hi, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8)));
}

// Shift the product left by one (the reflected order leaves it one bit short), then reduce
// modulo the GCM polynomial (Intel's carry-less multiplication white paper, algorithm 5).
OXU_CLMUL_INLINE __m128i reduce(__m128i lo, __m128i hi) {
    __m128i t7 = _mm_srli_epi32(lo, 31), t8 = _mm_srli_epi32(hi, 31);
    lo = _mm_slli_epi32(lo, 1);
    hi = _mm_slli_epi32(hi, 1);
    __m128i t9 = _mm_srli_si128(t7, 12);
    t8 = _mm_slli_si128(t8, 4);
    t7 = _mm_slli_si128(t7, 4);
    lo = _mm_or_si128(lo, t7);
    hi = _mm_or_si128(_mm_or_si128(hi, t8), t9);
    t7 = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                       _mm_slli_epi32(lo, 25));
    t8 = _mm_srli_si128(t7, 4);
    lo = _mm_xor_si128(lo, _mm_slli_si128(t7, 12));
    __m128i t2 = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                               _mm_srli_epi32(lo, 7));
    lo = _mm_xor_si128(lo, _mm_xor_si128(t2, t8));
    return _mm_xor_si128(hi, lo);
}

OXU_CLMUL_INLINE __m128i gfmul(__m128i a, __m128i b) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    clmul_acc(a, b, lo, hi);
    return reduce(lo, hi);
}

#if defined(__x86_64__)
#define OXU_GHASH_WIDE 1
#define OXU_GHASH_WIDE_ISA "avx512f,avx512bw,avx512vl,avx512dq,vpclmulqdq,pclmul,ssse3"
#define OXU_GHASH_WIDE_INLINE \
    static inline __attribute__((always_inline, target(OXU_GHASH_WIDE_ISA)))

// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// reduce() on four products at once, one per 128-bit lane.
OXU_GHASH_WIDE_INLINE __m512i reduce4(__m512i lo, __m512i hi) {
    __m512i t7 = _mm512_srli_epi32(lo, 31), t8 = _mm512_srli_epi32(hi, 31);
    lo = _mm512_slli_epi32(lo, 1);
    hi = _mm512_slli_epi32(hi, 1);
    __m512i t9 = _mm512_bsrli_epi128(t7, 12);
    t8 = _mm512_bslli_epi128(t8, 4);
    t7 = _mm512_bslli_epi128(t7, 4);
    lo = _mm512_or_si512(lo, t7);
    hi = _mm512_ternarylogic_epi64(hi, t8, t9, 0xfe);  // hi | t8 | t9
    t7 = _mm512_ternarylogic_epi64(_mm512_slli_epi32(lo, 31), _mm512_slli_epi32(lo, 30),
                                   _mm512_slli_epi32(lo, 25), 0x96);
    t8 = _mm512_bsrli_epi128(t7, 4);
    lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(t7, 12));
    __m512i t2 = _mm512_ternarylogic_epi64(_mm512_srli_epi32(lo, 1), _mm512_srli_epi32(lo, 2),
                                           _mm512_srli_epi32(lo, 7), 0x96);
    lo = _mm512_ternarylogic_epi64(lo, t2, t8, 0x96);
    return _mm512_xor_si512(hi, lo);
}

// Four independent products a * b, one per lane.
OXU_GHASH_WIDE_INLINE __m512i gfmul4(__m512i a, __m512i b) {
    const __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x10),
                                         _mm512_clmulepi64_epi128(a, b, 0x01));
    const __m512i lo =
        _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x00), _mm512_bslli_epi128(mid, 8));
    const __m512i hi =
        _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x11), _mm512_bsrli_epi128(mid, 8));
    return reduce4(lo, hi);
}

// The end of a wide fold: the middle products into lo/hi, the four lanes' unreduced sums into
// one, then Y (acc) times the highest power hn is added and the whole reduced once.
OXU_GHASH_WIDE_INLINE __m128i fold_lanes(__m512i lo, __m512i hi, __m512i mid, __m128i acc,
                                         __m128i hn) {
    lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
    hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
    const __m256i lo2 =
        _mm256_xor_si256(_mm512_castsi512_si256(lo), _mm512_extracti64x4_epi64(lo, 1));
    const __m256i hi2 =
        _mm256_xor_si256(_mm512_castsi512_si256(hi), _mm512_extracti64x4_epi64(hi, 1));
    __m128i lo1 = _mm_xor_si128(_mm256_castsi256_si128(lo2), _mm256_extracti128_si256(lo2, 1));
    __m128i hi1 = _mm_xor_si128(_mm256_castsi256_si128(hi2), _mm256_extracti128_si256(hi2, 1));
    clmul_acc(acc, hn, lo1, hi1);
    return reduce(lo1, hi1);
}

// H^16 down to H^1, four to a register (the last sixteen of GHashKey::hwide).
struct WideKey {
    __m512i h[4];
    inline __attribute__((always_inline, target(OXU_GHASH_WIDE_ISA))) void load(const GHashKey *k) {
        for (int r = 0; r < 4; ++r) h[r] = _mm512_loadu_si512(k->hwide[16 + 4 * r]);
    }
};

// Sixteen blocks per reduction, four to a register: Y' = (Y ^ X1) H^16 ^ X2 H^15 ^ ... ^ X16 H.
// The products of the blocks themselves do not depend on Y: they are summed over the lanes
// first, and only Y H^16 (four 128-bit products) and the reduction stay on the chain from one
// group to the next. x holds the sixteen blocks as they are in memory.
OXU_GHASH_WIDE_INLINE __m128i fold16(const WideKey &k, __m128i acc, const __m512i x[4]) {
    const __m512i rev =
        _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512i lo = _mm512_setzero_si512(), hi = lo, mid = lo;
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        const __m512i d = _mm512_shuffle_epi8(x[r], rev);
        lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d, k.h[r], 0x00));
        hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d, k.h[r], 0x11));
        mid = _mm512_ternarylogic_epi64(mid, _mm512_clmulepi64_epi128(d, k.h[r], 0x01),
                                        _mm512_clmulepi64_epi128(d, k.h[r], 0x10), 0x96);
    }
    return fold_lanes(lo, hi, mid, acc, _mm512_castsi512_si128(k.h[0]));
}

#pragma GCC diagnostic pop
#endif

}  // namespace clmul
}  // namespace oxu

#endif
#endif

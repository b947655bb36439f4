// Montgomery product with AVX2 (vpmuludq: four 32 x 32 -> 64-bit products per instruction),
// chosen at run time by the Montgomery exponentiation; see mint_internal.h.
//
// Numbers are held as 28-bit digits in 64-bit lanes, so a lane can take every product of a
// whole multiplication (2 D products below 2^56, D <= 76) without carrying: carries are resolved
// by the scalar code that computes the Montgomery digits, four at a time. The product is
// "almost Montgomery": for inputs below 2N and R' = 2^(28 D) > 4N the output is below 2N, and
// the exponentiation maps its final value into [0, N) with a masked subtraction.
#include <immintrin.h>

#include "mint_internal.h"
#include "util.h"

namespace oxu {
namespace mint {

namespace {
const uint64_t kMask = (1u << 28) - 1;
}

size_t digits_for(BWT nl) {
    size_t bits = 32 * (size_t)nl + 2;
    size_t d = (bits + 27) / 28;
    return (d + 3) & ~(size_t)3;
}

void to_digits(uint64_t *d, size_t D, const BT32 *w, BWT nl) {
    for (size_t i = 0; i < D + kDigitPad; ++i) d[i] = 0;
    for (size_t i = 0; i < D; ++i) {
        size_t bit = 28 * i, k = bit / 32, s = bit % 32;
        if (k >= nl) break;
        uint64_t v = w[k] >> s;
        if (k + 1 < nl) v |= (uint64_t)w[k + 1] << (32 - s);
        d[i] = v & kMask;
    }
}

void from_digits(BT32 *w, BWT n, const uint64_t *d, size_t D) {
    zero_words(w, n);
    for (size_t i = 0; i < D; ++i) {
        size_t bit = 28 * i, k = bit / 32, s = bit % 32;
        uint64_t v = d[i] << s;
        if (k < n) w[k] |= (BT32)v;
        if (k + 1 < n) w[k + 1] |= (BT32)(v >> 32);
    }
}

__attribute__((target("avx2"))) void amm_avx2(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                              const uint64_t *N, size_t D, uint64_t n0) {
    alignas(32) uint64_t t[2 * kMaxDigits + 8];
    for (size_t i = 0; i < 2 * D + 8; ++i) t[i] = 0;
    uint64_t c = 0;
    for (size_t i = 0; i < D; i += 4) {
        // The four Montgomery digits of this group, with the group's own products into its
        // four lanes done in scalar code (they decide the digits).
        uint64_t m[4];
        for (size_t q = 0; q < 4; ++q) {
            uint64_t v = t[i + q] + c + a[i + q] * b[0];
            for (size_t p = 0; p < q; ++p) v += a[i + p] * b[q - p] + m[p] * N[q - p];
            m[q] = ((v & kMask) * n0) & kMask;
            v += m[q] * N[0];
            c = v >> 28;
        }
        const __m256i a0 = _mm256_set1_epi64x((long long)a[i]);
        const __m256i a1 = _mm256_set1_epi64x((long long)a[i + 1]);
        const __m256i a2 = _mm256_set1_epi64x((long long)a[i + 2]);
        const __m256i a3 = _mm256_set1_epi64x((long long)a[i + 3]);
        const __m256i m0 = _mm256_set1_epi64x((long long)m[0]);
        const __m256i m1 = _mm256_set1_epi64x((long long)m[1]);
        const __m256i m2 = _mm256_set1_epi64x((long long)m[2]);
        const __m256i m3 = _mm256_set1_epi64x((long long)m[3]);
        // Lanes i+4 .. i+D+2 take a[i+q] b[L-i-q] + m[q] N[L-i-q]; b and N are zero past D.
        for (size_t L = i + 4; L < i + D + 4; L += 4) {
            const uint64_t *bb = b + (L - i), *nn = N + (L - i);
            __m256i acc = _mm256_load_si256((const __m256i *)(t + L));
            __m256i s0 =
                _mm256_add_epi64(_mm256_mul_epu32(a0, _mm256_loadu_si256((const __m256i *)bb)),
                                 _mm256_mul_epu32(m0, _mm256_loadu_si256((const __m256i *)nn)));
            __m256i s1 = _mm256_add_epi64(
                _mm256_mul_epu32(a1, _mm256_loadu_si256((const __m256i *)(bb - 1))),
                _mm256_mul_epu32(m1, _mm256_loadu_si256((const __m256i *)(nn - 1))));
            __m256i s2 = _mm256_add_epi64(
                _mm256_mul_epu32(a2, _mm256_loadu_si256((const __m256i *)(bb - 2))),
                _mm256_mul_epu32(m2, _mm256_loadu_si256((const __m256i *)(nn - 2))));
            __m256i s3 = _mm256_add_epi64(
                _mm256_mul_epu32(a3, _mm256_loadu_si256((const __m256i *)(bb - 3))),
                _mm256_mul_epu32(m3, _mm256_loadu_si256((const __m256i *)(nn - 3))));
            acc = _mm256_add_epi64(
                acc, _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3)));
            _mm256_store_si256((__m256i *)(t + L), acc);
        }
    }
    // The result is lanes D .. 2D-1 plus the carry; below 2N < R', so it fits D digits.
    for (size_t j = 0; j < D; ++j) {
        uint64_t v = t[D + j] + c;
        r[j] = v & kMask;
        c = v >> 28;
    }
    for (size_t j = D; j < D + kDigitPad; ++j) r[j] = 0;
    oxu::wipe(t, sizeof t);
}

}  // namespace mint
}  // namespace oxu

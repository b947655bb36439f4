// Montgomery product with AVX-512 IFMA (vpmadd52luq/vpmadd52huq: eight 52 x 52-bit products
// a lane, low or high half added into 64-bit accumulators), chosen at run time by the
// Montgomery exponentiation; see mint_internal.h.
//
// Numbers are 52-bit digits in 64-bit lanes, eight to a register. Each step takes one digit of
// a: the low halves of a_i b and m N go into the accumulator lanes, which makes lane 0 divisible
// by 2^52; the lanes then shift down by one, lane 0's carry joins the new lane 0, and the high
// halves (which belong one digit up) are added in place. A lane gains less than 2^54 per step,
// so after at most 41 steps every lane is below 2^60 and the final carry pass resolves it.
// The step's speed is set by the chain from m to the next m, which stays short: lane 0 is
// followed in scalar code and only lane 1 is read back from the vectors. As
// with the AVX2 form the product is "almost Montgomery": below 2N for inputs below 2N, R' > 4N.
#include "mint_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "cpu_features.h"
#include "util.h"
#endif

namespace oxu {
namespace mint {

namespace {
const uint64_t kMask52 = ((uint64_t)1 << 52) - 1;
}

size_t digits52_for(BWT nl) { return (32 * (size_t)nl + 2 + 51) / 52; }

void to_digits52(uint64_t *d, size_t D, const BT32 *w, BWT nl) {
    size_t lanes = ifma_lanes(D);
    for (size_t i = 0; i < lanes; ++i) d[i] = 0;
    for (size_t i = 0; i < D; ++i) {
        size_t bit = 52 * i, k = bit / 32, s = bit % 32;
        if (k >= nl) break;
        // A digit spans at most three words.
        uint64_t v = (uint64_t)w[k] >> s;
        if (k + 1 < nl) v |= (uint64_t)w[k + 1] << (32 - s);
        if (k + 2 < nl && 64 - s < 52) v |= (uint64_t)w[k + 2] << (64 - s);
        d[i] = v & kMask52;
    }
}

void from_digits52(BT32 *w, BWT n, const uint64_t *d, size_t D) {
    zero_words(w, n);
    for (size_t i = 0; i < D; ++i) {
        size_t bit = 52 * i, k = bit / 32, s = bit % 32;
        // The digit shifted by s spans up to three words.
        uint64_t lo = d[i] << s, hi = s ? d[i] >> (64 - s) : 0;
        if (k < n) w[k] |= (BT32)lo;
        if (k + 1 < n) w[k + 1] |= (BT32)(lo >> 32);
        if (k + 2 < n) w[k + 2] |= (BT32)hi;
    }
}

#if defined(__x86_64__)

bool ifma_usable() { return cpu_has(CPU_AVX512IFMA); }

namespace {

// Two accumulators, A for a_i b and R for m N, so that neither waits on the other's
// multiply-adds; lane 0, the only lane that decides m, is also kept in a scalar register.
template <size_t K>
__attribute__((target("avx512f,avx512ifma"))) void amm_k(uint64_t *r, const uint64_t *a,
                                                         const uint64_t *b, const uint64_t *N,
                                                         size_t D, uint64_t n0) {
    __m512i A[K], R[K], B[K], M[K];
    const __m512i zero = _mm512_setzero_si512();
    for (size_t k = 0; k < K; ++k) {
        A[k] = R[k] = zero;
        B[k] = _mm512_loadu_si512((const void *)(b + 8 * k));
        M[k] = _mm512_loadu_si512((const void *)(N + 8 * k));
    }
    const uint64_t b0 = b[0], N0 = N[0];
    uint64_t lane0 = 0;  // lane 0 of A + R at the start of a step
    for (size_t i = 0; i < D; ++i) {
        const uint64_t ai = a[i];
        const unsigned __int128 ab = (unsigned __int128)ai * b0;
        const uint64_t r0 = lane0 + ((uint64_t)ab & kMask52);
        const uint64_t m = (r0 * n0) & kMask52;
        const unsigned __int128 mn = (unsigned __int128)m * N0;
        const uint64_t carry = (r0 + ((uint64_t)mn & kMask52)) >> 52;
        const __m512i av = _mm512_set1_epi64((long long)ai);
        const __m512i mv = _mm512_set1_epi64((long long)m);
        for (size_t k = 0; k < K; ++k) {
            A[k] = _mm512_madd52lo_epu64(A[k], av, B[k]);
            R[k] = _mm512_madd52lo_epu64(R[k], mv, M[k]);
        }
        // Lane 1 becomes lane 0: its value, with the carry and the high halves that land on
        // it, is the next step's lane 0. (The vector lane 0 itself is left stale.) The
        // zero-masking forms: GCC's plain ones pass an undefined vector it then warns about.
        const __m128i a01 = _mm512_maskz_extracti32x4_epi32(0xf, A[0], 0);
        const __m128i r01 = _mm512_maskz_extracti32x4_epi32(0xf, R[0], 0);
        lane0 = (uint64_t)_mm_extract_epi64(a01, 1) + (uint64_t)_mm_extract_epi64(r01, 1) + carry +
                (uint64_t)(ab >> 52) + (uint64_t)(mn >> 52);
        for (size_t k = 0; k + 1 < K; ++k) {
            A[k] = _mm512_maskz_alignr_epi64(0xff, A[k + 1], A[k], 1);
            R[k] = _mm512_maskz_alignr_epi64(0xff, R[k + 1], R[k], 1);
        }
        A[K - 1] = _mm512_maskz_alignr_epi64(0xff, zero, A[K - 1], 1);
        R[K - 1] = _mm512_maskz_alignr_epi64(0xff, zero, R[K - 1], 1);
        for (size_t k = 0; k < K; ++k) {
            A[k] = _mm512_madd52hi_epu64(A[k], av, B[k]);
            R[k] = _mm512_madd52hi_epu64(R[k], mv, M[k]);
        }
    }
    alignas(64) uint64_t t[8 * K];
    for (size_t k = 0; k < K; ++k)
        _mm512_store_si512((void *)(t + 8 * k), _mm512_add_epi64(A[k], R[k]));
    t[0] = lane0;
    uint64_t c = 0;
    for (size_t j = 0; j < 8 * K; ++j) {
        uint64_t v = t[j] + c;
        r[j] = j < D ? (v & kMask52) : 0;
        c = v >> 52;
    }
    wipe(t, sizeof t);
}

}  // namespace

void amm_ifma(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
              uint64_t n0) {
    switch (ifma_lanes(D) / 8) {
    case 1: amm_k<1>(r, a, b, N, D, n0); break;
    case 2: amm_k<2>(r, a, b, N, D, n0); break;
    case 3: amm_k<3>(r, a, b, N, D, n0); break;
    case 4: amm_k<4>(r, a, b, N, D, n0); break;
    case 5: amm_k<5>(r, a, b, N, D, n0); break;
    default: amm_k<6>(r, a, b, N, D, n0); break;
    }
}

#else

bool ifma_usable() { return false; }
void amm_ifma(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, size_t, uint64_t) {}

#endif

}  // namespace mint
}  // namespace oxu

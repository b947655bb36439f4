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

// Normalises lanes below 2^60 into 52-bit digits, the lanes from D on zero, without a serial
// pass over the lanes: each lane's carry moves up one lane at once, which leaves lanes of at most
// 2^52 + 2^8; a lane of 2^52 or more then passes exactly 1 up, and a run of all-ones lanes passes
// it on, which one addition on the lane masks works out.
template <size_t K>
__attribute__((target("avx512f"))) inline void carry52(__m512i *T, size_t D) {
    const __m512i mask = _mm512_set1_epi64((long long)kMask52);
    __m512i C[K];
    for (size_t k = 0; k < K; ++k) {
        C[k] = _mm512_maskz_srli_epi64(0xff, T[k], 52);
        T[k] = _mm512_and_si512(T[k], mask);
    }
    for (size_t k = 0; k < K; ++k) {
        const __m512i below = k ? C[k - 1] : _mm512_setzero_si512();
        T[k] = _mm512_add_epi64(T[k], _mm512_maskz_alignr_epi64(0xff, C[k], below, 7));
    }
    uint64_t gen = 0, run = 0;
    for (size_t k = 0; k < K; ++k) {
        gen |= (uint64_t)_mm512_cmpgt_epu64_mask(T[k], mask) << (8 * k);
        run |= (uint64_t)_mm512_cmpeq_epu64_mask(T[k], mask) << (8 * k);
    }
    const uint64_t in = ((gen << 1) + run) ^ run;  // lanes that take a carry
    const uint64_t keep = D >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << D) - 1;
    const __m512i one = _mm512_set1_epi64(1);
    for (size_t k = 0; k < K; ++k) {
        T[k] = _mm512_mask_add_epi64(T[k], (__mmask8)(in >> (8 * k)), T[k], one);
        T[k] = _mm512_maskz_and_epi64((__mmask8)(keep >> (8 * k)), T[k], mask);
    }
}

// S independent products (one, or two of the same size) run in one loop. Lane 0, the only lane
// that decides m, is also kept in a scalar register. One product alone is bound by its chain
// from m to the next m: it keeps a_i b and m N in two accumulators A and R, so that neither
// waits on the other's multiply-adds. Two products fill each other's waits and are bound by
// the ports instead: each keeps one accumulator (a_i b goes in before m is known), and one lane
// shift a step serves both (the shuffle port is one that the multiply-adds use too).
template <size_t K, size_t S>
__attribute__((target("avx512f,avx512ifma"))) void amm_k(uint64_t *const *r,
                                                         const uint64_t *const *a,
                                                         const uint64_t *const *b,
                                                         const uint64_t *const *N, size_t D,
                                                         const uint64_t *n0) {
    constexpr bool split = S == 1;
    __m512i A[S][K], R[S][K], B[S][K], M[S][K];
    const __m512i zero = _mm512_setzero_si512();
    uint64_t b0[S], N0[S], lane0[S];  // lane0: lane 0 of A (+ R) at the start of a step
    for (size_t s = 0; s < S; ++s) {
        for (size_t k = 0; k < K; ++k) {
            A[s][k] = R[s][k] = zero;
            B[s][k] = _mm512_loadu_si512((const void *)(b[s] + 8 * k));
            M[s][k] = _mm512_loadu_si512((const void *)(N[s] + 8 * k));
        }
        b0[s] = b[s][0];
        N0[s] = N[s][0];
        lane0[s] = 0;
    }
    for (size_t i = 0; i < D; ++i) {
        for (size_t s = 0; s < S; ++s) {
            const uint64_t ai = a[s][i];
            const unsigned __int128 ab = (unsigned __int128)ai * b0[s];
            const uint64_t r0 = lane0[s] + ((uint64_t)ab & kMask52);
            const uint64_t m = (r0 * n0[s]) & kMask52;
            const unsigned __int128 mn = (unsigned __int128)m * N0[s];
            const uint64_t carry = (r0 + ((uint64_t)mn & kMask52)) >> 52;
            const __m512i av = _mm512_set1_epi64((long long)ai);
            const __m512i mv = _mm512_set1_epi64((long long)m);
            __m512i *As = A[s], *Rs = split ? R[s] : A[s];
            for (size_t k = 0; k < K; ++k) As[k] = _mm512_madd52lo_epu64(As[k], av, B[s][k]);
            for (size_t k = 0; k < K; ++k) Rs[k] = _mm512_madd52lo_epu64(Rs[k], mv, M[s][k]);
            // Lane 1 becomes lane 0: its value, with the carry and the high halves that land
            // on it, is the next step's lane 0. (The vector lane 0 itself is left stale.) The
            // zero-masking forms: GCC's plain ones pass an undefined vector it then warns about.
            uint64_t next =
                (uint64_t)_mm_extract_epi64(_mm512_maskz_extracti32x4_epi32(0xf, As[0], 0), 1);
            if constexpr (split)
                next +=
                    (uint64_t)_mm_extract_epi64(_mm512_maskz_extracti32x4_epi32(0xf, Rs[0], 0), 1);
            lane0[s] = next + carry + (uint64_t)(ab >> 52) + (uint64_t)(mn >> 52);
            for (size_t k = 0; k + 1 < K; ++k)
                As[k] = _mm512_maskz_alignr_epi64(0xff, As[k + 1], As[k], 1);
            As[K - 1] = _mm512_maskz_alignr_epi64(0xff, zero, As[K - 1], 1);
            if constexpr (split) {
                for (size_t k = 0; k + 1 < K; ++k)
                    Rs[k] = _mm512_maskz_alignr_epi64(0xff, Rs[k + 1], Rs[k], 1);
                Rs[K - 1] = _mm512_maskz_alignr_epi64(0xff, zero, Rs[K - 1], 1);
            }
            for (size_t k = 0; k < K; ++k) {
                Rs[k] = _mm512_madd52hi_epu64(Rs[k], mv, M[s][k]);
                As[k] = _mm512_madd52hi_epu64(As[k], av, B[s][k]);
            }
        }
    }
    for (size_t s = 0; s < S; ++s) {
        __m512i *T = A[s];
        if constexpr (split)
            for (size_t k = 0; k < K; ++k) T[k] = _mm512_add_epi64(T[k], R[s][k]);
        T[0] = _mm512_mask_set1_epi64(T[0], 1, (long long)lane0[s]);
        carry52<K>(T, D);
        for (size_t k = 0; k < K; ++k) _mm512_storeu_si512((void *)(r[s] + 8 * k), T[k]);
    }
}

template <size_t S>
void amm_streams(uint64_t *const *r, const uint64_t *const *a, const uint64_t *const *b,
                 const uint64_t *const *N, size_t D, const uint64_t *n0) {
    switch (ifma_lanes(D) / 8) {
    case 1: amm_k<1, S>(r, a, b, N, D, n0); break;
    case 2: amm_k<2, S>(r, a, b, N, D, n0); break;
    case 3: amm_k<3, S>(r, a, b, N, D, n0); break;
    case 4: amm_k<4, S>(r, a, b, N, D, n0); break;
    case 5: amm_k<5, S>(r, a, b, N, D, n0); break;
    default: amm_k<6, S>(r, a, b, N, D, n0); break;
    }
}

}  // namespace

void amm_ifma(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
              uint64_t n0) {
    amm_streams<1>(&r, &a, &b, &N, D, &n0);
}

void amm_ifma2(uint64_t *const r[2], const uint64_t *const a[2], const uint64_t *const b[2],
               const uint64_t *const N[2], size_t D, const uint64_t n0[2]) {
    amm_streams<2>(r, a, b, N, D, n0);
}

namespace {

template <size_t K>
__attribute__((target("avx512f"))) void select_k(uint64_t *out, const uint64_t *tab, size_t lanes,
                                                 size_t entries, size_t idx) {
    const __m512i want = _mm512_set1_epi64((long long)idx);
    __m512i acc[K];
    for (size_t k = 0; k < K; ++k) acc[k] = _mm512_setzero_si512();
    for (size_t i = 0; i < entries; ++i) {
        const __mmask8 hit = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64((long long)i), want);
        const uint64_t *e = tab + i * lanes;
        for (size_t k = 0; k < K; ++k)
            acc[k] = _mm512_mask_or_epi64(acc[k], hit, acc[k],
                                          _mm512_loadu_si512((const void *)(e + 8 * k)));
    }
    for (size_t k = 0; k < K; ++k) _mm512_storeu_si512((void *)(out + 8 * k), acc[k]);
}

}  // namespace

// Every entry is read whatever the index; a register per eight lanes keeps the reads of one
// entry independent of each other.
void ifma_select(uint64_t *out, const uint64_t *tab, size_t lanes, size_t entries, size_t idx) {
    switch (lanes / 8) {
    case 1: select_k<1>(out, tab, lanes, entries, idx); break;
    case 2: select_k<2>(out, tab, lanes, entries, idx); break;
    case 3: select_k<3>(out, tab, lanes, entries, idx); break;
    case 4: select_k<4>(out, tab, lanes, entries, idx); break;
    case 5: select_k<5>(out, tab, lanes, entries, idx); break;
    default: select_k<6>(out, tab, lanes, entries, idx); break;
    }
}

#else

bool ifma_usable() { return false; }
void amm_ifma(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, size_t, uint64_t) {}
void amm_ifma2(uint64_t *const[2], const uint64_t *const[2], const uint64_t *const[2],
               const uint64_t *const[2], size_t, const uint64_t[2]) {}
void ifma_select(uint64_t *, const uint64_t *, size_t, size_t, size_t) {}

#endif

}  // namespace mint
}  // namespace oxu

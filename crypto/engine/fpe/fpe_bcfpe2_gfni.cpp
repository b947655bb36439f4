// BCFPE2 rounds on GFNI with AVX-512VL (see fpe_bcfpe2.cpp for the table forms it must equal).
//
// A lane sits in the low 64 bits of an XMM register, its byte 0 (the most significant) in
// register byte 7. The round function S(L(v ^ k01) ^ k23) has L(x) = C . s(x) with C the
// circulant of first row c = (01 01 04 01 08 05 02 09) over GF(2^8) mod x^8+x^4+x^3+x^2+1:
// output byte i is the sum over d of c[d] . s(x[i + d]). The product by a constant is linear
// over GF(2), so c[d] . s(u) = (M(c[d]) . A) . inv(u) + c[d] . 63h is one GF2P8AFFINEINVQB on u
// (A, 63h: the AES S-box affine map; the instruction inverts modulo the AES polynomial), and
// the lane rotated left by d bytes lines x[i + d] up with byte i. A round is then eight
// independent rotate-and-affine pairs, a two-level XOR tree with k23, one more
// GF2P8AFFINEINVQB for s, and the XOR into the other lane.
#include <stdint.h>

#include "cpu_features.h"
#include "fpe_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BCFPE2_HW 1
#endif

namespace bcfpe2_hw {

#if BCFPE2_HW
namespace {

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1) p ^= a;
        bool carry = a & 0x80;
        a = (uint8_t)(a << 1);
        if (carry) a ^= 0x1D;  // x^8 = x^4 + x^3 + x^2 + 1
        b >>= 1;
    }
    return p;
}

// The linear part of the AES S-box's affine map.
constexpr uint8_t aes_linear(uint8_t b) {
    uint8_t v = 0;
    for (int i = 0; i < 8; i++) {
        int bit =
            (b >> i ^ b >> (i + 4) % 8 ^ b >> (i + 5) % 8 ^ b >> (i + 6) % 8 ^ b >> (i + 7) % 8) &
            1;
        v |= (uint8_t)(bit << i);
    }
    return v;
}

// The instruction's matrix of u -> c . aes_linear(u): output bit i is the parity of byte 7 - i
// of the matrix ANDed with the input.
constexpr uint64_t matrix(uint8_t c) {
    uint64_t m = 0;
    for (int i = 0; i < 8; i++) {
        uint64_t row = 0;
        for (int k = 0; k < 8; k++) {
            if ((gmul(c, aes_linear((uint8_t)(1u << k))) >> i) & 1) row |= 1u << k;
        }
        m |= row << (8 * (7 - i));
    }
    return m;
}

constexpr uint8_t kCirc[8] = {0x01, 0x01, 0x04, 0x01, 0x08, 0x05, 0x02, 0x09};
constexpr uint64_t kAes = matrix(1);
constexpr uint64_t kTerm[8] = {matrix(kCirc[0]), matrix(kCirc[1]), matrix(kCirc[2]),
                               matrix(kCirc[3]), matrix(kCirc[4]), matrix(kCirc[5]),
                               matrix(kCirc[6]), matrix(kCirc[7])};
static_assert(kAes == 0xF1E3C78F1F3E7CF8ull, "AES S-box affine matrix");

#define BCFPE2_TARGET __attribute__((target("avx512f,avx512vl,gfni")))
#define BCFPE2_INLINE static inline __attribute__((always_inline, target("avx512f,avx512vl,gfni")))

// XOR of three (ternary-logic truth tables).
constexpr int kXor3 = 0x96;
constexpr int kAndXor = 0x6A;  // (a & b) ^ c
constexpr int kXorAnd = 0x78;  // a ^ (b & c)

template <int D>
BCFPE2_INLINE __m128i term(__m128i v, __m128i m) {
    __m128i u = D == 0 ? v : _mm_rol_epi64(v, 8 * D);
    constexpr int kImm = gmul(kCirc[D], 0x63);
    return _mm_gf2p8affineinv_epi64_epi8(u, m, kImm);
}

struct Consts {
    __m128i m[8];
    __m128i aes;
};

// F(v) with v = input ^ k01 already applied.
BCFPE2_INLINE __m128i f(__m128i v, __m128i k23, const Consts &c) {
    __m128i t0 = term<0>(v, c.m[0]), t1 = term<1>(v, c.m[1]), t2 = term<2>(v, c.m[2]);
    __m128i t3 = term<3>(v, c.m[3]), t4 = term<4>(v, c.m[4]), t5 = term<5>(v, c.m[5]);
    __m128i t6 = term<6>(v, c.m[6]), t7 = term<7>(v, c.m[7]);
    __m128i y = _mm_ternarylogic_epi64(_mm_ternarylogic_epi64(t0, t1, t2, kXor3),
                                       _mm_ternarylogic_epi64(t3, t4, t5, kXor3),
                                       _mm_ternarylogic_epi64(t6, t7, k23, kXor3), kXor3);
    return _mm_gf2p8affineinv_epi64_epi8(y, c.aes, 0x63);
}

BCFPE2_INLINE __m128i q(uint64_t v) { return _mm_set_epi64x(0, (long long)v); }
BCFPE2_INLINE __m128i at(const uint64_t *p) { return _mm_loadl_epi64((const __m128i *)p); }
BCFPE2_INLINE uint64_t out(__m128i v) {
#if defined(__x86_64__)
    return (uint64_t)_mm_cvtsi128_si64(v);
#else
    uint64_t x;
    _mm_storel_epi64((__m128i *)&x, v);
    return x;
#endif
}

// A value kept as written: without it the compiler folds the input's half that is ready
// early into the XOR after F, and two operations follow F on the chain instead of one.
BCFPE2_INLINE __m128i keep(__m128i v) {
    __asm__("" : "+v"(v));
    return v;
}

// Round r's key words k0:k1 and k2:k3 in the low 64 bits. The 32-bit form's four words are the
// same values in halves, so its pairs only swap their words (little-endian memory).
template <bool kWords32>
BCFPE2_INLINE __m128i key01(const void *rk, int r) {
    if (kWords32) {
        return _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)((const uint32_t *)rk + 4 * r)),
                                 0xB1);
    }
    return at((const uint64_t *)rk + 2 * r);
}
template <bool kWords32>
BCFPE2_INLINE __m128i key23(const void *rk, int r) {
    if (kWords32) {
        return _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)((const uint32_t *)rk + 4 * r)),
                                 0x1B);
    }
    return at((const uint64_t *)rk + 2 * r + 1);
}

// Rounds j = 0 .. R-1 in the given order; round r reads lane r % 2 (0: A, 1: B) and adds F
// into the other. x is the lane the round reads, y the one it adds into, each with its mask and
// tweak bits; they swap after each round, so with the rounds unrolled all stay in registers.
// v is the round's input.
struct State {
    __m128i x, y, mx, my, wx, wy, v;
};

BCFPE2_INLINE int round_of(bool encrypt, int R, int j) { return encrypt ? j : R - 1 - j; }

// The next round's input ((y ^ z) & m) ^ c is (y & m ^ c) ^ (z & m): the first half is ready
// before z, so only one operation follows F.
template <bool kEncrypt, bool kWords32>
BCFPE2_INLINE void step(State &s, int j, int R, const void *rk, const Consts &c) {
    __m128i z = f(s.v, key23<kWords32>(rk, round_of(kEncrypt, R, j)), c);
    if (j + 1 < R) {
        __m128i k = key01<kWords32>(rk, round_of(kEncrypt, R, j + 1));
        __m128i pre = keep(_mm_ternarylogic_epi64(s.y, s.my, _mm_xor_si128(s.wy, k), kAndXor));
        s.v = _mm_ternarylogic_epi64(pre, z, s.my, kXorAnd);
    }
    __m128i y = _mm_xor_si128(s.y, z);
    s.y = s.x, s.x = y;
    __m128i t = s.mx;
    s.mx = s.my, s.my = t;
    t = s.wx, s.wx = s.wy, s.wy = t;
}

// kR: the round count when fixed (the loop is then unrolled), 0 for R.
template <bool kEncrypt, bool kWords32, int kR>
BCFPE2_INLINE Pair run(const Job &job, int R, const Consts &c) {
    if (kR != 0) R = kR;
    const int first = round_of(kEncrypt, R, 0) % 2;
    State s;
    s.x = q(first == 0 ? job.A : job.B), s.y = q(first == 0 ? job.B : job.A);
    s.mx = at(&job.M[first]), s.my = at(&job.M[1 - first]);
    s.wx = q(job.W[first]), s.wy = q(job.W[1 - first]);
    __m128i k = key01<kWords32>(job.rk, round_of(kEncrypt, R, 0));
    s.v = _mm_ternarylogic_epi64(s.x, s.mx, _mm_xor_si128(s.wx, k), kAndXor);
    if (kR != 0) {
#pragma GCC unroll 14
        for (int j = 0; j < kR; j++) step<kEncrypt, kWords32>(s, j, kR, job.rk, c);
    } else {
#pragma GCC unroll 1
        for (int j = 0; j < R; j++) step<kEncrypt, kWords32>(s, j, R, job.rk, c);
    }
    // after R swaps x is the lane it started as when R is even
    bool x_is_A = (first == 0) == (R % 2 == 0);
    return x_is_A ? Pair{out(s.x), out(s.y)} : Pair{out(s.y), out(s.x)};
}

template <bool kEncrypt, bool kWords32>
BCFPE2_INLINE Pair run_any(const Job &job, const Consts &c) {
    if (job.R == 12) return run<kEncrypt, kWords32, 12>(job, 12, c);
    if (job.R == 14) return run<kEncrypt, kWords32, 14>(job, 14, c);
    return run<kEncrypt, kWords32, 0>(job, job.R, c);
}

}  // namespace

bool usable() {
    static const bool ok = oxu::cpu_has(oxu::CPU_GFNI | oxu::CPU_AVX512);
    return ok;
}

BCFPE2_TARGET Pair rounds(const Job &job) {
    Consts c;
    for (int d = 0; d < 8; d++) c.m[d] = _mm_set1_epi64x((long long)kTerm[d]);
    c.aes = _mm_set1_epi64x((long long)kAes);
    if (job.words32) {
        return job.encrypt ? run_any<true, true>(job, c) : run_any<false, true>(job, c);
    }
    return job.encrypt ? run_any<true, false>(job, c) : run_any<false, false>(job, c);
}

#else

bool usable() { return false; }
Pair rounds(const Job &job) { return {job.A, job.B}; }

#endif

}  // namespace bcfpe2_hw

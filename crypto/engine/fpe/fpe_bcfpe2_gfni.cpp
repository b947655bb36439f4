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

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BCFPE2_HW 1
#endif

namespace bcfpe2_hw {

// The lanes in and out by value: two registers each way on x86-64.
struct Pair {
    uint64_t A, B;
};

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

BCFPE2_INLINE __m128i q(uint64_t v) { return _mm_loadl_epi64((const __m128i *)&v); }
BCFPE2_INLINE __m128i at(const uint64_t *p) { return _mm_loadl_epi64((const __m128i *)p); }
BCFPE2_INLINE uint64_t out(__m128i v) {
    uint64_t x;
    _mm_storel_epi64((__m128i *)&x, v);
    return x;
}

// Rounds j = 0 .. R-1 in the given order; round r reads lane r % 2 (0: A, 1: B) and adds F
// into the other. The next round's input ((lane ^ z) & m) ^ c is (lane & m ^ c) ^ (z & m):
// the first half is ready before z, so only one operation follows F.
template <bool kEncrypt>
BCFPE2_INLINE void run(__m128i lane[2], const uint64_t *rk, const uint64_t W[2],
                       const uint64_t M[2], int R, const Consts &c) {
    __m128i m[2] = {at(&M[0]), at(&M[1])}, w[2] = {at(&W[0]), at(&W[1])};
    auto round_of = [R](int j) { return kEncrypt ? j : R - 1 - j; };
    int r = round_of(0);
    __m128i v = _mm_ternarylogic_epi64(lane[r % 2], m[r % 2],
                                       _mm_xor_si128(w[r % 2], at(&rk[2 * r])), kAndXor);
#pragma GCC unroll 14
    for (int j = 0; j < R; j++) {
        r = round_of(j);
        int into = 1 - r % 2;
        __m128i z = f(v, at(&rk[2 * r + 1]), c);
        if (j + 1 < R) {
            int r2 = round_of(j + 1);
            __m128i pre = _mm_ternarylogic_epi64(lane[into], m[into],
                                                 _mm_xor_si128(w[into], at(&rk[2 * r2])), kAndXor);
            v = _mm_ternarylogic_epi64(pre, z, m[into], kXorAnd);
        }
        lane[into] = _mm_xor_si128(lane[into], z);
    }
}

template <bool kEncrypt, int R>
BCFPE2_INLINE void run_fixed(__m128i lane[2], const uint64_t *rk, const uint64_t W[2],
                             const uint64_t M[2], const Consts &c) {
    run<kEncrypt>(lane, rk, W, M, R, c);
}

BCFPE2_TARGET Pair crypt(uint64_t A, uint64_t B, const uint64_t *rk, const uint64_t W[2],
                         const uint64_t M[2], int R, bool encrypt) {
    Consts c;
    for (int d = 0; d < 8; d++) c.m[d] = _mm_set1_epi64x((long long)kTerm[d]);
    c.aes = _mm_set1_epi64x((long long)kAes);
    __m128i lane[2] = {q(A), q(B)};
    if (encrypt) {
        if (R == 12) {
            run_fixed<true, 12>(lane, rk, W, M, c);
        } else if (R == 14) {
            run_fixed<true, 14>(lane, rk, W, M, c);
        } else {
            run<true>(lane, rk, W, M, R, c);
        }
    } else {
        if (R == 12) {
            run_fixed<false, 12>(lane, rk, W, M, c);
        } else if (R == 14) {
            run_fixed<false, 14>(lane, rk, W, M, c);
        } else {
            run<false>(lane, rk, W, M, R, c);
        }
    }
    return {out(lane[0]), out(lane[1])};
}

}  // namespace

bool usable() {
    static const bool ok = oxu::cpu_has(oxu::CPU_GFNI | oxu::CPU_AVX512);
    return ok;
}

Pair rounds(uint64_t A, uint64_t B, const uint64_t *rk, const uint64_t W[2], const uint64_t M[2],
            int R, bool encrypt) {
    return crypt(A, B, rk, W, M, R, encrypt);
}

#else

bool usable() { return false; }
Pair rounds(uint64_t A, uint64_t B, const uint64_t *, const uint64_t *, const uint64_t *, int,
            bool) {
    return {A, B};
}

#endif

}  // namespace bcfpe2_hw

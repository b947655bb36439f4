// BCFPE2 rounds on GFNI with AVX-512VL (see fpe_bcfpe2.cpp for the table forms it must equal).
//
// A lane sits in the low 64 bits of an XMM register, its byte 0 (the most significant) in
// register byte 7. The round function S(L(v ^ k01) ^ k23) has L(x) = C . s(x) with C the
// circulant of first row c = (01 01 04 01 08 05 02 09) over GF(2^8) mod x^8+x^4+x^3+x^2+1:
// output byte i is the sum over d of c[d] . s(x[i + d]). The product by a constant is linear
// over GF(2), so c[d] . s(u) = (M(c[d]) . A) . inv(u) + c[d] . 63h is one GF2P8AFFINEINVQB on u
// (A, 63h: the AES S-box affine map; the instruction inverts modulo the AES polynomial), and
// the lane rotated left by d bytes lines x[i + d] up with byte i. A round is then the
// independent rotate-and-affine pairs, a two-level XOR tree with k23, one more
// GF2P8AFFINEINVQB for s, and the XOR into the other lane.
//
// Latency, the whole cost of one block: a round's chain is rotate, affine, XOR, XOR, affine and
// the one operation into the next round's input, six dependent instructions (about 9.7 TSC ticks
// at 2.1 GHz measured on its own on the machine this was tuned on). A round takes about 11.7 in
// place: the affines and rotations that wait on the round's input all issue at once, and the
// affines run on two units only. Both forms use these rounds (the 32-bit form's
// key words are the same values in halves). x86-64 only: i386's eight vector registers would
// spill every round, and it keeps the tables.
#include <stdint.h>

#include "cpu_features.h"
#include "fpe_internal.h"
#include "oxu_ce-3.2/fpe_bcfpe2.h"

#if defined(__x86_64__)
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

// F(v) with v = input ^ k01 already applied. The terms of coefficient 1 (d = 0, 1, 3) are one
// S-box layer rotated after it: two instructions fewer in the burst that follows v, which is
// what a round waits on beyond its chain. kHalf (n <= 64): only the top 32 bits of F are kept
// and the low half of v is c alone, so the d = 4 term (those bits read from the low half) is
// computed from c off the chain.
template <bool kHalf>
BCFPE2_INLINE __m128i f(__m128i v, __m128i cv, __m128i k23, const Consts &c) {
    __m128i s = _mm_gf2p8affineinv_epi64_epi8(v, c.aes, 0x63);
    __m128i t2 = term<2>(v, c.m[2]), t5 = term<5>(v, c.m[5]);
    __m128i t6 = term<6>(v, c.m[6]), t7 = term<7>(v, c.m[7]);
    __m128i t4 = term<4>(kHalf ? cv : v, c.m[4]);
    __m128i a = _mm_ternarylogic_epi64(s, _mm_rol_epi64(s, 8), _mm_rol_epi64(s, 24), kXor3);
    __m128i y = _mm_ternarylogic_epi64(a, _mm_ternarylogic_epi64(t2, t5, t6, kXor3),
                                       _mm_ternarylogic_epi64(t7, t4, k23, kXor3), kXor3);
    return _mm_gf2p8affineinv_epi64_epi8(y, c.aes, 0x63);
}

BCFPE2_INLINE __m128i q(uint64_t v) { return _mm_cvtsi64_si128((long long)v); }
BCFPE2_INLINE __m128i at(const uint64_t *p) { return _mm_loadl_epi64((const __m128i *)p); }
BCFPE2_INLINE uint64_t out(__m128i v) { return (uint64_t)_mm_cvtsi128_si64(v); }

// A value kept as written: without it the compiler folds the input's half that is ready
// early into the XOR after F, and two operations follow F on the chain instead of one.
BCFPE2_INLINE __m128i keep(__m128i v) {
    __asm__("" : "+v"(v));
    return v;
}

// Round r's key words k0:k1 and k2:k3 in the low 64 bits.
BCFPE2_INLINE __m128i key01(const uint64_t *rk, int r) { return at(rk + 2 * r); }
BCFPE2_INLINE __m128i key23(const uint64_t *rk, int r) { return at(rk + 2 * r + 1); }

// Rounds j = 0 .. R-1 in the given order; round r reads lane r % 2 (0: A, 1: B) and adds F
// into the other. x is the lane the round reads, y the one it adds into, each with its mask and
// tweak bits; they swap after each round, so with the rounds unrolled all stay in registers.
// v is the round's input, cv the part of it that is tweak and key (all of its low half when
// n <= 64).
struct State {
    __m128i x, y, mx, my, wx, wy, v, cv;
};

BCFPE2_INLINE int round_of(bool encrypt, int R, int j) { return encrypt ? j : R - 1 - j; }

// The next round's input ((y ^ z) & m) ^ c is (y & m ^ c) ^ (z & m): the first half is ready
// before z, so only one operation follows F.
template <bool kEncrypt, bool kHalf>
BCFPE2_INLINE void step(State &s, int j, int R, const uint64_t *rk, const Consts &c) {
    __m128i z = f<kHalf>(s.v, s.cv, key23(rk, round_of(kEncrypt, R, j)), c);
    if (j + 1 < R) {
        s.cv = _mm_xor_si128(s.wy, key01(rk, round_of(kEncrypt, R, j + 1)));
        __m128i pre = keep(_mm_ternarylogic_epi64(s.y, s.my, s.cv, kAndXor));
        s.v = _mm_ternarylogic_epi64(pre, z, s.my, kXorAnd);
    }
    __m128i y = _mm_xor_si128(s.y, z);
    s.y = s.x, s.x = y;
    __m128i t = s.mx;
    s.mx = s.my, s.my = t;
    t = s.wx, s.wx = s.wy, s.wy = t;
}

// kR: the round count when fixed (the loop is then unrolled), 0 for R.
template <bool kEncrypt, bool kHalf, int kR>
BCFPE2_INLINE Pair run(uint64_t A, uint64_t B, const Job &job, const uint64_t *rk, int R,
                       const Consts &c) {
    if (kR != 0) R = kR;
    const int first = round_of(kEncrypt, R, 0) % 2;
    State s;
    s.x = q(first == 0 ? A : B), s.y = q(first == 0 ? B : A);
    s.mx = at(&job.M[first]), s.my = at(&job.M[1 - first]);
    s.wx = q(job.W[first]), s.wy = q(job.W[1 - first]);
    s.cv = _mm_xor_si128(s.wx, key01(rk, round_of(kEncrypt, R, 0)));
    s.v = _mm_ternarylogic_epi64(s.x, s.mx, s.cv, kAndXor);
    if (kR != 0) {
#pragma GCC unroll 14
        for (int j = 0; j < kR; j++) step<kEncrypt, kHalf>(s, j, kR, rk, c);
    } else {
#pragma GCC unroll 1
        for (int j = 0; j < R; j++) step<kEncrypt, kHalf>(s, j, R, rk, c);
    }
    // after R swaps x is the lane it started as when R is even
    bool x_is_A = (first == 0) == (R % 2 == 0);
    return x_is_A ? Pair{out(s.x), out(s.y)} : Pair{out(s.y), out(s.x)};
}

// The widths' own round counts unrolled (12 for n < 48 or 128, 14 otherwise), any other count
// in a loop.
template <bool kEncrypt>
BCFPE2_INLINE Pair run_any(uint64_t A, uint64_t B, const Job &job, const uint64_t *rk,
                           const Consts &c) {
    if (job.half) {
        if (job.R == 12) return run<kEncrypt, true, 12>(A, B, job, rk, 12, c);
        if (job.R == 14) return run<kEncrypt, true, 14>(A, B, job, rk, 14, c);
        return run<kEncrypt, true, 0>(A, B, job, rk, job.R, c);
    }
    if (job.R == 12) return run<kEncrypt, false, 12>(A, B, job, rk, 12, c);
    if (job.R == 14) return run<kEncrypt, false, 14>(A, B, job, rk, 14, c);
    return run<kEncrypt, false, 0>(A, B, job, rk, job.R, c);
}

}  // namespace

bool usable() {
    static const bool ok = oxu::cpu_has(oxu::CPU_GFNI | oxu::CPU_AVX512);
    return ok;
}

BCFPE2_TARGET Pair rounds(uint64_t A, uint64_t B, const Job &job) {
    Consts c;
    for (int d = 0; d < 8; d++) c.m[d] = _mm_set1_epi64x((long long)kTerm[d]);
    c.aes = _mm_set1_epi64x((long long)kAes);
    const uint64_t *rk = (const uint64_t *)job.rk;
    uint64_t paired[2 * BCFPE2_MAX_ROUNDS];
    if (job.words32) {
        // The 32-bit form's words are the same keys in halves: paired once, before the chain
        // starts, rather than by two shuffles a round beside the rounds' own.
        const uint32_t *w = (const uint32_t *)job.rk;
        for (int i = 0; i < 2 * job.R; i++) paired[i] = (uint64_t)w[2 * i] << 32 | w[2 * i + 1];
        rk = paired;
    }
    return job.encrypt ? run_any<true>(A, B, job, rk, c) : run_any<false>(A, B, job, rk, c);
}

#else

bool usable() { return false; }
Pair rounds(uint64_t A, uint64_t B, const Job &) { return {A, B}; }

#endif

}  // namespace bcfpe2_hw

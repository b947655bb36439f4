// GHASH without lookup tables; see ghash_internal.h.
#include "ghash_internal.h"

#include <stdint.h>
#include <string.h>

#include "cpu_features.h"
#include "util.h"

#if defined(__x86_64__) || defined(__i386__)
#include "ghash_clmul.h"
#define OXU_GHASH_CLMUL 1
#endif

namespace oxu {
namespace {

// Low 64 bits of the carry-less product of x and y, with integer multiplies only: each operand
// is split into four interleaved bit sets, one bit in four, so the carries of an integer product
// fall into the three bits between and are masked away.
inline uint64_t bmul64(uint64_t x, uint64_t y) {
    const uint64_t m0 = 0x1111111111111111ull, m1 = 0x2222222222222222ull,
                   m2 = 0x4444444444444444ull, m3 = 0x8888888888888888ull;
    const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
    const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
    uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

inline uint64_t rev64(uint64_t x) {
    x = ((x & 0x5555555555555555ull) << 1) | ((x >> 1) & 0x5555555555555555ull);
    x = ((x & 0x3333333333333333ull) << 2) | ((x >> 2) & 0x3333333333333333ull);
    x = ((x & 0x0F0F0F0F0F0F0F0Full) << 4) | ((x >> 4) & 0x0F0F0F0F0F0F0F0Full);
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    return (x << 32) | (x >> 32);
}

// GCM's bit order is reflected: the high half of a product is the bit-reversed low half of the
// product of the bit-reversed operands (shifted by one). Karatsuba over the two 64-bit halves,
// then reduction by x^128 + x^7 + x^2 + x + 1 in the reflected form.
void ghash_portable(const BYTE h[16], BYTE y[16], const BYTE *x, size_t nblocks) {
    const uint64_t h1 = load_be64(h), h0 = load_be64(h + 8);
    const uint64_t h0r = rev64(h0), h1r = rev64(h1), h2 = h0 ^ h1, h2r = h0r ^ h1r;
    uint64_t y1 = load_be64(y), y0 = load_be64(y + 8);
    for (size_t i = 0; i < nblocks; ++i, x += 16) {
        y1 ^= load_be64(x);
        y0 ^= load_be64(x + 8);
        const uint64_t y0r = rev64(y0), y1r = rev64(y1), y2 = y0 ^ y1, y2r = y0r ^ y1r;
        const uint64_t z0 = bmul64(y0, h0), z1 = bmul64(y1, h1);
        uint64_t z2 = bmul64(y2, h2);
        uint64_t z0h = bmul64(y0r, h0r), z1h = bmul64(y1r, h1r), z2h = bmul64(y2r, h2r);
        z2 ^= z0 ^ z1;
        z2h ^= z0h ^ z1h;
        z0h = rev64(z0h) >> 1;
        z1h = rev64(z1h) >> 1;
        z2h = rev64(z2h) >> 1;
        uint64_t v0 = z0, v1 = z0h ^ z2, v2 = z1 ^ z2h, v3 = z1h;
        v3 = (v3 << 1) | (v2 >> 63);
        v2 = (v2 << 1) | (v1 >> 63);
        v1 = (v1 << 1) | (v0 >> 63);
        v0 = v0 << 1;
        v2 ^= v0 ^ (v0 >> 1) ^ (v0 >> 2) ^ (v0 >> 7);
        v1 ^= (v0 << 63) ^ (v0 << 62) ^ (v0 << 57);
        v3 ^= v1 ^ (v1 >> 1) ^ (v1 >> 2) ^ (v1 >> 7);
        v2 ^= (v1 << 63) ^ (v1 << 62) ^ (v1 << 57);
        y0 = v2;
        y1 = v3;
    }
    store_be64(y, y1);
    store_be64(y + 8, y0);
}

#ifdef OXU_GHASH_CLMUL
#define CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

using clmul::bswap128;
using clmul::clmul_acc;
using clmul::gfmul;
using clmul::reduce;

// H^1..H^16 by doubling: the powers up to 2^j come from those up to 2^(j-1) times H^(2^(j-1)),
// independent products, so the chain is four multiplications deep rather than fifteen.
CLMUL_TARGET void clmul_init(GHashKey *k) {
    __m128i p[16];
    p[0] = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k->h)));
    for (int have = 1; have < 16; have *= 2)
        for (int i = 0; i < have; ++i) p[have + i] = gfmul(p[i], p[have - 1]);
    for (int i = 0; i < 16; ++i) {
        if (i < 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(k->hpow[i]), p[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(k->hkar[i]),
                             _mm_xor_si128(p[i], _mm_shuffle_epi32(p[i], 0x4e)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(k->hwide[31 - i]), p[i]);
    }
    wipe(p, sizeof p);
}

// Karatsuba product terms of a * h added into (lo, hi, mid); mid is completed by the caller.
CLMUL_TARGET inline void kara_acc(__m128i a, __m128i h, __m128i hk, __m128i &lo, __m128i &hi,
                                  __m128i &mid) {
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, h, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, h, 0x11));
    mid = _mm_xor_si128(
        mid, _mm_clmulepi64_si128(_mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4e)), hk, 0x00));
}

// Four blocks per reduction: Y' = (Y ^ X1) H^4 ^ X2 H^3 ^ X3 H^2 ^ X4 H.
CLMUL_TARGET void ghash_clmul(const GHashKey *k, BYTE y[16], const BYTE *x, size_t nblocks) {
    const __m128i *hp = reinterpret_cast<const __m128i *>(k->hpow);
    const __m128i h1 = _mm_loadu_si128(hp), h2 = _mm_loadu_si128(hp + 1),
                  h3 = _mm_loadu_si128(hp + 2), h4 = _mm_loadu_si128(hp + 3);
    __m128i acc = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y)));
    const __m128i *in = reinterpret_cast<const __m128i *>(x);
    const __m128i *hk = reinterpret_cast<const __m128i *>(k->hkar);
    // Eight blocks per reduction: the products are linear, so their halves are summed first.
    for (; nblocks >= 8; nblocks -= 8, in += 8) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
        kara_acc(_mm_xor_si128(acc, bswap128(_mm_loadu_si128(in))), _mm_loadu_si128(hp + 7),
                 _mm_loadu_si128(hk + 7), lo, hi, mid);
        for (int i = 1; i < 8; ++i)
            kara_acc(bswap128(_mm_loadu_si128(in + i)), _mm_loadu_si128(hp + 7 - i),
                     _mm_loadu_si128(hk + 7 - i), lo, hi, mid);
        mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
        acc = reduce(_mm_xor_si128(lo, _mm_slli_si128(mid, 8)),
                     _mm_xor_si128(hi, _mm_srli_si128(mid, 8)));
    }
    for (; nblocks >= 4; nblocks -= 4, in += 4) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        clmul_acc(_mm_xor_si128(acc, bswap128(_mm_loadu_si128(in))), h4, lo, hi);
        clmul_acc(bswap128(_mm_loadu_si128(in + 1)), h3, lo, hi);
        clmul_acc(bswap128(_mm_loadu_si128(in + 2)), h2, lo, hi);
        clmul_acc(bswap128(_mm_loadu_si128(in + 3)), h1, lo, hi);
        acc = reduce(lo, hi);
    }
    for (; nblocks > 0; --nblocks, ++in)
        acc = gfmul(_mm_xor_si128(acc, bswap128(_mm_loadu_si128(in))), h1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y), bswap128(acc));
}

#ifdef OXU_GHASH_WIDE
// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

// clmul_init's powers four at a time: H^1..H^4 one by one, then each register of four from one
// before it times a broadcast power, three multiplications deep rather than four; then H^17..H^32
// from those times H^16, and the Karatsuba terms of all 32 for the stitched AES-GCM.
__attribute__((target(OXU_GHASH_WIDE_ISA))) void wide_init(GHashKey *k) {
    const __m128i h1 = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(k->h)));
    const __m128i h2 = gfmul(h1, h1);
    const __m128i h3 = gfmul(h2, h1), h4 = gfmul(h2, h2);
    __m512i v[8];  // v[7] = H^4..H^1, v[6] = H^8..H^5, ... v[0] = H^32..H^29: hwide's order
    v[7] = _mm512_inserti64x2(
        _mm512_inserti64x2(_mm512_inserti64x2(_mm512_castsi128_si512(h4), h3, 1), h2, 2), h1, 3);
    v[6] = clmul::gfmul4(v[7], _mm512_broadcast_i32x4(h4));
    const __m512i h8 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(v[6]));
    v[5] = clmul::gfmul4(v[7], h8);
    v[4] = clmul::gfmul4(v[6], h8);
    const __m512i h16 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(v[4]));
    for (int r = 0; r < 4; ++r) v[r] = clmul::gfmul4(v[4 + r], h16);
    for (int r = 0; r < 8; ++r) {
        _mm512_storeu_si512(k->hwide[4 * r], v[r]);
        _mm512_storeu_si512(k->hwide_kar[4 * r],
                            _mm512_xor_si512(v[r], _mm512_shuffle_epi32(v[r], _MM_PERM_BADC)));
    }
    for (int i = 0; i < 8; ++i) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(k->hwide[31 - i]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(k->hpow[i]), p);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(k->hkar[i]),
                         _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4e)));
    }
    wipe(v, sizeof v);
}

// Whole groups of sixteen blocks (clmul::fold16); leaves the rest (fewer than sixteen blocks) to
// the caller and returns the blocks taken.
__attribute__((target(OXU_GHASH_WIDE_ISA))) size_t ghash_wide(const GHashKey *k, BYTE y[16],
                                                              const BYTE *x, size_t nblocks) {
    clmul::WideKey wk;
    wk.load(k);
    __m128i acc = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y)));
    const size_t taken = nblocks & ~(size_t)15;
    for (size_t n = taken; n != 0; n -= 16, x += 256) {
        __m512i d[4];
        for (int r = 0; r < 4; ++r) d[r] = _mm512_loadu_si512(x + 64 * r);
        acc = clmul::fold16(wk, acc, d);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y), bswap128(acc));
    return taken;
}
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void ghash_init(GHashKey *k, const BYTE h[16]) {
    memcpy(k->h, h, 16);
    memset(k->hpow, 0, sizeof k->hpow);
    memset(k->hwide, 0, sizeof k->hwide);
    memset(k->hwide_kar, 0, sizeof k->hwide_kar);
    k->clmul = k->wide = false;
#ifdef OXU_GHASH_CLMUL
    k->clmul = cpu_has(CPU_PCLMUL | CPU_SSSE3);
#ifdef OXU_GHASH_WIDE
    k->wide = k->clmul && cpu_has(CPU_AVX512 | CPU_VPCLMUL);
    if (k->wide) {
        wide_init(k);
        return;
    }
#endif
    if (k->clmul) clmul_init(k);
#endif
}

void ghash_blocks(const GHashKey *k, BYTE y[16], const BYTE *x, size_t nblocks) {
    if (nblocks == 0) return;
#ifdef OXU_GHASH_CLMUL
    if (k->clmul) {
#ifdef OXU_GHASH_WIDE
        if (k->wide && nblocks >= 16) {
            const size_t taken = ghash_wide(k, y, x, nblocks);
            x += 16 * taken;
            nblocks -= taken;
            if (nblocks == 0) return;
        }
#endif
        ghash_clmul(k, y, x, nblocks);
        return;
    }
#endif
    ghash_portable(k->h, y, x, nblocks);
}

void gf128_mul(BYTE z[16], const BYTE x[16], const BYTE y[16]) {
    // One GHASH step from a zero state: (0 ^ x) * y.
    BYTE acc[16] = {0}, hx[16];
    memcpy(hx, y, 16);
    ghash_portable(hx, acc, x, 1);
    memcpy(z, acc, 16);
    wipe(hx, sizeof hx);
    wipe(acc, sizeof acc);
}

void ghash_wipe(GHashKey *k) { wipe(k, sizeof *k); }

}  // namespace oxu

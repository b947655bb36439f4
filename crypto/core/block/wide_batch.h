// The modes of a cipher kernel that takes a batch of blocks at once in K::kRegs vector registers,
// in memory order: ECB, CBC decryption and the two counter forms of block_paths.h. Shared by the
// GFNI rows of SEED and ARIA (x86-64 only), in a ZMM form (AVX-512, four blocks a register) and a
// YMM form (AVX2, two). A run shorter than a batch goes through a buffer, one shorter than
// K::kMinBlocks one block at a time through K::block.
//
// K provides: a context type Ctx built from (nr, round keys, encrypt); static void run(const Ctx &,
// Vec s[kRegs]) enciphering or deciphering the registers in place; static void
// block(const Ctx &, BYTE *) for one block; kRegs; kMinBlocks; kCounterRun, and when it is
// true static void run_counter(const Ctx &, Vec s[kRegs], const BYTE counter[16]) enciphering
// a batch of counter blocks (as ctr_batch makes them) into s. The including unit defines OXU_WIDE_TARGET
// as its kernels' target and OXU_WIDE_ZMM for the AVX-512 form; everything here is inlined into
// them, and the small vector operations below serve the kernels too.
#ifndef OXU_CC_WIDE_BATCH_H
#define OXU_CC_WIDE_BATCH_H

#if defined(__x86_64__)
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "util.h"

#ifndef OXU_WIDE_TARGET
#error "define OXU_WIDE_TARGET first"
#endif
// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define OXU_WIDE_INLINE static inline __attribute__((always_inline, target(OXU_WIDE_TARGET)))

namespace oxu {
namespace wide {

#ifdef OXU_WIDE_ZMM
typedef __m512i Vec;
constexpr size_t kPerReg = 4;
OXU_WIDE_INLINE Vec vload(const BYTE *p) { return _mm512_loadu_si512(p); }
OXU_WIDE_INLINE void vstore(BYTE *p, Vec v) { _mm512_storeu_si512(p, v); }
OXU_WIDE_INLINE Vec vxor(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
OXU_WIDE_INLINE Vec vxor3(Vec a, Vec b, Vec c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
// a ^ (b & c)
OXU_WIDE_INLINE Vec vxor_and(Vec a, Vec b, Vec c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x78);
}
OXU_WIDE_INLINE Vec vand(Vec a, Vec b) { return _mm512_and_si512(a, b); }
OXU_WIDE_INLINE Vec vadd32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
OXU_WIDE_INLINE Vec vset32(BT32 w) { return _mm512_set1_epi32((int)w); }
OXU_WIDE_INLINE Vec vset64(uint64_t w) { return _mm512_set1_epi64((long long)w); }
OXU_WIDE_INLINE Vec vlanes(__m128i v) { return _mm512_broadcast_i32x4(v); }
OXU_WIDE_INLINE Vec vshuffle(Vec v, Vec idx) { return _mm512_shuffle_epi8(v, idx); }
template <int C>
OXU_WIDE_INLINE Vec vaffine(Vec x, uint64_t m) {
    return _mm512_gf2p8affine_epi64_epi8(x, vset64(m), C);
}
template <int C>
OXU_WIDE_INLINE Vec vaffineinv(Vec x, uint64_t m) {
    return _mm512_gf2p8affineinv_epi64_epi8(x, vset64(m), C);
}
// Odd bytes from b, even bytes from a.
OXU_WIDE_INLINE Vec vblend_odd(Vec a, Vec b) {
    return _mm512_mask_blend_epi8(0xaaaaaaaaaaaaaaaaull, a, b);
}
// Odd bytes from vaffineinv<C>(x, m), even bytes from a: one masked instruction.
template <int C>
OXU_WIDE_INLINE Vec vaffineinv_odd(Vec a, Vec x, uint64_t m) {
    return _mm512_mask_gf2p8affineinv_epi64_epi8(a, 0xaaaaaaaaaaaaaaaaull, x, vset64(m), C);
}
template <int N>
OXU_WIDE_INLINE Vec vror32(Vec v) {
    return _mm512_ror_epi32(v, N);
}
OXU_WIDE_INLINE Vec unpacklo32(Vec a, Vec b) { return _mm512_unpacklo_epi32(a, b); }
OXU_WIDE_INLINE Vec unpackhi32(Vec a, Vec b) { return _mm512_unpackhi_epi32(a, b); }
OXU_WIDE_INLINE Vec unpacklo64(Vec a, Vec b) { return _mm512_unpacklo_epi64(a, b); }
OXU_WIDE_INLINE Vec unpackhi64(Vec a, Vec b) { return _mm512_unpackhi_epi64(a, b); }
// [iv, b0, b1, b2] from the register [b0, b1, b2, b3].
OXU_WIDE_INLINE Vec shift_in(Vec first, __m128i iv) {
    return _mm512_alignr_epi64(first, _mm512_broadcast_i32x4(iv), 6);
}
OXU_WIDE_INLINE __m128i last_block(Vec v) { return _mm512_extracti32x4_epi32(v, 3); }
#else
typedef __m256i Vec;
constexpr size_t kPerReg = 2;
OXU_WIDE_INLINE Vec vload(const BYTE *p) { return _mm256_loadu_si256((const __m256i *)p); }
OXU_WIDE_INLINE void vstore(BYTE *p, Vec v) { _mm256_storeu_si256((__m256i *)p, v); }
OXU_WIDE_INLINE Vec vxor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
OXU_WIDE_INLINE Vec vxor3(Vec a, Vec b, Vec c) { return vxor(vxor(a, b), c); }
OXU_WIDE_INLINE Vec vxor_and(Vec a, Vec b, Vec c) { return vxor(a, _mm256_and_si256(b, c)); }
OXU_WIDE_INLINE Vec vand(Vec a, Vec b) { return _mm256_and_si256(a, b); }
OXU_WIDE_INLINE Vec vadd32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
OXU_WIDE_INLINE Vec vset32(BT32 w) { return _mm256_set1_epi32((int)w); }
OXU_WIDE_INLINE Vec vset64(uint64_t w) { return _mm256_set1_epi64x((long long)w); }
OXU_WIDE_INLINE Vec vlanes(__m128i v) { return _mm256_broadcastsi128_si256(v); }
OXU_WIDE_INLINE Vec vshuffle(Vec v, Vec idx) { return _mm256_shuffle_epi8(v, idx); }
template <int C>
OXU_WIDE_INLINE Vec vaffine(Vec x, uint64_t m) {
    return _mm256_gf2p8affine_epi64_epi8(x, vset64(m), C);
}
template <int C>
OXU_WIDE_INLINE Vec vaffineinv(Vec x, uint64_t m) {
    return _mm256_gf2p8affineinv_epi64_epi8(x, vset64(m), C);
}
OXU_WIDE_INLINE Vec vblend_odd(Vec a, Vec b) {
    return _mm256_blendv_epi8(a, b, _mm256_set1_epi16((short)0xff00));
}
template <int C>
OXU_WIDE_INLINE Vec vaffineinv_odd(Vec a, Vec x, uint64_t m) {
    return vblend_odd(a, vaffineinv<C>(x, m));
}
// Rotations by whole bytes are byte shuffles here.
template <int N>
OXU_WIDE_INLINE Vec vror32(Vec v) {
    const int s = N / 8;
    return vshuffle(
        v, vlanes(_mm_setr_epi8((s + 0) % 4, (s + 1) % 4, (s + 2) % 4, (s + 3) % 4, 4 + (s + 0) % 4,
                                4 + (s + 1) % 4, 4 + (s + 2) % 4, 4 + (s + 3) % 4, 8 + (s + 0) % 4,
                                8 + (s + 1) % 4, 8 + (s + 2) % 4, 8 + (s + 3) % 4, 12 + (s + 0) % 4,
                                12 + (s + 1) % 4, 12 + (s + 2) % 4, 12 + (s + 3) % 4)));
}
OXU_WIDE_INLINE Vec unpacklo32(Vec a, Vec b) { return _mm256_unpacklo_epi32(a, b); }
OXU_WIDE_INLINE Vec unpackhi32(Vec a, Vec b) { return _mm256_unpackhi_epi32(a, b); }
OXU_WIDE_INLINE Vec unpacklo64(Vec a, Vec b) { return _mm256_unpacklo_epi64(a, b); }
OXU_WIDE_INLINE Vec unpackhi64(Vec a, Vec b) { return _mm256_unpackhi_epi64(a, b); }
OXU_WIDE_INLINE Vec shift_in(Vec first, __m128i iv) {
    return _mm256_permute2x128_si256(first, _mm256_castsi128_si256(iv), 0x02);
}
OXU_WIDE_INLINE __m128i last_block(Vec v) { return _mm256_extracti128_si256(v, 1); }
#endif

// Blocks in a batch of K.
template <class K>
constexpr size_t batch() {
    return (size_t)K::kRegs * kPerReg;
}

// A 4 x 4 transpose of 32-bit words in each 128-bit lane of four registers; its own inverse.
OXU_WIDE_INLINE void transpose4(Vec &a, Vec &b, Vec &c, Vec &d) {
    const Vec t0 = unpacklo32(a, b), t1 = unpackhi32(a, b);
    const Vec t2 = unpacklo32(c, d), t3 = unpackhi32(c, d);
    a = unpacklo64(t0, t2);
    b = unpackhi64(t0, t2);
    c = unpacklo64(t1, t3);
    d = unpackhi64(t1, t3);
}

template <class K>
OXU_WIDE_INLINE void run_bytes(const typename K::Ctx &c, const BYTE *in, BYTE *out) {
    Vec s[K::kRegs];
    for (size_t j = 0; j < (size_t)K::kRegs; ++j) s[j] = vload(in + 16 * kPerReg * j);
    K::run(c, s);
    for (size_t j = 0; j < (size_t)K::kRegs; ++j) vstore(out + 16 * kPerReg * j, s[j]);
}

// One block from in to out through K::block, which works in place.
template <class K>
OXU_WIDE_INLINE void one_block(const typename K::Ctx &c, const BYTE *in, BYTE *out) {
    if (in != out) memcpy(out, in, 16);
    K::block(c, out);
}

// A run shorter than a batch: through a buffer when long enough, else block by block.
template <class K>
OXU_WIDE_INLINE void run_short(const typename K::Ctx &c, const BYTE *in, BYTE *out, size_t n) {
    if (n < (size_t)K::kMinBlocks) {
        for (size_t i = 0; i < n; ++i) one_block<K>(c, in + 16 * i, out + 16 * i);
        return;
    }
    alignas(64) BYTE buf[16 * batch<K>()];
    memcpy(buf, in, 16 * n);
    memset(buf + 16 * n, 0, sizeof buf - 16 * n);
    run_bytes<K>(c, buf, buf);
    memcpy(out, buf, 16 * n);
    wipe(buf, sizeof buf);
}

template <class K>
OXU_WIDE_INLINE void ecb(const typename K::Ctx &c, const BYTE *in, BYTE *out, size_t n) {
    const size_t B = batch<K>();
    for (; n >= B; n -= B, in += 16 * B, out += 16 * B) run_bytes<K>(c, in, out);
    if (n != 0) run_short<K>(c, in, out, n);
}

// Deciphers a batch and chains it onto iv, which becomes its last ciphertext block. Registers
// are finished from the last down so in place every block's predecessor is still ciphertext in
// memory.
template <class K>
OXU_WIDE_INLINE void cbc_dec_batch(const typename K::Ctx &c, const BYTE *in, BYTE *out, BYTE *iv) {
    const size_t R = 16 * kPerReg;  // bytes per register
    const size_t N = K::kRegs;
    Vec s[K::kRegs];
    for (size_t j = 0; j < N; ++j) s[j] = vload(in + R * j);
    const Vec first = s[0];
    const __m128i last = last_block(s[N - 1]);
    K::run(c, s);
    for (size_t j = N - 1; j > 0; --j) vstore(out + R * j, vxor(s[j], vload(in + R * j - 16)));
    vstore(out, vxor(s[0], shift_in(first, _mm_loadu_si128((const __m128i *)iv))));
    _mm_storeu_si128((__m128i *)iv, last);
}

template <class K>
OXU_WIDE_INLINE void cbc_dec(const typename K::Ctx &c, const BYTE *in, BYTE *out, size_t n,
                             BYTE *iv) {
    const size_t B = batch<K>();
    for (; n >= B; n -= B, in += 16 * B, out += 16 * B) cbc_dec_batch<K>(c, in, out, iv);
    if (n == 0) return;
    if (n < (size_t)K::kMinBlocks) {
        BYTE prev[16], ct[16];
        memcpy(prev, iv, 16);
        for (size_t i = 0; i < n; ++i, in += 16, out += 16) {
            memcpy(ct, in, 16);
            one_block<K>(c, in, out);
            for (int b = 0; b < 16; ++b) out[b] ^= prev[b];
            memcpy(prev, ct, 16);
        }
        memcpy(iv, prev, 16);
        return;
    }
    alignas(64) BYTE buf[16 * B];
    memcpy(buf, in, 16 * n);
    memset(buf + 16 * n, 0, sizeof buf - 16 * n);
    BYTE tmp[16];
    memcpy(tmp, iv, 16);
    cbc_dec_batch<K>(c, buf, buf, tmp);
    memcpy(iv, in + 16 * (n - 1), 16);
    memcpy(out, buf, 16 * n);
    wipe(buf, sizeof buf);
}

// A whole batch of counter blocks made in the registers, when the last four bytes of the counter
// do not wrap within it (so both counter forms agree): the block broadcast with its last word in
// host order, each block's offset added there, the word turned back. Then out = in ^ E(them).
template <class K>
OXU_WIDE_INLINE void ctr_batch(const typename K::Ctx &c, const BYTE *in, BYTE *out,
                               const BYTE counter[16]) {
    Vec s[K::kRegs];
    if constexpr (K::kCounterRun) {
        // The kernel makes the counter blocks in its own layout.
        K::run_counter(c, s, counter);
        for (size_t j = 0; j < (size_t)K::kRegs; ++j)
            vstore(out + 16 * kPerReg * j, vxor(vload(in + 16 * kPerReg * j), s[j]));
        return;
    }
    const __m128i last_word = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
    const Vec swap = vlanes(last_word);
    Vec x = vadd32(vlanes(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)counter), last_word)),
#ifdef OXU_WIDE_ZMM
                   _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
#else
                   _mm256_set_epi32(1, 0, 0, 0, 0, 0, 0, 0));
#endif
    const Vec step = vlanes(_mm_setr_epi32(0, 0, 0, (int)kPerReg));
    for (size_t j = 0; j < (size_t)K::kRegs; ++j) {
        s[j] = vshuffle(x, swap);
        x = vadd32(x, step);
    }
    K::run(c, s);
    for (size_t j = 0; j < (size_t)K::kRegs; ++j)
        vstore(out + 16 * kPerReg * j, vxor(vload(in + 16 * kPerReg * j), s[j]));
}

// out = in ^ E(counter blocks); the counter as one 128-bit big-endian number (wrap32 false) or
// over its last four bytes only.
template <class K>
OXU_WIDE_INLINE void ctr(const typename K::Ctx &c, const BYTE *in, BYTE *out, size_t n,
                         BYTE *counter, bool wrap32) {
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    const size_t B = batch<K>();
    alignas(64) BYTE ks[16 * B];
    while (n != 0) {
        if (n >= B && (uint32_t)lo <= 0xffffffffu - (B - 1)) {
            BYTE blk[16];
            store_be64(blk, hi);
            store_be64(blk + 8, lo);
            ctr_batch<K>(c, in, out, blk);
            if (wrap32) {
                lo = (lo & 0xffffffff00000000ull) | (uint32_t)(lo + B);
            } else if ((lo += B) < B) {
                ++hi;
            }
            in += 16 * B;
            out += 16 * B;
            n -= B;
            continue;
        }
        const size_t m = n < B ? n : B;
        const size_t fill = m < (size_t)K::kMinBlocks ? m : B;
        uint64_t h = __builtin_bswap64(hi);
        for (size_t i = 0; i < fill; ++i) {
            const uint64_t l = __builtin_bswap64(lo);
            memcpy(ks + 16 * i, &h, 8);
            memcpy(ks + 16 * i + 8, &l, 8);
            if (wrap32) {
                lo = (lo & 0xffffffff00000000ull) | (uint32_t)(lo + 1);
            } else if (++lo == 0) {
                h = __builtin_bswap64(++hi);
            }
        }
        if (fill == B) {
            run_bytes<K>(c, ks, ks);
        } else {
            for (size_t i = 0; i < m; ++i) K::block(c, ks + 16 * i);
        }
        // The blocks made beyond the run were not used.
        for (size_t i = m; i < fill; ++i) {
            if (wrap32) {
                lo = (lo & 0xffffffff00000000ull) | (uint32_t)(lo - 1);
            } else if (lo-- == 0) {
                --hi;
            }
        }
        size_t i = 0;
        for (; i + kPerReg <= m; i += kPerReg)
            vstore(out + 16 * i, vxor(vload(in + 16 * i), vload(ks + 16 * i)));
        for (; i < m; ++i) {
            const __m128i d = _mm_loadu_si128((const __m128i *)(in + 16 * i));
            const __m128i k = _mm_load_si128((const __m128i *)(ks + 16 * i));
            _mm_storeu_si128((__m128i *)(out + 16 * i), _mm_xor_si128(d, k));
        }
        in += 16 * m;
        out += 16 * m;
        n -= m;
    }
    wipe(ks, sizeof ks);
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
}

}  // namespace wide
}  // namespace oxu

#endif
#endif

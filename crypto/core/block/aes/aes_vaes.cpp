// AES with VAES on ZMM registers (rows of block_paths.cpp, x86-64): four blocks per register,
// eight registers in flight, for ECB, CBC decryption and both counter forms. Round keys are the
// AES-NI layout (encryption keys, then the equivalent inverse cipher's); results are those of
// the aesni/aesni256 block functions.
#include "wide_paths.h"

#ifdef OXU_CC_WIDE_PATHS
#include <immintrin.h>
#include <string.h>

#include "util.h"

#define VAES_ISA "avx512f,avx512bw,avx512vl,avx512dq,vaes,aes"
#define VAES_TARGET __attribute__((target(VAES_ISA)))
#define VAES_ATTRS __attribute__((always_inline, target(VAES_ISA)))
#define VAES_INLINE static inline VAES_ATTRS

// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace oxu {
namespace {

const int kRegs = 8;  // registers per group: 32 blocks

// Masks of the 64-bit lanes that hold the first n of a register's four blocks.
VAES_INLINE __mmask8 lanes(size_t n) { return n >= 4 ? 0xff : (__mmask8)((1u << (2 * n)) - 1); }

template <int NR>
struct Keys {
    __m512i k[NR + 1];
    inline VAES_ATTRS void load(const BYTE *rk) {
        for (int r = 0; r <= NR; ++r)
            k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)(rk + 16 * r)));
    }
};

// W registers through the cipher (enc) or the equivalent inverse cipher (dec, keys dk[0..NR]).
template <int NR, int W, bool ENC>
VAES_INLINE void crypt(const Keys<NR> &key, __m512i *s) {
    const __m512i *k = key.k;
    for (int j = 0; j < W; ++j) s[j] = _mm512_xor_si512(s[j], k[ENC ? 0 : NR]);
#pragma GCC unroll 14
    for (int r = 1; r < NR; ++r) {
        const __m512i kr = k[ENC ? r : NR - r];
#pragma GCC unroll 8
        for (int j = 0; j < W; ++j)
            s[j] = ENC ? _mm512_aesenc_epi128(s[j], kr) : _mm512_aesdec_epi128(s[j], kr);
    }
    for (int j = 0; j < W; ++j)
        s[j] = ENC ? _mm512_aesenclast_epi128(s[j], k[ENC ? NR : 0])
                   : _mm512_aesdeclast_epi128(s[j], k[ENC ? NR : 0]);
}

// A group of up to W registers, n blocks (n <= 4 W), loaded and stored under masks.
template <int NR, int W, bool ENC>
VAES_INLINE void ecb_group(const Keys<NR> &k, const BYTE *in, BYTE *out, size_t n) {
    __m512i s[W];
    for (int j = 0; j < W; ++j)
        s[j] = _mm512_maskz_loadu_epi64(lanes(n > 4u * j ? n - 4 * j : 0), in + 64 * j);
    crypt<NR, W, ENC>(k, s);
    for (int j = 0; j < W && 4u * j < n; ++j)
        _mm512_mask_storeu_epi64(out + 64 * j, lanes(n - 4 * j), s[j]);
}

// The rest after the whole groups: as few registers as the blocks need.
template <int NR, bool ENC>
VAES_INLINE void ecb_tail(const Keys<NR> &k, const BYTE *in, BYTE *out, size_t n) {
    if (n == 0) return;
    if (n <= 4) {
        ecb_group<NR, 1, ENC>(k, in, out, n);
    } else if (n <= 8) {
        ecb_group<NR, 2, ENC>(k, in, out, n);
    } else if (n <= 16) {
        ecb_group<NR, 4, ENC>(k, in, out, n);
    } else {
        ecb_group<NR, kRegs, ENC>(k, in, out, n);
    }
}

template <int NR, bool ENC>
VAES_TARGET void ecb(const BYTE *rk, const BYTE *in, BYTE *out, size_t n) {
    Keys<NR> k;
    k.load(rk + (ENC ? 0 : 16 * (NR + 1)));
    for (; n >= 4 * kRegs; n -= 4 * kRegs, in += 64 * kRegs, out += 64 * kRegs)
        ecb_group<NR, kRegs, ENC>(k, in, out, 4 * kRegs);
    ecb_tail<NR, ENC>(k, in, out, n);
}

// CBC decryption: each block XORs with the ciphertext before it, read from in before the group
// is stored (registers last to first, so in place a register's predecessor blocks are still
// there).
template <int NR, int W>
VAES_INLINE void cbc_dec_group(const Keys<NR> &k, const BYTE *in, BYTE *out, size_t n,
                               __m128i &iv) {
    __m512i s[W];
    for (int j = 0; j < W; ++j)
        s[j] = _mm512_maskz_loadu_epi64(lanes(n > 4u * j ? n - 4 * j : 0), in + 64 * j);
    const __m512i first = s[0];
    const __m128i last = _mm_loadu_si128((const __m128i *)(in + 16 * (n - 1)));
    crypt<NR, W, false>(k, s);
    for (int j = W - 1; j > 0; --j) {
        if (4u * j >= n) continue;
        const __mmask8 m = lanes(n - 4 * j);
        const __m512i prev = _mm512_maskz_loadu_epi64(m, in + 64 * j - 16);
        _mm512_mask_storeu_epi64(out + 64 * j, m, _mm512_xor_si512(s[j], prev));
    }
    // [iv, c0, c1, c2]: iv in the top lane of its broadcast, the group's first blocks above it.
    const __m512i prev0 = _mm512_alignr_epi64(first, _mm512_broadcast_i32x4(iv), 6);
    _mm512_mask_storeu_epi64(out, lanes(n), _mm512_xor_si512(s[0], prev0));
    iv = last;
}

template <int NR>
VAES_TARGET void cbc_dec(const BYTE *rk, const BYTE *in, BYTE *out, size_t n, BYTE *ivp) {
    Keys<NR> k;
    k.load(rk + 16 * (NR + 1));
    __m128i iv = _mm_loadu_si128((const __m128i *)ivp);
    for (; n >= 4 * kRegs; n -= 4 * kRegs, in += 64 * kRegs, out += 64 * kRegs)
        cbc_dec_group<NR, kRegs>(k, in, out, 4 * kRegs, iv);
    if (n == 0) {
    } else if (n <= 4) {
        cbc_dec_group<NR, 1>(k, in, out, n, iv);
    } else if (n <= 8) {
        cbc_dec_group<NR, 2>(k, in, out, n, iv);
    } else if (n <= 16) {
        cbc_dec_group<NR, 4>(k, in, out, n, iv);
    } else {
        cbc_dec_group<NR, kRegs>(k, in, out, n, iv);
    }
    _mm_storeu_si128((__m128i *)ivp, iv);
}

// Counter blocks: the 128-bit counter as little-endian 64-bit halves (low half in the even
// lane), four consecutive values per register; reversing each block's bytes gives big-endian.
// The fast form needs no carry into the high half within the group.
template <int NR, int W>
VAES_INLINE void ctr_group(const Keys<NR> &k, const BYTE *in, BYTE *out, size_t n, uint64_t &hi,
                           uint64_t &lo) {
    const __m512i rev =
        _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512i s[W];
    if (lo <= UINT64_MAX - 4 * W) {
        __m512i c = _mm512_add_epi64(
            _mm512_set_epi64((long long)hi, (long long)lo, (long long)hi, (long long)lo,
                             (long long)hi, (long long)lo, (long long)hi, (long long)lo),
            _mm512_set_epi64(0, 3, 0, 2, 0, 1, 0, 0));
        const __m512i four = _mm512_set_epi64(0, 4, 0, 4, 0, 4, 0, 4);
        for (int j = 0; j < W; ++j) {
            s[j] = _mm512_shuffle_epi8(c, rev);
            c = _mm512_add_epi64(c, four);
        }
        lo += n;
    } else {
        alignas(64) uint64_t w[8 * W];
        for (int i = 0; i < 4 * W; ++i) {
            w[2 * i] = lo;
            w[2 * i + 1] = hi;
            if ((size_t)i < n && ++lo == 0) ++hi;
        }
        for (int j = 0; j < W; ++j) s[j] = _mm512_shuffle_epi8(_mm512_load_si512(w + 8 * j), rev);
    }
    crypt<NR, W, true>(k, s);
    for (int j = 0; j < W && 4u * j < n; ++j) {
        const __mmask8 m = lanes(n - 4 * j);
        const __m512i d = _mm512_maskz_loadu_epi64(m, in + 64 * j);
        _mm512_mask_storeu_epi64(out + 64 * j, m, _mm512_xor_si512(s[j], d));
    }
}

template <int NR>
VAES_TARGET void ctr(const BYTE *rk, const BYTE *in, BYTE *out, size_t n, BYTE *counter) {
    Keys<NR> k;
    k.load(rk);
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    for (; n >= 4 * kRegs; n -= 4 * kRegs, in += 64 * kRegs, out += 64 * kRegs)
        ctr_group<NR, kRegs>(k, in, out, 4 * kRegs, hi, lo);
    if (n == 0) {
    } else if (n <= 4) {
        ctr_group<NR, 1>(k, in, out, n, hi, lo);
    } else if (n <= 8) {
        ctr_group<NR, 2>(k, in, out, n, hi, lo);
    } else if (n <= 16) {
        ctr_group<NR, 4>(k, in, out, n, hi, lo);
    } else {
        ctr_group<NR, kRegs>(k, in, out, n, hi, lo);
    }
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
}

// The 32-bit form: the first twelve bytes fixed, the last four a big-endian count modulo 2^32.
// The count runs in dword 3 of each block in machine order and is byte-swapped into place.
template <int NR, int W>
VAES_INLINE void ctr32_group(const Keys<NR> &k, const BYTE *in, BYTE *out, size_t n, __m512i prefix,
                             __m512i &count) {
    const __m512i swap = _mm512_broadcast_i32x4(
        _mm_set_epi8(12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m512i four = _mm512_broadcast_i32x4(_mm_set_epi32(4, 0, 0, 0));
    __m512i s[W];
    for (int j = 0; j < W; ++j) {
        s[j] = _mm512_or_si512(prefix, _mm512_shuffle_epi8(count, swap));
        count = _mm512_add_epi32(count, four);
    }
    crypt<NR, W, true>(k, s);
    for (int j = 0; j < W && 4u * j < n; ++j) {
        const __mmask8 m = lanes(n - 4 * j);
        const __m512i d = _mm512_maskz_loadu_epi64(m, in + 64 * j);
        _mm512_mask_storeu_epi64(out + 64 * j, m, _mm512_xor_si512(s[j], d));
    }
}

template <int NR>
VAES_TARGET void ctr32(const BYTE *rk, const BYTE *in, BYTE *out, size_t n, BYTE *counter) {
    Keys<NR> k;
    k.load(rk);
    const BT32 c0 = load_be32(counter + 12);
    const __m512i prefix = _mm512_maskz_broadcast_i32x4(
        0x7777, _mm_loadu_si128((const __m128i *)counter));  // dword 3 of each block cleared
    __m512i count =
        _mm512_add_epi32(_mm512_set1_epi32((int)c0),
                         _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));
    const size_t total = n;
    for (; n >= 4 * kRegs; n -= 4 * kRegs, in += 64 * kRegs, out += 64 * kRegs)
        ctr32_group<NR, kRegs>(k, in, out, 4 * kRegs, prefix, count);
    if (n == 0) {
    } else if (n <= 4) {
        ctr32_group<NR, 1>(k, in, out, n, prefix, count);
    } else if (n <= 8) {
        ctr32_group<NR, 2>(k, in, out, n, prefix, count);
    } else if (n <= 16) {
        ctr32_group<NR, 4>(k, in, out, n, prefix, count);
    } else {
        ctr32_group<NR, kRegs>(k, in, out, n, prefix, count);
    }
    store_be32(counter + 12, c0 + (BT32)total);
}

}  // namespace

void vaes_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks) {
    by_rounds(nr,
              [&](auto r) { ecb<decltype(r)::value, true>((const BYTE *)rk, in, out, nblocks); });
}
void vaes_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks) {
    by_rounds(nr,
              [&](auto r) { ecb<decltype(r)::value, false>((const BYTE *)rk, in, out, nblocks); });
}
void vaes_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv) {
    by_rounds(nr,
              [&](auto r) { cbc_dec<decltype(r)::value>((const BYTE *)rk, in, out, nblocks, iv); });
}
void vaes_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter) {
    by_rounds(
        nr, [&](auto r) { ctr<decltype(r)::value>((const BYTE *)rk, in, out, nblocks, counter); });
}
void vaes_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter) {
    by_rounds(nr, [&](auto r) {
        ctr32<decltype(r)::value>((const BYTE *)rk, in, out, nblocks, counter);
    });
}

}  // namespace oxu

#endif

// The modes of a cipher kernel that takes 64 blocks at once in sixteen ZMM registers (four blocks
// each, in memory order): ECB, CBC decryption and the two counter forms of block_paths.h. Shared
// by the GFNI rows of SEED and ARIA (x86-64 only). A run shorter than a batch goes through a
// buffer, one shorter than K::kMinBlocks one block at a time through K::block.
//
// K provides: a context type Ctx built from (nr, round keys, encrypt); static void run(const Ctx &,
// __m512i s[16]) enciphering or deciphering the sixteen registers in place; static void
// block(const Ctx &, BYTE *) for one block; kMinBlocks. The including unit defines OXU_WIDE_TARGET
// as its kernels' target (AVX-512 F/BW/VL/DQ at least); everything here is inlined into them.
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
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define OXU_WIDE_INLINE static inline __attribute__((always_inline, target(OXU_WIDE_TARGET)))

namespace oxu {
namespace wide {

constexpr size_t kBatch = 64;

template <class K>
OXU_WIDE_INLINE void run_bytes(const typename K::Ctx &c, BYTE *p) {
    __m512i s[16];
    for (int j = 0; j < 16; ++j) s[j] = _mm512_loadu_si512(p + 64 * j);
    K::run(c, s);
    for (int j = 0; j < 16; ++j) _mm512_storeu_si512(p + 64 * j, s[j]);
}

// A run shorter than a batch: through a buffer when long enough, else block by block.
template <class K>
OXU_WIDE_INLINE void run_short(const typename K::Ctx &c, BYTE *data, size_t n) {
    if (n < (size_t)K::kMinBlocks) {
        for (size_t i = 0; i < n; ++i) K::block(c, data + 16 * i);
        return;
    }
    alignas(64) BYTE buf[16 * kBatch];
    memcpy(buf, data, 16 * n);
    memset(buf + 16 * n, 0, sizeof buf - 16 * n);
    run_bytes<K>(c, buf);
    memcpy(data, buf, 16 * n);
    wipe(buf, sizeof buf);
}

template <class K>
OXU_WIDE_INLINE void ecb(const typename K::Ctx &c, BYTE *data, size_t n) {
    for (; n >= kBatch; n -= kBatch, data += 16 * kBatch) run_bytes<K>(c, data);
    if (n != 0) run_short<K>(c, data, n);
}

// Deciphers a batch and chains it onto iv, which becomes its last ciphertext block. Registers
// are finished from the last down so every block's predecessor is still ciphertext in memory.
template <class K>
OXU_WIDE_INLINE void cbc_dec_batch(const typename K::Ctx &c, BYTE *data, BYTE *iv) {
    __m512i s[16];
    for (int j = 0; j < 16; ++j) s[j] = _mm512_loadu_si512(data + 64 * j);
    const __m512i first = s[0];
    const __m128i last = _mm512_extracti32x4_epi32(s[15], 3);
    K::run(c, s);
    for (int j = 15; j > 0; --j)
        _mm512_storeu_si512(data + 64 * j,
                            _mm512_xor_si512(s[j], _mm512_loadu_si512(data + 64 * j - 16)));
    // [iv, c0, c1, c2]: iv sits in the top lane of its broadcast, the ciphertext above it.
    const __m512i ivs = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)iv));
    _mm512_storeu_si512(data, _mm512_xor_si512(s[0], _mm512_alignr_epi64(first, ivs, 6)));
    _mm_storeu_si128((__m128i *)iv, last);
}

template <class K>
OXU_WIDE_INLINE void cbc_dec(const typename K::Ctx &c, BYTE *data, size_t n, BYTE *iv) {
    for (; n >= kBatch; n -= kBatch, data += 16 * kBatch) cbc_dec_batch<K>(c, data, iv);
    if (n == 0) return;
    if (n < (size_t)K::kMinBlocks) {
        BYTE prev[16], ct[16];
        memcpy(prev, iv, 16);
        for (size_t i = 0; i < n; ++i, data += 16) {
            memcpy(ct, data, 16);
            K::block(c, data);
            for (int b = 0; b < 16; ++b) data[b] ^= prev[b];
            memcpy(prev, ct, 16);
        }
        memcpy(iv, prev, 16);
        return;
    }
    alignas(64) BYTE buf[16 * kBatch];
    memcpy(buf, data, 16 * n);
    memset(buf + 16 * n, 0, sizeof buf - 16 * n);
    BYTE tmp[16];
    memcpy(tmp, iv, 16);
    cbc_dec_batch<K>(c, buf, tmp);
    memcpy(iv, data + 16 * (n - 1), 16);
    memcpy(data, buf, 16 * n);
    wipe(buf, sizeof buf);
}

// data ^= E(counter blocks); the counter as one 128-bit big-endian number (wrap32 false) or
// over its last four bytes only.
template <class K>
OXU_WIDE_INLINE void ctr(const typename K::Ctx &c, BYTE *data, size_t n, BYTE *counter,
                         bool wrap32) {
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    alignas(64) BYTE ks[16 * kBatch];
    while (n != 0) {
        const size_t m = n < kBatch ? n : kBatch;
        const size_t fill = m < (size_t)K::kMinBlocks ? m : kBatch;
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
        if (fill == kBatch) {
            run_bytes<K>(c, ks);
        } else {
            for (size_t i = 0; i < m; ++i) K::block(c, ks + 16 * i);
        }
        if (m < kBatch) {
            // The blocks made beyond the run were not used.
            for (size_t i = m; i < fill; ++i) {
                if (wrap32) {
                    lo = (lo & 0xffffffff00000000ull) | (uint32_t)(lo - 1);
                } else if (lo-- == 0) {
                    --hi;
                }
            }
        }
        for (size_t i = 0; i < m; i += 4) {
            const __mmask8 q = m - i >= 4 ? 0xff : (__mmask8)((1u << (2 * (m - i))) - 1);
            const __m512i d = _mm512_maskz_loadu_epi64(q, data + 16 * i);
            const __m512i k = _mm512_load_si512(ks + 16 * i);
            _mm512_mask_storeu_epi64(data + 16 * i, q, _mm512_xor_si512(d, k));
        }
        data += 16 * m;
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

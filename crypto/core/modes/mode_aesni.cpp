// Pipelined AES-NI CTR and CBC decryption for the AES-NI rows of block_paths.cpp: counters are
// made and ciphertext is chained in registers, eight blocks in flight, without a round trip
// through memory. Results are those of the aesni/aesni256 block functions.
#include <immintrin.h>
#include <stdint.h>

#include "aes_ni_blocks.h"
#include "block_paths.h"
#include "util.h"

#define OXU_MODE_AESNI __attribute__((target("aes,ssse3")))
#define OXU_MODE_AESNI_INLINE static inline __attribute__((always_inline, target("aes,ssse3")))

namespace oxu {

namespace {

OXU_MODE_AESNI_INLINE __m128i ld(const BYTE *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
OXU_MODE_AESNI_INLINE void st(BYTE *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// The counter block as one 128-bit big-endian number held in two halves.
OXU_MODE_AESNI_INLINE __m128i counter_block(uint64_t hi, uint64_t lo) {
    return _mm_set_epi64x((long long)__builtin_bswap64(lo), (long long)__builtin_bswap64(hi));
}

template <int NR>
OXU_MODE_AESNI void ctr_kernel(const BYTE *rk, const BYTE *in, BYTE *out, size_t nb,
                               uint64_t &hi_ref, uint64_t &lo_ref) {
    // Locals, not the references: stores to out could alias them and pin them in memory.
    uint64_t hi = hi_ref, lo = lo_ref;
    __m128i k[NR + 1];
    for (int r = 0; r <= NR; ++r) k[r] = ld(rk + 16 * r);
    // The counter kept as two little-endian 64-bit lanes (low half in lane 0); reversing all 16
    // bytes turns it into the big-endian block.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i one = _mm_set_epi64x(0, 1);
    for (; nb >= 8; nb -= 8, in += 128, out += 128) {
        __m128i s[8];
        if (lo <= UINT64_MAX - 8) {
            // No carry into the high half within these eight.
            __m128i ctr = _mm_set_epi64x((long long)hi, (long long)lo);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                s[j] = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), k[0]);
                ctr = _mm_add_epi64(ctr, one);
            }
            lo += 8;
        } else {
            for (int j = 0; j < 8; ++j) {
                s[j] = _mm_xor_si128(counter_block(hi, lo), k[0]);
                if (++lo == 0) ++hi;
            }
        }
#pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) s[j] = _mm_aesenc_si128(s[j], k[r]);
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            // The data XOR rides on the last round's key XOR.
            __m128i key = _mm_xor_si128(k[NR], ld(in + 16 * j));
            st(out + 16 * j, _mm_aesenclast_si128(s[j], key));
        }
    }
    for (; nb > 0; --nb, in += 16, out += 16) {
        __m128i s = _mm_xor_si128(counter_block(hi, lo), k[0]);
        if (++lo == 0) ++hi;
        for (int r = 1; r < NR; ++r) s = _mm_aesenc_si128(s, k[r]);
        st(out, _mm_xor_si128(_mm_aesenclast_si128(s, k[NR]), ld(in)));
    }
    hi_ref = hi;
    lo_ref = lo;
}

// dk holds the equivalent inverse cipher's keys dk[0..NR] (see aes.h).
template <int NR>
OXU_MODE_AESNI void cbc_dec_kernel(const BYTE *dk_bytes, const BYTE *in, BYTE *out, size_t nb,
                                   BYTE *iv) {
    __m128i dk[NR + 1];
    for (int r = 0; r <= NR; ++r) dk[r] = ld(dk_bytes + 16 * r);
    __m128i prev = ld(iv);
    for (; nb >= 8; nb -= 8, in += 128, out += 128) {
        __m128i s[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) s[j] = _mm_xor_si128(ld(in + 16 * j), dk[NR]);
#pragma GCC unroll 14
        for (int r = NR - 1; r > 0; --r) {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) s[j] = _mm_aesdec_si128(s[j], dk[r]);
        }
        // Stored from the last block down, so in place each block's predecessor is still
        // ciphertext in memory when it is read: fewer registers held across the rounds.
        // The chaining XOR rides on the last round's key XOR.
        __m128i next = ld(in + 112);
#pragma GCC unroll 8
        for (int j = 7; j > 0; --j) {
            __m128i key = _mm_xor_si128(dk[0], ld(in + 16 * (j - 1)));
            st(out + 16 * j, _mm_aesdeclast_si128(s[j], key));
        }
        st(out, _mm_aesdeclast_si128(s[0], _mm_xor_si128(dk[0], prev)));
        prev = next;
    }
    for (; nb > 0; --nb, in += 16, out += 16) {
        __m128i c = ld(in);
        __m128i s = _mm_xor_si128(c, dk[NR]);
        for (int r = NR - 1; r > 0; --r) s = _mm_aesdec_si128(s, dk[r]);
        st(out, _mm_xor_si128(_mm_aesdeclast_si128(s, dk[0]), prev));
        prev = c;
    }
    st(iv, prev);
}

}  // namespace

void aesni_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) {
        constexpr int NR = decltype(r)::value;
        cbc_dec_kernel<NR>(rk + (NR + 1) * 16, in, out, nblocks, iv);
    });
}

void aesni_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
               BYTE *counter) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    by_rounds(nr, [&](auto r) { ctr_kernel<decltype(r)::value>(rk, in, out, nblocks, hi, lo); });
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
}

}  // namespace oxu

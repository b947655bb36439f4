// AES-NI paths of the authenticated modes (rows of block_paths.cpp): CTR with a 32-bit counter
// eight blocks at a time, and CCM's CBC-MAC interleaved with its counter keystream so one hides
// the other's latency. Results are those of the block-by-block code in gcm.cpp and ccm.cpp.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "aes_ni_blocks.h"
#include "block_paths.h"
#include "util.h"

#define AUTH_AESNI_TARGET __attribute__((target("aes,sse4.1")))

namespace oxu {
namespace {

// The counter block with its last four bytes replaced by c, big-endian.
AUTH_AESNI_TARGET inline __m128i ctr_block(__m128i base, BT32 c) {
    return _mm_insert_epi32(base, (int)__builtin_bswap32(c), 3);
}

AUTH_AESNI_TARGET inline __m128i ld(const BYTE *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
AUTH_AESNI_TARGET inline void st(BYTE *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

template <int NR>
AUTH_AESNI_TARGET inline __m128i enc1(__m128i b, const __m128i *rk) {
    b = _mm_xor_si128(b, rk[0]);
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) b = _mm_aesenc_si128(b, rk[r]);
    return _mm_aesenclast_si128(b, rk[NR]);
}

// Two blocks through the rounds side by side (the MAC chain and the counter stream).
template <int NR>
AUTH_AESNI_TARGET inline void enc2(__m128i &a, __m128i &b, const __m128i *rk) {
    a = _mm_xor_si128(a, rk[0]);
    b = _mm_xor_si128(b, rk[0]);
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        a = _mm_aesenc_si128(a, rk[r]);
        b = _mm_aesenc_si128(b, rk[r]);
    }
    a = _mm_aesenclast_si128(a, rk[NR]);
    b = _mm_aesenclast_si128(b, rk[NR]);
}

template <int NR>
AUTH_AESNI_TARGET void ctr32(const BYTE *rkb, const BYTE *in, BYTE *out, size_t len, BYTE ctr[16]) {
    __m128i rk[NR + 1];
    for (int i = 0; i <= NR; ++i) rk[i] = ld(rkb + 16 * i);
    const __m128i base = ld(ctr);
    BT32 c = load_be32(ctr + 12);
    for (; len >= 128; len -= 128, in += 128, out += 128, c += 8) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(ctr_block(base, c + (BT32)i), rk[0]);
#pragma GCC unroll 16
        for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            st(out + 16 * i, _mm_xor_si128(_mm_aesenclast_si128(b[i], rk[NR]), ld(in + 16 * i)));
    }
    for (; len > 0; len -= 16, in += 16, out += 16, ++c)
        st(out, _mm_xor_si128(enc1<NR>(ctr_block(base, c), rk), ld(in)));
    store_be32(ctr + 12, c);
}

// Whole blocks only. Encryption: MAC over P_i beside the keystream for P_i. Decryption: the
// keystream for C_i+1 beside the MAC over P_i.
template <int NR>
AUTH_AESNI_TARGET void ccm_blocks(const BYTE *rkb, BYTE *data, size_t nblocks, BYTE mac[16],
                                  BYTE ctr[16], bool encrypt) {
    __m128i rk[NR + 1];
    for (int i = 0; i <= NR; ++i) rk[i] = ld(rkb + 16 * i);
    const __m128i base = ld(ctr);
    BT32 c = load_be32(ctr + 12);
    __m128i x = ld(mac);
    if (encrypt) {
        for (size_t i = 0; i < nblocks; ++i, data += 16, ++c) {
            const __m128i p = ld(data);
            __m128i k = ctr_block(base, c);
            x = _mm_xor_si128(x, p);
            enc2<NR>(x, k, rk);
            st(data, _mm_xor_si128(p, k));
        }
    } else if (nblocks > 0) {
        __m128i p = _mm_xor_si128(ld(data), enc1<NR>(ctr_block(base, c), rk));
        ++c;
        for (size_t i = 0; i < nblocks; ++i, data += 16, ++c) {
            st(data, p);
            const bool more = i + 1 < nblocks;
            __m128i k = ctr_block(base, c);
            x = _mm_xor_si128(x, p);
            enc2<NR>(x, k, rk);
            if (more) p = _mm_xor_si128(ld(data + 16), k);
        }
        --c;  // the last keystream block computed was not used
    }
    st(mac, x);
    store_be32(ctr + 12, c);
}

}  // namespace

void aesni_ctr32(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                 BYTE *counter) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { ctr32<decltype(r)::value>(rk, in, out, 16 * nblocks, counter); });
}

void aesni_ccm(int nr, const void *roundKey, BYTE *data, size_t nblocks, BYTE mac[16], BYTE ctr[16],
               bool encrypt) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(
        nr, [&](auto r) { ccm_blocks<decltype(r)::value>(rk, data, nblocks, mac, ctr, encrypt); });
}

}  // namespace oxu

#endif

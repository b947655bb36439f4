// See aes_ni_blocks.h. Eight independent blocks share each round key, which hides the latency
// of the round instruction; the remainder goes four, then one at a time.
#include "aes_ni_blocks.h"

#include "aes_ni_internal.h"
#include "block_paths.h"
#include "oxu_cc-3.2/aes.h"

using namespace oxu::aesni;

namespace {

template <int NR, int W>
OXU_AESNI_INLINE void enc_n(const __m128i *k, const BYTE *in, BYTE *out) {
    __m128i s[W];
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) s[j] = _mm_xor_si128(load(in + 16 * j), k[0]);
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 16
        for (int j = 0; j < W; ++j) s[j] = _mm_aesenc_si128(s[j], k[r]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) store(out + 16 * j, _mm_aesenclast_si128(s[j], k[NR]));
}

// k holds dk[0..NR].
template <int NR, int W>
OXU_AESNI_INLINE void dec_n(const __m128i *k, const BYTE *in, BYTE *out) {
    __m128i s[W];
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) s[j] = _mm_xor_si128(load(in + 16 * j), k[NR]);
#pragma GCC unroll 16
    for (int r = NR - 1; r > 0; --r) {
#pragma GCC unroll 16
        for (int j = 0; j < W; ++j) s[j] = _mm_aesdec_si128(s[j], k[r]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < W; ++j) store(out + 16 * j, _mm_aesdeclast_si128(s[j], k[0]));
}

template <int NR>
OXU_AESNI_TARGET void ecb(const BYTE *sched, const BYTE *in, BYTE *out, size_t n, bool enc) {
    __m128i k[NR + 1];
#pragma GCC unroll 16
    for (int r = 0; r <= NR; ++r) k[r] = load(sched + 16 * r);
    if (enc) {
        for (; n >= 8; n -= 8, in += 128, out += 128) enc_n<NR, 8>(k, in, out);
        if (n >= 4) {
            enc_n<NR, 4>(k, in, out);
            n -= 4;
            in += 64;
            out += 64;
        }
        for (; n > 0; --n, in += 16, out += 16) enc_n<NR, 1>(k, in, out);
    } else {
        for (; n >= 8; n -= 8, in += 128, out += 128) dec_n<NR, 8>(k, in, out);
        if (n >= 4) {
            dec_n<NR, 4>(k, in, out);
            n -= 4;
            in += 64;
            out += 64;
        }
        for (; n > 0; --n, in += 16, out += 16) dec_n<NR, 1>(k, in, out);
    }
}

// CBC encryption is one chain of rounds. The next block's plaintext and rk[0] are folded into
// the last round key, so the last-round instruction yields the next block's round input
// directly and no XOR sits on the chain; the ciphertext itself is recovered beside it.
template <int NR>
OXU_AESNI_TARGET void cbc_enc(const BYTE *rk, const BYTE *in, BYTE *out, size_t n, BYTE *iv) {
    if (n == 0) return;
    __m128i k[NR + 1];
#pragma GCC unroll 16
    for (int r = 0; r <= NR; ++r) k[r] = load(rk + 16 * r);
    __m128i x = _mm_xor_si128(load(iv), _mm_xor_si128(load(in), k[0]));
    for (; n > 1; --n, in += 16, out += 16) {
        __m128i next = _mm_xor_si128(load(in + 16), k[0]);
        __m128i last = _mm_xor_si128(k[NR], next);
#pragma GCC unroll 16
        for (int r = 1; r < NR; ++r) x = _mm_aesenc_si128(x, k[r]);
        x = _mm_aesenclast_si128(x, last);
        store(out, _mm_xor_si128(x, next));
    }
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[NR]);
    store(out, x);
    store(iv, x);
}

// The table-driven AES-256 descriptor shares the buffer layout, so it selects 14 rounds too.
inline int rounds_of(AlgDesc alg) { return alg == &aesni256 || alg == &rijndael256 ? 14 : 10; }

}  // namespace

namespace oxu {

void aesni_ecb_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { ecb<decltype(r)::value>(rk, in, out, nblocks, true); });
}

void aesni_ecb_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) {
        constexpr int NR = decltype(r)::value;
        ecb<NR>(rk + 16 * (NR + 1), in, out, nblocks, false);  // the inverse cipher's keys
    });
}

void aesni_cbc_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { cbc_enc<decltype(r)::value>(rk, in, out, nblocks, iv); });
}

}  // namespace oxu

void aesni_encrypt_blocks(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks) {
    oxu::aesni_ecb_enc(rounds_of(alg), roundKey, data, data, nblocks);
}

void aesni_decrypt_blocks(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks) {
    oxu::aesni_ecb_dec(rounds_of(alg), roundKey, data, data, nblocks);
}

void aesni_cbc_encrypt(AlgDesc alg, const void *roundKey, BYTE *data, size_t nblocks, BYTE iv[16]) {
    oxu::aesni_cbc_enc(rounds_of(alg), roundKey, data, data, nblocks, iv);
}

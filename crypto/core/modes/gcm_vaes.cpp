// AES-GCM in one pass with VAES and VPCLMULQDQ (a row of block_paths.cpp, x86-64): each batch of
// 32 counter blocks (eight ZMM registers) goes through the rounds beside the GHASH of 32
// ciphertext blocks with one reduction (fold32). Deciphering hashes the batch's own input, read
// before anything is stored; enciphering hashes the batch before, already written, so neither
// chain waits for the other. Round keys are the AES-NI layout; results are those of the
// two-pass code in gcm.cpp.
#include "wide_paths.h"

#ifdef OXU_CC_WIDE_PATHS
#include <immintrin.h>

#include "ghash_clmul.h"
#include "util.h"

#define GCM_ISA "avx512f,avx512bw,avx512vl,avx512dq,vaes,aes,vpclmulqdq,pclmul,ssse3"
#define GCM_TARGET __attribute__((target(GCM_ISA)))
#define GCM_INLINE static inline __attribute__((always_inline, target(GCM_ISA)))

// GCC 12 warns of the deliberately undefined vectors inside its own AVX-512 intrinsics.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace oxu {
namespace {

const int kRegs = 8;              // registers per batch
const size_t kBatch = 4 * kRegs;  // blocks per batch

// H^32 down to H^1, four to a register, the upper sixteen made from the key's lower ones, and
// for Karatsuba each power's two halves XORed together (in both halves).
struct Powers {
    __m512i h[kRegs], k[kRegs];
    inline __attribute__((always_inline, target(GCM_ISA))) void make(const GHashKey *gk) {
        clmul::WideKey low;
        low.load(gk);
        const __m512i h16 = _mm512_broadcast_i32x4(_mm512_castsi512_si128(low.h[0]));
        for (int r = 0; r < 4; ++r) {
            h[4 + r] = low.h[r];
            h[r] = clmul::gfmul4(low.h[r], h16);
        }
        for (int r = 0; r < kRegs; ++r)
            k[r] = _mm512_xor_si512(h[r], _mm512_shuffle_epi32(h[r], _MM_PERM_BADC));
    }
};

// Y' = (Y ^ X1) H^32 ^ X2 H^31 ^ ... ^ X32 H over the batch x as it is in memory: the blocks'
// products (three multiplications each, Karatsuba) are summed over the lanes apart from Y, so
// only Y H^32 and one reduction stay on the chain from batch to batch.
GCM_INLINE __m128i fold32(const Powers &p, __m128i acc, const __m512i x[kRegs]) {
    const __m512i rev =
        _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512i lo = _mm512_setzero_si512(), hi = lo, mid = lo;
#pragma GCC unroll 8
    for (int r = 0; r < kRegs; ++r) {
        const __m512i d = _mm512_shuffle_epi8(x[r], rev);
        const __m512i dk = _mm512_xor_si512(d, _mm512_shuffle_epi32(d, _MM_PERM_BADC));
        lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(d, p.h[r], 0x00));
        hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(d, p.h[r], 0x11));
        mid = _mm512_xor_si512(mid, _mm512_clmulepi64_epi128(dk, p.k[r], 0x00));
    }
    mid = _mm512_ternarylogic_epi64(mid, lo, hi, 0x96);
    return clmul::fold_lanes(lo, hi, mid, acc, _mm512_castsi512_si128(p.h[0]));
}

template <int NR, bool ENC>
GCM_TARGET size_t run(const BYTE *rk, const GHashKey *gk, BYTE *y, const BYTE *in, BYTE *out,
                      size_t nblocks, BYTE *counter) {
    const size_t batches = nblocks / kBatch;
    if (batches == 0) return 0;
    __m512i k[NR + 1];
    for (int r = 0; r <= NR; ++r)
        k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)(rk + 16 * r)));
    Powers hp;
    hp.make(gk);
    __m128i acc = clmul::bswap128(_mm_loadu_si128((const __m128i *)y));

    // The counter blocks as in aes_vaes.cpp's ctr32: the first twelve bytes fixed, the count in
    // dword 3 of each block in machine order, byte-swapped into place.
    const BT32 c0 = load_be32(counter + 12);
    const __m512i prefix =
        _mm512_maskz_broadcast_i32x4(0x7777, _mm_loadu_si128((const __m128i *)counter));
    const __m512i swap = _mm512_broadcast_i32x4(
        _mm_set_epi8(12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m512i four = _mm512_broadcast_i32x4(_mm_set_epi32(4, 0, 0, 0));
    __m512i count =
        _mm512_add_epi32(_mm512_set1_epi32((int)c0),
                         _mm512_set_epi32(3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0));

    for (size_t b = 0; b < batches; ++b, in += 16 * kBatch, out += 16 * kBatch) {
        __m512i s[kRegs], x[kRegs];
#pragma GCC unroll 8
        for (int j = 0; j < kRegs; ++j) {
            s[j] =
                _mm512_xor_si512(_mm512_or_si512(prefix, _mm512_shuffle_epi8(count, swap)), k[0]);
            count = _mm512_add_epi32(count, four);
        }
        // Deciphering hashes this batch's input, read before anything is stored; enciphering
        // the batch before, already written.
        const BYTE *hashed = ENC ? out - 16 * kBatch : in;
        const bool hash = !ENC || b > 0;
        if (hash) {
#pragma GCC unroll 8
            for (int j = 0; j < kRegs; ++j) x[j] = _mm512_loadu_si512(hashed + 64 * j);
        }
#pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < kRegs; ++j) s[j] = _mm512_aesenc_epi128(s[j], k[r]);
        }
        if (hash) acc = fold32(hp, acc, x);
#pragma GCC unroll 8
        for (int j = 0; j < kRegs; ++j) {
            const __m512i d = ENC ? _mm512_loadu_si512(in + 64 * j) : x[j];
            // The data XOR rides on the last round's key XOR.
            _mm512_storeu_si512(out + 64 * j,
                                _mm512_aesenclast_epi128(s[j], _mm512_xor_si512(k[NR], d)));
        }
    }
    if (ENC) {
        __m512i x[kRegs];
        for (int j = 0; j < kRegs; ++j) x[j] = _mm512_loadu_si512(out - 16 * kBatch + 64 * j);
        acc = fold32(hp, acc, x);
    }
    _mm_storeu_si128((__m128i *)y, clmul::bswap128(acc));
    store_be32(counter + 12, c0 + (BT32)(kBatch * batches));
    wipe(&hp, sizeof hp);
    return kBatch * batches;
}

}  // namespace

size_t vaes_gcm(int nr, const void *rk, const GHashKey *k, BYTE y[16], const BYTE *in, BYTE *out,
                size_t nblocks, BYTE ctr[16], bool encrypt) {
    if (!k->wide) return 0;
    const BYTE *r = static_cast<const BYTE *>(rk);
    size_t done = 0;
    by_rounds(nr, [&](auto c) {
        constexpr int NR = decltype(c)::value;
        done = encrypt ? run<NR, true>(r, k, y, in, out, nblocks, ctr)
                       : run<NR, false>(r, k, y, in, out, nblocks, ctr);
    });
    return done;
}

}  // namespace oxu

#endif

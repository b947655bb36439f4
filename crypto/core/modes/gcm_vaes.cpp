// AES-GCM in one pass with VAES and VPCLMULQDQ (a row of block_paths.cpp, x86-64): each batch of
// 32 counter blocks (eight ZMM registers) goes through the rounds beside the GHASH of 32
// ciphertext blocks, one register folded in after each middle round and one reduction per
// batch. Deciphering hashes the batch's own input, read before anything is stored; enciphering
// hashes an earlier batch, already written, so neither chain waits for the other. Round keys
// are the AES-NI layout; results are those of the two-pass code in gcm.cpp.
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
// Enciphering hashes the batch stored two batches before: the one just before may still be in
// the store queue, and loads that have to wait on it cost more than the lag.
const size_t kLag = 2;

// H^32 down to H^1, four to a register, and for Karatsuba each power's two halves XORed
// together (in both halves): made with the key (GHashKey::hwide, hwide_kar).
struct Powers {
    __m512i h[kRegs], k[kRegs];
    inline __attribute__((always_inline, target(GCM_ISA))) void load(const GHashKey *gk) {
        for (int r = 0; r < kRegs; ++r) {
            h[r] = _mm512_loadu_si512(gk->hwide[4 * r]);
            k[r] = _mm512_loadu_si512(gk->hwide_kar[4 * r]);
        }
    }
};

// Y' = (Y ^ X1) H^32 ^ X2 H^31 ^ ... ^ X32 H over a batch as it is in memory, in two steps so
// that the rounds can run between them: fold_reg adds one register's four blocks to the
// unreduced sums (three multiplications each, Karatsuba); fold_end sums the lanes apart from Y,
// so only Y H^32 and one reduction stay on the chain from batch to batch. Each register is read
// from memory where it is folded, so the batch's data is never held across the rounds.
struct Sums {
    __m512i lo, hi, mid;
};

// a ^ b, written as VPTERNLOGQ: GCC reassociates plain XOR chains into one tree at the end,
// which keeps all 24 products of a batch live at once and spills them to the stack.
GCM_INLINE __m512i add(__m512i a, __m512i b) { return _mm512_ternarylogic_epi64(a, b, b, 0x3c); }

GCM_INLINE void fold_reg(const Powers &p, Sums &s, const BYTE *x, int r) {
    const __m512i rev =
        _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m512i d = _mm512_shuffle_epi8(_mm512_loadu_si512(x + 64 * r), rev);
    const __m512i dk = _mm512_xor_si512(d, _mm512_shuffle_epi32(d, _MM_PERM_BADC));
    const __m512i lo = _mm512_clmulepi64_epi128(d, p.h[r], 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(d, p.h[r], 0x11);
    const __m512i mid = _mm512_clmulepi64_epi128(dk, p.k[r], 0x00);
    if (r == 0) {
        s.lo = lo, s.hi = hi, s.mid = mid;
    } else {
        s.lo = add(s.lo, lo);
        s.hi = add(s.hi, hi);
        s.mid = add(s.mid, mid);
    }
}

GCM_INLINE __m128i fold_end(const Powers &p, const Sums &s, __m128i acc) {
    const __m512i mid = _mm512_ternarylogic_epi64(s.mid, s.lo, s.hi, 0x96);
    return clmul::fold_lanes(s.lo, s.hi, mid, acc, _mm512_castsi512_si128(p.h[0]));
}

template <int NR, bool ENC>
GCM_TARGET size_t run(const BYTE *rk, const GHashKey *gk, BYTE *y, const BYTE *in, BYTE *out,
                      size_t nblocks, BYTE *counter) {
    static_assert(NR - 1 >= kRegs, "one register folded per middle round");
    const size_t batches = nblocks / kBatch;
    if (batches == 0) return 0;
    __m512i k[NR + 1];
    for (int r = 0; r <= NR; ++r)
        k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128((const __m128i *)(rk + 16 * r)));
    Powers hp;
    hp.load(gk);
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
        __m512i s[kRegs];
#pragma GCC unroll 8
        for (int j = 0; j < kRegs; ++j) {
            s[j] =
                _mm512_xor_si512(_mm512_or_si512(prefix, _mm512_shuffle_epi8(count, swap)), k[0]);
            count = _mm512_add_epi32(count, four);
        }
        // Deciphering hashes this batch's input, read before anything is stored; enciphering
        // an earlier batch, already written.
        const BYTE *hashed = ENC ? out - 16 * kBatch * kLag : in;
        const bool hash = !ENC || b >= kLag;
        Sums sums;
#pragma GCC unroll 14
        for (int r = 1; r < NR; ++r) {
#pragma GCC unroll 8
            for (int j = 0; j < kRegs; ++j) s[j] = _mm512_aesenc_epi128(s[j], k[r]);
            if (hash && r <= kRegs) fold_reg(hp, sums, hashed, r - 1);
        }
        if (hash) acc = fold_end(hp, sums, acc);
#pragma GCC unroll 8
        for (int j = 0; j < kRegs; ++j) {
            const __m512i d = _mm512_loadu_si512(in + 64 * j);
            // The data XOR rides on the last round's key XOR.
            _mm512_storeu_si512(out + 64 * j,
                                _mm512_aesenclast_epi128(s[j], _mm512_xor_si512(k[NR], d)));
        }
        // Enciphering reads back what the batch before stored, which lets GCC's loop
        // distribution split this loop into the rounds over all batches and then the hash over
        // all batches: two passes again. A statement with side effects keeps the loop whole.
        if (ENC) __asm__ volatile("");
    }
    if (ENC) {
        for (size_t b = batches < kLag ? batches : kLag; b > 0; --b) {
            Sums sums;
            for (int r = 0; r < kRegs; ++r) fold_reg(hp, sums, out - 16 * kBatch * b, r);
            acc = fold_end(hp, sums, acc);
        }
    }
    _mm_storeu_si128((__m128i *)y, clmul::bswap128(acc));
    store_be32(counter + 12, c0 + (BT32)(kBatch * batches));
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

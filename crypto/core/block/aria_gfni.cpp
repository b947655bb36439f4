// ARIA with GFNI (rows of block_paths.cpp), byte-sliced over sixteen vector registers, register
// i holding byte i of every block, so each S-box is one or two GF2P8AFFINE instructions on a
// whole register and the diffusion layer is XORs of whole registers: 64 blocks a batch with
// AVX-512 (this unit), 32 with AVX2 (aria_gfni_avx2.cpp compiles this file again for YMM).
// Results are those of aria::crypt one block at a time.
#include "block_paths.h"

#if defined(__x86_64__)
#ifndef OXU_WIDE_TARGET
#define OXU_WIDE_ZMM 1
#define OXU_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,gfni"
#define OXU_WIDE_NAME(x) aria_gfni_##x
#endif
#include "aria_core.h"
#include "wide_batch.h"
#include "wide_paths.h"

namespace oxu {
namespace {

#include "gen/gfni_affine.inc"

using wide::Vec;

#define ARIA_INLINE OXU_WIDE_INLINE

const uint64_t kIdentity = 0x0102040810204080ull;

// A forward box: A . inv(x) + c.
template <uint64_t M, int C>
ARIA_INLINE Vec box(Vec x) {
    return wide::vaffineinv<C>(x, M);
}
// An inverse box: inv(N . y + d).
template <uint64_t N, int D>
ARIA_INLINE Vec unbox(Vec x) {
    return wide::vaffineinv<0>(wide::vaffine<D>(x, N), kIdentity);
}

// The substitution layer of the odd rounds (S1, S2, S1^-1, S2^-1 by byte position) or of the
// even rounds (S1^-1, S2^-1, S1, S2).
template <bool ODD>
ARIA_INLINE void substitute(Vec x[16]) {
    for (int i = 0; i < 16; i += 4) {
        if (ODD) {
            x[i] = box<ARIA_S1_M, ARIA_S1_C>(x[i]);
            x[i + 1] = box<ARIA_S2_M, ARIA_S2_C>(x[i + 1]);
            x[i + 2] = unbox<ARIA_X1_M, ARIA_X1_C>(x[i + 2]);
            x[i + 3] = unbox<ARIA_X2_M, ARIA_X2_C>(x[i + 3]);
        } else {
            x[i] = unbox<ARIA_X1_M, ARIA_X1_C>(x[i]);
            x[i + 1] = unbox<ARIA_X2_M, ARIA_X2_C>(x[i + 1]);
            x[i + 2] = box<ARIA_S1_M, ARIA_S1_C>(x[i + 2]);
            x[i + 3] = box<ARIA_S2_M, ARIA_S2_C>(x[i + 3]);
        }
    }
}

// The diffusion layer (aria::diffuse), then the round key. Each output is the XOR of seven
// inputs: two of eight sums of four inputs, which share one input (output j's sums and shared
// input in kOut), so the shared one cancels and is added back once. The round key goes in as
// eight words u, one into each sum, and sixteen words v, one into each output: with u chosen
// along a spanning tree of the graph whose edges are the outputs' pairs of sums, the v of
// seven outputs are zero and those skip their XOR (DiffusionKeys). 41 logic instructions a
// round, three deep.
const unsigned char kSums[8][4] = {{3, 4, 9, 14},  {3, 6, 8, 13},  {2, 5, 8, 15},  {2, 7, 9, 12},
                                   {1, 4, 10, 15}, {1, 6, 11, 12}, {0, 5, 11, 14}, {0, 7, 10, 13}};
const unsigned char kOut[16][3] = {
    {0, 1, 3},  {2, 3, 2},  {4, 5, 1}, {6, 7, 0}, {2, 6, 5},  {0, 4, 4},  {3, 7, 7},  {1, 5, 6},
    {4, 7, 10}, {5, 6, 11}, {1, 2, 8}, {0, 3, 9}, {3, 5, 12}, {1, 7, 13}, {0, 6, 14}, {2, 4, 15}};
// The tree's edges: outputs 0, 1, 2, 3, 4, 5 and 10.
constexpr bool tree_edge(int j) { return j <= 5 || j == 10; }

// u and v of one round key (each byte repeated over a word): u[0] = 0 and each tree edge fixes
// one more u; v[j] = k[j] ^ u[a] ^ u[b] for output j's sums a and b.
struct DiffusionKeys {
    BT32 u[8], v[16];
    void set(const BT32 k[16]) {
        u[0] = 0;
        u[1] = k[0];
        u[4] = k[5];
        u[5] = u[4] ^ k[2];
        u[2] = u[1] ^ k[10];
        u[3] = u[2] ^ k[1];
        u[6] = u[2] ^ k[4];
        u[7] = u[6] ^ k[3];
        for (int j = 0; j < 16; ++j) v[j] = k[j] ^ u[kOut[j][0]] ^ u[kOut[j][1]];
    }
};

ARIA_INLINE void diffuse_key(Vec x[16], const DiffusionKeys &k) {
    Vec q[8], y[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const unsigned char *t = kSums[i];
        q[i] = wide::vxor3(wide::vxor3(x[t[0]], x[t[1]], x[t[2]]), x[t[3]], wide::vset32(k.u[i]));
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
        const unsigned char *t = kOut[j];
        // The operand that dies goes first: the instruction overwrites it, sparing a copy.
        const Vec e = tree_edge(j) ? x[t[2]] : wide::vxor(x[t[2]], wide::vset32(k.v[j]));
        y[j] = wide::vxor3(e, q[t[0]], q[t[1]]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) x[j] = y[j];
}

#ifdef OXU_WIDE_ZMM
// Registers of four blocks each to byte slices and back. vpermb gathers byte k of the four
// blocks of a register into dword k; a 16 x 16 transpose of dwords then puts byte k of all 64
// blocks into register k. The transpose is its own inverse.
ARIA_INLINE void transpose_dwords(__m512i r[16]) {
    __m512i t[16];
    for (int g = 0; g < 16; g += 4) wide::transpose4(r[g], r[g + 1], r[g + 2], r[g + 3]);
    // r[4g + m] lane L now holds dword 4L + m of registers 4g..4g+3: transpose the lanes.
    for (int m = 0; m < 4; ++m) {
        const __m512i a = r[m], b = r[4 + m], c = r[8 + m], d = r[12 + m];
        const __m512i v0 = _mm512_shuffle_i32x4(a, b, 0x44), v1 = _mm512_shuffle_i32x4(a, b, 0xee);
        const __m512i v2 = _mm512_shuffle_i32x4(c, d, 0x44), v3 = _mm512_shuffle_i32x4(c, d, 0xee);
        t[m] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        t[4 + m] = _mm512_shuffle_i32x4(v0, v2, 0xdd);
        t[8 + m] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        t[12 + m] = _mm512_shuffle_i32x4(v1, v3, 0xdd);
    }
    for (int i = 0; i < 16; ++i) r[i] = t[i];
}

ARIA_INLINE __m512i gather_index(bool in) {
    alignas(64) unsigned char idx[64];
    for (int k = 0; k < 16; ++k) {
        for (int b = 0; b < 4; ++b) {
            if (in) {
                idx[4 * k + b] = (unsigned char)(16 * b + k);
            } else {
                idx[16 * b + k] = (unsigned char)(4 * k + b);
            }
        }
    }
    return _mm512_load_si512(idx);
}

ARIA_INLINE void to_slices(__m512i s[16]) {
    const __m512i in = gather_index(true);
    for (int j = 0; j < 16; ++j) s[j] = _mm512_permutexvar_epi8(in, s[j]);
    transpose_dwords(s);
}

ARIA_INLINE void from_slices(__m512i s[16]) {
    transpose_dwords(s);
    const __m512i out = gather_index(false);
    for (int j = 0; j < 16; ++j) s[j] = _mm512_permutexvar_epi8(out, s[j]);
}
#else
// Registers of two blocks each to byte slices and back, in four steps that are each their own
// inverse: a 4 x 4 byte transpose per block (dword m holds bytes m, m+4, m+8, m+12), a dword
// transpose across registers 4g..4g+3, the byte transpose again (dword p then holds byte m+4p
// of four blocks), and a dword transpose across registers m, 4+m, 8+m, 12+m. Register k ends
// with byte k of all 32 blocks.
ARIA_INLINE void byte_transpose(Vec s[16]) {
    const Vec idx =
        wide::vlanes(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    for (int j = 0; j < 16; ++j) s[j] = wide::vshuffle(s[j], idx);
}

ARIA_INLINE void to_slices(Vec s[16]) {
    byte_transpose(s);
    for (int g = 0; g < 16; g += 4) wide::transpose4(s[g], s[g + 1], s[g + 2], s[g + 3]);
    byte_transpose(s);
    for (int m = 0; m < 4; ++m) wide::transpose4(s[m], s[4 + m], s[8 + m], s[12 + m]);
}

ARIA_INLINE void from_slices(Vec s[16]) {
    for (int m = 0; m < 4; ++m) wide::transpose4(s[m], s[4 + m], s[8 + m], s[12 + m]);
    byte_transpose(s);
    for (int g = 0; g < 16; g += 4) wide::transpose4(s[g], s[g + 1], s[g + 2], s[g + 3]);
    byte_transpose(s);
}
#endif

struct AriaKernel {
    struct Ctx {
        int rounds;
        const BYTE *rk;        // the R + 1 round keys in use (encryption's or decryption's)
        BT32 kw[17][16];       // each round-key byte repeated over a word, for broadcasts
        DiffusionKeys dk[17];  // rounds 1 to R - 1
        Ctx(int nr, const void *roundKey, bool encrypt) : rounds(nr) {
            rk = static_cast<const BYTE *>(roundKey) + (encrypt ? 0 : 16 * (nr + 1));
            for (int r = 0; r <= nr; ++r)
                for (int i = 0; i < 16; ++i) kw[r][i] = 0x01010101u * rk[16 * r + i];
            for (int r = 1; r < nr; ++r) dk[r].set(kw[r]);
        }
        ~Ctx() {
            wipe(kw, sizeof kw);
            wipe(dk, sizeof dk);
        }
    };
    // A batch costs about as much as three blocks through the tables (measured on the ZMM form).
    enum { kRegs = 16, kMinBlocks = wide::kPerReg == 4 ? 3 : 4 };
#ifdef OXU_WIDE_ZMM
    enum { kCounterRun = 1 };
#else
    enum { kCounterRun = 0 };
#endif

    template <int R>
    ARIA_INLINE void rounds(const Ctx &c, Vec x[16]) {
        for (int i = 0; i < 16; ++i) x[i] = wide::vxor(x[i], wide::vset32(c.kw[0][i]));
        for (int r = 1; r < R; r += 2) {
            substitute<true>(x);
            diffuse_key(x, c.dk[r]);
            if (r + 1 == R) break;
            substitute<false>(x);
            diffuse_key(x, c.dk[r + 1]);
        }
        substitute<false>(x);
        for (int i = 0; i < 16; ++i) x[i] = wide::vxor(x[i], wide::vset32(c.kw[R][i]));
    }

    // The rounds of the key's length on byte slices.
    ARIA_INLINE void sliced(const Ctx &c, Vec s[16]) {
        if (c.rounds == 12) {
            rounds<12>(c, s);
        } else if (c.rounds == 14) {
            rounds<14>(c, s);
        } else {
            rounds<16>(c, s);
        }
    }

    ARIA_INLINE void run(const Ctx &c, Vec s[16]) {
        to_slices(s);
        sliced(c, s);
        from_slices(s);
    }

#ifdef OXU_WIDE_ZMM
    // The 64 counter blocks straight in byte slices, with no transpose: slice k holds byte k of
    // block p at byte p. Bytes 0 to 11 are the same in all of them; the last four are the
    // counter's last word plus p, which does not wrap within the batch, made a byte at a time
    // with the carries as masks.
    ARIA_INLINE void run_counter(const Ctx &c, Vec s[16], const BYTE counter[16]) {
        for (int k = 0; k < 12; ++k) s[k] = _mm512_set1_epi8((char)counter[k]);
        alignas(64) static const unsigned char kIota[64] = {
            0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
            22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
            44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
        const __m512i one = _mm512_set1_epi8(1), zero = _mm512_setzero_si512();
        const __m512i c15 = _mm512_set1_epi8((char)counter[15]);
        s[15] = _mm512_add_epi8(c15, _mm512_load_si512(kIota));
        __mmask64 carry = _mm512_cmplt_epu8_mask(s[15], c15);
        for (int k = 14; k >= 12; --k) {
            const __m512i ck = _mm512_set1_epi8((char)counter[k]);
            s[k] = _mm512_mask_add_epi8(ck, carry, ck, one);
            carry = _mm512_mask_cmpeq_epi8_mask(carry, s[k], zero);
        }
        sliced(c, s);
        from_slices(s);
    }
#endif

    static void block(const Ctx &c, BYTE *b) {
        if (c.rounds == 12) {
            aria::crypt<12>(b, c.rk);
        } else if (c.rounds == 14) {
            aria::crypt<14>(b, c.rk);
        } else {
            aria::crypt<16>(b, c.rk);
        }
    }
};

}  // namespace

#define ARIA_ENTRY __attribute__((target(OXU_WIDE_TARGET)))

ARIA_ENTRY void OXU_WIDE_NAME(ecb_enc)(int nr, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks) {
    wide::ecb<AriaKernel>(AriaKernel::Ctx(nr, rk, true), in, out, nblocks);
}

ARIA_ENTRY void OXU_WIDE_NAME(ecb_dec)(int nr, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks) {
    wide::ecb<AriaKernel>(AriaKernel::Ctx(nr, rk, false), in, out, nblocks);
}

ARIA_ENTRY void OXU_WIDE_NAME(cbc_dec)(int nr, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks, BYTE *iv) {
    wide::cbc_dec<AriaKernel>(AriaKernel::Ctx(nr, rk, false), in, out, nblocks, iv);
}

ARIA_ENTRY void OXU_WIDE_NAME(ctr)(int nr, const void *rk, const BYTE *in, BYTE *out,
                                   size_t nblocks, BYTE *counter) {
    wide::ctr<AriaKernel>(AriaKernel::Ctx(nr, rk, true), in, out, nblocks, counter, false);
}

ARIA_ENTRY void OXU_WIDE_NAME(ctr32)(int nr, const void *rk, const BYTE *in, BYTE *out,
                                     size_t nblocks, BYTE *counter) {
    wide::ctr<AriaKernel>(AriaKernel::Ctx(nr, rk, true), in, out, nblocks, counter, true);
}

}  // namespace oxu

#undef OXU_WIDE_NAME
#endif

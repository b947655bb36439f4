// The pieces of BCFPE1 that its files share: AES tables, word access, the width's tables, and
// the round functions written out per round count (see fpe_bcfpe1.cpp for the state layout).
// Each group of round forms is instantiated in its own file: together in one they made the
// slowest file of the library to compile.
#pragma once
#include <string.h>

#include "fpe_internal.h"
#include "oxu_ce-3.2/fpe_bcfpe1.h"

namespace bcfpe1 {

constexpr BYTE xt(BYTE b) { return (BYTE)((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }

constexpr BYTE gmul(BYTE a, BYTE b) {
    BYTE p = 0;
    for (int i = 0; i < 8; i++) {
        if (b & 1) p ^= a;
        a = xt(a);
        b >>= 1;
    }
    return p;
}

// AES MixColumns of one column word (row 0 in the low byte).
constexpr uint32_t mix_word(uint32_t w) {
    BYTE a[4] = {(BYTE)w, (BYTE)(w >> 8), (BYTE)(w >> 16), (BYTE)(w >> 24)};
    uint32_t out = 0;
    for (int r = 0; r < 4; r++) {
        BYTE v = (BYTE)(xt(a[r]) ^ xt(a[(r + 1) % 4]) ^ a[(r + 1) % 4] ^ a[(r + 2) % 4] ^
                        a[(r + 3) % 4]);
        out |= (uint32_t)v << (8 * r);
    }
    return out;
}

struct AesTables {
    BYTE s[256], is[256];
    uint32_t t[4][256];  // MixColumns of S(x) in row r
};

constexpr AesTables make_aes() {
    AesTables a{};
    // Inverses through powers of the generator 3: a search over all pairs exceeds the
    // compile-time evaluation budget of some compilers.
    BYTE exp[256] = {};
    BYTE log[256] = {};
    BYTE g = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = g;
        log[g] = (BYTE)i;
        g = gmul(g, 3);
    }
    for (int x = 0; x < 256; x++) {
        BYTE inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        BYTE s = inv;
        BYTE b = inv;
        for (int i = 0; i < 4; i++) {
            b = (BYTE)((b << 1) | (b >> 7));
            s ^= b;
        }
        s ^= 0x63;
        a.s[x] = s;
        a.is[s] = (BYTE)x;
    }
    for (int r = 0; r < 4; r++) {
        for (int x = 0; x < 256; x++) a.t[r][x] = mix_word((uint32_t)a.s[x] << (8 * r));
    }
    return a;
}

inline constexpr AesTables kAes = make_aes();

constexpr BYTE top_mask(BWT k) { return (BYTE)(0xFF00u >> k); }

// Little-endian words; on a little-endian host one move, which the byte form does not always
// become.
inline uint32_t load32(const BYTE *p) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
#else
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
#endif
}
inline void store32(BYTE *p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &v, 4);
#else
    p[0] = (BYTE)v, p[1] = (BYTE)(v >> 8), p[2] = (BYTE)(v >> 16), p[3] = (BYTE)(v >> 24);
#endif
}

// Byte (row, col) of a state held as column words.
inline BYTE byte_of(const uint32_t s[4], int row, int col) {
    return (BYTE)(s[col & 3] >> (8 * row));
}

// The partial byte at the block edge: its top bits, msb first, sit at the positions of mask in
// ascending order of position; gather undoes it.
BYTE scatter(BYTE top, BYTE mask);
BYTE gather(BYTE x, BYTE mask);

// A 32 x 32 bit matrix with its row pointers.
struct BitMat {
    BYTE m[32][32];
    BYTE *rows[32];
    BitMat() : m() {
        for (int i = 0; i < 32; i++) rows[i] = m[i];
    }
};

// Everything that depends on the width: built once, read-only afterwards.
struct Width {
    Bcfpe1Tables t;
    BWT nb, k;
    BYTE sp[2][256], isp[2][256];  // partial byte, odd (0) and even (1) rounds
    uint32_t encMask[2][4];        // odd, even form as column words
    uint32_t decMask[2][4];        // odd, even decryption form
    uint32_t decConst[2][4];
};

// The tables of width n (8..128), built on first use; null otherwise.
const Width *width_tables(BWT n);

// Matrices and round tables of w->t for w->n; -1 when a block is singular.
int gen_dec_matrix(Width *w);
void gen_tables(Width *w);

// The chosen permutation of width n and kind (0 odd, 1 even): image of data bit j.
const uint32_t *sp_row(BWT n, int kind);

// ---- Round functions ----

// Rounds by key size and width class n/8 - 1; n = 128 is AES.
inline constexpr BYTE kNRound[3][16] = {
    {34, 26, 24, 24, 24, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 10},
    {46, 32, 26, 26, 26, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 12},
    {58, 38, 30, 30, 30, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 14},
};

// The round counts of the narrower widths, and of n = 128: the forms are instantiated for these.
#define BCFPE1_NARROW_ROUNDS(X) X(20) X(22) X(24) X(26) X(30) X(32) X(34) X(38) X(46) X(58)
#define BCFPE1_AES_ROUNDS(X) X(10) X(12) X(14)

constexpr bool listed(BYTE rounds, bool aes) {
#define BCFPE1_IS(R) || rounds == R
    return aes ? (false BCFPE1_AES_ROUNDS(BCFPE1_IS)) : (false BCFPE1_NARROW_ROUNDS(BCFPE1_IS));
#undef BCFPE1_IS
}
constexpr bool all_listed() {
    for (int row = 0; row < 3; row++) {
        for (int c = 0; c < 16; c++) {
            if (!listed(kNRound[row][c], c == 15)) return false;
        }
    }
    return true;
}
static_assert(all_listed(), "a round count of kNRound has no instantiated form");

// Other builds unroll the rounds, which measured faster.
#ifdef FPE_SANITIZED
#define BCFPE1_UNROLL _Pragma("GCC unroll 2")
#else
#define BCFPE1_UNROLL _Pragma("GCC unroll 64")
#endif

// Exchanges rows 1 and 3 of a column word.
inline uint32_t swap_rows13(uint32_t v) {
    return (v & 0x00FF00FFu) | (v >> 16 & 0xFF00u) | (v << 16 & 0xFF000000u);
}

// Writes the state words to the block: bytes 0..nb-1, then the partial byte gathered from the
// positions pos of byte 15, and zeros.
__attribute__((always_inline)) inline void leave(BYTE block[16], uint32_t o0, uint32_t o1,
                                                 uint32_t o2, uint32_t o3, const Width *w,
                                                 BYTE pos) {
    if (w->nb == 16) {
        store32(block, o0), store32(block + 4, o1), store32(block + 8, o2), store32(block + 12, o3);
        return;
    }
    BYTE out[16];
    store32(out, o0), store32(out + 4, o1), store32(out + 8, o2), store32(out + 12, o3);
    BYTE partial = gather(out[15], pos);
    memset(out + w->nb, 0, 16 - w->nb);
    out[w->nb] = partial;
    memcpy(block, out, 16);
}

// ---- Encryption ----

// One middle round: MixColumns(ShiftRows(Sub(s))) plus key and tweak, masked to the output
// form. The partial byte (odd rounds: byte 15; even rounds: byte 1) swaps its S-box column for
// its permutation's. At n = 128 every mask is all ones and is left out.
template <bool kPartial, bool kFull, bool kOdd>
__attribute__((always_inline)) inline void enc_round(uint32_t &s0, uint32_t &s1, uint32_t &s2,
                                                     uint32_t &s3, const uint32_t k[4],
                                                     const Width *w) {
    const auto &T = kAes.t;
    const uint32_t *m = w->encMask[kOdd ? 1 : 0];
    uint32_t t0 = T[0][s0 & 0xFF] ^ T[1][(s1 >> 8) & 0xFF] ^ T[2][(s2 >> 16) & 0xFF];
    uint32_t t1 = T[0][s1 & 0xFF] ^ T[1][(s2 >> 8) & 0xFF] ^ T[2][(s3 >> 16) & 0xFF];
    uint32_t t2 = T[0][s2 & 0xFF] ^ T[1][(s3 >> 8) & 0xFF] ^ T[2][(s0 >> 16) & 0xFF];
    uint32_t t3 = T[0][s3 & 0xFF] ^ T[2][(s1 >> 16) & 0xFF];
    t0 ^= (kPartial && kOdd) ? w->t.EOMat03[s3 >> 24] : T[3][s3 >> 24];
    t1 ^= T[3][s0 >> 24];
    t2 ^= T[3][s1 >> 24];
    t3 ^= T[3][s2 >> 24];
    t3 ^= (kPartial && !kOdd) ? w->t.EEMat31[(s0 >> 8) & 0xFF] : T[1][(s0 >> 8) & 0xFF];
    if (kFull) {
        s0 = t0 ^ k[0], s1 = t1 ^ k[1], s2 = t2 ^ k[2], s3 = t3 ^ k[3];
    } else {
        s0 = (t0 ^ k[0]) & m[0];
        s1 = (t1 ^ k[1]) & m[1];
        s2 = (t2 ^ k[2]) & m[2];
        s3 = (t3 ^ k[3]) & m[3];
    }
}

// Rounds 1 .. R-1 (odd and even alternate, starting and ending with an odd one; R is even)
// and the last round, written out for each round count so that no loop runs between them.
template <bool kPartial, bool kFull, BWT R>
void enc_rounds(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w) {
    const uint32_t(*k)[4] = ctx->roundWords;
    uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    BCFPE1_UNROLL
    for (BWT r = 1; r + 1 < R; r += 2) {
        enc_round<kPartial, kFull, true>(s0, s1, s2, s3, k[r], w);
        enc_round<kPartial, kFull, false>(s0, s1, s2, s3, k[r + 1], w);
    }
    enc_round<kPartial, kFull, true>(s0, s1, s2, s3, k[R - 1], w);
    // Last round: no MixColumns; the partial byte (byte 1) by its permutation.
    const BYTE *S = kAes.s;
    uint32_t c0 = (uint32_t)S[s0 & 0xFF] | (uint32_t)S[(s1 >> 8) & 0xFF] << 8 |
                  (uint32_t)S[(s2 >> 16) & 0xFF] << 16 | (uint32_t)S[s3 >> 24] << 24;
    uint32_t c1 = (uint32_t)S[s1 & 0xFF] | (uint32_t)S[(s2 >> 8) & 0xFF] << 8 |
                  (uint32_t)S[(s3 >> 16) & 0xFF] << 16 | (uint32_t)S[s0 >> 24] << 24;
    uint32_t c2 = (uint32_t)S[s2 & 0xFF] | (uint32_t)S[(s3 >> 8) & 0xFF] << 8 |
                  (uint32_t)S[(s0 >> 16) & 0xFF] << 16 | (uint32_t)S[s1 >> 24] << 24;
    uint32_t c3 =
        (uint32_t)S[s3 & 0xFF] | (uint32_t)S[(s1 >> 16) & 0xFF] << 16 | (uint32_t)S[s2 >> 24] << 24;
    c3 |= kPartial ? w->t.EFMat31[(s0 >> 8) & 0xFF] : (uint32_t)S[(s0 >> 8) & 0xFF] << 8;
    leave(block, swap_rows13(c0 ^ k[R][0]), swap_rows13(c1 ^ k[R][1]), swap_rows13(c2 ^ k[R][2]),
          swap_rows13(c3 ^ k[R][3]), w, kPartial ? w->sp[1][top_mask(w->k)] : 0);
}

// ---- Decryption ----

// Decryption round i: column c is the XOR over rows of the table entry of byte (row, c - row),
// plus dk[i] ^ dtw[i]; then the inactive positions get the next form's constants. Odd i uses
// the odd tables and leaves the even decryption form; even i the other way round.
template <bool kOdd>
__attribute__((always_inline)) inline void dec_round(uint32_t &d0, uint32_t &d1, uint32_t &d2,
                                                     uint32_t &d3, const uint32_t k[4],
                                                     const Width *w) {
    const auto &D = kOdd ? w->t.DOMat : w->t.DEMat;
    const uint32_t *m = w->decMask[kOdd ? 1 : 0];
    const uint32_t *cst = w->decConst[kOdd ? 1 : 0];
    uint32_t n0 = D[0][0][d0 & 0xFF] ^ D[0][1][(d3 >> 8) & 0xFF] ^ D[0][2][(d2 >> 16) & 0xFF] ^
                  D[0][3][d1 >> 24];
    uint32_t n1 = D[1][0][d1 & 0xFF] ^ D[1][1][(d0 >> 8) & 0xFF] ^ D[1][2][(d3 >> 16) & 0xFF] ^
                  D[1][3][d2 >> 24];
    uint32_t n2 = D[2][0][d2 & 0xFF] ^ D[2][1][(d1 >> 8) & 0xFF] ^ D[2][2][(d0 >> 16) & 0xFF] ^
                  D[2][3][d3 >> 24];
    uint32_t n3 = D[3][0][d3 & 0xFF] ^ D[3][1][(d2 >> 8) & 0xFF] ^ D[3][2][(d1 >> 16) & 0xFF] ^
                  D[3][3][d0 >> 24];
    d0 = ((n0 ^ k[0]) & m[0]) ^ cst[0];
    d1 = ((n1 ^ k[1]) & m[1]) ^ cst[1];
    d2 = ((n2 ^ k[2]) & m[2]) ^ cst[2];
    d3 = ((n3 ^ k[3]) & m[3]) ^ cst[3];
}

template <BWT R>
void dec_rounds(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w) {
    const uint32_t(*k)[4] = ctx->decRoundWords;
    uint32_t d0 = s[0], d1 = s[1], d2 = s[2], d3 = s[3];
    BCFPE1_UNROLL
    for (BWT i = 1; i + 1 < R; i += 2) {
        dec_round<true>(d0, d1, d2, d3, k[i], w);
        dec_round<false>(d0, d1, d2, d3, k[i + 1], w);
    }
    dec_round<true>(d0, d1, d2, d3, k[R - 1], w);
    const auto &F = w->t.DFMat;
    uint32_t o0 = F[0][0][d0 & 0xFF] ^ F[0][1][(d3 >> 8) & 0xFF] ^ F[0][2][(d2 >> 16) & 0xFF] ^
                  F[0][3][d1 >> 24] ^ k[R][0];
    uint32_t o1 = F[1][0][d1 & 0xFF] ^ F[1][1][(d0 >> 8) & 0xFF] ^ F[1][2][(d3 >> 16) & 0xFF] ^
                  F[1][3][d2 >> 24] ^ k[R][1];
    uint32_t o2 = F[2][0][d2 & 0xFF] ^ F[2][1][(d1 >> 8) & 0xFF] ^ F[2][2][(d0 >> 16) & 0xFF] ^
                  F[2][3][d3 >> 24] ^ k[R][2];
    uint32_t o3 = F[3][0][d3 & 0xFF] ^ F[3][1][(d2 >> 8) & 0xFF] ^ F[3][2][(d1 >> 16) & 0xFF] ^
                  F[3][3][d0 >> 24] ^ k[R][3];
    leave(block, o0, o1, o2, o3, w, top_mask(w->k));
}

// The rounds after the entry whitening, and the output: for widths with a partial byte, for
// whole-byte widths below 128, for n = 128, and decryption for every width. Nothing is written
// for a round count the width does not use.
void enc_partial(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w);
void enc_bytes(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w);
void enc_full(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w);
void dec_narrow(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w);
void dec_full(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w);

}  // namespace bcfpe1

// BCFPE1: AES rounds on the active n bits of the 16-byte state (see fpe.h).
//
// The state is four little-endian column words (row 0 in the low byte). Active positions
// alternate between the odd form (bytes 0..nb-1, partial byte on top of byte 15) and its image
// under ShiftRows and row swapping (the even form, partial byte in byte 1). The partial byte
// goes through a bit permutation instead of the S-box. Decryption undoes each round's linear
// layer per column by solving the active bits from the active outputs and the known inactive
// inputs (0x63 for an inactive byte, zero bits of the partial byte).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "fpe_internal.h"

namespace {

#include "../gen/bcfpe1_sp.inc"

struct AesTables {
    BYTE s[256], is[256];
    uint32_t t[4][256];  // MixColumns of S(x) in row r
};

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

constexpr AesTables kAes = make_aes();

// Rounds by key size and width class n/8 - 1; n = 128 is AES.
constexpr BYTE kNRound[3][16] = {
    {34, 26, 24, 24, 24, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 10},
    {46, 32, 26, 26, 26, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 12},
    {58, 38, 30, 30, 30, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 14},
};

inline BYTE top_mask(BWT k) { return (BYTE)(0xFF00u >> k); }

void shift_rows(BYTE s[16]) {
    BYTE t[16];
    for (int p = 0; p < 16; p++) t[p] = s[(p % 4) + 4 * (((p / 4) + (p % 4)) % 4)];
    memcpy(s, t, 16);
}

void inv_shift_rows(BYTE s[16]) {
    BYTE t[16];
    for (int p = 0; p < 16; p++) t[(p % 4) + 4 * (((p / 4) + (p % 4)) % 4)] = s[p];
    memcpy(s, t, 16);
}

void swap_bytes(BYTE s[16]) {
    for (int c = 0; c < 4; c++) {
        BYTE x = s[4 * c + 1];
        s[4 * c + 1] = s[4 * c + 3];
        s[4 * c + 3] = x;
    }
}

inline BYTE perm_bits(BYTE x, const uint8_t perm[8]) {
    BYTE y = 0;
    for (int j = 0; j < 8; j++) {
        if (x & (0x80 >> j)) y |= (BYTE)(0x80 >> perm[j]);
    }
    return y;
}

// The partial byte at the block edge: its top bits, msb first, sit at the positions of mask in
// ascending order of position.
BYTE scatter(BYTE top, BYTE mask) {
    BYTE out = 0;
    int j = 0;
    for (int p = 0; p < 8; p++) {
        if (mask & (0x80 >> p)) {
            if (top & (0x80 >> j)) out |= (BYTE)(0x80 >> p);
            j++;
        }
    }
    return out;
}

BYTE gather(BYTE x, BYTE mask) {
    BYTE out = 0;
    int j = 0;
    for (int p = 0; p < 8; p++) {
        if (mask & (0x80 >> p)) {
            if (x & (0x80 >> p)) out |= (BYTE)(0x80 >> j);
            j++;
        }
    }
    return out;
}

inline uint32_t load32(const BYTE *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void store32(BYTE *p, uint32_t v) {
    p[0] = (BYTE)v, p[1] = (BYTE)(v >> 8), p[2] = (BYTE)(v >> 16), p[3] = (BYTE)(v >> 24);
}

// Everything that depends on the width; built once, read-only afterwards.
struct WidthTables {
    BWT n, nb, k;
    BYTE sp[2][256], isp[2][256];        // partial byte, odd (0) and even (1) rounds
    BYTE maskOdd[16], maskEven[16];       // active positions of the two forms
    uint32_t wOdd[4], wEven[4];           // the same as column words
    uint32_t eo03[256], ee31[256], ef31[256];
    uint32_t dec[2][4][4][256];           // per round kind, column, row: inverse linear layer
    uint32_t decConst[2][4];              // its part from the inactive inputs
};

// Active positions of the two forms: 8 <= n <= 128.
void form_masks(BWT n, BYTE odd[16], BYTE even[16]) {
    BWT nb = n / 8;
    memset(odd, 0, 16);
    for (BWT p = 0; p < nb; p++) odd[p] = 0xFF;
    if (nb < 16) odd[15] = top_mask(n % 8);
    memcpy(even, odd, 16);
    shift_rows(even);
    swap_bytes(even);
}

void make_masks(WidthTables *w) {
    form_masks(w->n, w->maskOdd, w->maskEven);
    for (int c = 0; c < 4; c++) {
        w->wOdd[c] = load32(w->maskOdd + 4 * c);
        w->wEven[c] = load32(w->maskEven + 4 * c);
    }
}

// Solves the active inputs of one column from its active outputs: for each output bit, the
// input combination it determines. -1 when the block is not square and invertible.
int solve_column(uint32_t inMask, uint32_t outMask, uint32_t inOf[32]) {
    uint32_t outv[32], inv[32];
    int rows = 0;
    for (int b = 0; b < 32; b++) {
        if (inMask >> b & 1) {
            outv[rows] = mix_word(1u << b) & outMask;
            inv[rows] = 1u << b;
            rows++;
        }
    }
    if (rows != __builtin_popcount(outMask)) return -1;
    memset(inOf, 0, 32 * sizeof(uint32_t));
    int rank = 0;
    for (int bit = 0; bit < 32; bit++) {
        if (!(outMask >> bit & 1)) continue;
        int piv = -1;
        for (int i = rank; i < rows; i++) {
            if (outv[i] >> bit & 1) {
                piv = i;
                break;
            }
        }
        if (piv < 0) return -1;
        uint32_t t = outv[piv];
        outv[piv] = outv[rank], outv[rank] = t;
        t = inv[piv];
        inv[piv] = inv[rank], inv[rank] = t;
        for (int i = 0; i < rows; i++) {
            if (i != rank && (outv[i] >> bit & 1)) outv[i] ^= outv[rank], inv[i] ^= inv[rank];
        }
        rank++;
    }
    for (int i = 0; i < rows; i++) inOf[__builtin_ctz(outv[i])] = inv[i];
    return 0;
}

// Decryption tables of one round kind: kind 0 undoes an odd round (odd form in, even out).
int make_dec(WidthTables *w, int kind) {
    BYTE in[16];
    memcpy(in, kind == 0 ? w->maskOdd : w->maskEven, 16);
    shift_rows(in);
    int at = kind == 0 ? 3 : 13;  // where the partial byte stands after ShiftRows
    BYTE fixed[16];
    for (int p = 0; p < 16; p++) fixed[p] = in[p] == 0 ? 0x63 : 0;
    if (w->k > 0) {
        in[at] = w->sp[kind][top_mask(w->k)];
        fixed[at] = 0;
    }
    const uint32_t *outW = kind == 0 ? w->wEven : w->wOdd;
    for (int c = 0; c < 4; c++) {
        uint32_t inOf[32];
        if (solve_column(load32(in + 4 * c), outW[c], inOf) != 0) return -1;
        for (int r = 0; r < 4; r++) {
            for (int x = 0; x < 256; x++) {
                uint32_t acc = 0;
                for (int b = 0; b < 8; b++) {
                    if (x >> b & 1) acc ^= inOf[8 * r + b];
                }
                w->dec[kind][c][r][x] = acc;
            }
        }
        uint32_t v = mix_word(load32(fixed + 4 * c)) & outW[c];
        uint32_t acc = 0;
        for (int b = 0; b < 32; b++) {
            if (v >> b & 1) acc ^= inOf[b];
        }
        w->decConst[kind][c] = acc;
    }
    return 0;
}

int build(WidthTables *w, BWT n) {
    w->n = n, w->nb = n / 8, w->k = n % 8;
    for (int x = 0; x < 256; x++) {
        w->sp[0][x] = perm_bits((BYTE)x, bcfpe1_sp_odd[n]);
        w->sp[1][x] = perm_bits((BYTE)x, bcfpe1_sp_even[n]);
    }
    for (int kind = 0; kind < 2; kind++) {
        for (int x = 0; x < 256; x++) w->isp[kind][w->sp[kind][x]] = (BYTE)x;
    }
    make_masks(w);
    for (int x = 0; x < 256; x++) {
        BYTE so = w->k ? w->sp[0][x] : kAes.s[x];
        BYTE se = w->k ? w->sp[1][x] : kAes.s[x];
        w->eo03[x] = mix_word((uint32_t)so << 24);
        w->ee31[x] = mix_word((uint32_t)se << 8);
        w->ef31[x] = (uint32_t)se << 8;
    }
    if (make_dec(w, 0) != 0 || make_dec(w, 1) != 0) return -1;
    return 0;
}

WidthTables *g_tables[129];
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

const WidthTables *tables_for(BWT n) {
    if (n < 8 || n > 128) return nullptr;
    WidthTables *w = __atomic_load_n(&g_tables[n], __ATOMIC_ACQUIRE);
    if (w != nullptr) return w;
    pthread_mutex_lock(&g_lock);
    w = g_tables[n];
    if (w == nullptr) {
        w = (WidthTables *)malloc(sizeof *w);
        if (w != nullptr && build(w, n) != 0) {
            free(w);
            w = nullptr;
        }
        if (w != nullptr) __atomic_store_n(&g_tables[n], w, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_lock);
    return w;
}

// AES key expansion (FIPS 197) carried on to rounds + 1 round keys.
void expand_key(BYTE out[][16], const BYTE *key, BWT nk, BWT rounds) {
    BWT words = 4 * (rounds + 1);
    BYTE *w = &out[0][0];
    memcpy(w, key, nk * 4 < words * 4 ? nk * 4 : words * 4);
    BYTE rcon = 1;
    for (BWT i = nk; i < words; i++) {
        BYTE t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            BYTE t0 = t[0];
            t[0] = (BYTE)(kAes.s[t[1]] ^ rcon);
            t[1] = kAes.s[t[2]];
            t[2] = kAes.s[t[3]];
            t[3] = kAes.s[t0];
            rcon = xt(rcon);
        } else if (nk == 8 && i % 8 == 4) {
            for (int j = 0; j < 4; j++) t[j] = kAes.s[t[j]];
        }
        for (int j = 0; j < 4; j++) w[4 * i + j] = (BYTE)(w[4 * (i - nk) + j] ^ t[j]);
    }
}

inline uint32_t ror32(uint32_t v, int s) { return (v >> s) | (v << (32 - s)); }

void tweak_schedule(BYTE out[][16], const BYTE tweak[16], BWT rounds) {
    uint32_t w[4];
    for (int c = 0; c < 4; c++) {
        for (int j = 0; j < 4; j++) out[0][4 * c + j] = tweak[4 * c + 3 - j];
        w[c] = load32(out[0] + 4 * c);
    }
    for (BWT i = 1; i <= rounds; i++) {
        uint32_t v = kAes.t[0][w[0] >> 24] ^ kAes.t[1][(w[0] >> 16) & 0xFF] ^
                     kAes.t[2][(w[0] >> 8) & 0xFF] ^ kAes.t[3][w[0] & 0xFF];
        uint32_t u0 = v, u1 = w[1] ^ ror32(v, 24), u2 = w[2] ^ ror32(v, 16),
                 u3 = w[3] ^ ror32(v, 8);
        w[0] = u1 ^ u2 ^ u3, w[1] = u0 ^ u2 ^ u3, w[2] = u0 ^ u1 ^ u3, w[3] = u0 ^ u1 ^ u2;
        for (int c = 0; c < 4; c++) store32(out[i] + 4 * c, w[c]);
    }
}

inline BYTE byte_of(const uint32_t s[4], int row, int col) { return (BYTE)(s[col & 3] >> (8 * row)); }

// One middle round: MixColumns(ShiftRows(Sub(s))) plus key and tweak, masked to the output
// form. The partial byte (odd rounds: byte 15; even rounds: byte 1) swaps its S-box column for
// its permutation's.
template <bool kPartial, bool kOdd>
inline void middle_round(uint32_t &s0, uint32_t &s1, uint32_t &s2, uint32_t &s3,
                         const Bcfpe1Context *ctx, const WidthTables *w, BWT r) {
    const auto &T = kAes.t;
    const uint32_t *k = ctx->roundWords[r];
    const uint32_t *m = kOdd ? w->wEven : w->wOdd;
    uint32_t t0 = T[0][s0 & 0xFF] ^ T[1][(s1 >> 8) & 0xFF] ^ T[2][(s2 >> 16) & 0xFF];
    uint32_t t1 = T[0][s1 & 0xFF] ^ T[1][(s2 >> 8) & 0xFF] ^ T[2][(s3 >> 16) & 0xFF];
    uint32_t t2 = T[0][s2 & 0xFF] ^ T[1][(s3 >> 8) & 0xFF] ^ T[2][(s0 >> 16) & 0xFF];
    uint32_t t3 = T[0][s3 & 0xFF] ^ T[2][(s1 >> 16) & 0xFF];
    t0 ^= (kPartial && kOdd) ? w->eo03[s3 >> 24] : T[3][s3 >> 24];
    t1 ^= T[3][s0 >> 24];
    t2 ^= T[3][s1 >> 24];
    t3 ^= T[3][s2 >> 24];
    t3 ^= (kPartial && !kOdd) ? w->ee31[(s0 >> 8) & 0xFF] : T[1][(s0 >> 8) & 0xFF];
    s0 = (t0 ^ k[0]) & m[0];
    s1 = (t1 ^ k[1]) & m[1];
    s2 = (t2 ^ k[2]) & m[2];
    s3 = (t3 ^ k[3]) & m[3];
}

// Rounds 1 .. R-1: odd and even alternate, starting and ending with an odd one (R is even).
// Written out for each round count so that the rounds run without a loop.
template <bool kPartial, BWT R>
void middle_rounds_n(uint32_t s[4], const Bcfpe1Context *ctx, const WidthTables *w) {
    // The state stays in registers from the first round to the last.
    uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
#pragma GCC unroll 64
    for (BWT r = 1; r + 1 < R; r += 2) {
        middle_round<kPartial, true>(s0, s1, s2, s3, ctx, w, r);
        middle_round<kPartial, false>(s0, s1, s2, s3, ctx, w, r + 1);
    }
    middle_round<kPartial, true>(s0, s1, s2, s3, ctx, w, R - 1);
    s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3;
}

template <bool kPartial>
void middle_rounds(uint32_t s[4], const Bcfpe1Context *ctx, const WidthTables *w) {
    switch (ctx->rounds) {
#define KREL_ROUNDS(R) \
    case R:            \
        return middle_rounds_n<kPartial, R>(s, ctx, w);
        KREL_ROUNDS(10) KREL_ROUNDS(12) KREL_ROUNDS(14) KREL_ROUNDS(20) KREL_ROUNDS(22)
        KREL_ROUNDS(24) KREL_ROUNDS(26) KREL_ROUNDS(30) KREL_ROUNDS(32) KREL_ROUNDS(34)
        KREL_ROUNDS(38) KREL_ROUNDS(46) KREL_ROUNDS(58)
#undef KREL_ROUNDS
        default:
            break;
    }
}

}  // namespace

BWT getNRound(BWT n, BWT keyBits) {
    if (n < 8 || n > 128) return 0;
    int row = keyBits == 128 ? 0 : keyBits == 192 ? 1 : keyBits == 256 ? 2 : -1;
    if (row < 0) return 0;
    return kNRound[row][n / 8 - 1];
}

int GenDecMatrix(BWT n) {
    if (n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    return tables_for(n) != nullptr ? 0 : -1;
}

int GenTables(BWT n) { return GenDecMatrix(n); }

int BCFPE1_Initialize(Bcfpe1Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                      BWT tweakLen, BWT n) {
    if (ctx == nullptr || key == nullptr || tweak == nullptr) return -1;
    if (n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    if ((keyLen != 16 && keyLen != 24 && keyLen != 32) || tweakLen != 16) return -1;
    int rc = GenDecMatrix(n);
    if (rc != 0) return rc;
    BWT rounds = getNRound(n, 8 * keyLen);
    ctx->rounds = 0;
    expand_key(ctx->encKeys, key, keyLen / 4, rounds);
    tweak_schedule(ctx->encTweaks, tweak, rounds);
    for (BWT i = 0; i <= rounds; i++) {
        memcpy(ctx->decKeys[i], ctx->encKeys[rounds - i], 16);
        memcpy(ctx->decTweaks[i], ctx->encTweaks[rounds - i], 16);
    }
    for (BWT i = 0; i <= rounds; i++) {
        for (int c = 0; c < 4; c++) {
            ctx->roundWords[i][c] = load32(ctx->encKeys[i] + 4 * c) ^ load32(ctx->encTweaks[i] + 4 * c);
        }
    }
    ctx->rounds = (uint8_t)rounds;
    ctx->width = n;
    return 0;
}

void BCFPE1_EncryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n) {
    const WidthTables *w;
    if (ctx == nullptr || ctx->rounds == 0 || n != ctx->width || (w = tables_for(n)) == nullptr)
        return;
    const BWT R = ctx->rounds;
    // Whole 16-byte moves; the odd-form mask clears what lies beyond the n bits.
    BYTE in[16];
    memcpy(in, block, 16);
    if (w->nb < 16) in[15] = block[w->nb];
    uint32_t s[4];
    for (int c = 0; c < 4; c++) s[c] = (load32(in + 4 * c) ^ ctx->roundWords[0][c]) & w->wOdd[c];
    if (w->k) {
        middle_rounds<true>(s, ctx, w);
    } else {
        middle_rounds<false>(s, ctx, w);
    }
    BYTE out[16];
    for (int c = 0; c < 4; c++) {
        uint32_t v = (uint32_t)kAes.s[byte_of(s, 0, c)] |
                     (uint32_t)kAes.s[byte_of(s, 1, c + 1)] << 8 |
                     (uint32_t)kAes.s[byte_of(s, 2, c + 2)] << 16 |
                     (uint32_t)kAes.s[byte_of(s, 3, c + 3)] << 24;
        if (c == 3) v = (v & 0xFFFF00FFu) | w->ef31[byte_of(s, 1, 0)];
        store32(out + 4 * c, v ^ ctx->roundWords[R][c]);
    }
    swap_bytes(out);
    if (w->nb < 16) {
        BYTE partial = gather(out[15], w->sp[1][top_mask(w->k)]);
        memset(out + w->nb, 0, 16 - w->nb);
        out[w->nb] = partial;
    }
    memcpy(block, out, 16);
}

void BCFPE1_DecryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n) {
    const WidthTables *w;
    if (ctx == nullptr || ctx->rounds == 0 || n != ctx->width || (w = tables_for(n)) == nullptr)
        return;
    const BWT R = ctx->rounds;
    BYTE u[16] = {0};
    memcpy(u, block, w->nb);
    if (w->nb < 16) u[15] = scatter(block[w->nb], w->sp[1][top_mask(w->k)]);
    // Last round: no MixColumns.
    swap_bytes(u);
    for (int p = 0; p < 16; p++) u[p] ^= ctx->decKeys[0][p] ^ ctx->decTweaks[0][p];
    inv_shift_rows(u);
    BYTE x[16];
    for (int p = 0; p < 16; p++) x[p] = kAes.is[u[p]];
    if (w->k) x[1] = w->isp[1][u[1]];
    uint32_t s[4];
    for (int c = 0; c < 4; c++) s[c] = load32(x + 4 * c) & w->wEven[c];
    for (BWT i = 1; i < R; i++) {
        BWT r = R - i;  // the encryption round undone
        int kind = (r & 1) ? 0 : 1;
        const uint32_t *outW = kind == 0 ? w->wEven : w->wOdd;
        BYTE v[16];
        for (int c = 0; c < 4; c++) {
            uint32_t y = (s[c] ^ load32(ctx->decKeys[i] + 4 * c) ^
                          load32(ctx->decTweaks[i] + 4 * c)) & outW[c];
            uint32_t a = w->decConst[kind][c] ^ w->dec[kind][c][0][y & 0xFF] ^
                         w->dec[kind][c][1][(y >> 8) & 0xFF] ^
                         w->dec[kind][c][2][(y >> 16) & 0xFF] ^ w->dec[kind][c][3][y >> 24];
            store32(v + 4 * c, a);
        }
        inv_shift_rows(v);
        for (int p = 0; p < 16; p++) x[p] = kAes.is[v[p]];
        if (w->k) {
            if (kind == 0) {
                x[15] = w->isp[0][v[15]];
            } else {
                x[1] = w->isp[1][v[1]];
            }
        }
        const uint32_t *inW = kind == 0 ? w->wOdd : w->wEven;
        for (int c = 0; c < 4; c++) s[c] = load32(x + 4 * c) & inW[c];
    }
    BYTE out[16];
    for (int c = 0; c < 4; c++) {
        store32(out + 4 * c, (s[c] ^ load32(ctx->decKeys[R] + 4 * c) ^
                              load32(ctx->decTweaks[R] + 4 * c)) & w->wOdd[c]);
    }
    memset(block, 0, 16);
    memcpy(block, out, w->nb);
    if (w->nb < 16) block[w->nb] = (BYTE)(out[15] & top_mask(w->k));
}

void setPosIn(BYTE state[16], const BYTE block[16], BWT n, int mode) {
    memset(state, 0, 16);
    if (n < 8 || n > 128) return;
    BWT nb = n / 8, k = n % 8;
    memcpy(state, block, nb);
    if (nb == 16) return;
    if (mode == 1) state[15] = (BYTE)(block[nb] & top_mask(k));
    if (mode == 2) state[15] = scatter(block[nb], perm_bits(top_mask(k), bcfpe1_sp_even[n]));
}

void setPosOut(BYTE block[16], const BYTE state[16], BWT n, int mode) {
    memset(block, 0, 16);
    if (n < 8 || n > 128) return;
    BWT nb = n / 8, k = n % 8;
    memcpy(block, state, nb);
    if (nb == 16) return;
    if (mode == 1) block[nb] = gather(state[15], perm_bits(top_mask(k), bcfpe1_sp_even[n]));
    if (mode == 2) block[nb] = (BYTE)(state[15] & top_mask(k));
}

void shiftRows(BYTE state[16]) { shift_rows(state); }

void swapBytes(BYTE state[16]) { swap_bytes(state); }

void MixColumns(BYTE state[16]) {
    for (int c = 0; c < 4; c++) store32(state + 4 * c, mix_word(load32(state + 4 * c)));
}

namespace {
void and_form_mask(BYTE buf[16], BWT n, bool even) {
    BYTE m[2][16] = {};
    if (n >= 8) form_masks(n > 128 ? 128 : n, m[0], m[1]);
    for (int p = 0; p < 16; p++) buf[p] &= m[even][p];
}
}  // namespace

void oddMask(BYTE buf[16], BWT n) { and_form_mask(buf, n, false); }

void evenMask(BYTE buf[16], BWT n) { and_form_mask(buf, n, true); }

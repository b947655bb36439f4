// BCFPE1: AES rounds on the active n bits of the 16-byte state (see fpe.h, fpe_bcfpe1.h).
//
// The state is four little-endian column words (row 0 in the low byte). Active positions
// alternate between the odd form (bytes 0..nb-1, partial byte on top of byte 15) and its image
// under ShiftRows and row swapping (the even form, partial byte in byte 1). The partial byte
// goes through a bit permutation instead of the S-box. Decryption is the equivalent inverse
// cipher on the width's tables: its state holds a round's input after substitution and
// ShiftRows, with constants in the inactive positions that the inverse linear layer reads as
// the known inactive inputs.
#include "fpe_bcfpe1_rounds.h"

using namespace bcfpe1;

namespace {

// AES key expansion (FIPS 197 5.2) carried on to rounds + 1 round keys: RCon up to x^33.
void expand_key(BYTE *w, const BYTE *key, BWT nk, BWT rounds) {
    BWT words = 4 * (rounds + 1);
    memcpy(w, key, nk < words ? nk * 4 : words * 4);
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

void key_schedule(BYTE *out, const BYTE *key, BWT keyLen, BWT rounds) {
    if (keyLen == 16 || keyLen == 24 || keyLen == 32) expand_key(out, key, keyLen / 4, rounds);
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

void combine(uint32_t out[][4], const BYTE keys[][16], const BYTE tweaks[][16], BWT rounds) {
    for (BWT i = 0; i <= rounds; i++) {
        for (int c = 0; c < 4; c++) {
            out[i][c] = load32(keys[i] + 4 * c) ^ load32(tweaks[i] + 4 * c);
        }
    }
}

// The context's tables, or null when it cannot serve width n.
const Width *usable(const Bcfpe1Context *ctx, BWT n) {
    if (ctx == nullptr || ctx->rounds == 0 || n != ctx->width) return nullptr;
    return width_tables(n);
}

}  // namespace

BWT getNRound(BWT n, BWT keyBits) {
    if (n < 8 || n > 128) return 0;
    int row = keyBits == 128 ? 0 : keyBits == 192 ? 1 : keyBits == 256 ? 2 : -1;
    if (row < 0) return 0;
    return kNRound[row][n / 8 - 1];
}

void Schedule128(BYTE *out, const BYTE key[16], BWT rounds) { expand_key(out, key, 4, rounds); }
void Schedule192(BYTE *out, const BYTE key[24], BWT rounds) { expand_key(out, key, 6, rounds); }
void Schedule256(BYTE *out, const BYTE key[32], BWT rounds) { expand_key(out, key, 8, rounds); }

void Enc_KeySchedule(Bcfpe1Context *ctx, const BYTE *key, BWT keyLen) {
    if (ctx->rounds > BCFPE1_MAX_ROUNDS) return;
    key_schedule(&ctx->encKeys[0][0], key, keyLen, ctx->rounds);
}

void Enc_TweakSchedule(Bcfpe1Context *ctx, const BYTE tweak[16]) {
    if (ctx->rounds > BCFPE1_MAX_ROUNDS) return;
    tweak_schedule(ctx->encTweaks, tweak, ctx->rounds);
}

// dk[i] = ek[R - i] through the inverse linear layer of the encryption round R - i, on that
// round's active outputs.
void Dec_KeySchedule(Bcfpe1Context *ctx, const BYTE *key, BWT keyLen, BWT n) {
    const BWT R = ctx->rounds;
    if (R > BCFPE1_MAX_ROUNDS || (keyLen != 16 && keyLen != 24 && keyLen != 32)) return;
    BYTE work[BCFPE1_MAX_ROUNDS + 1][16];
    key_schedule(&work[0][0], key, keyLen, R);
    for (BWT i = 0; i <= R; i++) memcpy(ctx->decKeys[i], work[R - i], 16);
    for (BWT i = 1; i + 1 <= R; i++) {
        int kind = (i & 1) ? 1 : 2;
        if (kind == 1) {
            evenMask(ctx->decKeys[i], n);
        } else {
            oddMask(ctx->decKeys[i], n);
        }
        InvMixColumns(ctx->decKeys[i], kind, n);
    }
    explicit_bzero(work, sizeof work);
}

void Dec_TweakSchedule(Bcfpe1Context *ctx, const BYTE tweak[16], BWT, BWT n) {
    const BWT R = ctx->rounds;
    const Bcfpe1Tables *t = BCFPE1_Tables(n);
    if (R > BCFPE1_MAX_ROUNDS || t == nullptr) return;
    BYTE work[BCFPE1_MAX_ROUNDS + 1][16];
    tweak_schedule(work, tweak, R);
    for (BWT i = 0; i <= R; i++) memcpy(ctx->decTweaks[i], work[R - i], 16);
    for (BWT i = 1; i + 1 <= R; i++) {
        BYTE *d = ctx->decTweaks[i];
        const auto &T = (i & 1) ? t->DTOMat : t->DTEMat;
        if (i & 1) {
            evenMask(d, n);
        } else {
            oddMask(d, n);
        }
        for (int c = 0; c < 4; c++) {
            uint32_t v = T[c][0][d[4 * c]] ^ T[c][1][d[4 * c + 1]] ^ T[c][2][d[4 * c + 2]] ^
                         T[c][3][d[4 * c + 3]];
            store32(d + 4 * c, v);
        }
    }
}

int BCFPE1_Initialize(Bcfpe1Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                      BWT tweakLen, BWT n) {
    if (ctx == nullptr || key == nullptr || tweak == nullptr) return -1;
    ctx->rounds = 0;
    if (n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    if ((keyLen != 16 && keyLen != 24 && keyLen != 32) || tweakLen != 16) return -1;
    int rc = GenDecMatrix(n);
    if (rc != 0) return rc;
    BWT rounds = getNRound(n, 8 * keyLen);
    ctx->rounds = (uint8_t)rounds;
    Enc_KeySchedule(ctx, key, keyLen);
    Enc_TweakSchedule(ctx, tweak);
    Dec_KeySchedule(ctx, key, keyLen, n);
    Dec_TweakSchedule(ctx, tweak, tweakLen, n);
    combine(ctx->roundWords, ctx->encKeys, ctx->encTweaks, rounds);
    combine(ctx->decRoundWords, ctx->decKeys, ctx->decTweaks, rounds);
    ctx->width = n;
    return 0;
}

void BCFPE1_EncryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n) {
    const Width *w = usable(ctx, n);
    if (w == nullptr) return;
    // One 16-byte move in and the odd-form mask, which clears what lies beyond the n bits;
    // then the partial byte. (Words written one by one and read back as a vector would stall.)
    uint32_t s[4];
    memcpy(s, block, 16);
    for (int c = 0; c < 4; c++) s[c] = (s[c] ^ ctx->roundWords[0][c]) & w->encMask[0][c];
    if (w->nb < 16) {
        uint32_t top = ((block[w->nb] ^ ctx->roundWords[0][3] >> 24) & w->encMask[0][3] >> 24);
        s[3] = (s[3] & 0x00FFFFFFu) | top << 24;
    }
    if (w->k) {
        enc_partial(block, s, ctx, w);
    } else if (w->nb < 16) {
        enc_bytes(block, s, ctx, w);
    } else {
        enc_full(block, s, ctx, w);
    }
}

void BCFPE1_DecryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n) {
    const Width *w = usable(ctx, n);
    if (w == nullptr) return;
    // Enters in the odd decryption form: rows 1 and 3 swapped back, the partial byte (which
    // leaves encryption from byte 15) at the even round permutation's positions in byte 13.
    uint32_t s[4];
    memcpy(s, block, 16);
    if (w->nb < 16) {
        uint32_t partial = scatter(block[w->nb], w->sp[1][top_mask(w->k)]);
        s[3] = (s[3] & 0x00FFFFFFu) | partial << 24;
    }
    for (int c = 0; c < 4; c++) {
        s[c] =
            ((swap_rows13(s[c]) ^ ctx->decRoundWords[0][c]) & w->decMask[0][c]) ^ w->decConst[0][c];
    }
    if (w->nb < 16) {
        dec_narrow(block, s, ctx, w);
    } else {
        dec_full(block, s, ctx, w);
    }
}

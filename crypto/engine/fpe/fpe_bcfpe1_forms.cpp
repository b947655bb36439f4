// BCFPE1 state forms: where the n active bits sit from round to round (see fpe_bcfpe1.h).
#include "fpe_bcfpe1_rounds.h"

namespace bcfpe1 {
namespace {

#include "../gen/bcfpe1_sp.inc"

constexpr void cx_shift_rows(BYTE s[16]) {
    BYTE t[16] = {};
    for (int p = 0; p < 16; p++) t[p] = s[(p % 4) + 4 * (((p / 4) + (p % 4)) % 4)];
    for (int p = 0; p < 16; p++) s[p] = t[p];
}

constexpr void cx_swap_bytes(BYTE s[16]) {
    for (int c = 0; c < 4; c++) {
        BYTE x = s[4 * c + 1];
        s[4 * c + 1] = s[4 * c + 3];
        s[4 * c + 3] = x;
    }
}

constexpr BYTE perm_bits(BYTE x, const uint8_t perm[8]) {
    BYTE y = 0;
    for (int j = 0; j < 8; j++) {
        if (x & (0x80 >> j)) y |= (BYTE)(0x80 >> perm[j]);
    }
    return y;
}

struct Forms {
    uint32_t pos[2][129][8];  // odd, even rounds
    BYTE enc[129][2][16];
    BYTE dec[129][2][16];
    BYTE cst[129][2][16];
};

// Inactive-position constants of one decryption form (0 odd, 1 even) at width n. The inverse
// linear layer takes, at the m-th inactive output bit of a column, the m-th inactive input bit
// (0x63 in a whole inactive byte, zero in a partial one); the constant is what the inverse
// substitution turns into that value.
constexpr void dec_consts(Forms &f, BWT n, int form) {
    const BYTE *inMask = f.dec[n][1 - form];
    const BYTE *outMask = f.enc[n][1 - form];
    const BYTE *formMask = f.dec[n][form];
    const BWT k = n % 8;
    BYTE val[16] = {};
    for (int c = 0; c < 4; c++) {
        int inBits[32] = {}, outBits[32] = {};
        int ni = 0, no = 0;
        for (int b = 0; b < 32; b++) {
            int byte = 4 * c + b / 8;
            BYTE bit = (BYTE)(0x80 >> (b % 8));
            if (!(inMask[byte] & bit)) inBits[ni++] = (inMask[byte] == 0 ? 0x63 : 0) & bit ? 1 : 0;
            if (!(outMask[byte] & bit)) outBits[no++] = b;
        }
        for (int m = 0; m < no && m < ni; m++) {
            if (inBits[m]) val[4 * c + outBits[m] / 8] |= (BYTE)(0x80 >> (outBits[m] % 8));
        }
    }
    const int partialOut = form == 0 ? 1 : 15;
    const uint8_t *perm = form == 0 ? bcfpe1_sp_even[n] : bcfpe1_sp_odd[n];
    for (int p = 0; p < 16; p++) {
        if (formMask[p] == 0xFF) continue;
        int r = p % 4, c = p / 4, q = 4 * ((c + r) % 4) + r;
        BYTE v = (k > 0 && q == partialOut) ? perm_bits(val[q], perm) : kAes.s[val[q]];
        f.cst[n][form][p] = (BYTE)(v & ~formMask[p]);
    }
}

constexpr Forms make_forms() {
    Forms f{};
    for (BWT n = 0; n <= 128; n++) {
        for (int j = 0; j < 8; j++) {
            f.pos[0][n][j] = bcfpe1_sp_odd[n][j];
            f.pos[1][n][j] = bcfpe1_sp_even[n][j];
        }
        if (n < 8) continue;
        BWT nb = n / 8, k = n % 8;
        BYTE *odd = f.enc[n][0], *even = f.enc[n][1];
        for (BWT p = 0; p < nb; p++) odd[p] = 0xFF;
        if (nb < 16) odd[15] = top_mask(k);
        for (int p = 0; p < 16; p++) even[p] = odd[p];
        cx_shift_rows(even);
        cx_swap_bytes(even);
        BYTE *decOdd = f.dec[n][0], *decEven = f.dec[n][1];
        for (int p = 0; p < 16; p++) decOdd[p] = decEven[p] = odd[p];
        cx_swap_bytes(decOdd);
        cx_shift_rows(decEven);
        if (nb < 16) {
            decOdd[13] = perm_bits(top_mask(k), bcfpe1_sp_even[n]);
            decEven[3] = perm_bits(top_mask(k), bcfpe1_sp_odd[n]);
        }
    }
    for (BWT n = 8; n < 128; n++) {
        dec_consts(f, n, 0);
        dec_consts(f, n, 1);
    }
    return f;
}

constexpr Forms kForms = make_forms();

void shift_rows(BYTE s[16]) { cx_shift_rows(s); }

void and_mask(BYTE buf[16], const BYTE (*table)[2][16], BWT n, int form, bool inactive) {
    if (n > 128) n = 128;
    for (int p = 0; p < 16; p++) buf[p] &= inactive ? (BYTE)~table[n][form][p] : table[n][form][p];
}

}  // namespace

const uint32_t *sp_row(BWT n, int kind) { return kForms.pos[kind][n]; }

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

}  // namespace bcfpe1

using namespace bcfpe1;

const uint32_t (*const OddDataInPosTable)[8] = kForms.pos[0];
const uint32_t (*const EvenDataInPosTable)[8] = kForms.pos[1];
const BYTE (*const EncMaskValues)[2][16] = kForms.enc;
const BYTE (*const DecMaskValues)[2][16] = kForms.dec;
const BYTE (*const DecMaskConst)[2][16] = kForms.cst;

BYTE SP(BYTE x, BWT n, int kind) {
    if (n > 128 || (kind != 1 && kind != 2)) return x;
    return perm_bits(x, kind == 1 ? bcfpe1_sp_odd[n] : bcfpe1_sp_even[n]);
}

BYTE InvSP(BYTE x, BWT n, int kind) {
    if (n > 128 || (kind != 1 && kind != 2)) return x;
    const uint8_t *perm = kind == 1 ? bcfpe1_sp_odd[n] : bcfpe1_sp_even[n];
    BYTE y = 0;
    for (int j = 0; j < 8; j++) {
        if (x & (0x80 >> perm[j])) y |= (BYTE)(0x80 >> j);
    }
    return y;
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

void swapBytes(BYTE state[16]) { cx_swap_bytes(state); }

void MixColumns(BYTE state[16]) {
    for (int c = 0; c < 4; c++) store32(state + 4 * c, mix_word(load32(state + 4 * c)));
}

void SubBytes(BYTE out[16], const BYTE in[16], BWT n, int kind) {
    BYTE x[16];
    for (int p = 0; p < 16; p++) x[p] = kAes.s[in[p]];
    if (n >= 8 && n < 128 && n % 8) {
        if (kind == 1) x[3] = SP(in[3], n, 1);
        if (kind == 2) x[13] = SP(in[13], n, 2);
    }
    memcpy(out, x, 16);
}

namespace {
// Inverse S-box everywhere, the partial byte (at byte at) by the permutation of kind spKind.
void inv_sub(BYTE out[16], const BYTE in[16], BWT n, int at, int spKind) {
    BYTE x[16];
    for (int p = 0; p < 16; p++) x[p] = kAes.is[in[p]];
    if (at >= 0 && n >= 8 && n < 128 && n % 8) x[at] = InvSP(in[at], n, spKind);
    memcpy(out, x, 16);
}
}  // namespace

void InvSubBytes2(BYTE out[16], const BYTE in[16], BWT n, int kind) {
    inv_sub(out, in, n, kind == 1 ? 1 : kind == 2 ? 15 : -1, kind == 1 ? 2 : 1);
}

void InvSubBytes(BYTE out[16], const BYTE in[16], BWT n, int kind) {
    inv_sub(out, in, n, kind == 1 ? 13 : kind == 2 ? 3 : -1, kind == 1 ? 2 : 1);
}

void oddMask(BYTE buf[16], BWT n) { and_mask(buf, EncMaskValues, n, 0, false); }
void evenMask(BYTE buf[16], BWT n) { and_mask(buf, EncMaskValues, n, 1, false); }
void decOddMask(BYTE buf[16], BWT n) { and_mask(buf, DecMaskValues, n, 0, false); }
void decEvenMask(BYTE buf[16], BWT n) { and_mask(buf, DecMaskValues, n, 1, false); }
void evenTweakMask(BYTE buf[16], BWT n) { and_mask(buf, EncMaskValues, n, 0, true); }
void oddTweakMask(BYTE buf[16], BWT n) { and_mask(buf, EncMaskValues, n, 1, true); }
void decEvenTweakMask(BYTE buf[16], BWT n) { and_mask(buf, DecMaskValues, n, 0, true); }
void decOddTweakMask(BYTE buf[16], BWT n) { and_mask(buf, DecMaskValues, n, 1, true); }

// BCFPE1 width tables: the inverse linear layer of each round kind as bit matrices, and the
// byte-indexed round tables built from them (see fpe_bcfpe1.h). A width's set is built on its
// first use under a lock and published once complete; nothing changes it afterwards, so
// contexts of different widths can be used side by side.
#include <pthread.h>
#include <stdlib.h>

#include "fpe_bcfpe1_rounds.h"

namespace bcfpe1 {
namespace {

constexpr BYTE kMixMatrix[16] = {2, 3, 1, 1, 1, 2, 3, 1, 1, 1, 2, 3, 3, 1, 1, 2};
constexpr BYTE kInvMixMatrix[16] = {14, 11, 13, 9, 9, 14, 11, 13, 13, 9, 14, 11, 11, 13, 9, 14};

// Bit b of a column (8 * row + position, position 0 = 0x80) within the column word.
constexpr int word_bit(int b) { return 8 * (b / 8) + 7 - b % 8; }

uint32_t mat_times_word(const BYTE m[32][32], uint32_t w) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i++) {
        BYTE v = 0;
        for (int j = 0; j < 32; j++) v ^= (BYTE)(m[i][j] & (w >> word_bit(j)));
        if (v & 1) out |= 1u << word_bit(i);
    }
    return out;
}

// Images of the 32 basis columns under a slot: a product is then the XOR of the images of the
// set bits.
struct SlotImages {
    uint32_t img[32];  // by word bit
    void load(const BYTE m[32][32]) {
        for (int b = 0; b < 32; b++) img[b] = mat_times_word(m, 1u << b);
    }
    uint32_t apply(uint32_t w) const {
        uint32_t out = 0;
        for (int b = 0; b < 32; b++) {
            if (w >> b & 1) out ^= img[b];
        }
        return out;
    }
};

void codes_of(const BYTE form[16], int c, int codes[4]) {
    for (int r = 0; r < 4; r++) {
        BYTE m = form[4 * c + r];
        codes[r] = m == 0xFF ? 0 : m == 0 ? 1 : 2;
    }
}

void words_of(const BYTE bytes[16], uint32_t w[4]) {
    for (int c = 0; c < 4; c++) w[c] = load32(bytes + 4 * c);
}

int build(Width *w, BWT n) {
    memset(w, 0, sizeof *w);
    w->t.n = n;
    w->nb = n / 8, w->k = n % 8;
    for (int kind = 0; kind < 2; kind++) {
        for (int x = 0; x < 256; x++) {
            BYTE y = SP((BYTE)x, n, kind + 1);
            w->sp[kind][x] = y;
            w->isp[kind][y] = (BYTE)x;
        }
        words_of(EncMaskValues[n][kind], w->encMask[kind]);
        words_of(DecMaskValues[n][kind], w->decMask[kind]);
        words_of(DecMaskConst[n][kind], w->decConst[kind]);
    }
    if (gen_dec_matrix(w) != 0) return -1;
    gen_tables(w);
    return 0;
}

Width *g_widths[129];
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

int gen_dec_matrix(Width *w) {
    BWT n = w->t.n;
    for (int kind = 1; kind <= 2; kind++) {
        // Kind 1 undoes an odd round: from the even decryption form to the even form; kind 2
        // from the odd decryption form to the odd form.
        const BYTE *in = DecMaskValues[n][kind == 1 ? 1 : 0];
        const BYTE *out = EncMaskValues[n][kind == 1 ? 1 : 0];
        for (int c = 0; c < 4; c++) {
            int slot = (kind - 1) * 4 + c, codes[8], inCodes[4], outCodes[4];
            codes_of(in, c, codes);
            codes_of(out, c, codes + 4);
            SetCR(inCodes, outCodes, codes);
            bool allActive = true, allInactive = true;
            for (int i = 0; i < 8; i++) {
                int code = codes[i] == 2 && w->k == 0 ? 1 : codes[i];
                allActive = allActive && code == 0;
                allInactive = allInactive && code == 1;
            }
            if (allActive || allInactive) {
                BitMat m;
                if (allActive) ConvertGFMat42BN32(m.rows, kInvMixMatrix);
                SetMP(&w->t, slot, m.rows, 1);
            } else if (ComposeMatrix(&w->t, slot, inCodes, outCodes, n) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

void gen_tables(Width *w) {
    Bcfpe1Tables &t = w->t;
    const bool partial = w->k > 0;
    memcpy(t.EMat, kAes.t, sizeof t.EMat);
    for (int x = 0; x < 256; x++) {
        BYTE s = kAes.s[x];
        BYTE so = partial ? w->sp[0][x] : s, se = partial ? w->sp[1][x] : s;
        t.EOMat03[x] = mix_word((uint32_t)so << 24);
        t.EEMat31[x] = mix_word((uint32_t)se << 8);
        for (int r = 0; r < 4; r++) t.EFMat[r][x] = (uint32_t)s << (8 * r);
        t.EFMat31[x] = (uint32_t)se << 8;
    }
    SlotImages img[8];
    for (int slot = 0; slot < 8; slot++) img[slot].load(t.M[slot]);
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            for (int x = 0; x < 256; x++) {
                BYTE is = kAes.is[x];
                BYTE io = partial && c == 0 && r == 1 ? w->isp[1][x] : is;
                BYTE ie = partial && c == 3 && r == 3 ? w->isp[0][x] : is;
                t.DOMat[c][r][x] = img[c].apply((uint32_t)io << (8 * r));
                t.DEMat[c][r][x] = img[4 + c].apply((uint32_t)ie << (8 * r));
                t.DFMat[c][r][x] = (uint32_t)ie << (8 * r);
                t.DTOMat[c][r][x] = img[c].apply((uint32_t)x << (8 * r));
                t.DTEMat[c][r][x] = img[4 + c].apply((uint32_t)x << (8 * r));
            }
        }
    }
}

const Width *width_tables(BWT n) {
    if (n < 8 || n > 128) return nullptr;
    Width *w = __atomic_load_n(&g_widths[n], __ATOMIC_ACQUIRE);
    if (w != nullptr) return w;
    pthread_mutex_lock(&g_lock);
    w = g_widths[n];
    if (w == nullptr) {
        w = (Width *)malloc(sizeof *w);
        if (w != nullptr && build(w, n) != 0) {
            free(w);
            w = nullptr;
        }
        if (w != nullptr) __atomic_store_n(&g_widths[n], w, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_lock);
    return w;
}

}  // namespace bcfpe1

using namespace bcfpe1;

const Bcfpe1Tables *BCFPE1_Tables(BWT n) {
    const Width *w = width_tables(n);
    return w != nullptr ? &w->t : nullptr;
}

int GenDecMatrix(BWT n) {
    if (n < 8 || n > 128) return FPE_ERR_ENCRYPT_LENGTH;
    return width_tables(n) != nullptr ? 0 : -1;
}

int GenTables(BWT n) { return GenDecMatrix(n); }

namespace {
void each_column(BYTE state[16], BWT n, int kind, bool permutation) {
    const Width *w = width_tables(n);
    if (w == nullptr || (kind != 1 && kind != 2)) return;
    for (int c = 0; c < 4; c++) {
        int slot = (kind - 1) * 4 + c;
        const BYTE(*m)[32] = permutation ? w->t.DecPermutation[slot] : w->t.M[slot];
        store32(state + 4 * c, mat_times_word(m, load32(state + 4 * c)));
    }
}
}  // namespace

void InvMixColumns(BYTE state[16], int kind, BWT n) { each_column(state, n, kind, false); }

void DecTweakPermute(BYTE state[16], int kind, BWT n) { each_column(state, n, kind, true); }

void SetCR(int inCodes[4], int outCodes[4], const int codes[8]) {
    for (int r = 0; r < 4; r++) inCodes[r] = codes[r], outCodes[r] = codes[4 + r];
}

void SetM(Bcfpe1Tables *t, int slot, BYTE *const *source) {
    if (slot < 0 || slot > 7) return;
    for (int i = 0; i < 32; i++) memcpy(t->M[slot][i], source[i], 32);
}

void SetMP(Bcfpe1Tables *t, int slot, BYTE *const *source, int identityFlag) {
    if (slot < 0 || slot > 7) return;
    SetM(t, slot, source);
    if (identityFlag) {
        memset(t->DecPermutation[slot], 0, sizeof t->DecPermutation[slot]);
        for (int i = 0; i < 32; i++) t->DecPermutation[slot][i][i] = 1;
    }
}

// With the active inputs a and outputs of a column: out_a = A00 in_a + A01 in_i, so
// in_a = A00^-1 out_a + (A00^-1 A01) in_i. The slot puts the second term's inputs at the
// inactive outputs, which hold the known inactive inputs during decryption.
int ComposeMatrix(Bcfpe1Tables *t, int slot, const int inCodes[4], const int outCodes[4], BWT n) {
    if (slot < 0 || slot > 7) return -1;
    BYTE inFlags[32], outFlags[32];
    MakeIndexSet(inFlags, inCodes, 1, n);
    MakeIndexSet(outFlags, outCodes, 0, n);
    BWT a = 0, aOut = 0;
    for (int b = 0; b < 32; b++) a += inFlags[b], aOut += outFlags[b];
    if (a != aOut) return -1;
    BitMat A, A00, A01, inv, B, J, Pin, Pout, PoutT, tmp;
    ConvertGFMat42BN32(A.rows, kMixMatrix);
    BMatSpliting(A00.rows, A01.rows, A.rows, outFlags, inFlags);
    if (a > 0 && BMatInversion(inv.rows, A00.rows, a) == 0) return -1;
    BMatMulMat_lmn(B.rows, inv.rows, A01.rows, a, a, 32 - a);
    BMatJoining(J.rows, inv.rows, B.rows, a);
    MakePermutMatrix(Pin.rows, inFlags);
    MakePermutMatrix(Pout.rows, outFlags);
    for (int i = 0; i < 32; i++) {
        for (int j = 0; j < 32; j++) PoutT.m[i][j] = Pout.m[j][i];
    }
    BMatMulMat(tmp.rows, Pin.rows, J.rows, 32);
    BMatMulMat(tmp.rows, tmp.rows, PoutT.rows, 32);
    SetMP(t, slot, tmp.rows, 0);
    memcpy(t->DecPermutation[slot], PoutT.m, sizeof PoutT.m);
    return 0;
}

// Bit matrices over GF(2) and matrices over GF(2^8) for the BCFPE1 tables (see fpe_bcfpe1.h).
#include "fpe_bcfpe1_rounds.h"

using bcfpe1::gmul;

void MakeIndexSet(BYTE flags[32], const int codes[4], int inputSide, BWT n) {
    BWT k = n % 8;
    for (int r = 0; r < 4; r++) {
        BYTE active = 0;
        if (codes[r] == 0) {
            active = 0xFF;
        } else if (codes[r] == 2 && k > 0 && n < 128) {
            if (inputSide) {
                // Row 3 holds an odd round's partial byte, row 1 an even round's.
                const uint32_t *pos = r == 3 ? OddDataInPosTable[n] : EvenDataInPosTable[n];
                for (BWT j = 0; j < k; j++) active |= (BYTE)(0x80 >> pos[j]);
            } else {
                active = bcfpe1::top_mask(k);
            }
        }
        for (int b = 0; b < 8; b++) flags[8 * r + b] = (active >> (7 - b)) & 1;
    }
}

void MakePermutMatrix(BYTE *const *Q, const BYTE flags[32]) {
    int rank = 0;
    for (int i = 0; i < 32; i++) memset(Q[i], 0, 32);
    for (int pass = 1; pass >= 0; pass--) {
        for (int b = 0; b < 32; b++) {
            if ((flags[b] != 0) == (pass == 1)) Q[b][rank++] = 1;
        }
    }
}

void BMatSpliting(BYTE *const *A00, BYTE *const *A01, BYTE *const *A, const BYTE rowFlags[32],
                  const BYTE colFlags[32]) {
    int i = 0;
    for (int r = 0; r < 32; r++) {
        if (!rowFlags[r]) continue;
        int j0 = 0, j1 = 0;
        for (int c = 0; c < 32; c++) {
            if (colFlags[c]) {
                A00[i][j0++] = A[r][c];
            } else {
                A01[i][j1++] = A[r][c];
            }
        }
        i++;
    }
}

void BMatJoining(BYTE *const *J, BYTE *const *X, BYTE *const *Y, BWT a) {
    for (BWT i = 0; i < 32; i++) {
        memset(J[i], 0, 32);
        if (i >= a) continue;
        memcpy(J[i], X[i], a);
        memcpy(J[i] + a, Y[i], 32 - a);
    }
}

int BMatInversion(BYTE *const *out, BYTE *const *in, BWT size) {
    if (size > 32) return 0;
    // [in | I] reduced to [I | in^-1].
    BYTE w[32][64];
    for (BWT i = 0; i < size; i++) {
        memset(w[i], 0, sizeof w[i]);
        memcpy(w[i], in[i], size);
        w[i][size + i] = 1;
    }
    for (BWT c = 0; c < size; c++) {
        BWT piv = c;
        while (piv < size && !w[piv][c]) piv++;
        if (piv == size) return 0;
        if (piv != c) {
            BYTE t[64];
            memcpy(t, w[piv], sizeof t);
            memcpy(w[piv], w[c], sizeof t);
            memcpy(w[c], t, sizeof t);
        }
        for (BWT r = 0; r < size; r++) {
            if (r == c || !w[r][c]) continue;
            for (BWT j = 0; j < 2 * size; j++) w[r][j] ^= w[c][j];
        }
    }
    for (BWT i = 0; i < size; i++) memcpy(out[i], w[i] + size, size);
    return 1;
}

void BMatMulMat_lmn(BYTE *const *C, BYTE *const *A, BYTE *const *B, BWT l, BWT m, BWT n) {
    // Through a copy: C may be A or B.
    BYTE t[32][32];
    for (BWT i = 0; i < l && i < 32; i++) {
        for (BWT j = 0; j < n && j < 32; j++) {
            BYTE v = 0;
            for (BWT x = 0; x < m; x++) v ^= (BYTE)(A[i][x] & B[x][j]);
            t[i][j] = v;
        }
    }
    for (BWT i = 0; i < l && i < 32; i++) memcpy(C[i], t[i], n < 32 ? n : 32);
}

void BMatMulMat(BYTE *const *C, BYTE *const *A, BYTE *const *B, BWT size) {
    BMatMulMat_lmn(C, A, B, size, size, size);
}
void BMatMulMat4(BYTE *const *C, BYTE *const *A, BYTE *const *B) { BMatMulMat(C, A, B, 4); }
void BMatMulMat16(BYTE *const *C, BYTE *const *A, BYTE *const *B) { BMatMulMat(C, A, B, 16); }

void BMatMulVec(BYTE *out, BYTE *const *A, const BYTE *v, BWT rows, BWT cols) {
    BYTE t[32];
    for (BWT i = 0; i < rows && i < 32; i++) {
        BYTE s = 0;
        for (BWT j = 0; j < cols; j++) s ^= (BYTE)(A[i][j] & v[j]);
        t[i] = s;
    }
    memcpy(out, t, rows < 32 ? rows : 32);
}

void U32toBV(BYTE bv[32], uint32_t x) {
    for (int i = 0; i < 32; i++) bv[i] = (x >> (31 - i)) & 1;
}
void U16toBV(BYTE bv[16], uint32_t x) {
    for (int i = 0; i < 16; i++) bv[i] = (x >> (15 - i)) & 1;
}
uint32_t BVtoU32(const BYTE bv[32]) {
    uint32_t x = 0;
    for (int i = 0; i < 32; i++) x = x << 1 | (bv[i] & 1u);
    return x;
}
uint32_t BVtoU16(const BYTE bv[16]) {
    uint32_t x = 0;
    for (int i = 0; i < 16; i++) x = x << 1 | (bv[i] & 1u);
    return x;
}

uint32_t BMatMulSca16(BYTE *const *A, uint32_t x) {
    BYTE v[16];
    U16toBV(v, x);
    BMatMulVec(v, A, v, 16, 16);
    return BVtoU16(v);
}
uint32_t BMatMulSca32(BYTE *const *A, uint32_t x) {
    BYTE v[32];
    U32toBV(v, x);
    BMatMulVec(v, A, v, 32, 32);
    return BVtoU32(v);
}

void ChangeMatForm16(uint32_t out[16], BYTE *const *A) {
    for (int i = 0; i < 16; i++) out[i] = BVtoU16(A[i]);
}

void CopyMat(BYTE *const *dst, BYTE *const *src) {
    for (int i = 0; i < 32; i++) memmove(dst[i], src[i], 32);
}

namespace {
// out = in without rows [r0, r0 + nr) and columns [c0, c0 + nc).
void elim(BYTE *const *out, BYTE *const *in, BWT rows, BWT cols, BWT r0, BWT nr, BWT c0, BWT nc) {
    BWT oi = 0;
    for (BWT i = 0; i < rows; i++) {
        if (i >= r0 && i < r0 + nr) continue;
        BWT oj = 0;
        for (BWT j = 0; j < cols; j++) {
            if (j >= c0 && j < c0 + nc) continue;
            out[oi][oj++] = in[i][j];
        }
        oi++;
    }
}
}  // namespace

void ElimCol(BYTE *const *out, BYTE *const *in, BWT rows, BWT cols, BWT col) {
    elim(out, in, rows, cols, rows, 0, col, 1);
}
void ElimRow(BYTE *const *out, BYTE *const *in, BWT rows, BWT cols, BWT row) {
    elim(out, in, rows, cols, row, 1, cols, 0);
}
void ElimRC(BYTE *const *out, BYTE *const *in, BWT rows, BWT cols, BWT row, BWT col) {
    elim(out, in, rows, cols, row, 1, col, 1);
}
void ElimByteRC(BYTE *const *out, BYTE *const *in, BWT rows, BWT cols, BWT byteRow, BWT byteCol) {
    elim(out, in, rows, cols, 8 * byteRow, 8, 8 * byteCol, 8);
}

namespace {
// Row echelon rank; *allPivots = every one of the first min(rows, cols) columns had a pivot.
BWT rank_of(BYTE *const *A, BWT rows, BWT cols, bool *allPivots) {
    BYTE w[32][32];
    if (rows > 32) rows = 32;
    if (cols > 32) cols = 32;
    for (BWT i = 0; i < rows; i++) memcpy(w[i], A[i], cols);
    BWT rank = 0;
    *allPivots = true;
    for (BWT c = 0; c < cols && rank < rows; c++) {
        BWT piv = rank;
        while (piv < rows && !w[piv][c]) piv++;
        if (piv == rows) {
            if (c < rows) *allPivots = false;
            continue;
        }
        for (BWT j = 0; j < cols; j++) {
            BYTE t = w[piv][j];
            w[piv][j] = w[rank][j];
            w[rank][j] = t;
        }
        for (BWT r = rank + 1; r < rows; r++) {
            if (!w[r][c]) continue;
            for (BWT j = 0; j < cols; j++) w[r][j] ^= w[rank][j];
        }
        rank++;
    }
    return rank;
}
}  // namespace

BWT CalRank32(BYTE *const *A, BWT rows, BWT cols) {
    bool all;
    return rank_of(A, rows, cols, &all);
}

BWT CalRank(FILE *out, BYTE *const *A, BWT rows, BWT cols) {
    bool all;
    BWT r = rank_of(A, rows > 16 ? 16 : rows, cols, &all);
    if (all) return r;
    if (out != nullptr) fputs("!", out);
    return 0;
}

BWT weight16(uint32_t x) { return (BWT)__builtin_popcount(x); }
BWT HW16(uint32_t x) { return (BWT)__builtin_popcount(x & 0xFFFF); }

BYTE xtime(BYTE a, BWT k) {
    for (BWT i = 0; i < k % 255; i++) a = bcfpe1::xt(a);
    return a;
}
BYTE Mul(BYTE a, BYTE b) { return gmul(a, b); }

void GFMatMulVec_mn(BYTE *out, const BYTE *A, const BYTE *v, BWT m, BWT n) {
    BYTE t[256];
    for (BWT i = 0; i < m && i < 256; i++) {
        BYTE s = 0;
        for (BWT j = 0; j < n; j++) s ^= gmul(A[i * n + j], v[j]);
        t[i] = s;
    }
    memcpy(out, t, m < 256 ? m : 256);
}
void GFMatMulVec(BYTE *out, const BYTE *A, const BYTE *v, BWT n) {
    GFMatMulVec_mn(out, A, v, n, n);
}

void GFMatMulMat_mn(BYTE *C, const BYTE *A, const BYTE *B, BWT l, BWT m, BWT n) {
    // C must not overlap A or B.
    for (BWT i = 0; i < l; i++) {
        for (BWT j = 0; j < n; j++) {
            BYTE s = 0;
            for (BWT x = 0; x < m; x++) s ^= gmul(A[i * m + x], B[x * n + j]);
            C[i * n + j] = s;
        }
    }
}
void GFMatMulMat(BYTE *C, const BYTE *A, const BYTE *B, BWT n) { GFMatMulMat_mn(C, A, B, n, n, n); }

void ConvertGFMul2BN8(BYTE *const *out, BYTE c) {
    // Column j: the product with the basis byte of bit j; row i: bit i of it (msb first).
    for (int j = 0; j < 8; j++) {
        BYTE p = gmul(c, (BYTE)(0x80 >> j));
        for (int i = 0; i < 8; i++) out[i][j] = (p >> (7 - i)) & 1;
    }
}

void ConvertGFMat42BN32(BYTE *const *out, const BYTE gf[16]) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            BYTE m8[8][8];
            BYTE *rows[8];
            for (int i = 0; i < 8; i++) rows[i] = m8[i];
            ConvertGFMul2BN8(rows, gf[4 * r + c]);
            for (int i = 0; i < 8; i++) memcpy(out[8 * r + i] + 8 * c, m8[i], 8);
        }
    }
}

void PrintMat_mn(FILE *out, BYTE *const *A, BWT rows, BWT cols) {
    for (BWT i = 0; i < rows; i++) {
        for (BWT j = 0; j < cols; j++) fprintf(out, "%x ", A[i][j]);
        fputc('\n', out);
    }
}

void PrintMat(FILE *out, BYTE *const *A, BWT size) {
    for (BWT i = 0; i < size; i++) {
        for (BWT j = 0; j < size; j++) fprintf(out, "%x,", A[i][j]);
        fputc('\n', out);
    }
}

void MakePermutation(FILE *out, BYTE *const *Q, const BYTE flags[32]) {
    MakePermutMatrix(Q, flags);
    PrintMat(out, Q, 32);
}

void ShowArrayInt(FILE *out, const char *label, const int *v, BWT len) {
    fprintf(out, "%s\t", label);
    for (BWT i = 0; i < len; i++) fprintf(out, "%d ", v[i]);
    fputc('\n', out);
}

void ShowArray(FILE *out, const char *label, const BYTE *v, BWT len) {
    fprintf(out, "%s\t", label);
    for (BWT i = 0; i < len; i++) fprintf(out, "%02x ", v[i]);
    fputc('\n', out);
}

void ShowArrayFile(FILE *out, const char *label, const BYTE *v, BWT len) {
    fprintf(out, "%s ", label);
    for (BWT i = 0; i < len; i++) fprintf(out, "%02x ", v[i]);
    fputc('\n', out);
}

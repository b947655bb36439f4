/*
 * MINT: the crypto core's unsigned multi-precision integer.
 *
 * A MINT is a fixed record in caller storage: a word count, then up to 130 32-bit words, least
 * significant first (value = sum of words[i] * 2^(32 i) for i below count). Zero is count 0.
 * Counts need not be normalised (top words may be zero); each operation states the count of its
 * result, and words at or above count are never read as part of the value.
 *
 * Limits. Nothing is ever written past the 130-word record:
 *  - an operation whose result would not fit returns -1 and leaves its result untouched;
 *  - the readers (byte array, hex text, buffer) refuse oversize input with -1 and set zero;
 *  - an operation that returns int refuses a record whose count exceeds 130 with -1; the
 *    others read at most 130 words.
 * A product of two residues must fit in a record, so the largest modulus accepted by the
 * modular exponentiations and the Montgomery layer is MINT_MAX_MODULUS_WORDS words
 * (MINT_MAX_MODULUS_BITS = 2080 bits); larger moduli are refused with -1. Division, reduction,
 * gcd and inverse take operands of up to 130 words.
 *
 * Aliasing: unless stated, a result may be the same record as an operand.
 * Divisors and moduli are never modified, not even temporarily, so several threads may share
 * one modulus record.
 */
#ifndef OXU_CC_MINT_H
#define OXU_CC_MINT_H

#include "base_define.h"

#define MINT_MAX_WORDS 130
#define MINT_MAX_MODULUS_WORDS 65
#define MINT_MAX_MODULUS_BITS (32 * MINT_MAX_MODULUS_WORDS)

/* No modular inverse exists (gcd of operand and modulus is not 1). */
#define MINT_ERR_NO_INVERSE (-1011)

OXU_BEGIN_DECLS

typedef struct MINT {
    BWT count;                  /* words in use, 0 to 130 */
    BT32 words[MINT_MAX_WORDS]; /* least significant first */
} MINT;

/* Montgomery context for an odd modulus N of nl words (top word non-zero); R = 2^(32 nl). */
typedef struct MINTMontContext {
    BWT bits;            /* 32 * nl */
    MINT rSquared;       /* R^2 mod N */
    MINT modulus;        /* copy of N */
    MINT fullInverse;    /* -N^-1 mod R (for MINT_from_mont) */
    BT32 wordInverse[2]; /* -N^-1 mod 2^32, then 0 */
} MINTMontContext;

/* Word-array products used as the base case of the Karatsuba forms. */
typedef int (*MINT_MultCoreFunc)(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount,
                                 const BT32 *b);
typedef int (*MINT_SquareCoreFunc)(BWT *rCount, BT32 *r, BWT n, const BT32 *a);

/* ---- Setting a value ---- */
OXU_API void MINT_SetByInteger(MINT *x, BWT w); /* w 0: count 0; else count 1 */
/* Big-endian bytes; count = ceil(len/4) (leading zero bytes give zero top words).
 * 0, or -1 (x zero) when len exceeds 520. */
OXU_API int MINT_SetByByteArray(MINT *x, const BYTE *in, BWT len);
/* Hex digits (either case), count = ceil(n/8); "" and "0" give zero. 0, or -1 (x zero) for a
 * non-hex character or text longer than 1040 characters. */
OXU_API int MINT_SetByHexString(MINT *x, const char *text);
/* x = 2^n, count n/32 + 1 (n 0 gives 1). 0, or -1 (x untouched) when n >= 4160. */
OXU_API int MINT_SetBy2ExpN(MINT *x, BWT n);

/* ---- Writing bytes ---- */
/* Minimal big-endian bytes; zero (count 0) is one byte 00; a non-zero count of zero words
 * writes nothing (*outLen 0). out needs 4*count bytes (1 for zero). */
OXU_API void MINT_WriteInByteArray(BYTE *out, BWT *outLen, const MINT *x);
/* Exactly n big-endian bytes: zero-padded on the left, or the n least significant bytes. */
OXU_API void MINT_WriteLSNByteInByteArray(BYTE *out, BWT n, const MINT *x);

/* ---- Writing text (NUL-terminated) ---- */
OXU_API void MINT_WriteInHexString(char *out, const MINT *x);    /* 8*count + 1 bytes */
OXU_API void MINT_WriteInHexStringBWT(char *out, const MINT *x); /* 9*count + 1 (9 for 0) */
OXU_API void MINT_WriteInStructForm(char *out, const MINT *x);   /* 17 + 12*count bytes */
/* Print "<label><text>\n" to standard output; return 0. */
OXU_API int MINT_PrintInHexString(const char *label, const MINT *x);
OXU_API int MINT_PrintInHexStringBWT(const char *label, const MINT *x);
OXU_API int MINT_PrintInStructForm(const char *label, const MINT *x);

/* ---- Buffer form: 4-byte big-endian count, then the words from the top, big-endian ---- */
OXU_API BWT MINT_WriteToBuffer(BYTE *out, BWT *outLen, const MINT *x); /* 4 + 4*count */
/* 0, or -1 (x zero) when the stored count exceeds 130 or the buffer is too short. */
OXU_API int MINT_ReadFromBuffer(MINT *x, const BYTE *in, BWT inLen);

/* ---- Measuring, comparing, clearing ---- */
OXU_API BWT MINT_GetBitLength(const MINT *x);
OXU_API int MINT_Compare(const MINT *a, const MINT *b); /* 1, 0, -1 by value */
/* Zeroes the whole record (count included); returns 0. */
OXU_API int MINT_ClearSecurely(MINT *x);

/* ---- Addition, subtraction ---- */
/* r = a + b over word arrays; count = longer count (+1 after a final carry).
 * 0, or -1 (r untouched) when the sum needs more than 130 words. */
OXU_API int MINT_Add_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount,
                          const BT32 *b);
/* r = |a - b|; returns 1, 0, -1 as a >, =, < b; count = the larger's count (0 if equal). */
OXU_API int MINT_Sub_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount,
                          const BT32 *b);
OXU_API int MINT_Add(MINT *r, const MINT *a, const MINT *b); /* 0, or -1: does not fit */
OXU_API int MINT_AddInteger(MINT *r, const MINT *a, BWT w);  /* 0, or -1: does not fit */
OXU_API int MINT_Sub(MINT *r, const MINT *a, const MINT *b); /* r = |a-b|; MINT_Compare(a,b) */
/* r = a - w, result 1 (count of a); a zero: r = w, result -1; w 0: r = a, result 1 (0 if a 0).
 * a non-zero and below w: r = w - a, result -1. */
OXU_API int MINT_SubInteger(MINT *r, const MINT *a, BWT w);

/* ---- Shifts (results normalised) ---- */
OXU_API void MINT_RightShift2(MINT *r, const MINT *a, BWT n);
OXU_API void MINT_RightShift(MINT *x, BWT n);
OXU_API int MINT_LeftShift2(MINT *r, const MINT *a, BWT n); /* 0, or -1: does not fit */
OXU_API int MINT_LeftShift(MINT *x, BWT n);                 /* 0, or -1: does not fit */

/* ---- Bitwise ---- */
OXU_API void MINT_OR(MINT *r, const MINT *a, const MINT *b);
OXU_API void MINT_XOR(MINT *r, const MINT *a, const MINT *b); /* not normalised */
OXU_API void MINT_AND(MINT *r, const MINT *a, const MINT *b); /* larger count, not normalised */

/* ---- Multiplication and squaring ----
 * Products have count aCount + bCount, squares 2n (not normalised). When that exceeds 130, the
 * normalised operands' counts are used instead (MINT_Mult: a count of 130 when the product's
 * value fits); otherwise -1 and the result is untouched. Word-array cores: r must not overlap
 * an operand. */
OXU_API int MINT_MultInteger(MINT *r, const MINT *a, BWT w);
OXU_API int MINT_Mult_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount,
                           const BT32 *b);
OXU_API int MINT_Mult(MINT *r, const MINT *a, const MINT *b);
OXU_API int MINT_Square_Core(BWT *rCount, BT32 *r, BWT n, const BT32 *a);
OXU_API int MINT_Square(MINT *r, const MINT *a);
/* Karatsuba with `depth` levels of splitting above `base`. */
OXU_API int MINT_KMult_Core(BWT *rCount, BT32 *r, BWT aCount, const BT32 *a, BWT bCount,
                            const BT32 *b, BWT depth, MINT_MultCoreFunc base);
OXU_API int MINT_KMult(MINT *r, const MINT *a, const MINT *b, BWT depth);
OXU_API int MINT_KSquare_Core(BWT *rCount, BT32 *r, BWT n, const BT32 *a, BWT depth,
                              MINT_SquareCoreFunc base);
OXU_API int MINT_KSquare(MINT *r, const MINT *a, BWT depth);

/* ---- Division and reduction (the divisor is read only) ---- */
/* q = floor(a/w) (count of a), *rem = a mod w; -1 for w 0. q may be a. */
OXU_API int MINT_DivInteger(MINT *q, BWT *rem, const MINT *a, BWT w);
OXU_API int MINT_ModInteger(BWT *rem, const MINT *a, BWT w);
/* x = x mod 2^n, count ceil(n/32); 0, or -1 (x untouched) when n > 4160. */
OXU_API int MINT_Mod2ExpN(MINT *x, BWT n);
/* x = x mod m, normalised; -1 for x == m (same record) or a zero m. */
OXU_API int MINT_ModClassic(MINT *x, const MINT *m);
OXU_API int MINT_ModClassic_Core(BWT *xCount, BT32 *x, BWT mCount, const BT32 *m);
/* q = floor(a/m) (normalised), r = a mod m (count = m's significant words). q may be a, r may
 * be a; q == m, q == r, r == m and a zero m give -1. */
OXU_API int MINT_Div(MINT *q, MINT *r, const MINT *a, const MINT *m);
/* Dividend in r (with its count); quotient into q, remainder left in r. q needs
 * rCount - (m's significant words) + 1 words. */
OXU_API int MINT_Div_Core(BWT *qCount, BT32 *q, BWT *rCount, BT32 *r, BWT mCount, const BT32 *m);

/* ---- Greatest common divisor and inverse ---- */
OXU_API void MINT_BinGCD(MINT *g, const MINT *a, const MINT *b);
OXU_API void MINT_BinGCD_Core(BWT *gCount, BT32 *g, BWT aCount, const BT32 *a, BWT bCount,
                              const BT32 *b);
/* g = gcd(a, b), x*a + y*b = g with magnitudes in x and y (each below twice the other
 * operand); returns the sign of y's coefficient (x's is the opposite; positive when y's is 0).
 * Two outputs the same record: 0, nothing done. An operand of more than 129 significant words
 * (its coefficient might not fit): 0 with x, y and g zero. */
OXU_API int MINT_BinExtGCD(MINT *x, MINT *y, MINT *g, const MINT *a, const MINT *b);
/* Outputs must not overlap the operands; x needs bCount + 1 words, y aCount + 1. */
OXU_API int MINT_BinExtGCD_Core(BWT *xCount, BT32 *x, BWT *yCount, BT32 *y, BWT *gCount, BT32 *g,
                                BWT aCount, const BT32 *a, BWT bCount, const BT32 *b);
/* r = a^-1 mod m in [0, m); 0, MINT_ERR_NO_INVERSE, or -1 (r or a the same record as m, zero
 * m). A negative coefficient gives m - r with m's count. */
OXU_API int MINT_Inverse(MINT *r, const MINT *a, const MINT *m);

/* ---- Modular exponentiation ---- */
/* r = base^exp mod mod, sliding window w >= 1 with classic reduction. -1 for exp == mod,
 * base == exp, base == mod (same records), r == mod, a zero mod, a mod of more than
 * MINT_MAX_MODULUS_WORDS significant words, or a failed allocation. r normalised. */
OXU_API int MINT_ExpWin(MINT *r, const MINT *base, const MINT *exp, const MINT *mod, BWT w);
/* Montgomery form for an odd mod with a normalised count; r's count is mod's. -1 for an even,
 * zero or oversize modulus or a failed allocation (r untouched). */
OXU_API int MINT_mont_exp_mod(MINT *r, const MINT *base, const MINT *exp, const MINT *mod);

/* ---- Montgomery layer ---- */
/* 0, or -1 for an even, zero or oversize modulus. */
OXU_API int MINT_mont_set(MINTMontContext *ctx, const MINT *N);
/* r = a*b*R^-1 mod N (normalised); returns 1, or -1 if the product does not fit. */
OXU_API int MINT_mont_mul_mod(MINT *r, const MINT *a, const MINT *b, const MINTMontContext *ctx);
/* r = a*R^-1 mod N for a < N*R; a is working storage (count 2nl, all words zero afterwards).
 * r's count is nl. 0, or -1 when 2nl words do not fit. */
OXU_API int MINT_from_mont_word(MINT *r, MINT *a, const MINTMontContext *ctx);
OXU_API BT32 MINT_mul_add_words(BT32 *rp, const BT32 *ap, int num, BT32 w);
OXU_API BT32 MINT_sub_words(BT32 *rp, const BT32 *ap, const BT32 *bp, int num);
/* Full-width reduction with fullInverse, normalised; 0, or -1 when a is not below N*R. */
OXU_API int MINT_from_mont(MINT *r, const MINT *a, const MINTMontContext *ctx);

OXU_END_DECLS

#endif

/*
 * Format-preserving encryption: a string of n digits in radix r maps to another string of n
 * digits in the same radix under a block-cipher key and a tweak.
 *
 * Algorithms are chosen by passing one of the exported FpeAlgorithm descriptors:
 *   vexoffx, vexoffx16           FF1 (NIST SP 800-38G), plain API, byte / 16-bit digits
 *   vexoffxms, vexoffxms16       hash-tweaked Feistel, one block a round (short strings)
 *   vexoffxml, vexoffxml16       hash-tweaked Feistel with FF1's counter expansion
 *   vexoffxex, vexoffx16ex, vexoffxmsex, vexoffxms16ex, vexoffxmlex, vexoffxml16ex
 *                                the same three on the EX API (length, tweak and for FF1 the
 *                                key bound at initialisation, halves kept as integers)
 *   vexovaes3                    ten-round Feistel under a subkey derived from key and tweak
 *   vexobcfpe1                   cycle walking over an AES-based cipher on 8- to 128-bit
 *                                blocks (EX API only; keyOrContext is a Bcfpe1Context)
 *   vexobps                      BPS's BC cipher, EX API only: radix 8..256 bound at
 *                                initialisation, key and an 8-byte tweak on every call, a
 *                                16-byte block cipher (FPE_BPS_BC below); any length n with
 *                                2 <= n <= 2*floor(96 / log2 r)
 *   vexobcfpe2_32, vexobcfpe2_64
 *                                cycle walking over BCFPE2 on 1- to 128-bit blocks, 32-bit or
 *                                64-bit table words, same results (EX API only; keyOrContext
 *                                is a Bcfpe2Context; see fpe_bcfpe2.h)
 *
 * Digits: byte forms one BYTE a digit (radix <= 256), 16-bit forms one BT16 in host order
 * (radix <= 65536). Every input digit must be below the radix (-1607 otherwise). The plain
 * 16-bit forms take their tweak as BT16 units and use the low byte of each; ms/ml tweak digits
 * are not checked against the radix.
 *
 * Lengths: FF1 and ml accept n while ceil(n/2) * log2(r) <= 4128 (the big-integer capacity:
 * radix 10 up to 2484 digits, radix 256 up to 1032, radix 65536 up to 516); ms and VAES3
 * while a half's number fits 120 bits (radix 10: 72 digits). The minimum is 8 digits below
 * radix 10, else 2 (SP 800-38G Rev. 1 asks for a domain of 10^6; this keeps 100). An EX set
 * takes only the length it was initialised with.
 *
 * Usage: zero-fill the set, initialise it, encrypt and decrypt any number of times, then
 * FPEParameterSet_Free (which wipes what was precomputed). out may be the same buffer as in.
 * Output is written only on success.
 *
 * Results: 0, or one of the FPE_ERR_ codes below; -1 for a refused combination at
 * initialisation (ms/ml without a hash, a digest shorter than the block, ms/VAES3 with a
 * block other than 16 bytes, a VAES3 tweak of more than 26 bytes or a byte above 15, a key of
 * another cipher) or no memory.
 */
#ifndef OXU_CE_FPE_H
#define OXU_CE_FPE_H

#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/mint.h"

OXU_BEGIN_DECLS

typedef uint16_t BT16;

#define FPE_ERR_ALGORITHM (-1601)      /* wrong form for the call; set not initialised */
#define FPE_ERR_NULL_SET (-1602)       /* initialisation with a null set */
#define FPE_ERR_NULL_KEY (-1603)       /* encrypt or decrypt with a null key */
#define FPE_ERR_RADIX (-1604)          /* radix outside the descriptor's bounds */
#define FPE_ERR_ENCRYPT_LENGTH (-1605) /* encrypt: length outside the accepted range */
#define FPE_ERR_DECRYPT_LENGTH (-1606) /* decrypt: length outside the accepted range */
#define FPE_ERR_DIGIT (-1607)          /* an input digit not below the radix */
#define FPE_ERR_OPERAND_LENGTH (-1608) /* addMod/subMod operands of different lengths */

#define FPE_NO_MAXIMUM 0xFFFFFFFFu

struct FpeAlgorithm;

/* Caller storage; zero-fill before the first initialisation. */
typedef struct FPEParameterSet {
    BWT radix;
    BWT minLength;
    BWT maxLength; /* FPE_NO_MAXIMUM: bounded only by the algorithm's capacity */
    const struct FpeAlgorithm *fpeAlg;
    AlgDesc cipherAlg; /* SymmAlgDesc */
    AlgDesc hashAlg;   /* HashAlgDesc; ms and ml only */
    BYTE *precomputed; /* FF1 EX: CBC encryption of the header block; ms/ml EX: hash prefix */
    BWT precomputedLen;
    BCipherKey *subKey; /* VAES3 */
    BWT length;         /* EX sets: the message length they were initialised for */
} FPEParameterSet;

/* Slot contracts. Digit pointers are BYTE or BT16 arrays according to the descriptor. */
typedef int (*FpePlainDriver)(void *out, BWT *outLen, const void *in, BWT length,
                              const FPEParameterSet *ps, const BCipherKey *key, const void *tweak,
                              BWT tweakLen, const BYTE *counterStart);
/* Writes y as m digits (m = floor(n/2) for even i, ceil(n/2) for odd i); u = floor(n/2). */
typedef int (*FpePlainRound)(void *out, BWT *m, const void *B, BWT lenB, BWT n, BWT radix,
                             AlgDesc cipherAlg, AlgDesc hashAlg, const BCipherKey *key,
                             const void *tweak, BWT tweakLen, const BYTE *counterStart, BWT u,
                             BWT rounds, BWT i);
/* a = STR_r^aLen((NUM(a) +/- NUM(b)) mod r^aLen); -1608 when aLen != bLen. */
typedef int (*FpeDigitOp)(void *a, BWT aLen, const void *b, BWT bLen, BWT radix);
typedef int (*FpeExDriver)(void *out, BWT *outLen, const void *in, BWT length,
                           const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak,
                           BWT tweakLen, const BYTE *counterStart);
/* Sets modulus = r^m and y = the round value mod r^m. b, dPrime and work come from the EX
 * driver: FF1 b = bytes of NUM(B), dPrime = 4*ceil(b/4), work = T, the zero pad, then room for
 * [i], b bytes and a copy as long as all of it; ml the same b and dPrime and b + 1 bytes of
 * work; ms 16 bytes of work; VAES3 none. */
typedef int (*FpeExRound)(MINT *y, BWT *m, const MINT *B, BWT lenB, BWT n,
                          const FPEParameterSet *ps, const BCipherKey *key, const BYTE *tweak,
                          BWT tweakLen, const BYTE *counterStart, BWT b, BWT dPrime, BWT i,
                          MINT *modulus, BYTE *work);
typedef int (*FpeBpsCipher)(BYTE *out, const BYTE *in, BWT length, const BCipherKey *key,
                            const BYTE *tweak, AlgDesc cipherAlg, BWT radix, int encrypt);
typedef int (*FpeBcfpeInit)(void *context, const BYTE *keyBytes, BWT keyLen, const BYTE *tweak,
                            BWT tweakLen, BWT radix, BWT length);
typedef int (*FpeBcfpeOp)(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *context);

#define FPE_FORM_PLAIN 1
#define FPE_FORM_EX 2
#define FPE_FORM_BPS 3
#define FPE_FORM_BCFPE 4

/* Constant descriptor; only the slots of its form are set. */
typedef struct FpeAlgorithm {
    BWT form;       /* FPE_FORM_ */
    BWT digitBytes; /* 1 or 2 */
    BWT kind;       /* internal algorithm number */
    struct {
        FpePlainRound roundFunction;
        FpeDigitOp addMod;
        FpeDigitOp subMod;
        FpePlainDriver encrypt;
        FpePlainDriver decrypt;
    } plain;
    struct {
        FpeExDriver encrypt;
        FpeExDriver decrypt;
        FpeExRound roundFunction;
    } ex;
    struct {
        FpeBpsCipher cipher;
    } bps;
    struct {
        FpeBcfpeInit initialize;
        FpeBcfpeOp encrypt;
        FpeBcfpeOp decrypt;
    } bcfpe;
} FpeAlgorithm;

OXU_API extern const FpeAlgorithm vexoffx;
OXU_API extern const FpeAlgorithm vexoffx16;
OXU_API extern const FpeAlgorithm vexoffxms;
OXU_API extern const FpeAlgorithm vexoffxms16;
OXU_API extern const FpeAlgorithm vexoffxml;
OXU_API extern const FpeAlgorithm vexoffxml16;
OXU_API extern const FpeAlgorithm vexoffxex;
OXU_API extern const FpeAlgorithm vexoffx16ex;
OXU_API extern const FpeAlgorithm vexoffxmsex;
OXU_API extern const FpeAlgorithm vexoffxms16ex;
OXU_API extern const FpeAlgorithm vexoffxmlex;
OXU_API extern const FpeAlgorithm vexoffxml16ex;
OXU_API extern const FpeAlgorithm vexovaes3;
OXU_API extern const FpeAlgorithm vexobps;
OXU_API extern const FpeAlgorithm vexobcfpe1;
OXU_API extern const FpeAlgorithm vexobcfpe2_32;
OXU_API extern const FpeAlgorithm vexobcfpe2_64;

/* ---- Front end ---- */
/* Plain forms only. Radix 8..256 (byte) or 8..65536 (16-bit). */
OXU_API int VEXOFPE_Initialize(FPEParameterSet *ps, BWT radix, const FpeAlgorithm *alg,
                               AlgDesc cipherAlg, AlgDesc hashAlg);
/* EX forms. keyOrContext: the BCipherKey (VAES3 and FF1 encipher with it here); keyBytes and
 * keyLen are for the cycle-walking forms. The tweak is bound here for ms, ml and VAES3. */
OXU_API int VEXOFPE_InitializeEx(FPEParameterSet *ps, const void *keyOrContext, BWT radix,
                                 const BYTE *keyBytes, BWT keyLen, const BYTE *tweak, BWT tweakLen,
                                 BWT length, const FpeAlgorithm *alg, AlgDesc cipherAlg,
                                 AlgDesc hashAlg);
/* counterStart: a block of the cipher's size replacing FF1's counter start 1 (FF1 and ml), or
 * null. It wraps modulo 2^(8 * block size). */
OXU_API int VEXOFPE_Encrypt(void *out, BWT *outLen, const void *in, BWT length,
                            const FPEParameterSet *ps, const BCipherKey *key, const void *tweak,
                            BWT tweakLen, const BYTE *counterStart);
OXU_API int VEXOFPE_Decrypt(void *out, BWT *outLen, const void *in, BWT length,
                            const FPEParameterSet *ps, const BCipherKey *key, const void *tweak,
                            BWT tweakLen, const BYTE *counterStart);
/* FF1 EX: pass the key and the tweak length given at initialisation, and the tweak bytes. */
OXU_API int VEXOFPE_EncryptEx(void *out, BWT *outLen, const void *in, BWT length,
                              const FPEParameterSet *ps, const void *keyOrContext,
                              const BYTE *tweak, BWT tweakLen, const BYTE *counterStart);
OXU_API int VEXOFPE_DecryptEx(void *out, BWT *outLen, const void *in, BWT length,
                              const FPEParameterSet *ps, const void *keyOrContext,
                              const BYTE *tweak, BWT tweakLen, const BYTE *counterStart);
/* Wipes and releases what the set holds and zeroes it; null does nothing. */
OXU_API void FPEParameterSet_Free(FPEParameterSet *ps);

/* ---- Drivers and round functions (the descriptors' slots) ---- */
OXU_API int FSE2BYTE(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                     const BCipherKey *key, const void *tweak, BWT tweakLen,
                     const BYTE *counterStart);
OXU_API int FSD2BYTE(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                     const BCipherKey *key, const void *tweak, BWT tweakLen,
                     const BYTE *counterStart);
OXU_API int FSE2BT16(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                     const BCipherKey *key, const void *tweak, BWT tweakLen,
                     const BYTE *counterStart);
OXU_API int FSD2BT16(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                     const BCipherKey *key, const void *tweak, BWT tweakLen,
                     const BYTE *counterStart);
OXU_API int FSE2BYTEEX(void *out, BWT *outLen, const void *in, BWT length,
                       const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak,
                       BWT tweakLen, const BYTE *counterStart);
OXU_API int FSD2BYTEEX(void *out, BWT *outLen, const void *in, BWT length,
                       const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak,
                       BWT tweakLen, const BYTE *counterStart);
OXU_API int FSE2BT16EX(void *out, BWT *outLen, const void *in, BWT length,
                       const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak,
                       BWT tweakLen, const BYTE *counterStart);
OXU_API int FSD2BT16EX(void *out, BWT *outLen, const void *in, BWT length,
                       const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak,
                       BWT tweakLen, const BYTE *counterStart);

OXU_API int BLOCK_ADDBYTE(void *a, BWT aLen, const void *b, BWT bLen, BWT radix);
OXU_API int BLOCK_SUBBYTE(void *a, BWT aLen, const void *b, BWT bLen, BWT radix);
OXU_API int BLOCK_ADDBT16(void *a, BWT aLen, const void *b, BWT bLen, BWT radix);
OXU_API int BLOCK_SUBBT16(void *a, BWT aLen, const void *b, BWT bLen, BWT radix);

#define FPE_PLAIN_ROUND_ARGS                                                         \
    void *out, BWT *m, const void *B, BWT lenB, BWT n, BWT radix, AlgDesc cipherAlg, \
        AlgDesc hashAlg, const BCipherKey *key, const void *tweak, BWT tweakLen,     \
        const BYTE *counterStart, BWT u, BWT rounds, BWT i
#define FPE_EX_ROUND_ARGS                                                                        \
    MINT *y, BWT *m, const MINT *B, BWT lenB, BWT n, const FPEParameterSet *ps,                  \
        const BCipherKey *key, const BYTE *tweak, BWT tweakLen, const BYTE *counterStart, BWT b, \
        BWT dPrime, BWT i, MINT *modulus, BYTE *work

OXU_API int F4ARBBYTE(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4ARBBT16(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4SBYTE(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4SBT16(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4LBYTE(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4LBT16(FPE_PLAIN_ROUND_ARGS);
OXU_API int F4ARBEX(FPE_EX_ROUND_ARGS);
OXU_API int F4SEX(FPE_EX_ROUND_ARGS);
OXU_API int F4LEX(FPE_EX_ROUND_ARGS);
OXU_API int VAES3_ENCRYPTION(FPE_EX_ROUND_ARGS);

/* Makes key (an object of cipherAlg) the VAES3 subkey E_key(T) for this radix, tweak and n:
 * T = [r][t][n] then the tweak's base-16 value right-aligned in 13 bytes. 0, or -1 for a
 * tweak of more than 26 bytes or with a byte above 15, a cipher whose block is not 16 bytes,
 * or a key of another cipher. */
OXU_API int VAES3_KENGEN(BCipherKey *key, const BYTE *tweak, BWT tweakLen, BWT n, BWT radix,
                         AlgDesc cipherAlg);

/* ---- BCFPE1: AES-based tweakable cipher on 8- to 128-bit blocks, with cycle walking ----
 * Per-width tables are built on first use of a width and never change, so contexts of any
 * widths may be used side by side. Table lookups depend on secret data (as the core's table
 * AES does): not constant-time. */
#define BCFPE1_MAX_ROUNDS 58
typedef struct Bcfpe1Context {
    BYTE encKeys[BCFPE1_MAX_ROUNDS + 1][16];
    BYTE encTweaks[BCFPE1_MAX_ROUNDS + 1][16];
    BYTE decKeys[BCFPE1_MAX_ROUNDS + 1][16];   /* ek[R - i], the middle ones through the */
    BYTE decTweaks[BCFPE1_MAX_ROUNDS + 1][16]; /* inverse linear layer (fpe_bcfpe1.h) */
    uint8_t rounds;                            /* 0: not initialised */
    uint32_t radix;
    BWT width;  /* block width n of the initialisation */
    BWT length; /* digit count of the cycle-walking initialisation */
    uint32_t roundWords[BCFPE1_MAX_ROUNDS + 1][4];    /* ek[i] ^ etw[i] as column words */
    uint32_t decRoundWords[BCFPE1_MAX_ROUNDS + 1][4]; /* dk[i] ^ dtw[i] */
} Bcfpe1Context;

/* Round count for width n and a 128/192/256-bit key; 0 for anything else (n outside 8..128). */
OXU_API BWT getNRound(BWT n, BWT keyBits);
/* Builds (or finds) the tables of width n (fpe_bcfpe1.h): 0, FPE_ERR_ENCRYPT_LENGTH for n
 * outside 8..128, -1 when memory runs out. GenTables is the same call. */
OXU_API int GenDecMatrix(BWT n);
OXU_API int GenTables(BWT n);
/* 0; -1 for a key other than 16/24/32 bytes or a tweak other than 16 bytes;
 * FPE_ERR_ENCRYPT_LENGTH for n outside 8..128. */
OXU_API int BCFPE1_Initialize(Bcfpe1Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                              BWT tweakLen, BWT n);
/* The n-bit value msb first in block (bytes 0..n/8-1, then the top n%8 bits of the next
 * byte), in place; bits beyond n come out zero. Does nothing for an uninitialised context or
 * an n other than the context's. */
OXU_API void BCFPE1_EncryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n);
OXU_API void BCFPE1_DecryptWord(BYTE block[16], const Bcfpe1Context *ctx, BWT n);
/* Cycle walking on digit strings (byte digits): radix 2..256, radix^length in [2^7, 2^128).
 * 0, FPE_ERR_RADIX, FPE_ERR_ENCRYPT_LENGTH, or -1 for key/tweak sizes. */
OXU_API int BCFPE1_CW_Initialize(void *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                                 BWT tweakLen, BWT radix, BWT length);
/* 0, FPE_ERR_DIGIT, FPE_ERR_ENCRYPT_LENGTH / FPE_ERR_DECRYPT_LENGTH for a length other than
 * the initialised one, FPE_ERR_ALGORITHM for an uninitialised context. out may be in. */
OXU_API int BCFPE1_CW_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx);
OXU_API int BCFPE1_CW_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT length, void *ctx);
/* The walk itself, which the two calls above run: the big-endian number X in the first byteLen
 * bytes of block, below limit (N), is enciphered (deciphered) at the width n = bit length of
 * N, again until the result is below N, and written back there (the rest of block comes out
 * zero). The count of block operations (at least 1); FPE_ERR_ALGORITHM for an uninitialised
 * context; FPE_ERR_ENCRYPT_LENGTH / FPE_ERR_DECRYPT_LENGTH for a null block or limit, an n
 * other than the context's width or a byteLen other than ceil(n / 8); FPE_ERR_DIGIT for X at
 * or above N (its walk need not end). */
OXU_API int CycleWalking_Encrypt(BYTE block[16], BWT byteLen, const MINT *limit,
                                 const Bcfpe1Context *ctx);
OXU_API int CycleWalking_Decrypt(BYTE block[16], BWT byteLen, const MINT *limit,
                                 const Bcfpe1Context *ctx);

/* State forms. setPosIn/setPosOut mode 1: the partial byte on top of state byte 15; mode 2: its
 * bits at the even-round permutation's positions. n outside 8..128 leaves the output zero. */
OXU_API void setPosIn(BYTE state[16], const BYTE block[16], BWT n, int mode);
OXU_API void setPosOut(BYTE block[16], const BYTE state[16], BWT n, int mode);
OXU_API void shiftRows(BYTE state[16]);
OXU_API void swapBytes(BYTE state[16]);
OXU_API void MixColumns(BYTE state[16]);
/* AND the buffer with the active positions of the odd or the even form of width n. */
OXU_API void oddMask(BYTE buf[16], BWT n);
OXU_API void evenMask(BYTE buf[16], BWT n);

/* BPS's BC cipher (eight rounds, first digit least significant): out and in hold length byte
 * digits, tweak 8 bytes, cipherAlg a 16-byte block cipher whose object key is; encrypt 1 or 0.
 * With r(K) the key's bytes reversed and r4(T) each 4-byte half of the tweak reversed,
 * FPE_BPS_BC(r(K), r4(T)) is FF3 of SP 800-38G (2016) under K and T, which NIST withdrew after
 * published attacks. 0; -1 for another block size or a null tweak; -1605/-1606 (by encrypt)
 * for a radix above 256 or length outside 2 .. 2*floor(96 / log2 r) (radix 10: 56); -1607 for
 * a digit not below the radix. */
OXU_API int FPE_BPS_BC(BYTE *out, const BYTE *in, BWT length, const BCipherKey *key,
                       const BYTE *tweak, AlgDesc cipherAlg, BWT radix, int encrypt);
/* Reverses len bytes in place (null or len below 2: nothing). */
OXU_API void Rev_String(BYTE *bytes, BWT len);
/* x = the value of len byte digits, first most significant; -1 when it does not fit. */
OXU_API int NUM2Radix(MINT *x, const BYTE *digits, BWT len, BWT radix);
/* Writes the len low digits of x, most significant first, consuming x by division. */
OXU_API void Radix2NUM(BYTE *digits, MINT *x, BWT len, BWT radix);

OXU_END_DECLS

#endif

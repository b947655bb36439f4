/*
 * KCDSA (TTAS.KO-12.0001): domain parameters from the standard's hash-based generators, keys,
 * and signatures over a message, a caller's hash value or a stream, behind two descriptors:
 *  - kcdsa: the caller supplies the z value (zLen octets: 32 for sha256, 48 for sha384, 64 for
 *    sha512, 20 for every other hash);
 *  - p_kcdsa1: z is taken from the public key y: its zLen least significant octets, big-endian
 *    and zero-padded on the left (zLen 128 for sha384 and sha512, 64 otherwise).
 * The hash value is H = Hash(z || M).
 *
 * Data blocks (the data of PKCryptKey objects):
 *  - parameters: KCDSAParam (p, q, g, then the generation evidence seed and count);
 *  - private key: x (one MINT), 0 < x < q; public key: y = g^(x^-1 mod q) mod p (one MINT);
 *  - signature: KCDSASignature (R in the first hLen octets of a 64-octet area, then s).
 *
 * Sizes: generation takes 160 <= qBits <= 256 and qBits + 4 < pBits <= 2048, and sizes for
 * which the fixed top bits of J and q leave room in pBits; anything else gives -1. Operations
 * on given parameters take p odd of at most 2080 bits, 0 < q < p with at most 256 bits, and
 * g < p; other records give -1 before any arithmetic.
 *
 * Randomness: seeds, private keys and per-signature values come from the Hash_DRBG
 * (HASHDRBG_GetRandNum) combined with RANDHASH output, generator bases from MINT_Rand. A
 * failing generator's code is returned and nothing is written to the signature or key.
 */
#ifndef OXU_CC_KCDSA_H
#define OXU_CC_KCDSA_H

#include <stdio.h>

#include "mint.h"
#include "pkcrypt.h"

OXU_BEGIN_DECLS

OXU_API extern const PKAlgDesc kcdsa;    /* z supplied by the caller */
OXU_API extern const PKAlgDesc p_kcdsa1; /* z taken from the public key */

#define KCDSA_ERR_SIG_RANGE (-1040)     /* signature s larger than q */
#define KCDSA_ERR_SELFTEST_PAIR (-9201) /* pair-wise test of a fresh key pair failed */

/* Parameter data (paramSize 1612). seedLen 0 means no evidence: CheckParam then skips the
 * replay of J and q. */
typedef struct KCDSAParam {
    MINT p, q, g;
    BYTE seedBytes[32];
    BT32 seedLen;
    BT32 count;
} KCDSAParam;

/* Signature data (sigSize 588). */
typedef struct KCDSASignature {
    BYTE R[64];
    MINT s;
} KCDSASignature;

/* Extended parameter record of GenParamEx / GenKeyEx, with the generation values. J and h are
 * stored without leading zero octets; p of at most 2048 bits, q of at most 256 bits and J of
 * at most 228 octets fit (other sizes give -1). */
typedef struct KCDSAParamEx {
    MINT p, q, g;
    BYTE seedBytes[32];
    BYTE J[228];
    BYTE XKEY[32];
    BYTE h[256];
    BYTE XSEED[32];
    BT32 JLen;
    BT32 seedLen;
    BT32 count;
} KCDSAParamEx;

/* ---- Parameters ----
 * GenParam fills p, q, g, seedBytes (qLen octets), seedLen = qLen and count (1 to 2^24).
 * CheckParam: 0 when p = 2Jq + 1 with J, q, p probable primes and g^q mod p = 1, and, with
 * seedLen not 0, J and q replay from seed and count; -1 otherwise (also for seedLen above 32
 * or a count outside 1..2^24 with a seed). */
OXU_API int KCDSA_GenParam(void *param, BWT pBits, BWT qBits);
OXU_API int KCDSA_CheckParam(const void *param);
OXU_API int KCDSA_GenParamEx(KCDSAParamEx *paramEx, BWT pBits, BWT qBits);

/* ---- Keys ----
 * GenKey returns the result of the pair-wise test (0 or -9201). GenKey_UDK derives the pair
 * from HAS-160(data) mod q (-1 when that is 0). GenKeyEx runs no pair-wise test.
 * CheckKey: y < p, y^q mod p = 1 and y = g^(x^-1) mod p; CheckKeyPair: the last only. */
OXU_API int KCDSA_GenKey(void *x, void *y, const void *param);
OXU_API int KCDSA_GenKey_UDK(void *x, void *y, const void *param, const BYTE *data, BWT dataLen);
OXU_API int KCDSA_GenKeyEx(void *x, void *y, KCDSAParamEx *paramEx);
OXU_API int KCDSA_CheckKey(const void *x, const void *y, const void *param);
OXU_API int KCDSA_CheckKeyPair(const void *x, const void *y, const void *param);

/* ---- Signatures ----
 * Verification: 0 valid, -1040 for s > q (s = q passes the range test), -1 otherwise. R is
 * compared over hLen octets with the hash of W as pLen octets, and when that form starts with
 * a zero octet also with the hash of W without its leading zero octets.
 * The hash variants take H = Hash(z || M) and need hashLen equal to the digest length.
 * Streams: len octets (0xFFFFFFFF: to the end), a read error gives -1. */
OXU_API int KCDSA_SSA_S0(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                         AlgDesc hash, const void *z);
OXU_API int KCDSA_SSA_V0(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                         const void *param, AlgDesc hash, const void *z);
OXU_API int KCDSA_SSA_S0_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                              AlgDesc hash, const void *z);
OXU_API int KCDSA_SSA_V0_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                              AlgDesc hash, const void *z);
OXU_API int KCDSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                        AlgDesc hash, const void *y);
OXU_API int KCDSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                        const void *param, AlgDesc hash);
OXU_API int KCDSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                             AlgDesc hash, const void *y);
OXU_API int KCDSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                             AlgDesc hash);
OXU_API int KCDSA_SSA_S_Hash(void *sig, const BYTE *hashValue, BWT hashLen, const void *x,
                             const void *param, AlgDesc hash, const void *y);
OXU_API int KCDSA_SSA_V_Hash(const void *sig, const BYTE *hashValue, BWT hashLen, const void *y,
                             const void *param, AlgDesc hash);

/* Pair-wise test of a fresh pair: sign and verify "This is a test message for KCDSA usage!"
 * (39 octets) with p_kcdsa1, SHA-224 when q has 224 bits, else SHA-256. 0 or -9201. */
OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(const void *x, const void *y, const void *param);

OXU_END_DECLS

#endif

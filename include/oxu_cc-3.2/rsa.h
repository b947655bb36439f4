/*
 * RSA after PKCS #1 v2.1 (RFC 3447: descriptors rsa, with RSASSA-PKCS1-v1_5 signatures, and
 * rsa21, with RSASSA-PSS) and v2.0 (RFC 2437: rsa20); all three encrypt with OAEP, rsa20 also
 * with EME-PKCS1-v1_5 when no hash is given.
 *
 * Key data (the blocks of PKCryptKey objects) are runs of MINT records: private n, e, d, p, q,
 * dP, dQ, qInv; public n, e. A signature's data is one MINT, s. n has at most
 * MINT_MAX_MODULUS_BITS (2080) bits. k is the length of n in octets, hLen the digest length.
 *
 * Salts, OAEP seeds and primes come from MINT_Rand, the v1.5 padding from
 * DSARNGSHA1_GetRandomNum; a failing generator's code is returned, never a zeroed value used.
 */
#ifndef OXU_CC_RSA_H
#define OXU_CC_RSA_H

#include <stdio.h>

#include "mint.h"
#include "pkcrypt.h"

OXU_BEGIN_DECLS

OXU_API extern const PKAlgDesc rsa;   /* v2.1, PKCS #1 v1.5 signatures, OAEP */
OXU_API extern const PKAlgDesc rsa21; /* v2.1, PSS signatures, OAEP */
OXU_API extern const PKAlgDesc rsa20; /* v2.0 */

#define RSA_ERR_SIG_RANGE (-1090)      /* signature representative s >= n */
#define RSA_ERR_MSG_TOO_LONG (-1091)   /* OAEP message too long; rsa20 v1.5 padding under 8 */
#define RSA_ERR_CIPHER_LEN (-1092)     /* ciphertext length is not k */
#define RSA_ERR_PSS_ENCODE (-1093)     /* PSS signing: n too short for hash and salt */
#define RSA_ERR_PSS_VERIFY (-1094)     /* PSS verification failed */
#define RSA_ERR_OAEP_SHORT_KEY (-1095) /* OAEP decryption: k < 2 hLen + 2 */
#define RSA_ERR_PKCS1_ENCODE (-1096)   /* PKCS #1 v1.5 signature: n too short for DigestInfo */
#define RSA_ERR_SELFTEST_OAEP (-9182)
#define RSA_ERR_SELFTEST_PKCS1_V15 (-9203)
#define RSA_ERR_SELFTEST_PSS (-9204)

/* Label (OAEP) or encoding-parameter (rsa20) record: the parameter data of Encrypt/Decrypt.
 * Without one the label is empty. */
typedef struct RSALabel {
    const BYTE *data;
    BT32 len;
} RSALabel;

/* ---- Keys ----
 * Strong primes of bits/2 bits each (n has bits or bits - 1 bits), d = e^-1 mod lcm(p-1, q-1).
 * bits 512 to 2080 and an odd e >= 3, else -1; a prime search's failure code passes through.
 * GenKeyEx also runs the OAEP and PSS pair-wise tests (-9182, -9204) and needs bits >= 592 so
 * that their 16-octet OAEP message fits. GenKey_Exact needs an even bits and repeats GenKeyEx
 * until n has exactly bits bits (-1 after 64 attempts). */
OXU_API int RSA_GenKey(void *pri, void *pub, BWT bits); /* e = 65537 */
OXU_API int RSA_GenKeyE(void *pri, void *pub, BWT bits, BT32 e);
OXU_API int RSA_GenKeyEx(void *pri, void *pub, BWT bits, BT32 e);
OXU_API int RSA_GenKey_Exact(void *pri, void *pub, BWT bits, BT32 e);
/* 0 consistent, -1 otherwise: primes, n = pq, gcd(e, p-1) = gcd(e, q-1) = gcd(e, lambda) = 1,
 * public n and e equal, dP, dQ, qInv. d itself is not tested. */
OXU_API int RSA_CheckKey(const void *pri, const void *pub);
OXU_API int RSA_CheckKeyPair(const void *pri, const void *pub); /* n and e equal */

/* ---- Primitives ----
 * I2OSP: every used word as four big-endian octets, top word first; *outLen = 4 x count; -1
 * (*outLen 0) for zero. VP1: out = s^e mod n; -1090 when s >= n. SP1: out = m^d mod n by the
 * Chinese remainder theorem; -1 for an unusable key (even or zero p or q, oversize values). */
OXU_API int RSA_I2OSP(BYTE *out, BWT *outLen, const MINT *x);
OXU_API int RSA_VP1(MINT *out, const MINT *s, const void *pub);
OXU_API int RSA_SP1(MINT *out, const MINT *m, const void *pri);

/* ---- Signatures (sig: a MINT; param is ignored) ----
 * Hash variants: PKCS #1 v1.5 takes 1 <= hashLen <= 64; PSS needs hashLen = hLen. PKCS #1 v1.5
 * accepts md2, md5, sha1, sha256, sha384 and sha512 (others -1). PSS uses sLen = hLen (62 for a
 * 1024-bit n with a 64-octet hash) and MGF1 with the same hash. */
OXU_API int RSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *param,
                      AlgDesc hash);
OXU_API int RSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub,
                      const void *param, AlgDesc hash);
OXU_API int RSA_SSA_S_Hash(void *sig, const BYTE *hashValue, BWT hashLen, const void *pri,
                           const void *param, AlgDesc hash);
OXU_API int RSA_SSA_V_Hash(const void *sig, const BYTE *hashValue, BWT hashLen, const void *pub,
                           const void *param, AlgDesc hash);
OXU_API int RSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *param,
                           AlgDesc hash);
OXU_API int RSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *param,
                           AlgDesc hash);
OXU_API int RSA_SSA_PSS_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri,
                          const void *param, AlgDesc hash);
OXU_API int RSA_SSA_PSS_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub,
                          const void *param, AlgDesc hash);
OXU_API int RSA_SSA_PSS_S_Hash(void *sig, const BYTE *hashValue, BWT hashLen, const void *pri,
                               const void *param, AlgDesc hash);
OXU_API int RSA_SSA_PSS_V_Hash(const void *sig, const BYTE *hashValue, BWT hashLen, const void *pub,
                               const void *param, AlgDesc hash);
OXU_API int RSA_SSA_PSS_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *param,
                               AlgDesc hash, const void *extra);
OXU_API int RSA_SSA_PSS_V_File(const void *sig, FILE *fp, BWT len, const void *pub,
                               const void *param, AlgDesc hash, const void *extra);

/* ---- OAEP (label: an RSALabel or null; extra ignored) ----
 * ENCRYPT21 writes k octets (-1091 for msgLen > k - 2 hLen - 2); DECRYPT21 writes up to
 * k - 2 hLen - 2 octets (-1092 for cipherLen != k, -1095 for k < 2 hLen + 2, -1 when the
 * block does not decode, its first octet not 0 included). */
OXU_API int RSAES_OAEP_ENCRYPT21(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen,
                                 const void *pub, const void *label, AlgDesc hash,
                                 const void *extra);
OXU_API int RSAES_OAEP_DECRYPT21(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen,
                                 const void *pri, const void *label, AlgDesc hash,
                                 const void *extra);

/* ---- PKCS #1 v2.0 (rsa20): encoded messages of k - 1 octets ----
 * Keys: e = 65537 and d = e^-1 mod (p-1)(q-1), no pair-wise test; the check tests e d = 1 mod
 * (p-1)(q-1) instead of lambda. Signatures: PKCS #1 v1.5 (a too short n gives -1). */
OXU_API int RSA20_GenKey(void *pri, void *pub, BWT bits);
OXU_API int RSA20_CheckKey(const void *pri, const void *pub);
OXU_API int RSA20_CheckKeyPair(const void *pri, const void *pub);
OXU_API int RSA20_I2OSP(BYTE *out, BWT *outLen, const MINT *x);
OXU_API int RSA20_VP1(MINT *out, const MINT *s, const void *pub);
OXU_API int RSA20_SP1(MINT *out, const MINT *m, const void *pri);
OXU_API int RSA20_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *param,
                        AlgDesc hash);
OXU_API int RSA20_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub,
                        const void *param, AlgDesc hash);
OXU_API int RSA20_SSA_S_Hash(void *sig, const BYTE *hashValue, BWT hashLen, const void *pri,
                             const void *param, AlgDesc hash);
OXU_API int RSA20_SSA_V_Hash(const void *sig, const BYTE *hashValue, BWT hashLen, const void *pub,
                             const void *param, AlgDesc hash);
OXU_API int RSA20_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *param,
                             AlgDesc hash);
OXU_API int RSA20_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *param,
                             AlgDesc hash);
/* Encryption: EME-OAEP of v2.0 with a hash, EME-PKCS1-v1_5 with a null hash; P an RSALabel or
 * null. E writes k octets; D: -1092 for cipherLen != k, -1 when the block does not decode (as
 * k octets it must start with 0: the encoding has k - 1). */
OXU_API int RSA20_ES_E(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, const void *pub,
                       const void *P, AlgDesc hash, const void *extra);
OXU_API int RSA20_ES_D(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen, const void *pri,
                       const void *P, AlgDesc hash, const void *extra);
/* The v2.0 OAEP encoding alone, k = ceil(modBits/8): ENCODE writes 0x00 followed by the k - 1
 * octet encoded message; DECODE takes such a k-octet block (-1092 for another length), whose
 * first octet must be 0, and decodes the k - 1 octets after it. A hash is required (-1). */
OXU_API int EME_OAEP_ENCODE(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, BWT modBits,
                            const void *P, AlgDesc hash, const void *extra);
OXU_API int EME_OAEP_DECODE(BYTE *out, BWT *outLen, const BYTE *block, BWT blockLen, BWT modBits,
                            const void *P, AlgDesc hash, const void *extra);

/* ---- Pair-wise consistency tests of a fresh key pair (key data blocks) ----
 * OAEP with SHA-224 of a 16-octet message (-9182); PSS with SHA-224 (-9204); PKCS #1 v1.5 with
 * SHA-1 (-9203), each over a 24-octet message. */
OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(const void *pri, const void *pub);
OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PSS(const void *pri, const void *pub);
OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PKCS1_V15(const void *pri, const void *pub);

OXU_END_DECLS

#endif

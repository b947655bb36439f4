/*
 * The engine's RSA scheme `rsa0`: PKCS #1 v2.0 RSA (RFC 2437) on the crypto core's rsa20, with
 * its own result codes, signatures only with md2, md5 and sha1, and PKCS #1 v1.5 encryption when
 * the hash is null. Use it through the public-key interface (oxu_cc-3.2/pkcrypt.h) with rsa0
 * key objects, or call the operations directly.
 *
 * Key data as for rsa20 (runs of MINT records): private n, e, d, p, q, dP, dQ, qInv; public n, e.
 * A signature is one MINT, s. k is the octet length of n; encoded messages have k - 1 octets.
 *
 * Results: 0; RSA0_ERR_* below; -1 for everything else (a null argument, a hash outside the
 * list, bad padding, a failed check, a read error). A null hash is allowed only by ES_E and ES_D.
 */
#ifndef OXU_CE_RSA0_H
#define OXU_CE_RSA0_H

#include <stdio.h>

#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/pkcrypt.h"

OXU_BEGIN_DECLS

OXU_API extern const PKAlgDesc rsa0;

#define RSA0_ERR_RANGE (-1031)        /* integer to exponentiate not below n (s >= n) */
#define RSA0_ERR_MSG_TOO_LONG (-1032) /* message too long for the encryption block */
#define RSA0_ERR_CIPHER_LEN (-1033)   /* ciphertext length is not k */

/* Contents of the DigestInfo's AlgorithmIdentifier (OID and NULL parameters) per hash. */
OXU_API extern const BYTE RSA0_SHA1[9];
OXU_API extern const BYTE RSA0_MD5[12];
OXU_API extern const BYTE RSA0_MD2[12];

/* Keys: e = 65537, d = e^-1 mod (p-1)(q-1); bits 512 to 2080. */
OXU_API int RSA0_GenKey(void *pri, void *pub, BWT bits);
OXU_API int RSA0_CheckKey(const void *pri, const void *pub);     /* 0 consistent */
OXU_API int RSA0_CheckKeyPair(const void *pri, const void *pub); /* 0 when n and e equal */
/* Every used word of x as four big-endian octets, top word first; -1 for zero. */
OXU_API int RSA0_I2OSP(BYTE *out, BWT *outLen, const MINT *x);

/* PKCS #1 v1.5 signatures over k - 1 octets (sig: a MINT; param ignored). The _Hash forms take
 * a digest of 1 to 64 octets; the _File forms len octets of a stream (0xFFFFFFFF: to its end). */
OXU_API int RSA0_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *param,
                       AlgDesc hash);
OXU_API int RSA0_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub,
                       const void *param, AlgDesc hash);
OXU_API int RSA0_SSA_S_Hash(void *sig, const BYTE *digest, BWT digestLen, const void *pri,
                            const void *param, AlgDesc hash);
OXU_API int RSA0_SSA_V_Hash(const void *sig, const BYTE *digest, BWT digestLen, const void *pub,
                            const void *param, AlgDesc hash);
OXU_API int RSA0_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *param,
                            AlgDesc hash);
OXU_API int RSA0_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *param,
                            AlgDesc hash);

/* Encryption: OAEP of v2.0 with a hash, PKCS #1 v1.5 with a null hash. P: an RSALabel
 * (oxu_cc-3.2/rsa.h) or null; extra is ignored. E writes k octets; D needs room for k - 1. */
OXU_API int RSA0_ES_E(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, const void *pub,
                      const void *P, AlgDesc hash, const void *extra);
OXU_API int RSA0_ES_D(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen, const void *pri,
                      const void *P, AlgDesc hash, const void *extra);

OXU_END_DECLS

#endif

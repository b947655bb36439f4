/*
 * Public-key operations on keys in their containers: a PKCS #8 PrivateKeyInfo, an X.509
 * Certificate or a SubjectPublicKeyInfo. Each operation makes the crypto core's objects, finds
 * the domain parameters of DSA and KCDSA keys, forms the KCDSA z value, calls PKCRYPT_* and
 * encodes the result (pk_sig.h), releasing and wiping what it made on every path.
 *
 * Domain parameters come from the first of: the private key's container, the certificate's (or
 * SubjectPublicKeyInfo's) key, the params argument. KCDSA (kcdsa) z is the digest of the
 * certificate's DER, or of no octets with only a SubjectPublicKeyInfo; KCDSA1 signs with the
 * public key of the certificate or SubjectPublicKeyInfo.
 *
 * Results: 0 (for verification: valid), a crypto core code, or one of these.
 */
#ifndef OXU_CE_CKM_H
#define OXU_CE_CKM_H

#include <stdio.h>

#include "oxu_cc-3.2/pkcrypt.h"
#include "pk_key.h"
#include "x509_cert.h"

OXU_BEGIN_DECLS

#define CKM_ERR_KEY_ALG_MISMATCH (-1004) /* key's algorithm is not the one asked for */
#define CKM_ERR_KCDSA_DIGEST (-10398)    /* ready-made digest with a kcdsa key */
#define CKM_ERR_NO_PARAMS (-10399)       /* DSA or KCDSA key without usable parameters */
#define CKM_ERR_SPKI_BUILD (-196)
#define CKM_ERR_PKI_BUILD (-197)
#define CKM_ERR_KEYGEN (-198)      /* generation, derivation or key check failed */
#define CKM_ERR_UNKNOWN_ALG (-199) /* the nid names no public-key algorithm */
#define CKM_ERR_PARAMS (-200)      /* parameters not decoded, generated or checked */

/* ---- Signing: hash required; *sigNid (optional) receives the signature nid. An RSA signature
 * in the DER and pair forms is exactly k octets, k the octet length of the key's modulus. ---- */
OXU_API int CKM_Sign(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                     const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                     AlgDesc hash);
OXU_API int CKM_SignByPublicKeyInfo(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                                    const PrivateKeyInfo *pki, const SubjectPublicKeyInfo *spki,
                                    const ASNAny *params, AlgDesc hash);
OXU_API int CKM_SignFile(ASNBuf **sig, int *sigNid, FILE *fp, BWT len, const PrivateKeyInfo *pki,
                         const Certificate *cert, const ASNAny *params, AlgDesc hash);
OXU_API int CKM_SignHash(ASNBuf **sig, int *sigNid, const BYTE *digest, BWT digestLen,
                         const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                         AlgDesc hash);
OXU_API int CKM_SignHash_PK(PKCryptSignature *sig, int *sigNid, const BYTE *digest, BWT digestLen,
                            const PrivateKeyInfo *pki, const Certificate *cert,
                            const ASNAny *params, AlgDesc hash);
OXU_API int CKM_Sign2(ASNBuf **first, ASNBuf **second, int *sigNid, const BYTE *msg, BWT msgLen,
                      const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                      AlgDesc hash);
OXU_API int CKM_SignRawBytes(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                             const PrivateKeyInfo *pki, const Certificate *cert,
                             const ASNAny *params, AlgDesc hash);
OXU_API int CKM_SignRawBytesEx(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                               const PrivateKeyInfo *pki, const SubjectPublicKeyInfo *spki,
                               const ASNAny *params, AlgDesc hash);

/* ---- Verifying: sigNid a signature nid. With id_RSASSA_PSS, CKM_VerifySign takes the hash from the
 * RSASSA-PSS parameters in params; CKM_VerifySignEx from hashNid. ---- */
OXU_API int CKM_VerifySign(const ASNBuf *sig, const BYTE *msg, BWT msgLen, const Certificate *cert,
                           const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySignEx(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                             const Certificate *cert, const ASNAny *params, int sigNid,
                             int hashNid);
OXU_API int CKM_VerifySignByPublicKeyInfo(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                          const SubjectPublicKeyInfo *spki, const ASNAny *params,
                                          int sigNid);
OXU_API int CKM_VerifySignFile(const ASNBuf *sig, FILE *fp, BWT len, const Certificate *cert,
                               const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySignHash(const ASNBuf *sig, const BYTE *digest, BWT digestLen,
                               const Certificate *cert, const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySignHash_PK(const PKCryptSignature *sig, const BYTE *digest, BWT digestLen,
                                  const Certificate *cert, const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySign2(const ASNBuf *first, const ASNBuf *second, const BYTE *msg, BWT msgLen,
                            const Certificate *cert, const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySignRawBytes(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                   const Certificate *cert, const ASNAny *params, int sigNid);
OXU_API int CKM_VerifySignRawBytesByPublicKeyInfo(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                                  const SubjectPublicKeyInfo *spki,
                                                  const ASNAny *params, int sigNid);

/* ---- RSA encryption: out needs room for the modulus. With a hash: OAEP, *nid id_RSAES_OAEP and
 * id-RSAES-OAEP with the hash's [0] IMPLICIT AlgorithmIdentifier (sha1: 30 00); without:
 * the core refuses (-1). reserved is ignored. ---- */
OXU_API int CKM_Encrypt(BYTE *out, BWT *outLen, int *nid, const BYTE *in, BWT inLen,
                        const Certificate *cert, const void *reserved, AlgDesc hash);
OXU_API int CKM_EncryptEx(BYTE *out, BWT *outLen, AlgorithmIdentifier *alg, const BYTE *in,
                          BWT inLen, const Certificate *cert, const void *reserved, AlgDesc hash);
OXU_API int CKM_EncryptByPublicKeyInfo(BYTE *out, BWT *outLen, int *nid, const BYTE *in, BWT inLen,
                                       const SubjectPublicKeyInfo *spki, const void *reserved,
                                       AlgDesc hash);
OXU_API int CKM_EncryptByPublicKeyInfoEx(BYTE *out, BWT *outLen, AlgorithmIdentifier *alg,
                                         const BYTE *in, BWT inLen,
                                         const SubjectPublicKeyInfo *spki, const void *reserved,
                                         AlgDesc hash);
/* id_RSAES_OAEP: OAEP with SHA-1 (SHA-256 for an RSASSA-PSS key); rsaEncryption: no hash. */
OXU_API int CKM_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                        const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                        int nid);
OXU_API int CKM_DecryptEx(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                          const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                          const AlgorithmIdentifier *alg);

/* ---- Key pairs. Without params, DSA and KCDSA parameters are generated with p of bits bits
 * and q of 160. The outputs are written only on success (and cleared after the nid is
 * known). The _UDK form derives DSA and KCDSA keys from the caller's octets. ---- */
OXU_API int CKM_GenKeyPair(SubjectPublicKeyInfo **spki, PrivateKeyInfo **pki, const ASNAny *params,
                           int nid, int bits);
OXU_API int CKM_GenKeyPair_UDK(SubjectPublicKeyInfo **spki, PrivateKeyInfo **pki,
                               const ASNAny *params, int nid, int bits, const BYTE *udk,
                               BWT udkLen);
OXU_API int CKM_CheckKeyPair(const SubjectPublicKeyInfo *spki, const PrivateKeyInfo *pki,
                             const ASNAny *params);

OXU_END_DECLS

#endif

/*
 * Public-key interface: one set of operations for every public-key scheme of the library.
 *
 * A scheme is the address of its exported constant PKAlgDesc (rsa.h: rsa, rsa21, rsa20; dsa.h:
 * dsa). Key, parameter and signature objects remember the descriptor they were made for; every
 * operation checks its arguments and that the objects belong to compatible schemes, then calls
 * the scheme's operation with the objects' data blocks.
 *
 * Compatible descriptors: the same object, or rsa with rsa21 (RSA keys serve both). rsa20 is
 * compatible only with itself. PKCRYPT_GenKey with a parameter object needs the very same
 * descriptor.
 *
 * Results: 0, -1 for a null or missing argument, mismatched objects or an empty operation
 * field, otherwise the scheme's own code (see rsa.h).
 */
#ifndef OXU_CC_PKCRYPT_H
#define OXU_CC_PKCRYPT_H

#include <stdio.h>

#include "cc_define.h"

OXU_BEGIN_DECLS

/* A public key, private key or parameter object. data holds the descriptor's priKeySize,
 * pubKeySize or paramSize bytes (null for a scheme without parameters). */
typedef struct PKCryptKey {
    AlgDesc alg;
    void *data;
} PKCryptKey;

/* Largest sigSize of any scheme, in 32-bit words. */
#define PKCRYPT_MAX_SIG_WORDS 262

/* A signature in caller storage: the signing scheme, then its sigSize bytes of data. */
typedef struct PKCryptSignature {
    AlgDesc alg;
    BT32 data[PKCRYPT_MAX_SIG_WORDS];
} PKCryptSignature;

/* Objects. Data blocks are zero-filled; private-key data is wiped when released. Null alg, a
 * size of 2^31 or more, or an allocation failure give null. Del of null does nothing. */
OXU_API PKCryptKey *PKCRYPT_NewPriKey(AlgDesc alg);
OXU_API PKCryptKey *PKCRYPT_NewPubKey(AlgDesc alg);
OXU_API PKCryptKey *PKCRYPT_NewParam(AlgDesc alg);
OXU_API void PKCRYPT_DelPriKey(PKCryptKey *key);
OXU_API void PKCRYPT_DelPubKey(PKCryptKey *key);
OXU_API void PKCRYPT_DelParam(PKCryptKey *param);
/* Zeroes priKeySize bytes of the key's data; a null key or data does nothing. */
OXU_API void PKCRYPT_WipePriKey(PKCryptKey *key);

/* Parameters and keys. GenParam's a and b are the bit lengths of p and q. GenKey takes a
 * parameter object (bits ignored) for a scheme with parameters, else a non-zero bit count. */
OXU_API int PKCRYPT_GenParam(PKCryptKey *param, BWT a, BWT b);
OXU_API int PKCRYPT_CheckParam(const PKCryptKey *param);
OXU_API int PKCRYPT_GenKey(PKCryptKey *priKey, PKCryptKey *pubKey, const PKCryptKey *param,
                           BWT bits);
OXU_API int PKCRYPT_CheckKey(const PKCryptKey *priKey, const PKCryptKey *pubKey,
                             const PKCryptKey *param);
OXU_API int PKCRYPT_CheckKeyPair(const PKCryptKey *priKey, const PKCryptKey *pubKey,
                                 const PKCryptKey *param);

/* Signing: a message, a hash value computed by the caller, or len bytes of an open stream
 * (0xFFFFFFFF: to the end; read in 65,536-byte pieces; a read error gives -1). sig's alg is set
 * to the key's descriptor before the operation is looked up. extra: the caller's z octets
 * (argKind 1) or the public-key object (argKind 2); ignored otherwise. */
OXU_API int PKCRYPT_Sign(PKCryptSignature *sig, const BYTE *msg, BWT msgLen,
                         const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                         const void *extra);
OXU_API int PKCRYPT_SignHash(PKCryptSignature *sig, const BYTE *hashValue, BWT hashLen,
                             const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                             const void *extra);
OXU_API int PKCRYPT_SignFile(PKCryptSignature *sig, FILE *fp, BWT len, const PKCryptKey *priKey,
                             const PKCryptKey *param, AlgDesc hash, const void *extra);
/* Verifying: 0 valid. The signature's own alg is not compared with the key's. */
OXU_API int PKCRYPT_Verify(const PKCryptSignature *sig, const BYTE *msg, BWT msgLen,
                           const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                           const void *extra);
OXU_API int PKCRYPT_VerifyHash(const PKCryptSignature *sig, const BYTE *hashValue, BWT hashLen,
                               const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                               const void *extra);
OXU_API int PKCRYPT_VerifyFile(const PKCryptSignature *sig, FILE *fp, BWT len,
                               const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                               const void *extra);

/* Encryption: *outLen receives the output length. For RSA, param's data (optional) is the
 * label record RSALabel of rsa.h. */
OXU_API int PKCRYPT_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                            const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                            const void *extra);
OXU_API int PKCRYPT_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                            const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                            const void *extra);

OXU_END_DECLS

#endif

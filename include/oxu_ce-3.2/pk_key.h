/*
 * Key containers: key octets, domain parameters, SubjectPublicKeyInfo and PKCS #8
 * PrivateKeyInfo, to and from the crypto core's key and parameter objects.
 *
 * Key octets: RSA (rsaEncryption, id_RSASSA_PSS) the PKCS #1 RSAPublicKey / RSAPrivateKey; DSA,
 * KCDSA1, KCDSA (dsa, kCDSA1, kCDSA) one INTEGER, y or x. Domain parameters travel as the AlgorithmIdentifier's
 * parameters, written SEQUENCE {p, q, g} for all three schemes; KCDSA1 parameters are read in
 * either of its two forms, with their generation seed and counter.
 *
 * Decoders refuse negative INTEGERs, values longer than a MINT holds and key BIT STRINGs with
 * unused bits. Objects returned are the caller's: PKCRYPT_Del*, ASN_Delete, free. Private-key
 * octets and values are zeroed before they are released here.
 */
#ifndef OXU_CE_PK_KEY_H
#define OXU_CE_PK_KEY_H

#include "asn1.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "x509_cert.h"
#include "x509_genname.h"

OXU_BEGIN_DECLS

OXU_API extern const ASNDescriptor AD_RSAPublicKey[];
OXU_API extern const ASNDescriptor AD_RSAPrivateKey[];
/* Three OPTIONAL AlgorithmIdentifiers, each [0] IMPLICIT; the first is the hash. */
OXU_API extern const ASNDescriptor AD_RSAES_OAEP_params[];
/* hashAlgorithm [0], maskGenAlgorithm [1], saltLength [2], trailerField [3], all EXPLICIT and
 * OPTIONAL, no DEFAULT values. */
OXU_API extern const ASNDescriptor AD_RSASSA_PSS_params[];
OXU_API extern const ASNDescriptor AD_Dss_Parms[];
OXU_API extern const ASNDescriptor AD_KCDSA_Parms[];
/* p, q, g, INTEGER OPTIONAL, seed OCTET STRING OPTIONAL, counter INTEGER OPTIONAL */
OXU_API extern const ASNDescriptor AD_KCDSAParameters[];
/* p, q, g, j INTEGER OPTIONAL, ValidationParams OPTIONAL */
OXU_API extern const ASNDescriptor AD_KCDSAParameters2[];
OXU_API extern const ASNDescriptor AD_ValidationParams[]; /* seed OCTET STRING, counter */
/* RFC 3279 Diffie-Hellman domain parameters: p, g, q, j OPTIONAL, ValidationParms OPTIONAL */
OXU_API extern const ASNDescriptor AD_DomainParameters[];
OXU_API extern const ASNDescriptor AD_ValidationParms[]; /* seed BIT STRING, pgenCounter */
/* version, privateKeyAlgorithm, privateKey OCTET STRING, attributes [0] IMPLICIT OPTIONAL */
OXU_API extern const ASNDescriptor AD_PrivateKeyInfo[];

typedef struct RSAPublicKey {
    ASNSeq seq;
    ASNInt *modulus;
    ASNInt *publicExponent;
} RSAPublicKey;
typedef struct RSAPrivateKey {
    ASNSeq seq;
    ASNInt *version, *modulus, *publicExponent, *privateExponent, *prime1, *prime2, *exponent1,
        *exponent2, *coefficient;
} RSAPrivateKey;
typedef struct RSAES_OAEP_params {
    ASNSeq seq;
    AlgorithmIdentifier *hashFunc;
    AlgorithmIdentifier *maskGenFunc;
    AlgorithmIdentifier *pSourceFunc;
} RSAES_OAEP_params;
typedef struct RSASSA_PSS_params {
    ASNSeq seq;
    AlgorithmIdentifier *hashAlgorithm;
    AlgorithmIdentifier *maskGenAlgorithm;
    ASNInt *saltLength;
    ASNInt *trailerField;
} RSASSA_PSS_params;
typedef struct Dss_Parms {
    ASNSeq seq;
    ASNInt *p, *q, *g;
} Dss_Parms;
typedef Dss_Parms KCDSA_Parms;
typedef struct KCDSAParameters {
    ASNSeq seq;
    ASNInt *p, *q, *g, *j;
    ASNStr *seed;
    ASNInt *counter;
} KCDSAParameters;
typedef struct ValidationParams {
    ASNSeq seq;
    ASNStr *seed;
    ASNInt *counter;
} ValidationParams;
typedef struct KCDSAParameters2 {
    ASNSeq seq;
    ASNInt *p, *q, *g, *j;
    ValidationParams *validationParams;
} KCDSAParameters2;
typedef struct PrivateKeyInfo {
    ASNSeq seq;
    ASNInt *version;
    AlgorithmIdentifier *privateKeyAlgorithm;
    ASNStr *privateKey;
    SetOfAttribute *attributes;
} PrivateKeyInfo;

/* Key octets. Decoders take only the five key algorithm nids. */
OXU_API ASNBuf *PublicKey_Encode(const PKCryptKey *pub);
OXU_API PKCryptKey *PublicKey_Decode(const ASNBuf *buf, int nid);
OXU_API ASNBuf *PrivateKey_Encode(const PKCryptKey *pri);
OXU_API PKCryptKey *PrivateKey_Decode(const ASNBuf *buf, int nid);

/* Domain parameters; the nid may be a key algorithm or signature nid. */
OXU_API PKCryptKey *PKCryptParam_New(const ASNAny *params, int nid);
OXU_API ASNAny *Parameter_New(const PKCryptKey *param);
/* 0 equal (and for rsaEncryption, or both absent), -1 different or unusable. */
OXU_API int Parameter_Compare(const ASNAny *a, const ASNAny *b, int nid);

/* Key objects from containers; *param, when asked, receives the parameters or null. */
OXU_API PKCryptKey *PKCryptPubKey_New(PKCryptKey **param, const SubjectPublicKeyInfo *spki);
OXU_API PKCryptKey *PKCryptPriKey_New(PKCryptKey **param, const PrivateKeyInfo *pki);

/* Containers from key objects. The RSA-PSS forms name id-RSASSA-PSS with hash, MGF1 of the
 * same hash, the signer's salt length and trailer 1 (sha1: the empty SEQUENCE);
 * PublicKeyInfo_New_RSAPSS without a hash relabels the key rsa and writes rsaEncryption. */
OXU_API SubjectPublicKeyInfo *PublicKeyInfo_New(const PKCryptKey *pub, const PKCryptKey *param);
OXU_API SubjectPublicKeyInfo *PublicKeyInfo_New_RSAPSS(PKCryptKey *pub, AlgDesc hash);
OXU_API PrivateKeyInfo *PrivateKeyInfo_New(const PKCryptKey *pri, const PKCryptKey *param);
OXU_API PrivateKeyInfo *PrivateKeyInfo_New_RSAPSS(const PKCryptKey *pri, AlgDesc hash);
/* Replaces the attributes with one random-number attribute (160 random bits). */
OXU_API PrivateKeyInfo *PrivateKeyInfo_New2(PrivateKeyInfo *pki);
OXU_API void PrivateKeyInfo_Wipe(PrivateKeyInfo *pki);

/* Bits rounded up to a multiple of 8; 0 for anything unusable. */
OXU_API int PKCryptPubKey_GetRsaBitLen(const PKCryptKey *pub);
OXU_API int PKCryptParam_GetAlgBitLen(const PKCryptKey *param);
OXU_API int PublicKey_GetRsaBitLen(const SubjectPublicKeyInfo *spki); /* rsaEncryption only */
OXU_API int Parameter_GetAlgBitLen(const ASNAny *params);

OXU_END_DECLS

#endif

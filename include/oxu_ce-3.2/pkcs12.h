/*
 * PKCS #12 key and certificate bundles (PFX, RFC 7292): safe bags, plain and password-encrypted
 * content information, the PFX with its HMAC-SHA1 integrity MAC, bundle builders and a reader
 * that hands out every bag of a PFX as one flat list.
 *
 * Results: 0, or -1 (null argument, a value that does not decode, an unsupported MAC algorithm
 * or scheme, a wrong salt length, a limit below, an allocation failure); the PFX reader gives
 * -1001 when the MAC does not match (wrong password or altered file), before anything is
 * decrypted, and -1003 for an iteration count refused (below).
 *
 * Kept for peers: a PFX without macData is read without any integrity check.
 *
 * Reader limits: macSalt at most 32 bytes, the stored MAC at most 64; MAC and encryption
 * iteration counts of 0, negative or above PIEX_MAX_ITERATIONS (the key-file cap of pbe.h) are
 * refused with PIEX_ERR_ITERATIONS before any derivation; nested safeContentsBags deeper than
 * PIEX_MAX_NESTING levels are refused.
 */
#ifndef OXU_CE_PKCS12_H
#define OXU_CE_PKCS12_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "oxu_ce-3.2/x509_genname.h"

OXU_BEGIN_DECLS

#define PIEX_MAX_ITERATIONS PBE_MAX_ITERATIONS
#define PIEX_ERR_ITERATIONS PBE_ERR_ITERATIONS
#define PIEX_MAX_NESTING 8
#define PIEX_ERR_MAC (-1001)

/* SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT ANY OPTIONAL } */
OXU_API extern const ASNDescriptor AD_ContentInfo[];
typedef struct ContentInfo {
    ASNSeq seq;
    ASNOid *contentType;
    ASNAny *content;
} ContentInfo;

/* SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING } */
OXU_API extern const ASNDescriptor AD_DigestInfo[];
typedef struct DigestInfo {
    ASNSeq seq;
    AlgorithmIdentifier *digestAlgorithm;
    ASNStr *digest;
} DigestInfo;

/* SEQUENCE { mac DigestInfo, macSalt OCTET STRING, iterations INTEGER DEFAULT 1 } */
OXU_API extern const ASNDescriptor AD_MacData[];
typedef struct MacData {
    ASNSeq seq;
    DigestInfo *mac;
    ASNStr *macSalt;
    ASNInt *iterations;
} MacData;

/* SEQUENCE { version INTEGER, authSafe ContentInfo, macData MacData OPTIONAL } */
OXU_API extern const ASNDescriptor AD_PFX[];
typedef struct PFX {
    ASNSeq seq;
    ASNInt *version;
    ContentInfo *authSafe;
    MacData *macData;
} PFX;

OXU_API extern const ASNDescriptor AD_AuthenticatedSafe[]; /* SEQUENCE OF ContentInfo */
typedef ASNSeqOf AuthenticatedSafe;

/* SEQUENCE { bagId OID, bagValue [0] EXPLICIT ANY, bagAttributes SET OF Attribute OPTIONAL } */
OXU_API extern const ASNDescriptor AD_SafeBag[];
typedef struct SafeBag {
    ASNSeq seq;
    ASNOid *bagId;
    ASNAny *bagValue;
    SetOfAttribute *bagAttributes;
} SafeBag;

OXU_API extern const ASNDescriptor AD_SafeContents[]; /* SEQUENCE OF SafeBag */
typedef ASNSeqOf SafeContents;

/* CertBag, CRLBag, SecretBag: SEQUENCE { type OID, value [0] EXPLICIT ANY }; certificate and CRL
 * values are an OCTET STRING holding the DER. */
OXU_API extern const ASNDescriptor AD_CertBag[];
OXU_API extern const ASNDescriptor AD_CRLBag[];
OXU_API extern const ASNDescriptor AD_SecretBag[];
typedef struct CertBag {
    ASNSeq seq;
    ASNOid *type;
    ASNAny *value;
} CertBag;
typedef CertBag CRLBag;
typedef CertBag SecretBag;

/* SEQUENCE { contentType OID, contentEncryptionAlgorithm AlgorithmIdentifier,
 *            encryptedContent [0] IMPLICIT OCTET STRING OPTIONAL } */
OXU_API extern const ASNDescriptor AD_EncryptedContentInfo[];
typedef struct EncryptedContentInfo {
    ASNSeq seq;
    ASNOid *contentType;
    AlgorithmIdentifier *contentEncryptionAlgorithm;
    ASNStr *encryptedContent;
} EncryptedContentInfo;

/* SEQUENCE { version INTEGER, encryptedContentInfo EncryptedContentInfo } */
OXU_API extern const ASNDescriptor AD_EncryptedData[];
typedef struct EncryptedData {
    ASNSeq seq;
    ASNInt *version;
    EncryptedContentInfo *encryptedContentInfo;
} EncryptedData;

/* Bag builders: *out receives a new bag, or null on failure. */
OXU_API int PIEX_GenKeyBag(SafeBag **out, const PrivateKeyInfo *pki);
OXU_API int PIEX_GenPKCS8ShroudedKeyBag(SafeBag **out, const EncryptedPrivateKeyInfo *epki);
OXU_API int PIEX_GenCertBag(SafeBag **out, int certType, const Certificate *cert);
OXU_API int PIEX_GenCRLBag(SafeBag **out, int crlType, const CertificateList *crl);
OXU_API int PIEX_GenSecretBag(SafeBag **out, int secretType, const ASNBuf *secretDER);
OXU_API int PIEX_GenSafeContentsBag(SafeBag **out, const SafeContents *contents);

/* Content type data, content an OCTET STRING with the DER of value. */
OXU_API int PIEX_GenContentInfo_Data(ContentInfo **out, ASN *value);
/* Content type encryptedData: the DER of value encrypted under a PBES1 nid 59-64 (8-byte salt)
 * or nids 84-89, 208, 41, 286, 296, 44, 399 (pkcs-12PbeParams, any salt up to 32 bytes). */
OXU_API int PIEX_GenContentInfo_EncData(ContentInfo **out, ASN *value, int schemeNid,
                                        const char *password, const BYTE *salt, BWT saltLen,
                                        BWT iterations);
/* macNid must be 134 (SHA-1). */
OXU_API int PIEX_GenPFX(PFX **out, AuthenticatedSafe *authSafe, int macNid, const char *password,
                        const BYTE *salt, BWT saltLen, BWT iterations);
/* Keys in one data content (local key id 01 00 00 00, then 01 00 00 01, with the provider
 * name), certificates then CA certificates in one encryptedData content under schemeNid. */
OXU_API int PIEX_GenPFXFromKeyAndCert(PFX **out, const EncryptedPrivateKeyInfo *key,
                                      const Certificate *cert, const SeqOfCertificate *caCerts,
                                      int macNid, int schemeNid, const char *password,
                                      const BYTE *salt, BWT saltLen, BWT iterations);
OXU_API int PIEX_GenPFXFromKeyAndCert2(PFX **out, const EncryptedPrivateKeyInfo *key1,
                                       const Certificate *cert1,
                                       const EncryptedPrivateKeyInfo *key2,
                                       const Certificate *cert2, const SeqOfCertificate *caCerts,
                                       int macNid, int schemeNid, const char *password,
                                       const BYTE *salt, BWT saltLen, BWT iterations);

/* Every bag of the PFX in order; a safeContentsBag stays in the list and its nested bags follow
 * the rest of its level. *bags receives an array of *count copies (null and 0 on failure or
 * when there are none), released with PIEX_DelSafeBags. 0, -1 or -1001. */
OXU_API int PIEX_GetSafeBagsFromPFX(SafeBag ***bags, int *count, const char *password,
                                    ASNBuf *pfxDER);
OXU_API void PIEX_DelSafeBags(SafeBag **bags, int count);

OXU_API int PIEX_GetBagIDFromSafeBag(int *nid, const SafeBag *bag);
OXU_API int PIEX_GetBagValueFromSafeBag(ASNBuf **out, const SafeBag *bag);
/* Bag 93 only (94 for CRLs): the type nid and the DER inside the bag's OCTET STRING. */
OXU_API int PIEX_GetCertFromCertBag(int *certType, ASNBuf **out, const SafeBag *bag);
OXU_API int PIEX_GetCRLFromCertBag(int *crlType, ASNBuf **out, const SafeBag *bag);

/* *out receives the content decoded with desc. */
OXU_API int _ContentInfo_GetData(ASN **out, const ContentInfo *ci, const ASNDescriptor *desc);
/* Content type by nid; with a value, the content becomes its DER. */
OXU_API int ContentInfo_SetData(ContentInfo *ci, ASN *value, int nid);

OXU_END_DECLS

#endif

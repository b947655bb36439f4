/*
 * CMS enveloped data (RFC 5652 6: a fresh content key transported to each recipient under the
 * recipient certificate's RSA key with OAEP) and encrypted data (RFC 5652 8: a ContentInfo
 * encrypted under a caller's raw key), and the content-key source.
 *
 * Content ciphers by nid: SEED 5 (ECB), 6 (CBC), 8 (OFB), 9 (CFB-128) with a random 16-byte IV
 * written as an OCTET STRING parameter; qEVA-CBC 40, RC2-CBC 100, des-EDE3-CBC 101, RC5-CBC-Pad
 * 102, DES-CBC 133 and ARIA-CBC 383 without parameters. ECB and CBC are padded (PKCS #7).
 *
 * Key transport: only id-RSAES-OAEP with the given hash. The rsaEncryption transport (no hash)
 * is refused with -1 before anything is made: RSA keys here do OAEP only. Only key-transport
 * recipients are built or opened; the others are encoded and decoded.
 *
 * Kept for peers: the non-SEED ciphers use an all-zero IV, and every content key this library
 * draws is 16 bytes, des-EDE3-CBC included (two-key triple DES).
 *
 * The encrypted bytes are the whole DER of the ContentInfo's content, header included. Results:
 * 0 or -1; a failed build or open leaves null in the result. Recovered plaintext is wiped.
 */
#ifndef OXU_CE_CMS_ENV_H
#define OXU_CE_CMS_ENV_H

#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/pkcs12.h"

OXU_BEGIN_DECLS

#define CMS_CONTENT_KEY_LEN 16
#define CMS_MAX_RECOVERED_KEY 128

/* SEQUENCE { certs [0] IMPLICIT CertificateSet OPTIONAL, crls [1] IMPLICIT OPTIONAL } */
OXU_API extern const ASNDescriptor AD_OriginatorInfo[];
/* SEQUENCE { version, rid SignerIdentifier, keyEncryptionAlgorithm, encryptedKey } */
OXU_API extern const ASNDescriptor AD_KeyTransRecipientInfo[];
typedef struct KeyTransRecipientInfo {
    ASNSeq seq;
    ASNInt *version;
    SignerIdentifier *rid;
    AlgorithmIdentifier *keyEncryptionAlgorithm;
    ASNStr *encryptedKey;
} KeyTransRecipientInfo;
OXU_API extern const ASNDescriptor AD_OtherKeyAttribute[];
OXU_API extern const ASNDescriptor AD_RecipientKeyIdentifier[];
/* CHOICE { 1 issuerAndSerialNumber, 2 rKeyId [0] IMPLICIT RecipientKeyIdentifier } */
enum { KARID_ISSUER_AND_SERIAL_NUMBER = 1, KARID_RKEY_ID = 2 };
OXU_API extern const ASNDescriptor AD_KeyAgreeRecipientIdentifier[];
OXU_API extern const ASNDescriptor AD_RecipientEncryptedKey[];
OXU_API extern const ASNDescriptor AD_RecipientEncryptedKeys[];
/* CHOICE { 1 issuerAndSerialNumber, 2 subjectKeyIdentifier [0] EXPLICIT OCTET STRING,
 * 3 originatorKey [1] EXPLICIT SubjectPublicKeyInfo } */
enum { ORIGINATOR_ISSUER_AND_SERIAL_NUMBER = 1, ORIGINATOR_SUBJECT_KEY_ID = 2, ORIGINATOR_KEY = 3 };
OXU_API extern const ASNDescriptor AD_OriginatorIdentifierOrKey[];
OXU_API extern const ASNDescriptor AD_KeyAgreeRecipientInfo[];
OXU_API extern const ASNDescriptor AD_KEKIdentifier[];
OXU_API extern const ASNDescriptor AD_KEKRecipientInfo[];
/* CHOICE { 1 ktri, 2 kari [1] EXPLICIT, 3 kekri [2] EXPLICIT } */
enum { RECIPINFO_KTRI = 1, RECIPINFO_KARI = 2, RECIPINFO_KEKRI = 3 };
OXU_API extern const ASNDescriptor AD_RecipientInfo[];
typedef ASNChoice RecipientInfo;
OXU_API extern const ASNDescriptor AD_RecipientInfos[]; /* SET OF RecipientInfo */
typedef ASNSetOf RecipientInfos;
/* SEQUENCE { version, originatorInfo [0] IMPLICIT OPTIONAL, recipientInfos,
 *            encryptedContentInfo, unprotectedAttrs [1] IMPLICIT OPTIONAL } */
OXU_API extern const ASNDescriptor AD_EnvelopedData[];
typedef struct EnvelopedData {
    ASNSeq seq;
    ASNInt *version;
    ASNSeq *originatorInfo;
    RecipientInfos *recipientInfos;
    EncryptedContentInfo *encryptedContentInfo;
    SetOfAttribute *unprotectedAttrs;
} EnvelopedData;

/* Arrays of recipientCount entries; reserved is handed to the key operation, which ignores it;
 * oaepHashes[i] must be a hash. */
OXU_API int EnvelopedData_Gen(EnvelopedData **ed, const ContentInfo *contentInfo, int cipherNid,
                              int recipientCount, const Certificate *const *recipientCerts,
                              const BT32 *reserved, const AlgDesc *oaepHashes);
/* Also hands out the content key: key needs CMS_CONTENT_KEY_LEN bytes. */
OXU_API int EnvelopedData_GenOutputKey(EnvelopedData **ed, BYTE *key, BWT *keyLength,
                                       const ContentInfo *contentInfo, int cipherNid,
                                       int recipientCount, const Certificate *const *recipientCerts,
                                       const BT32 *reserved, const AlgDesc *oaepHashes);
/* recipientCert null: the first recipient. 0, -1, or the key decryption's code. */
OXU_API int EnvelopedData_GetContentInfo(ContentInfo **contentInfo, const EnvelopedData *ed,
                                         const PrivateKeyInfo *pki,
                                         const Certificate *recipientCert, const ASNAny *params);
/* Borrowed: the recipient naming cert (key transport only), the first with null, or null. */
OXU_API RecipientInfo *GetRecipientInfoFromEnvelopedData(const EnvelopedData *ed,
                                                         const Certificate *cert);
/* key needs CMS_MAX_RECOVERED_KEY bytes. */
OXU_API int GetKeyFromRecipientInfo(BYTE *key, BWT *keyLength, const RecipientInfo *ri,
                                    const PrivateKeyInfo *pki, const Certificate *cert,
                                    const ASNAny *params);
OXU_API int RecipientInfo_Gen(RecipientInfo **out, const BYTE *key, BWT keyLength,
                              const Certificate *cert, const void *reserved, AlgDesc oaepHash);

/* nid 0: *keyLength random bytes. A cipher nid: *keyLength must be 0 and becomes 16. */
OXU_API int GenRandomKey(BYTE *key, BWT *keyLength, int nid);

OXU_API int EncryptedContentInfo_Set(EncryptedContentInfo *eci, const ContentInfo *contentInfo,
                                     int cipherNid, const BYTE *key, BWT keyLength);
OXU_API int EncryptedContentInfo_GetContentInfo(ContentInfo **contentInfo,
                                                const EncryptedContentInfo *eci, const BYTE *key,
                                                BWT keyLength);
/* Version 0. */
OXU_API int EncryptedData_Gen(EncryptedData **ed, const ContentInfo *contentInfo, int cipherNid,
                              const BYTE *key, BWT keyLength);
OXU_API int EncryptedData_GetContentInfo(ContentInfo **contentInfo, const EncryptedData *ed,
                                         const BYTE *key, BWT keyLength);
/* Under the caller's key object and context (mode and IV set, advanced by the encryption): SEED
 * in ECB, CBC, CFB-128 or OFB, the others in CBC. A SEED IV that is not all zero is written as
 * the parameter; other IVs never are, so such content opens only with a zero IV. The key object
 * stays the caller's. */
OXU_API int EncryptedData_Gen2(EncryptedData **ed, const ContentInfo *contentInfo,
                               const BCipherKey *cipherKey, BCipherInfo *cipherInfo);
OXU_API int EncryptedData_GetContentInfo2(ContentInfo **contentInfo, const EncryptedData *ed,
                                          const BCipherKey *cipherKey);

OXU_END_DECLS

#endif

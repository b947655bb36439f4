// Enveloped data: key-transport recipients and the content under a fresh key; see cms_env.h.
#include <stdlib.h>
#include <string.h>

#include "cms_internal.h"
#include "oxu_ce-3.2/asn1_time.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/cms_env.h"
#include "pkcs_internal.h"

#define E ASN_ENTRY
#define H ASN_DESCRIPTOR_HEAD
#define END ASN_DESCRIPTOR_END
#define OPT ASN_OPTIONAL
#define IMP ASN_IMPLICIT
#define EXP ASN_EXPLICIT

extern "C" {

const ASNDescriptor AD_OriginatorInfo[] = {H(ASNSeq_New, 0x30),
                                           E(AD_CertificateSet, OPT | IMP | 0, 0),
                                           E(AD_CertificateRevocationLists, OPT | IMP | 1, 0), END};
const ASNDescriptor AD_KeyTransRecipientInfo[] = {
    H(ASNSeq_New, 0x30),          E(AD_Integer, 0, 0),
    E(AD_SignerIdentifier, 0, 0), E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_OctetString, 0, 0),      END};
const ASNDescriptor AD_OtherKeyAttribute[] = {H(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                              E(AD_Any, OPT, 0), END};
const ASNDescriptor AD_RecipientKeyIdentifier[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0),
                                                   E(AD_GeneralizedTime, OPT, 0),
                                                   E(AD_OtherKeyAttribute, OPT, 0), END};
const ASNDescriptor AD_KeyAgreeRecipientIdentifier[] = {
    H(ASNChoice_New, 0), E(AD_IssuerAndSerialNumber, 0, 0),
    E(AD_RecipientKeyIdentifier, IMP | 0, 0), END};
const ASNDescriptor AD_RecipientEncryptedKey[] = {
    H(ASNSeq_New, 0x30), E(AD_KeyAgreeRecipientIdentifier, 0, 0), E(AD_OctetString, 0, 0), END};
const ASNDescriptor AD_RecipientEncryptedKeys[] = {H(ASNSeqOf_New, 0x30),
                                                   E(AD_RecipientEncryptedKey, 0, 0), END};
const ASNDescriptor AD_OriginatorIdentifierOrKey[] = {
    H(ASNChoice_New, 0), E(AD_IssuerAndSerialNumber, 0, 0), E(AD_OctetString, EXP | 0, 0),
    E(AD_SubjectPublicKeyInfo, EXP | 1, 0), END};
const ASNDescriptor AD_KeyAgreeRecipientInfo[] = {H(ASNSeq_New, 0x30),
                                                  E(AD_Integer, 0, 0),
                                                  E(AD_OriginatorIdentifierOrKey, EXP | 0, 0),
                                                  E(AD_OctetString, EXP | 1, 0),
                                                  E(AD_AlgorithmIdentifier, 0, 0),
                                                  E(AD_RecipientEncryptedKey, 0, 0),
                                                  END};
const ASNDescriptor AD_KEKIdentifier[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0),
                                          E(AD_GeneralizedTime, 0, 0),
                                          E(AD_OtherKeyAttribute, 0, 0), END};
const ASNDescriptor AD_KEKRecipientInfo[] = {H(ASNSeq_New, 0x30), E(AD_Integer, 0, 0),
                                             E(AD_OctetString, 0, 0),
                                             E(AD_AlgorithmIdentifier, 0, 0), END};
const ASNDescriptor AD_RecipientInfo[] = {H(ASNChoice_New, 0), E(AD_KeyTransRecipientInfo, 0, 0),
                                          E(AD_KeyAgreeRecipientInfo, EXP | 1, 0),
                                          E(AD_KEKRecipientInfo, EXP | 2, 0), END};
const ASNDescriptor AD_RecipientInfos[] = {H(ASNSetOf_New, 0x31), E(AD_RecipientInfo, 0, 0), END};
const ASNDescriptor AD_EnvelopedData[] = {H(ASNSeq_New, 0x30),
                                          E(AD_Integer, 0, 0),
                                          E(AD_OriginatorInfo, OPT | IMP | 0, 0),
                                          E(AD_RecipientInfos, 0, 0),
                                          E(AD_EncryptedContentInfo, 0, 0),
                                          E(AD_SetOfAttribute, OPT | IMP | 1, 0),
                                          END};

}  // extern "C"

using pkcs_internal::wipe;

extern "C" {

OXU_API int RecipientInfo_Gen(RecipientInfo **out, const BYTE *key, BWT keyLength,
                              const Certificate *cert, const void *reserved, AlgDesc oaepHash) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // The rsaEncryption transport would need PKCS #1 v1.5 encryption, which RSA keys lack here.
    if (key == nullptr || cert == nullptr || oaepHash == nullptr) return -1;
    RecipientInfo *ri = (RecipientInfo *)ASNChoice_New(AD_RecipientInfo, nullptr, 0);
    if (ri == nullptr || ASNChoice_Select(ri, RECIPINFO_KTRI) != 0) {
        ASN_Delete((ASN *)ri);
        return -1;
    }
    KeyTransRecipientInfo *kt = (KeyTransRecipientInfo *)ri->choice;
    BYTE enc[1024];
    BWT encLen = sizeof enc;
    int rc = ASNInt_SetInt(kt->version, 0) == 0 && cms_internal::set_sid(kt->rid, cert) ? 0 : -1;
    if (rc == 0)
        rc = CKM_EncryptEx(enc, &encLen, kt->keyEncryptionAlgorithm, key, keyLength, cert, reserved,
                           oaepHash);
    if (rc == 0 && ASNStr_Set(kt->encryptedKey, enc, (int32_t)encLen) < 0) rc = -1;
    if (rc != 0) {
        ASN_Delete((ASN *)ri);
        return rc;
    }
    *out = ri;
    return 0;
}

OXU_API int EnvelopedData_GenOutputKey(EnvelopedData **ed, BYTE *key, BWT *keyLength,
                                       const ContentInfo *contentInfo, int cipherNid,
                                       int recipientCount, const Certificate *const *recipientCerts,
                                       const BT32 *reserved, const AlgDesc *oaepHashes) {
    if (ed == nullptr) return -1;
    *ed = nullptr;
    if (contentInfo == nullptr || recipientCount < 0 ||
        (recipientCount > 0 && (recipientCerts == nullptr || oaepHashes == nullptr)))
        return -1;
    for (int i = 0; i < recipientCount; i++)
        if (recipientCerts[i] == nullptr || oaepHashes[i] == nullptr) return -1;
    BYTE ck[CMS_CONTENT_KEY_LEN];
    BWT ckLen = 0;
    EnvelopedData *e = (EnvelopedData *)ASNSeq_New(AD_EnvelopedData, nullptr, 0);
    int rc = e != nullptr && GenRandomKey(ck, &ckLen, cipherNid) == 0 &&
                     ASNInt_SetInt(e->version, 0) == 0 &&
                     EncryptedContentInfo_Set(e->encryptedContentInfo, contentInfo, cipherNid, ck,
                                              ckLen) == 0
                 ? 0
                 : -1;
    for (int i = 0; rc == 0 && i < recipientCount; i++) {
        RecipientInfo *ri = nullptr;
        rc = RecipientInfo_Gen(&ri, ck, ckLen, recipientCerts[i], reserved ? &reserved[i] : nullptr,
                               oaepHashes[i]);
        if (rc == 0 && ASNSetOf_AddP(e->recipientInfos, (ASN *)ri) != 0) {
            ASN_Delete((ASN *)ri);
            rc = -1;
        }
    }
    if (rc == 0 && key != nullptr && keyLength != nullptr) {
        memcpy(key, ck, ckLen);
        *keyLength = ckLen;
    }
    wipe(ck, sizeof ck);
    if (rc != 0) {
        ASN_Delete((ASN *)e);
        return rc;
    }
    *ed = e;
    return 0;
}

OXU_API int EnvelopedData_Gen(EnvelopedData **ed, const ContentInfo *contentInfo, int cipherNid,
                              int recipientCount, const Certificate *const *recipientCerts,
                              const BT32 *reserved, const AlgDesc *oaepHashes) {
    return EnvelopedData_GenOutputKey(ed, nullptr, nullptr, contentInfo, cipherNid, recipientCount,
                                      recipientCerts, reserved, oaepHashes);
}

OXU_API RecipientInfo *GetRecipientInfoFromEnvelopedData(const EnvelopedData *ed,
                                                         const Certificate *cert) {
    if (ed == nullptr || ed->recipientInfos == nullptr || ed->recipientInfos->size == 0)
        return nullptr;
    if (cert == nullptr) return (RecipientInfo *)ed->recipientInfos->elm[0];
    for (int32_t i = 0; i < ed->recipientInfos->size; i++) {
        RecipientInfo *ri = (RecipientInfo *)ed->recipientInfos->elm[i];
        if (ri->select == RECIPINFO_KTRI &&
            cms_internal::names(((KeyTransRecipientInfo *)ri->choice)->rid, cert))
            return ri;
    }
    return nullptr;
}

OXU_API int GetKeyFromRecipientInfo(BYTE *key, BWT *keyLength, const RecipientInfo *ri,
                                    const PrivateKeyInfo *pki, const Certificate *cert,
                                    const ASNAny *params) {
    if (key == nullptr || keyLength == nullptr || ri == nullptr || pki == nullptr ||
        ri->select != RECIPINFO_KTRI)
        return -1;
    const KeyTransRecipientInfo *kt = (const KeyTransRecipientInfo *)ri->choice;
    const AlgorithmIdentifier *alg = kt->keyEncryptionAlgorithm;
    const ASNAny *p =
        alg->parameters != nullptr && alg->parameters->len > 0 ? alg->parameters : params;
    // The decryption may write up to the modulus length before the key length is known.
    BYTE out[1024];
    BWT outLen = sizeof out;
    int rc = CKM_DecryptEx(out, &outLen, kt->encryptedKey->data, (BWT)kt->encryptedKey->len, pki,
                           cert, p, alg);
    if (rc == 0 && outLen > CMS_MAX_RECOVERED_KEY) rc = -1;
    if (rc == 0) {
        memcpy(key, out, outLen);
        *keyLength = outLen;
    }
    wipe(out, sizeof out);
    return rc;
}

OXU_API int EnvelopedData_GetContentInfo(ContentInfo **contentInfo, const EnvelopedData *ed,
                                         const PrivateKeyInfo *pki,
                                         const Certificate *recipientCert, const ASNAny *params) {
    if (contentInfo == nullptr) return -1;
    *contentInfo = nullptr;
    const RecipientInfo *ri = GetRecipientInfoFromEnvelopedData(ed, recipientCert);
    if (ri == nullptr) return -1;
    BYTE key[CMS_MAX_RECOVERED_KEY];
    BWT keyLen = 0;
    int rc = GetKeyFromRecipientInfo(key, &keyLen, ri, pki, recipientCert, params);
    if (rc == 0)
        rc =
            EncryptedContentInfo_GetContentInfo(contentInfo, ed->encryptedContentInfo, key, keyLen);
    wipe(key, sizeof key);
    return rc;
}

}  // extern "C"

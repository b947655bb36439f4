// PKCS #12 records, safe bags and content information: see pkcs12.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pkcs12.h"
#include "asn1_internal.h"
#include "pkcs12_internal.h"
#include "pkcs_internal.h"

// Unlike the macro of the same name in pbe_params.cpp, this one keeps the third argument, which
// MacData needs for its default.
#define E ASN_ENTRY

extern "C" {

// The content is optional, so a new record has none until ASNSeq_NewOptional creates it; the
// builders below do that before they write to it.
const ASNDescriptor AD_ContentInfo[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                        E(AD_Any, ASN_OPTIONAL | ASN_EXPLICIT | 0, 0),
                                        ASN_DESCRIPTOR_END};
const ASNDescriptor AD_DigestInfo[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                       E(AD_AlgorithmIdentifier, 0, 0), E(AD_OctetString, 0, 0),
                                       ASN_DESCRIPTOR_END};
// A missing iteration count reads as 1, and DER leaves the field out when it equals that default.
const ASNDescriptor AD_MacData[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_DigestInfo, 0, 0), E(AD_OctetString, 0, 0),
    E(AD_Integer, ASN_DEFAULT, Default_integer_1), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_PFX[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Integer, 0, 0),
                                E(AD_ContentInfo, 0, 0), E(AD_MacData, ASN_OPTIONAL, 0),
                                ASN_DESCRIPTOR_END};
const ASNDescriptor AD_AuthenticatedSafe[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                              E(AD_ContentInfo, 0, 0), ASN_DESCRIPTOR_END};
// The value is kept as undecoded DER because its type depends on the OID before it; unwrap picks
// the descriptor once the OID has been checked.
const ASNDescriptor AD_SafeBag[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                    E(AD_Any, ASN_EXPLICIT | 0, 0),
                                    E(AD_SetOfAttribute, ASN_OPTIONAL, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SafeContents[] = {ASN_DESCRIPTOR_HEAD(ASNSeqOf_New, 0x30),
                                         E(AD_SafeBag, 0, 0), ASN_DESCRIPTOR_END};
// CertBag and CRLBag must keep the same layout: wrapped_bag and unwrap handle both through a
// CertBag pointer and change only the descriptor.
const ASNDescriptor AD_CertBag[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                    E(AD_Any, ASN_EXPLICIT | 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_CRLBag[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                   E(AD_Any, ASN_EXPLICIT | 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_SecretBag[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0),
                                      E(AD_Any, ASN_EXPLICIT | 0, 0), ASN_DESCRIPTOR_END};
// The ciphertext is an implicit [0], so its context tag stands in place of the OCTET STRING tag.
// encrypt_value has to create this optional member before writing to it.
const ASNDescriptor AD_EncryptedContentInfo[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), E(AD_Oid, 0, 0), E(AD_AlgorithmIdentifier, 0, 0),
    E(AD_OctetString, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_EncryptedData[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                          E(AD_Integer, 0, 0), E(AD_EncryptedContentInfo, 0, 0),
                                          ASN_DESCRIPTOR_END};

}  // extern "C"

namespace pkcs12_internal {

// The head of a descriptor holds the constructor, such as ASNSeq_New. Called with a null buffer it
// builds an empty record instead of decoding one, and the caller owns the result.
ASN *make(const ASNDescriptor *d) { return ((ASNNewFunc)d[0].type)(d, nullptr, 0); }

// Tag 0 asks encode_block for the bare DER, since the OCTET STRING record adds its own header when
// it is encoded in turn. The builders that write into an Any pass 0x04 instead. A null value gives
// null, and the caller deletes the result.
ASNStr *octets_of(ASN *value) {
    ASNStr *s = value != nullptr ? (ASNStr *)make(AD_OctetString) : nullptr;
    if (s != nullptr && oxu_ce::encode_block(&s->data, &s->len, value, 0) < 0) {
        ASN_Delete((ASN *)s);
        s = nullptr;
    }
    return s;
}

// A missing OID becomes -1, which unwrap then treats as a bag of the wrong type.
int oid_nid(const ASNOid *o) { return o == nullptr ? -1 : o->nid; }

}  // namespace pkcs12_internal

using namespace pkcs12_internal;

namespace {

// A bag of type bagNid whose value is the DER of value; null on failure.
SafeBag *bag_of(int bagNid, ASN *value) {
    // The value stays with the caller, who still has to release it. A null value is refused here,
    // so the generators that pass their argument straight through need no test of their own.
    SafeBag *bag = (SafeBag *)make(AD_SafeBag);
    if (bag == nullptr || value == nullptr || ASNOid_SetByNid(bag->bagId, bagNid) != 0 ||
        ASNAny_SetASN(bag->bagValue, value) != 0) {
        ASN_Delete((ASN *)bag);
        return nullptr;
    }
    return bag;
}

// CertBag or CRLBag of the given type holding der in an OCTET STRING.
SafeBag *wrapped_bag(int bagNid, const ASNDescriptor *d, int typeNid, const ASN *value) {
    // The layers are built from the inside out: the value's DER goes into an OCTET STRING, that
    // into the value of the CertBag, and the CertBag into the value of the SafeBag. Each step
    // needs the one before it, and a failure in any of them leaves bag null.
    CertBag *cb = (CertBag *)make(d);
    ASNStr *inner = octets_of(const_cast<ASN *>(value));
    SafeBag *bag = nullptr;
    if (cb != nullptr && inner != nullptr && ASNOid_SetByNid(cb->type, typeNid) == 0 &&
        ASNAny_SetASN(cb->value, (ASN *)inner) == 0)
        bag = bag_of(bagNid, (ASN *)cb);
    // Both inner records are released on success as well, because each outer layer holds their DER
    // and not the records themselves.
    ASN_Delete((ASN *)inner);
    ASN_Delete((ASN *)cb);
    return bag;
}

// A null bag is stored too, so a generator that fails leaves *out null even if it did not clear it
// first.
int done(SafeBag **out, SafeBag *bag) {
    *out = bag;
    return bag == nullptr ? -1 : 0;
}

// Bag of a type whose value is decoded with d (certBag, crlBag): type nid and the inner DER.
int unwrap(int *typeNid, ASNBuf **out, const SafeBag *bag, int bagNid, const ASNDescriptor *d) {
    // *out is null after any later failure, while *typeNid is written only once both layers have
    // been decoded.
    if (typeNid == nullptr || out == nullptr) return -1;
    *out = nullptr;
    if (bag == nullptr || oid_nid(bag->bagId) != bagNid) return -1;
    CertBag *cb = nullptr;
    if (_ASNAny_GetASN((ASN **)&cb, bag->bagValue, d) != 0) return -1;
    ASNStr *inner = nullptr;
    // This undoes wrapped_bag: the CertBag is open by now, and its value must be an OCTET STRING.
    // A failure here still passes through the deletes below, so the CertBag is not leaked.
    int rc = _ASNAny_GetASN((ASN **)&inner, cb->value, AD_OctetString);
    if (rc == 0) {
        *out = ASNStr_GetASNBuf(inner);
        *typeNid = oid_nid(cb->type);
        rc = *out == nullptr ? -1 : 0;
    }
    ASN_Delete((ASN *)inner);
    ASN_Delete((ASN *)cb);
    return rc;
}

}  // namespace

extern "C" {

// The private key goes into the bag unencrypted. PIEX_GenPKCS8ShroudedKeyBag is the counterpart
// for a key that has already been encrypted.
OXU_API int PIEX_GenKeyBag(SafeBag **out, const PrivateKeyInfo *pki) {
    if (out == nullptr) return -1;
    return done(out, bag_of(Nid_keyBag, (ASN *)pki));
}

OXU_API int PIEX_GenPKCS8ShroudedKeyBag(SafeBag **out, const EncryptedPrivateKeyInfo *epki) {
    if (out == nullptr) return -1;
    return done(out, bag_of(Nid_pkcs8ShroudedKeyBag, (ASN *)epki));
}

// certType is written as given and is not compared with the certificate; add_cert passes
// Nid_x509Certificate.
OXU_API int PIEX_GenCertBag(SafeBag **out, int certType, const Certificate *cert) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (cert == nullptr) return -1;
    return done(out, wrapped_bag(Nid_certBag, AD_CertBag, certType, (const ASN *)cert));
}

OXU_API int PIEX_GenCRLBag(SafeBag **out, int crlType, const CertificateList *crl) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (crl == nullptr) return -1;
    return done(out, wrapped_bag(Nid_crlBag, AD_CRLBag, crlType, (const ASN *)crl));
}

OXU_API int PIEX_GenSecretBag(SafeBag **out, int secretType, const ASNBuf *secretDER) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (secretDER == nullptr || secretDER->data == nullptr || secretDER->len <= 0) return -1;
    SecretBag *sb = (SecretBag *)make(AD_SecretBag);
    SafeBag *bag = nullptr;
    // The secret is DER already, so it goes in as raw bytes with no OCTET STRING around it.
    // ASNAny_Set reports success as zero or more, unlike ASNAny_SetASN, which is tested for 0.
    if (sb != nullptr && ASNOid_SetByNid(sb->type, secretType) == 0 &&
        ASNAny_Set(sb->value, secretDER) >= 0)
        bag = bag_of(Nid_secretBag, (ASN *)sb);
    ASN_Delete((ASN *)sb);
    return done(out, bag);
}

// This nests one list of bags inside a bag of another; the list is encoded as it stands at this
// moment, so later additions to it do not show.
OXU_API int PIEX_GenSafeContentsBag(SafeBag **out, const SafeContents *contents) {
    if (out == nullptr) return -1;
    return done(out, bag_of(Nid_safeContentsBag, (ASN *)contents));
}

OXU_API int PIEX_GetBagIDFromSafeBag(int *nid, const SafeBag *bag) {
    // Success means only that the bag has an id; callers must still compare the nid with the types
    // they handle.
    if (nid == nullptr || bag == nullptr || bag->bagId == nullptr) return -1;
    *nid = oid_nid(bag->bagId);
    return 0;
}

// The value comes back as stored, so for a certificate bag it is the whole CertBag;
// PIEX_GetCertFromCertBag gets down to the certificate. A result of 0 counts as failure along with
// negative ones.
OXU_API int PIEX_GetBagValueFromSafeBag(ASNBuf **out, const SafeBag *bag) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (bag == nullptr || ASNAny_Get(out, bag->bagValue) <= 0) return -1;
    return 0;
}

OXU_API int PIEX_GetCertFromCertBag(int *certType, ASNBuf **out, const SafeBag *bag) {
    return unwrap(certType, out, bag, Nid_certBag, AD_CertBag);
}

OXU_API int PIEX_GetCRLFromCertBag(int *crlType, ASNBuf **out, const SafeBag *bag) {
    return unwrap(crlType, out, bag, Nid_crlBag, AD_CRLBag);
}

OXU_API int PIEX_GenContentInfo_Data(ContentInfo **out, ASN *value) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // The value's DER goes straight into the content under its OCTET STRING header.
    ContentInfo *ci = value != nullptr ? (ContentInfo *)make(AD_ContentInfo) : nullptr;
    // With a null value ContentInfo_SetData sets the type and returns before it creates the
    // content, so the content is created next and filled last. Tag 0x04 is OCTET STRING: 300 bytes
    // of DER get the header 04 82 01 2C and take 304 bytes.
    bool ok = ci != nullptr && ContentInfo_SetData(ci, nullptr, Nid_data) == 0 &&
              ASNSeq_NewOptional((ASN **)&ci->content, &ci->seq) == 0 &&
              oxu_ce::encode_block(&ci->content->data, &ci->content->len, value, 0x04) > 0;
    if (!ok) {
        ASN_Delete((ASN *)ci);
        return -1;
    }
    *out = ci;
    return 0;
}

OXU_API int PIEX_GenContentInfo_EncData(ContentInfo **out, ASN *value, int schemeNid,
                                        const char *password, const BYTE *salt, BWT saltLen,
                                        BWT iterations) {
    if (out == nullptr) return -1;
    *out = nullptr;
    EncryptedData *ed = nullptr;
    if (encrypt_value(&ed, value, schemeNid, password, salt, saltLen, iterations) != 0) return -1;
    ContentInfo *ci = (ContentInfo *)make(AD_ContentInfo);
    int rc = ci != nullptr ? ContentInfo_SetData(ci, (ASN *)ed, Nid_encryptedData) : -1;
    // The content carries the DER of this record, so it is released whether or not SetData
    // succeeded.
    ASN_Delete((ASN *)ed);
    if (rc != 0) {
        ASN_Delete((ASN *)ci);
        return -1;
    }
    *out = ci;
    return 0;
}

// The content type is not checked here: the caller must choose the descriptor that fits it, such
// as AD_OctetString for plain data.
OXU_API int _ContentInfo_GetData(ASN **out, const ContentInfo *ci, const ASNDescriptor *desc) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (ci == nullptr || ci->content == nullptr) return -1;
    return _ASNAny_GetASN(out, ci->content, desc);
}

OXU_API int ContentInfo_SetData(ContentInfo *ci, ASN *value, int nid) {
    if (ci == nullptr || ASNOid_SetByNid(ci->contentType, nid) != 0) return -1;
    // A null value changes only the type and leaves existing content in place.
    if (value == nullptr) return 0;
    // Content is created on first use and reused by later calls. If this fails, the new type has
    // already been set.
    if (ci->content == nullptr && ASNSeq_NewOptional((ASN **)&ci->content, &ci->seq) != 0)
        return -1;
    return ASNAny_SetASN(ci->content, value);
}

}  // extern "C"

// PKCS #12 encryption, the PFX and its MAC, and the bundle builders: see pkcs12.h.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pbe_params.h"
#include "oxu_ce-3.2/pbkdf.h"
#include "alg_table.h"
#include "asn1_internal.h"
#include "pkcs12_internal.h"
#include "pkcs_internal.h"

using namespace pkcs12_internal;
using pkcs_internal::wipe;

namespace {

// Schemes that write an 8-byte PBEParameter, and those with pkcs-12PbeParams of any salt.
bool pbes1_nid(int nid) { return keys::nid_has(nid, keys::kPbes1); }
bool pkcs12_params_nid(int nid) { return keys::nid_has(nid, keys::kPkcs12Pbe); }

// DER of SEQUENCE { salt, iterationCount } for the scheme; null when it is refused.
ASNBuf *scheme_params(int nid, const BYTE *salt, BWT saltLen, BWT iterations) {
    // The count is stored through an int32_t, so 2147483647 is the highest accepted; one more
    // would turn negative in the cast.
    if (salt == nullptr || iterations == 0 || iterations > INT32_MAX) return nullptr;
    if (pbes1_nid(nid)) {
        if (saltLen != 8) return nullptr;
    } else if (!pkcs12_params_nid(nid) || saltLen == 0 || saltLen > PBE_MAX_SALT) {
        // A scheme in neither family ends here, so encrypt_value cannot produce PBES2 data.
        return nullptr;
    }
    // One record type serves both families, since their parameters have the same encoding.
    PBEParameter *p = (PBEParameter *)make(AD_PBEParameter);
    ASNBuf *der = nullptr;
    if (p != nullptr && ASNStr_Set(p->salt, salt, (int32_t)saltLen) >= 0 &&
        ASNInt_SetInt(p->iterationCount, (int32_t)iterations) == 0)
        der = ASN_EncodeDER((ASN *)p);
    ASN_Delete((ASN *)p);
    return der;
}

// The same four bytes go on a key bag and on its certificate bag, which is how a reader pairs
// them. The second pair differs in the last byte.
const BYTE kKeyId1[] = {0x01, 0x00, 0x00, 0x00};
const BYTE kKeyId2[] = {0x01, 0x00, 0x00, 0x01};
// The leading 9 is the number of arcs and must change with the list.
const Oid kOidProviderName = {9, {1, 3, 6, 1, 4, 1, 311, 17, 1}};
const char kProviderName[] = "Morva Tessaline Co. OXU v1.0";

// Appends an attribute with one value to the bag's attribute set.
bool add_attribute(SafeBag *bag, ASNOid *type, ASN *value) {
    // The attribute set is optional and is created for the first attribute; the second one on the
    // same bag reuses it.
    if (bag->bagAttributes == nullptr &&
        ASNSeq_NewOptional((ASN **)&bag->bagAttributes, &bag->seq) != 0)
        return false;
    Attribute *a = (Attribute *)make(AD_Attribute);
    // ASNSetOf_Add leaves value with the caller, who deletes it, whereas ASNSetOf_AddP takes over
    // the attribute. That is why success returns before the delete.
    bool ok = a != nullptr && ASNOid_copy((ASN *)a->type, (ASN *)type) == 0 &&
              ASNSetOf_Add(a->values, value) == 0;
    if (ok && ASNSetOf_AddP(bag->bagAttributes, (ASN *)a) == 0) return true;
    ASN_Delete((ASN *)a);
    return false;
}

// id must point to at least 4 bytes. The OID and the string are only working copies and are
// deleted on both outcomes.
bool add_key_id(SafeBag *bag, const BYTE id[4]) {
    ASNOid *t = (ASNOid *)make(AD_Oid);
    ASNStr *v = (ASNStr *)make(AD_OctetString);
    bool ok = t != nullptr && v != nullptr && ASNOid_SetByNid(t, Nid_localKeyID) == 0 &&
              ASNStr_Set(v, id, 4) >= 0 && add_attribute(bag, t, (ASN *)v);
    ASN_Delete((ASN *)t);
    ASN_Delete((ASN *)v);
    return ok;
}

bool add_provider_name(SafeBag *bag) {
    // Each ASCII character takes two bytes in UTF-16. The name has 28 characters, so sizeof is 29
    // with its terminator and the buffer is 60 bytes, of which the text fills 56.
    unsigned char utf16[2 * sizeof kProviderName + 2];
    int n = 0;
    if (CHARSET_EuckrToUtf16(utf16, &n, (const unsigned char *)kProviderName) != 0) return false;
    ASNOid *t = (ASNOid *)make(AD_Oid);
    ASNStr *v = (ASNStr *)make(AD_BMPString);
    bool ok = t != nullptr && v != nullptr && ASNOid_Set(t, &kOidProviderName) == 0 &&
              ASNStr_Set(v, utf16, n) >= 0 && add_attribute(bag, t, (ASN *)v);
    ASN_Delete((ASN *)t);
    ASN_Delete((ASN *)v);
    return ok;
}

// Once ASNSeqOf_AddP succeeds the list owns the bag; before that point any failure deletes it
// here, so the list never holds a bag that lacks one of its attributes.
bool add_key(SafeContents *sc, const EncryptedPrivateKeyInfo *key, const BYTE id[4]) {
    SafeBag *bag = nullptr;
    if (PIEX_GenPKCS8ShroudedKeyBag(&bag, key) != 0) return false;
    if (add_key_id(bag, id) && add_provider_name(bag) && ASNSeqOf_AddP(sc, (ASN *)bag) == 0)
        return true;
    ASN_Delete((ASN *)bag);
    return false;
}

// A null id leaves out the key id, as is done for CA certificates, which have no key in the
// bundle.
bool add_cert(SafeContents *sc, const Certificate *cert, const BYTE *id) {
    SafeBag *bag = nullptr;
    if (PIEX_GenCertBag(&bag, Nid_x509Certificate, cert) != 0) return false;
    if ((id == nullptr || add_key_id(bag, id)) && ASNSeqOf_AddP(sc, (ASN *)bag) == 0) return true;
    ASN_Delete((ASN *)bag);
    return false;
}

}  // namespace

namespace pkcs12_internal {

// The parameters are encoded first and then used twice: they are stored beside the ciphertext and
// they set up the cipher, so a reader derives the same key from what is stored. The caller owns
// *out, which stays null on failure.
int encrypt_value(EncryptedData **out, ASN *value, int schemeNid, const char *password,
                  const BYTE *salt, BWT saltLen, BWT iterations) {
    *out = nullptr;
    if (value == nullptr || password == nullptr) return -1;
    ASNBuf *params = scheme_params(schemeNid, salt, saltLen, iterations);
    if (params == nullptr) return -1;
    // The records first, so that the ciphertext is written straight into its block.
    EncryptedData *ed = (EncryptedData *)make(AD_EncryptedData);
    ASNAny *any = ed != nullptr ? (ASNAny *)make(AD_Any) : nullptr;
    EncryptedContentInfo *eci = ed != nullptr ? ed->encryptedContentInfo : nullptr;
    // any is made only when ed exists, so testing it covers both before ed and eci are used.
    bool ok = any != nullptr && ASNInt_SetInt(ed->version, 0) == 0 &&
              ASNOid_SetByNid(eci->contentType, Nid_data) == 0 && ASNAny_Set(any, params) >= 0 &&
              AlgorithmIdentifier_SetNid(eci->contentEncryptionAlgorithm, schemeNid, any) == 0 &&
              ASNSeq_NewOptional((ASN **)&eci->encryptedContent, &eci->seq) == 0;
    ASN_Delete((ASN *)any);
    PBEContext ctx;
    // PBE_Initialize comes before ok in the expression so that it runs even after a failed step;
    // otherwise PBE_WipeContext below would get a context that was never set up.
    ok = PBE_Initialize(&ctx, schemeNid, params, password) == 0 && ok;
    free(params);
    ASNBuf *plain = ok ? ASN_EncodeDER(value) : nullptr;
    if (plain != nullptr) {
        ASNStr *ec = eci->encryptedContent;
        // Padding adds at most one cipher block, 16 bytes at the largest: 100 bytes become 104
        // with 8-byte blocks and 112 with 16-byte ones. The limit keeps the enlarged length within
        // int32_t.
        BYTE *ct = plain->len <= INT32_MAX - 2 - 16
                       ? oxu_ce::open_block(&ec->data, &ec->len, plain->len + 16)
                       : nullptr;
        BWT n = 0;
        ok = ct != nullptr && PBE_Encrypt(ct, &n, plain->data, (BWT)plain->len, &ctx) == 0 &&
             n <= (BWT)plain->len + 16;
        // The block was opened at its largest size and is cut here to the bytes really written, or
        // to 0 when encryption failed.
        if (ct != nullptr) oxu_ce::close_block(ct, &ec->len, ok ? (int32_t)n : 0);
        // The encoded plaintext is erased before its memory goes back to the heap.
        wipe(plain->data, (size_t)plain->len);
        free(plain);
    } else {
        ok = false;
    }
    PBE_WipeContext(&ctx);
    if (!ok) {
        ASN_Delete((ASN *)ed);
        return -1;
    }
    *out = ed;
    return 0;
}

// The password goes through PBKDF_PKCS12, which widens it to two-byte characters, and the result
// keys an HMAC with SHA-1. Id 3 is the purpose byte for MAC keys in RFC 7292, where 1 and 2 stand
// for cipher keys and IVs, so equal salts and passwords still give different keys.
int pfx_mac(BYTE mac[20], const char *password, const BYTE *salt, BWT saltLen, BWT iterations,
            const BYTE *data, BWT len) {
    BYTE key[20];
    if (PBKDF_PKCS12(key, sizeof key, 3, password, salt, saltLen, iterations, &sha1) != 0) {
        wipe(key, sizeof key);
        return -1;
    }
    HMACContext h;
    HMAC_Initialize(&h, key, sizeof key, &sha1);
    __HMAC_Update(&h, data, len);
    BWT n = 0;
    HMAC_Finalize(mac, &n, &h);
    wipe(key, sizeof key);
    wipe(&h, sizeof h);
    return n == 20 ? 0 : -1;
}

}  // namespace pkcs12_internal

extern "C" {

OXU_API int PIEX_GenPFX(PFX **out, AuthenticatedSafe *authSafe, int macNid, const char *password,
                        const BYTE *salt, BWT saltLen, BWT iterations) {
    if (out == nullptr) return -1;
    *out = nullptr;
    // SHA-1 is the only MAC digest accepted, in line with the 20-byte buffers here and in pfx_mac.
    if (authSafe == nullptr || macNid != Nid_SHA1 || password == nullptr || salt == nullptr ||
        saltLen == 0 || iterations == 0 || iterations > INT32_MAX)
        return -1;
    // The authenticated safe is encoded once, straight into the content as an OCTET STRING,
    // and its DER there is what the MAC covers.
    BYTE mac[20];
    PFX *pfx = (PFX *)make(AD_PFX);
    ContentInfo *ci = pfx != nullptr ? pfx->authSafe : nullptr;
    bool ok =
        ci != nullptr && ContentInfo_SetData(ci, nullptr, Nid_data) == 0 &&
        (ci->content != nullptr || ASNSeq_NewOptional((ASN **)&ci->content, &ci->seq) == 0) &&
        oxu_ce::encode_block(&ci->content->data, &ci->content->len, (ASN *)authSafe, 0x04) > 0;
    if (ok) {
        // derLen is read only after encode_block has encoded the record. The DER sits at the end
        // of the content, so subtracting its length skips the header, which the MAC must not
        // cover: for 100 bytes of DER the content is 102 bytes and der starts at offset 2.
        const int32_t derLen = ((ASN *)authSafe)->derLen;
        const BYTE *der = ci->content->data + (ci->content->len - derLen);
        ok = pfx_mac(mac, password, salt, saltLen, iterations, der, (BWT)derLen) == 0 &&
             ASNInt_SetInt(pfx->version, 3) == 0 &&
             ASNSeq_NewOptional((ASN **)&pfx->macData, &pfx->seq) == 0;
    }
    // The salt and count are stored as used above, since a reader needs both to derive the MAC key
    // again. A count of 1 equals the default of MacData.
    if (ok) {
        MacData *md = pfx->macData;
        ok = AlgorithmIdentifier_SetNid(md->mac->digestAlgorithm, Nid_SHA1, nullptr) == 0 &&
             ASNStr_Set(md->mac->digest, mac, 20) >= 0 &&
             ASNStr_Set(md->macSalt, salt, (int32_t)saltLen) >= 0 &&
             ASNInt_SetInt(md->iterations, (int32_t)iterations) == 0;
    }
    if (!ok) {
        ASN_Delete((ASN *)pfx);
        return -1;
    }
    *out = pfx;
    return 0;
}

OXU_API int PIEX_GenPFXFromKeyAndCert2(PFX **out, const EncryptedPrivateKeyInfo *key1,
                                       const Certificate *cert1,
                                       const EncryptedPrivateKeyInfo *key2,
                                       const Certificate *cert2, const SeqOfCertificate *caCerts,
                                       int macNid, int schemeNid, const char *password,
                                       const BYTE *salt, BWT saltLen, BWT iterations) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (cert1 == nullptr || password == nullptr || salt == nullptr) return -1;
    // A second key needs its certificate, but a second certificate without a key is accepted and
    // left out of the bundle. The first key may be null; the first certificate may not.
    if (key2 != nullptr && cert2 == nullptr) return -1;
    // Keys are collected in a and certificates in b. The keys arrive encrypted, so a is stored as
    // plain data, while b is encrypted as a whole.
    SafeContents *a = (SafeContents *)make(AD_SafeContents);
    SafeContents *b = (SafeContents *)make(AD_SafeContents);
    AuthenticatedSafe *as = (AuthenticatedSafe *)make(AD_AuthenticatedSafe);
    ContentInfo *ca = nullptr, *cb = nullptr;
    bool ok = a != nullptr && b != nullptr && as != nullptr &&
              (key1 == nullptr || add_key(a, key1, kKeyId1)) &&
              (key2 == nullptr || add_key(a, key2, kKeyId2)) && add_cert(b, cert1, kKeyId1) &&
              (key2 == nullptr || add_cert(b, cert2, kKeyId2));
    // The loop stops at the first certificate that cannot be added, and the whole bundle then
    // fails.
    for (int32_t i = 0; ok && caCerts != nullptr && i < caCerts->size; i++)
        ok = add_cert(b, (const Certificate *)caCerts->elm[i], nullptr);
    ok = ok && PIEX_GenContentInfo_Data(&ca, (ASN *)a) == 0 &&
         PIEX_GenContentInfo_EncData(&cb, (ASN *)b, schemeNid, password, salt, saltLen,
                                     iterations) == 0 &&
         ASNSeqOf_AddP(as, (ASN *)ca) == 0;
    // The list owns ca from here on, so the pointer is cleared before a later step can fail;
    // otherwise the cleanup would delete it a second time. If the add itself failed, ca is still
    // set and is deleted below.
    if (ok) ca = nullptr;
    ok = ok && ASNSeqOf_AddP(as, (ASN *)cb) == 0;
    if (ok) cb = nullptr;
    // Encryption and MAC share one salt and count, so the stricter salt rules of scheme_params
    // apply to the whole bundle: a PBES1 scheme needs exactly 8 bytes.
    int rc = ok ? PIEX_GenPFX(out, as, macNid, password, salt, saltLen, iterations) : -1;
    ASN_Delete((ASN *)ca);
    ASN_Delete((ASN *)cb);
    ASN_Delete((ASN *)a);
    ASN_Delete((ASN *)b);
    // The PFX holds the encoded form of this list, so the list is released on success too.
    ASN_Delete((ASN *)as);
    return rc;
}

OXU_API int PIEX_GenPFXFromKeyAndCert(PFX **out, const EncryptedPrivateKeyInfo *key,
                                      const Certificate *cert, const SeqOfCertificate *caCerts,
                                      int macNid, int schemeNid, const char *password,
                                      const BYTE *salt, BWT saltLen, BWT iterations) {
    // With a null second key the check for its certificate does not apply, and no second pair is
    // written.
    return PIEX_GenPFXFromKeyAndCert2(out, key, cert, nullptr, nullptr, caCerts, macNid, schemeNid,
                                      password, salt, saltLen, iterations);
}

}  // extern "C"

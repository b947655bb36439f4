// Virtual IDs; see vid.h.
#include "oxu_ce-3.2/vid.h"

#include <string.h>

#include "alg_table.h"
#include "ocsp_internal.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/x509_exttypes.h"

// Makes, encrypts, opens and checks virtual IDs, each a double hash over an identification number
// and a random value. One routine fills a ready-made VID and serves plain creation, the content to
// be encrypted and the comparison with a certificate's VID. The encrypted form carries VID and
// random to the holder of a certificate, whom it names by issuer and serial number. The random can
// also be kept in a private key's attributes and read back. Functions with an object output null
// it first and set it only on success, when the caller becomes the owner.
#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END

// vid_setVIDcontent hashes this encoding, so a change of type or order here would change every VID
// and break matches with those already in certificates.
const ASNDescriptor AD_HashContent[] = {H(ASNSeq_New, 0x30), E(AD_PrintableString, 0, 0),
                                        E(AD_BitString, 0, 0), END};
const ASNDescriptor AD_VID[] = {H(ASNSeq_New, 0x30), E(AD_AlgorithmIdentifier, 0, 0),
                                E(AD_OctetString, ASN_EXPLICIT | 0, 0), END};
const ASNDescriptor AD_EncryptContent[] = {H(ASNSeq_New, 0x30), E(AD_VID, 0, 0),
                                           E(AD_BitString, 0, 0), END};
// The entry tagged 1 is optional and VID_CreateEncryptedVID leaves it unset, so its output goes
// from tag 0 to tag 2.
const ASNDescriptor AD_EncryptedVID[] = {
    H(ASNSeq_New, 0x30),
    E(AD_Integer, ASN_EXPLICIT | 0, 0),
    E(AD_AlgorithmIdentifier, ASN_OPTIONAL | ASN_EXPLICIT | 1, 0),
    E(AD_AlgorithmIdentifier, ASN_EXPLICIT | 2, 0),
    E(AD_IssuerAndSerialNumber, ASN_EXPLICIT | 3, 0),
    E(AD_OctetString, ASN_EXPLICIT | 4, 0),
    END};
// The attributes may be absent, which is why VID_FindVIDInCert tests them for null before
// searching.
const ASNDescriptor AD_IdentifyData[] = {H(ASNSeq_New, 0x30), E(AD_UTF8String, 0, 0),
                                         E(AD_SeqOfAttributeTypeAndValue, ASN_OPTIONAL, 0), END};

using ocsp::make;

namespace {

constexpr int kMaxDigits = 64;
// Bounds the ciphertext in both directions and sizes the plaintext buffer for decryption.
constexpr int kCipherMax = 2048;

// The VID hashes: the key layer's table, plus MD2 which only VIDs use.
AlgDesc vid_hash(int nid) {
    // MD2 is answered before the table is asked; a nid that is no hash there gives null, which
    // vid_setVIDcontent turns into a failure.
    if (nid == Nid_md2) return &md2;
    return keys::nid_has(nid, keys::kHash) ? AlgNid_GetHashAlgDesc(nid) : nullptr;
}

// Writes a whole digest without checking room, so out must hold the longest one the chosen hash
// can give.
BWT digest(BYTE *out, AlgDesc hash, const BYTE *in, BWT len) {
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    HASH_Update(&ctx, in, len);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    return n;
}

// Last step of the creating functions: either ownership moves to the caller or the object is
// deleted, so value must not be used after a failed call.
template <class T>
int hand_out(T **out, T *value, bool ok) {
    if (!ok) {
        ASN_Delete((ASN *)value);
        return -1;
    }
    *out = value;
    return 0;
}

}  // namespace

// Fills vid from idn and random under hashNid.
int vid_setVIDcontent(VID *vid, const char *idn, const BYTE *random, int hashNid) {
    // The fields of vid are written in place, so it must already be a complete object, as make
    // returns it.
    if (vid == nullptr || idn == nullptr || random == nullptr) return -1;
    AlgDesc hash = vid_hash(hashNid);
    if (hash == nullptr) return -1;
    char digits[kMaxDigits];
    int n = 0;
    // Separators are dropped and don't count towards the limit: "12-34" is hashed as 1234. Digits
    // after the 64th are ignored.
    for (const char *p = idn; *p != '\0' && n < kMaxDigits; p++)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    HashContent *hc = make<HashContent>(AD_HashContent);
    ASNBuf *der = nullptr;
    // VID_RANDOM_LEN counts bytes while the bit string takes bits, hence the factor 8; random must
    // have that many bytes to read.
    bool ok = hc != nullptr && ASNStr_Set(hc->idn, (const BYTE *)digits, n) >= 0 &&
              ASNBitStr_Set(hc->randomNum, random, 8 * VID_RANDOM_LEN) >= 0 &&
              (der = ASN_EncodeDER(&hc->seq.asn)) != nullptr;
    BYTE h1[64], h2[64];
    BWT len = 0;
    if (ok) {
        // The second pass hashes the first digest, not the encoding: with SHA-1, 20 bytes go in
        // and 20 come out, and only h2 is stored.
        len = digest(h1, hash, der->data, (BWT)der->len);
        len = digest(h2, hash, h1, len);
        // No parameters, not even the NULL the registry gives some hash nids.
        ok = len > 0 && AlgorithmIdentifier_SetNid(vid->hashAlg, hashNid, nullptr) == 0 &&
             (vid->hashAlg->parameters == nullptr ||
              ASNSeq_DelOptional((ASN **)&vid->hashAlg->parameters, &vid->hashAlg->seq) == 0) &&
             ASNStr_Set(vid->virtualID, h2, (int32_t)len) >= 0;
    }
    // The identification number is personal data: leave no copy behind.
    memset(digits, 0, sizeof digits);
    // The encoding contains the digits too, and must be cleared while the buffer still exists.
    if (der != nullptr) memset(der->data, 0, (size_t)der->len);
    ASNBuf_Delete(der);
    ASN_Delete((ASN *)hc);
    return ok ? 0 : -1;
}

int VID_CreateVID(VID **out, const char *idn, const BYTE *random, int hashNid) {
    if (out == nullptr) return -1;
    *out = nullptr;
    VID *vid = make<VID>(AD_VID);
    // Bad input is caught inside vid_setVIDcontent, and hand_out then drops the unfinished object.
    return hand_out(out, vid, vid != nullptr && vid_setVIDcontent(vid, idn, random, hashNid) == 0);
}

int VID_CreateEncryptContent(EncryptContent **out, const char *idn, const BYTE *random,
                             int hashNid) {
    if (out == nullptr) return -1;
    *out = nullptr;
    EncryptContent *c = make<EncryptContent>(AD_EncryptContent);
    // The random travels beside the VID so that the recipient, given the identification number,
    // can compute the hash again.
    bool ok = c != nullptr && vid_setVIDcontent(c->vid, idn, random, hashNid) == 0 &&
              ASNBitStr_Set(c->randomNum, random, 8 * VID_RANDOM_LEN) >= 0;
    return hand_out(out, c, ok);
}

int VID_CreateEncryptedVID(EncryptedVID **out, const EncryptContent *content,
                           const Certificate *recipientCert) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (content == nullptr || recipientCert == nullptr) return -1;
    EncryptedVID *ev = make<EncryptedVID>(AD_EncryptedVID);
    ASNBuf *der = ASN_EncodeDER((ASN *)content);
    BYTE cipher[kCipherMax];
    // Holds the room available before CKM_EncryptEx and the length used after it.
    BWT cipherLen = sizeof cipher;
    const TBSCertificate *tbs = recipientCert->tbsCertificate;
    // Issuer and serial number come from the recipient's certificate because decryption compares
    // both with the certificate it is given. CKM_EncryptEx gets the keyEncryptionAlgorithm field,
    // which decryption later reads.
    bool ok =
        ev != nullptr && der != nullptr && ASNInt_SetInt(ev->version, 0) == 0 &&
        ev->recipient->issuer->asn.copy(&ev->recipient->issuer->asn, &tbs->issuer->asn) == 0 &&
        ev->recipient->serialNumber->asn.copy(&ev->recipient->serialNumber->asn,
                                              &tbs->serialNumber->asn) == 0 &&
        CKM_EncryptEx(cipher, &cipherLen, ev->keyEncryptionAlgorithm, der->data, (BWT)der->len,
                      recipientCert, nullptr, &sha1) == 0 &&
        cipherLen <= sizeof cipher &&
        ASNStr_Set(ev->encryptedContent, cipher, (int32_t)cipherLen) >= 0;
    // The encoded content holds the random in the clear, so it is wiped whether or not encryption
    // worked.
    if (der != nullptr) memset(der->data, 0, (size_t)der->len);
    ASNBuf_Delete(der);
    return hand_out(out, ev, ok);
}

int VID_DecryptEncryptedVID(EncryptContent **out, const EncryptedVID *encryptedVid,
                            const Certificate *cert, const PrivateKeyInfo *priKey) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (encryptedVid == nullptr || cert == nullptr || priKey == nullptr) return -1;
    int32_t version = -1;
    const IssuerAndSerialNumber *r = encryptedVid->recipient;
    const ASNInt *serial = cert->tbsCertificate->serialNumber;
    // The envelope must be version 0 and addressed to this certificate, which is settled before
    // the private key is used. Serial lengths are compared first so that memcmp stays within both
    // values.
    if (ASNInt_GetInt(&version, encryptedVid->version) != 0 || version != 0 ||
        Name_Compare(r->issuer, cert->tbsCertificate->issuer) != 0 ||
        r->serialNumber->len != serial->len ||
        memcmp(r->serialNumber->data, serial->data, (size_t)serial->len) != 0)
        return -1;
    const ASNStr *ct = encryptedVid->encryptedContent;
    // 2048 bytes are accepted and 2049 refused.
    if (ct->len > kCipherMax) return -1;
    BYTE plain[kCipherMax];
    BWT plainLen = sizeof plain;
    if (CKM_DecryptEx(plain, &plainLen, ct->data, (BWT)ct->len, priKey, cert, nullptr,
                      encryptedVid->keyEncryptionAlgorithm) != 0 ||
        plainLen > sizeof plain)
        return -1;
    // This wraps plain without copying it, so the wipe has to wait until parsing is done.
    ASNBuf in = {plain, (int32_t)plainLen, 0};
    EncryptContent *c = (EncryptContent *)ASNSeq_New(AD_EncryptContent, &in, 0);
    memset(plain, 0, sizeof plain);
    return hand_out(out, c, c != nullptr);
}

int VID_FindVIDInCert(VID **out, const Certificate *cert) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (cert == nullptr) return -1;
    GeneralNames *names = (GeneralNames *)_Extensions_GetByType(
        nullptr, cert->tbsCertificate->extensions, AD_GeneralNames, Nid_subjectAltName);
    if (names == nullptr) return -1;
    const OtherName *other = nullptr;
    // The search ends at the first otherName with the right type; later ones are not looked at.
    for (int32_t i = 0; i < names->size && other == nullptr; i++) {
        const GeneralName *gn = (const GeneralName *)names->elm[i];
        // The cast alone reads nothing through o; it is followed only once select shows that the
        // choice is an otherName.
        const OtherName *o = (const OtherName *)gn->choice;
        if (gn->select == GENNAME_OTHER_NAME && o != nullptr &&
            Oid_Compare(&o->typeId->oid, &Oid_kisa_identifyData200209) == 0)
            other = o;
    }
    IdentifyData *id = nullptr;
    // The result is not tested because id stays null when nothing was decoded, and the next check
    // relies on that.
    if (other != nullptr) _ASNAny_GetASN((ASN **)&id, other->value, AD_IdentifyData);
    VID *vid = nullptr;
    if (id != nullptr && id->attributes != nullptr)
        vid = (VID *)_SeqOfAttributeTypeAndValue_GetByType(id->attributes, AD_VID, Nid_VID);
    ASN_Delete((ASN *)id);
    // other points into names, so names may go only after other->value has been decoded.
    ASN_Delete(&names->asn);
    return hand_out(out, vid, vid != nullptr);
}

int VID_CompareInputVIDWithCert(const Certificate *cert, const char *idn, const BYTE *random) {
    VID *inCert = nullptr;
    // A certificate without a VID gives -1, the same answer as a mismatch or a failed computation;
    // only 0 means a match.
    if (VID_FindVIDInCert(&inCert, cert) != 0) return -1;
    VID *mine = make<VID>(AD_VID);
    int rc = -1;
    // The hash named in the certificate's VID is used for the new one, since digests made with
    // different hashes could not be compared.
    if (mine != nullptr &&
        vid_setVIDcontent(mine, idn, random, inCert->hashAlg->algorithm->nid) == 0 &&
        mine->virtualID->len == inCert->virtualID->len &&
        memcmp(mine->virtualID->data, inCert->virtualID->data, (size_t)mine->virtualID->len) == 0)
        rc = 0;
    ASN_Delete((ASN *)mine);
    ASN_Delete(&inCert->seq.asn);
    return rc;
}

namespace {

Attribute *random_attr(const SetOfAttribute *set) {
    // A null set skips the loop and gives null. The result points into the set and is not a copy.
    for (int32_t i = 0; set != nullptr && i < set->size; i++) {
        Attribute *a = (Attribute *)set->elm[i];
        if (a != nullptr && a->type != nullptr && Oid_Compare(&a->type->oid, &Oid_randomNum) == 0)
            return a;
    }
    return nullptr;
}

}  // namespace

int VID_SetRandomNumToPriKey(BYTE *random, PrivateKeyInfo *priKey) {
    if (random == nullptr || priKey == nullptr) return -1;
    // The new random stays local until the key holds it, so the caller's buffer is untouched on
    // failure.
    BYTE fresh[VID_RANDOM_LEN];
    if (HASHDRBG_GetRandNum(fresh, 8 * VID_RANDOM_LEN) != 0) return -1;
    ASNBitStr *bits = make<ASNBitStr>(AD_BitString);
    bool ok = bits != nullptr && ASNBitStr_Set(bits, fresh, 8 * VID_RANDOM_LEN) >= 0;
    Attribute *attr = ok ? random_attr(priKey->attributes) : nullptr;
    if (ok && attr != nullptr) {
        // Clearing the old values first means that repeated calls replace the random and don't
        // pile up several.
        ok = ASNSetOf_Reset(attr->values) == 0 && Attribute_Add(attr, bits, (ASN *)nullptr) == 0;
    } else if (ok) {
        attr = make<Attribute>(AD_Attribute);
        // Adding to the key's set comes last, so on failure attr still belongs to this function
        // and can be deleted.
        ok = attr != nullptr && Attribute_Set(attr, &Oid_randomNum, bits, (ASN *)nullptr) == 0 &&
             (priKey->attributes != nullptr ||
              ASNSeq_NewOptional((ASN **)&priKey->attributes, &priKey->seq) == 0) &&
             ASNSetOf_AddP(priKey->attributes, &attr->seq.asn) == 0;
        if (!ok) ASN_Delete((ASN *)attr);
    }
    ASN_Delete((ASN *)bits);
    if (ok) memcpy(random, fresh, sizeof fresh);
    memset(fresh, 0, sizeof fresh);
    return ok ? 0 : -1;
}

int VID_GetRandomNumFromPriKey(BYTE *random, const PrivateKeyInfo *priKey) {
    if (random == nullptr || priKey == nullptr) return -1;
    const Attribute *attr = random_attr(priKey->attributes);
    if (attr == nullptr || attr->values == nullptr) return -1;
    // Values that don't decode as a BIT STRING are passed over; the first that does settles the
    // result, even when it is too long.
    for (int32_t i = 0; i < attr->values->size; i++) {
        ASNBitStr *bits = nullptr;
        if (_ASNAny_GetASN((ASN **)&bits, (const ASNAny *)attr->values->elm[i], AD_BitString) !=
                0 ||
            bits == nullptr)
            continue;
        int rc = -1;
        if (bits->bitLen <= 8 * VID_RANDOM_LEN) {
            // A shorter bit string is accepted, and clearing first makes the bytes it doesn't
            // reach zero.
            memset(random, 0, VID_RANDOM_LEN);
            rc = ASNBitStr_Get(random, 8 * VID_RANDOM_LEN, bits) >= 0 ? 0 : -1;
        }
        ASN_Delete(&bits->asn);
        return rc;
    }
    return -1;
}

// Lookups in a certificate store; see x509_store.h.
#include <string.h>

#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_store.h"
#include "x509_store_internal.h"

namespace {

// Appends a copy of c to *list, making the list on first use. false on no memory.
bool add_copy(SeqOfCertificate **list, const Certificate *c) {
    if (*list == nullptr) *list = (SeqOfCertificate *)ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0);
    return *list != nullptr && ASNSeqOf_Add(*list, (const ASN *)c) == 0;
}

const Certificate *cert_at(const SeqOfCertificate *store, int i) {
    return (const Certificate *)store->elm[i];
}

}  // namespace

const TBSCertificate *x509_tbs(const Certificate *c) {
    return c != nullptr ? c->tbsCertificate : nullptr;
}

ASNStr *x509_subject_key_id(const Certificate *c) {
    const TBSCertificate *t = x509_tbs(c);
    if (t == nullptr) return nullptr;
    return (ASNStr *)_Extensions_GetByType(nullptr, t->extensions, AD_OctetString,
                                           Nid_subjectKeyIdentifier);
}

bool x509_same_serial(const ASNInt *a, const ASNInt *b) {
    return a != nullptr && b != nullptr && a->len == b->len &&
           memcmp(a->data, b->data, a->len) == 0;
}

SeqOfCertificate *CERTS_GetBySubjectName(const SeqOfCertificate *store, const Name *name) {
    if (store == nullptr || name == nullptr) return nullptr;
    SeqOfCertificate *out = nullptr;
    for (int i = 0; i < store->size; i++) {
        const TBSCertificate *t = x509_tbs(cert_at(store, i));
        if (t == nullptr || Name_Compare(t->subject, name) != 0) continue;
        if (!add_copy(&out, cert_at(store, i))) {
            ASN_Delete((ASN *)out);
            return nullptr;
        }
    }
    return out;
}

SeqOfCertificate *CERTS_GetBySubjectKeyId(const SeqOfCertificate *store, const ASNStr *keyId) {
    if (store == nullptr || keyId == nullptr) return nullptr;
    SeqOfCertificate *out = nullptr;
    for (int i = 0; i < store->size; i++) {
        ASNStr *ski = x509_subject_key_id(cert_at(store, i));
        bool match = ski != nullptr && ski->len == keyId->len &&
                     memcmp(ski->data, keyId->data, keyId->len) == 0;
        ASN_Delete((ASN *)ski);
        if (match && !add_copy(&out, cert_at(store, i))) {
            ASN_Delete((ASN *)out);
            return nullptr;
        }
    }
    return out;
}

int CERTS_GetIndexByIssuerAndSN(const SeqOfCertificate *store, const Name *issuer,
                                const ASNInt *serialNumber) {
    if (store == nullptr || issuer == nullptr || serialNumber == nullptr) return -1;
    for (int i = 0; i < store->size; i++) {
        const TBSCertificate *t = x509_tbs(cert_at(store, i));
        if (t != nullptr && x509_same_serial(t->serialNumber, serialNumber) &&
            Name_Compare(t->issuer, issuer) == 0)
            return i;
    }
    return -1;
}

Certificate *CERTS_GetByIssuerAndSN(const SeqOfCertificate *store, const Name *issuer,
                                    const ASNInt *serialNumber) {
    int i = CERTS_GetIndexByIssuerAndSN(store, issuer, serialNumber);
    return i < 0 ? nullptr : (Certificate *)ASN_Dup((const ASN *)cert_at(store, i));
}

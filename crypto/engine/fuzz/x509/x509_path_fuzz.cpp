// Stores of arbitrary certificates: the input is DER certificates one after another (the first
// octet holds option bits). The last one is the target of the path search over all of them,
// with and without the first as trusted root; every path found is validated, and each
// certificate's CA and policy extensions go through the checks directly, since a forged
// signature would stop validation before them.
#include <stdint.h>
#include <stdlib.h>

#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_store.h"

namespace {

const time_t kWhen = 1600000000;

void check_extensions(const SeqOfCertificate *store, int options) {
    PolicySet *user = PolicySet_New(options & 1);
    PolicySet *valid = PolicySet_New(1);
    int explicitIndex = store->size + 1, mappingIndex = store->size + 1;
    for (int i = 0; i < store->size; i++) {
        const Extensions *e = ((const Certificate *)store->elm[i])->tbsCertificate->extensions;
        CERT_CheckCABasicConstraints((options >> 1) & 3,
                                     Extensions_GetPByNid(e, Nid_basicConstraints));
        CERT_CheckCAKeyUsage(Extensions_GetPByNid(e, Nid_keyUsage));
        CERTS_CheckPolicyMappings(user, mappingIndex, i + 1,
                                  Extensions_GetPByNid(e, Nid_policyMappings));
        CERTS_CheckPolicies(&valid, user, explicitIndex, i + 1,
                            Extensions_GetPByNid(e, Nid_certificatePolicies));
        CERTS_CheckPolicyConstraints(&explicitIndex, &mappingIndex, i + 1,
                                     Extensions_GetPByNid(e, Nid_policyConstraints));
    }
    ASN_Delete((ASN *)user);
    ASN_Delete((ASN *)valid);
}

void search(const SeqOfCertificate *store, const SeqOfCertificate *roots, int options) {
    const Certificate *target = (const Certificate *)store->elm[store->size - 1];
    int count = -1;
    SeqOfCertificate **paths = CERTS_GetPath(&count, store, roots, target);
    if (paths == nullptr) {
        if (count != 0) abort();
        return;
    }
    if (count < 0 || count > CERTS_MAX_PATHS) abort();
    PolicySet *user = PolicySet_New(1);
    for (int i = 0; i < count; i++) {
        if (paths[i]->size < 1 || paths[i]->size > CERTS_PATH_DEPTH) abort();
        int passed = -1;
        CERTS_VerifyEx(&passed, paths[i], kWhen, user, options & 0x74);
        if (passed < 0 || passed > paths[i]->size) abort();
        CERTS_VerifyBasicInfo(paths[i], kWhen);
    }
    ASN_Delete((ASN *)user);
    CERTS_DelPath(count, paths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    int options = data[0];
    ASNBuf in = {(BYTE *)data + 1, (int32_t)(size - 1), 0};
    SeqOfCertificate *store = (SeqOfCertificate *)ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0);
    while (in.index < in.len && store->size < 32) {
        int32_t at = in.index;
        ASN *c = ASNSeq_New(AD_Certificate, &in, 0);
        if (c == nullptr || in.index <= at) {
            ASN_Delete(c);
            break;
        }
        ASNSeqOf_AddP(store, c);
    }
    if (store->size > 0) {
        check_extensions(store, options);
        search(store, nullptr, options);
        SeqOfCertificate *roots = (SeqOfCertificate *)ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0);
        ASNSeqOf_Add(roots, store->elm[0]);
        search(store, roots, options);
        ASN_Delete((ASN *)roots);
        int passed = -1;
        CERTS_VerifyEx(&passed, store, kWhen, nullptr, options & 0x74);
    }
    ASN_Delete((ASN *)store);
    return 0;
}

// Certification path validation and the CA checks; see x509_store.h.
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_store.h"

namespace {

// Validates certification paths ordered from the anchor to the end certificate, and holds the
// checks a CA certificate must pass. validate does the full run, with policy state carried from
// one certificate to the next, and the public CERTS_VerifyEx, CERTS_Verify2 and CERTS_Verify are
// entries into it. CERTS_VerifyBasicInfo2 is a separate, shorter run without policies. Both runs
// stop at the first nonzero code and report how many certificates passed before it. Both call
// well_formed first, because the helpers here dereference tbsCertificate unchecked.
const Extension *ext(const Certificate *c, int nid) {
    return Extensions_GetPByNid(c->tbsCertificate->extensions, nid);
}

// The version field defaults to version 1, which is encoded as 0, so an absent field counts as
// version 1.
bool is_version1(const Certificate *c) {
    int32_t v = 0;
    const ASNInt *version = c->tbsCertificate->version;
    return version == nullptr || (ASNInt_GetInt(&v, version) == 0 && v == 0);
}

// Path entry i - 1 (validation counts from 1) and its issuer; the anchor issues itself.
const Certificate *entry(const SeqOfCertificate *path, int i) {
    return (const Certificate *)path->elm[i - 1];
}
// Entry 3 is checked against entry 2, and entry 1 against itself.
const Certificate *issuer_of(const SeqOfCertificate *path, int i) {
    return entry(path, i > 1 ? i - 1 : 1);
}

// An empty path is refused as well, so entry 1 exists for the callers.
bool well_formed(const SeqOfCertificate *path) {
    if (path == nullptr || path->size < 1) return false;
    for (int i = 0; i < path->size; i++) {
        const Certificate *c = (const Certificate *)path->elm[i];
        if (c == nullptr || c->tbsCertificate == nullptr) return false;
    }
    return true;
}

// State carried along one validation. The destructor releases both sets on every return from
// validate, including the early ones.
struct Policies {
    PolicySet *user = nullptr;  // the caller's set, copied: mappings widen it
    PolicySet *valid = nullptr;
    int explicitIndex = 0;
    int mappingIndex = 0;
    ~Policies() {
        ASN_Delete((ASN *)user);
        ASN_Delete((ASN *)valid);
    }
};

// Steps of one validation; `core` is the variant behind CERTS_Verify: explicit policy from the
// start and the anchor's policies checked even without the extension.
int validate(int *count, const SeqOfCertificate *path, time_t when, const PolicySet *userSet,
             int options, bool core) {
    if (count != nullptr) *count = 0;
    if (path == nullptr) return -3;
    // The order of these tests decides the code: a null path gives -3 whatever the options, while
    // contradictory options give -2 even for an empty path.
    if ((options & CERTS_OPT_NO_POLICY) && (options & CERTS_OPT_EXPLICIT)) return -2;
    if (!well_formed(path)) return -3;
    const bool policies = !(options & CERTS_OPT_NO_POLICY);
    const int n = path->size;
    Policies p;
    if (policies) {
        // The caller's set is duplicated and stays untouched. Leaving it out is accepted only
        // together with CERTS_OPT_EXPLICIT, or when policies are switched off.
        if (userSet != nullptr)
            p.user = (PolicySet *)ASN_Dup((const ASN *)userSet);
        else if (options & CERTS_OPT_EXPLICIT)
            p.user = PolicySet_New(0);
        else
            return -3;
        p.valid = PolicySet_New(1);
        if (p.user == nullptr || p.valid == nullptr) return -1;
        p.explicitIndex = core || (options & CERTS_OPT_EXPLICIT) ? n + 1 : 0;
        p.mappingIndex = n + 1;
    }
    int passed = 0;
    int rc = 0;
    // Covers the CA certificates only; the end certificate is handled after the loop, without the
    // CA checks. With n = 1 the loop does not run and the single certificate is checked as its own
    // issuer.
    for (int i = 1; i < n && rc == 0; i++) {
        const Certificate *cert = entry(path, i);
        const Extension *cp = ext(cert, Nid_certificatePolicies);
        rc = CERT_Verify(cert, issuer_of(path, i), when, nullptr, nullptr);
        if (rc == 0 && policies)
            rc =
                CERTS_CheckPolicyMappings(p.user, p.mappingIndex, i, ext(cert, Nid_policyMappings));
        // Outside the core variant, an anchor without the policies extension is passed over; later
        // certificates are checked even when they lack it.
        if (rc == 0 && policies && (core || i > 1 || cp != nullptr))
            rc = CERTS_CheckPolicies(&p.valid, p.user, p.explicitIndex, i, cp);
        // n - 1 - i is the number of CA certificates below this one, the end certificate not
        // counted: with n = 4 the anchor has 2 and entry 3 has 0. Passing -1 turns the length test
        // off but still requires the CA flag.
        if (rc == 0 && !(options & CERTS_OPT_NO_BASIC))
            rc = CERT_CheckCABasicConstraints((options & CERTS_OPT_NO_PATH_LEN) ? -1 : n - 1 - i,
                                              ext(cert, Nid_basicConstraints));
        if (rc == 0) rc = CERT_CheckCAKeyUsage(ext(cert, Nid_keyUsage));
        // Runs after the policy check of the same certificate, so changes to the two indexes first
        // matter for the next one.
        if (rc == 0 && policies)
            rc = CERTS_CheckPolicyConstraints(&p.explicitIndex, &p.mappingIndex, i,
                                              ext(cert, Nid_policyConstraints));
        if (rc == 0) passed++;
    }
    if (rc == 0) {
        const Certificate *end = entry(path, n);
        rc = CERT_Verify(end, issuer_of(path, n), when, nullptr, nullptr);
        if (rc == 0 && policies)
            rc = CERTS_CheckPolicies(&p.valid, p.user, p.explicitIndex, n,
                                     ext(end, Nid_certificatePolicies));
        if (rc == 0) passed++;
    }
    if (count != nullptr) *count = passed;
    return rc;
}

}  // namespace

// Returns CERTS_ERR_NOT_CA for a missing extension or CA flag and -1 for an extension that cannot
// be decoded. With a pathLenConstraint of 0, a maxPathLen of 1 gives CERTS_ERR_PATH_LEN and 0
// passes.
int CERT_CheckCABasicConstraints(int maxPathLen, const Extension *basicConstraints) {
    if (basicConstraints == nullptr) return CERTS_ERR_NOT_CA;
    BasicConstraints *bc =
        (BasicConstraints *)_Extension_GetByType(nullptr, basicConstraints, AD_BasicConstraints);
    if (bc == nullptr) return -1;
    int rc = 0;
    int32_t limit;
    if (bc->cA == nullptr || !ASNBool_Get(bc->cA)) rc = CERTS_ERR_NOT_CA;
    // A limit too wide for 32 bits constrains nothing a path here can reach.
    else if (bc->pathLenConstraint != nullptr && maxPathLen != -1 &&
             ASNInt_GetInt(&limit, bc->pathLenConstraint) == 0 && maxPathLen > limit)
        rc = CERTS_ERR_PATH_LEN;
    ASN_Delete((ASN *)bc);
    return rc;
}

// A certificate without the extension passes, since key usage restricts a key only when present.
// One that cannot be decoded gives -1.
int CERT_CheckCAKeyUsage(const Extension *keyUsage) {
    if (keyUsage == nullptr) return 0;
    ASNBitStr *bits = (ASNBitStr *)_Extension_GetByType(nullptr, keyUsage, AD_BitString);
    if (bits == nullptr) return -1;
    int rc = (KeyUsage_Get(bits) & 0x0400) ? 0 : CERTS_ERR_KEY_USAGE;
    ASN_Delete((ASN *)bits);
    return rc;
}

int CERTS_VerifyEx(int *count, const SeqOfCertificate *path, time_t when,
                   const PolicySet *userPolicySet, int options) {
    return validate(count, path, when, userPolicySet, options, false);
}

// Unlike CERTS_VerifyEx, this always needs a policy set. With options 0, the policy, basic
// constraints and path length checks all run.
int CERTS_Verify2(int *count, const SeqOfCertificate *path, time_t when,
                  const PolicySet *userPolicySet) {
    if (count != nullptr) *count = 0;
    if (path == nullptr || userPolicySet == nullptr) return -3;
    return validate(count, path, when, userPolicySet, 0, true);
}

int CERTS_Verify(const SeqOfCertificate *path, time_t when, const PolicySet *userPolicySet) {
    return CERTS_Verify2(nullptr, path, when, userPolicySet);
}

// Checks each certificate with CERT_Verify and the CA certificates also for basic constraints,
// path length and key usage. A null, empty or incomplete path gives -3 with a count of 0.
int CERTS_VerifyBasicInfo2(int *count, const SeqOfCertificate *path, time_t when) {
    if (count != nullptr) *count = 0;
    if (!well_formed(path)) return -3;
    const int n = path->size;
    int passed = 0;
    int rc = 0;
    for (int i = 1; i < n && rc == 0; i++) {
        const Certificate *cert = entry(path, i);
        rc = CERT_Verify(cert, issuer_of(path, i), when, nullptr, nullptr);
        // Only a version 1 certificate can be a CA without saying so.
        const Extension *bc = ext(cert, Nid_basicConstraints);
        // A version 1 certificate that does carry the extension is still held to it.
        if (rc == 0 && (bc != nullptr || !is_version1(cert)))
            rc = CERT_CheckCABasicConstraints(n - 1 - i, bc);
        if (rc == 0) rc = CERT_CheckCAKeyUsage(ext(cert, Nid_keyUsage));
        if (rc == 0) passed++;
    }
    if (rc == 0) {
        rc = CERT_Verify(entry(path, n), issuer_of(path, n), when, nullptr, nullptr);
        if (rc == 0) passed++;
    }
    if (count != nullptr) *count = passed;
    return rc;
}

int CERTS_VerifyBasicInfo(const SeqOfCertificate *path, time_t when) {
    return CERTS_VerifyBasicInfo2(nullptr, path, when);
}

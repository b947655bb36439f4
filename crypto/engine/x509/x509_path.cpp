// Certification path building: a depth-first search from the target up to self-signed
// certificates; see x509_store.h.
//
// The store is read in place: a flag per entry marks it taken once it enters a path, so no
// entry is offered twice and the search visits each at most once. Three bounds keep hostile
// stores (a thousand certificates under one subject, long chains, cross-certified pairs) cheap:
// paths found, path depth (the recursion depth too) and candidate visits.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_store.h"
#include "x509_store_internal.h"

namespace {

struct Search {
    const SeqOfCertificate *store;
    ASNStr **keyIds;  // each store entry's subjectKeyIdentifier, or NULL
    bool *taken;
    const SeqOfCertificate *roots;
    SeqOfCertificate **paths;
    int found;
    int visits;
    const Certificate *chain[CERTS_PATH_DEPTH];  // target first
    int depth;
};

bool same_octets(const ASNStr *a, const ASNStr *b) {
    return a != nullptr && b != nullptr && a->len == b->len &&
           memcmp(a->data, b->data, a->len) == 0;
}

bool same_der(const Certificate *a, const Certificate *b) {
    ASNBuf *x = ASN_EncodeDER((ASN *)a);
    ASNBuf *y = ASN_EncodeDER((ASN *)b);
    bool same = x != nullptr && y != nullptr && ASNBuf_Compare(x, y) == 0;
    ASNBuf_Delete(x);
    ASNBuf_Delete(y);
    return same;
}

// A self-signed end is trusted when the root list holds it octet for octet.
bool trusted(const Search &s, const Certificate *c) {
    if (s.roots == nullptr) return true;
    int i = CERTS_GetIndexByIssuerAndSN(s.roots, c->tbsCertificate->issuer,
                                        c->tbsCertificate->serialNumber);
    return i >= 0 && same_der((const Certificate *)s.roots->elm[i], c);
}

bool emit(Search &s) {
    if (s.found >= CERTS_MAX_PATHS) return false;
    SeqOfCertificate *p = (SeqOfCertificate *)ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0);
    for (int i = s.depth - 1; p != nullptr && i >= 0; i--)
        if (ASNSeqOf_Add(p, (const ASN *)s.chain[i]) != 0) {
            ASN_Delete((ASN *)p);
            p = nullptr;
        }
    if (p == nullptr) return false;
    s.paths[s.found++] = p;
    return true;
}

bool is_candidate(const Search &s, int i, const TBSCertificate *t, const ASNStr *authorityKeyId) {
    const Certificate *c = (const Certificate *)s.store->elm[i];
    if (s.taken[i] || c == nullptr || c->tbsCertificate == nullptr) return false;
    if (authorityKeyId != nullptr) return same_octets(s.keyIds[i], authorityKeyId);
    return Name_Compare(c->tbsCertificate->subject, t->issuer) == 0;
}

// Paths found above the last certificate of the chain, or -1 when it has no way up at all.
int search(Search &s) {
    const Certificate *c = s.chain[s.depth - 1];
    const TBSCertificate *t = c->tbsCertificate;
    AuthorityKeyIdentifier *aki = (AuthorityKeyIdentifier *)_Extensions_GetByType(
        nullptr, t->extensions, AD_AuthorityKeyIdentifier, Nid_authorityKeyIdentifier);
    ASNStr *ski = x509_subject_key_id(c);
    const ASNStr *authorityKeyId = aki != nullptr ? aki->keyIdentifier : nullptr;

    int result = -1;
    // A self-issued certificate ends the path unless its key identifiers show that another
    // key (a rolled-over CA key) signed it.
    bool rollover =
        authorityKeyId != nullptr && ski != nullptr && !same_octets(authorityKeyId, ski);
    if (Name_Compare(t->issuer, t->subject) == 0 && !rollover) {
        result = trusted(s, c) && emit(s) ? 1 : -1;
    } else if (s.depth > 2 &&
               Name_Compare(t->issuer, s.chain[s.depth - 2]->tbsCertificate->subject) == 0 &&
               Name_Compare(t->subject, s.chain[s.depth - 2]->tbsCertificate->issuer) == 0) {
        result = -1;  // two certificates issued by each other
    } else if (s.depth < CERTS_PATH_DEPTH) {
        bool any = false;
        int found = 0;
        for (int i = 0; i < s.store->size; i++) {
            // A later candidate may have been taken by an earlier candidate's branch.
            if (!is_candidate(s, i, t, authorityKeyId)) continue;
            any = true;
            if (s.visits >= CERTS_PATH_VISITS || s.found >= CERTS_MAX_PATHS) break;
            s.visits++;
            s.taken[i] = true;
            s.chain[s.depth++] = (const Certificate *)s.store->elm[i];
            int r = search(s);
            s.depth--;
            if (r > 0) found += r;
        }
        result = any ? found : -1;
    }
    ASN_Delete((ASN *)aki);
    ASN_Delete((ASN *)ski);
    return result;
}

}  // namespace

SeqOfCertificate **CERTS_GetPath(int *numPaths, const SeqOfCertificate *store,
                                 const SeqOfCertificate *trustedRoots, const Certificate *target) {
    if (numPaths == nullptr || store == nullptr || target == nullptr ||
        target->tbsCertificate == nullptr)
        return nullptr;
    *numPaths = 0;
    Search s = {};
    s.store = store;
    s.roots = trustedRoots;
    size_t n = store->size > 0 ? (size_t)store->size : 1;
    s.keyIds = (ASNStr **)calloc(n, sizeof *s.keyIds);
    s.taken = (bool *)calloc(n, sizeof *s.taken);
    s.paths = (SeqOfCertificate **)calloc(CERTS_MAX_PATHS, sizeof *s.paths);
    int r = -1;
    if (s.keyIds != nullptr && s.taken != nullptr && s.paths != nullptr) {
        for (int i = 0; i < store->size; i++)
            s.keyIds[i] = x509_subject_key_id((const Certificate *)store->elm[i]);
        s.chain[s.depth++] = target;
        r = search(s);
    }
    for (int i = 0; s.keyIds != nullptr && i < store->size; i++) ASN_Delete((ASN *)s.keyIds[i]);
    free(s.keyIds);
    free(s.taken);
    if (r < 0) {
        CERTS_DelPath(s.found, s.paths);
        return nullptr;
    }
    *numPaths = s.found;
    return s.paths;
}

void CERTS_DelPath(int numPaths, SeqOfCertificate **paths) {
    if (paths == nullptr) return;
    for (int i = 0; i < numPaths && i < CERTS_MAX_PATHS; i++) ASN_Delete((ASN *)paths[i]);
    free(paths);
}

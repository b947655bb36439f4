// Helpers shared by the CMP units: typed creation, copies into members, nid sets.
#pragma once
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/cmp.h"
#include "oxu_ce-3.2/oid.h"
#include "util.h"

namespace cmp {

template <class T>
T *make(const ASNDescriptor *d) {
    return (T *)((ASNNewFunc)d[0].type)(d, nullptr, 0);
}
template <class T>
T *decode_buf(const ASNDescriptor *d, const BYTE *data, int32_t len) {
    if (data == nullptr || len <= 0) return nullptr;
    ASNBuf b = {const_cast<BYTE *>(data), len, 0};
    T *v = (T *)((ASNNewFunc)d[0].type)(d, &b, 0);
    if (v != nullptr && b.index != len) {  // trailing octets: not this value
        ASN_Delete((ASN *)v);
        return nullptr;
    }
    return v;
}
// Member slot of a SEQUENCE value as the runtime's slot type.
template <class T>
ASN **slot(T *&member) {
    return (ASN **)&member;
}
// Copies src into the member (created or replaced); 0 or -1.
template <class T>
int set_member(ASNSeq *seq, T *&member, const ASN *src) {
    return ASNSeq_NewSetOptional((ASN **)&member, seq, src);
}
// Creates the member empty (replacing what was there); 0 or -1.
template <class T>
int new_member(ASNSeq *seq, T *&member) {
    return ASNSeq_NewOptional((ASN **)&member, seq);
}
template <class T>
void del_member(ASNSeq *seq, T *&member) {
    if (member != nullptr) ASNSeq_DelOptional((ASN **)&member, seq);
}

// Hash nids of the setters (134, 385, 386, 387, 4, 98).
bool is_hash_nid(int nid);
// Password-based-encryption nids the setters accept.
bool is_setter_pbe_nid(int nid);
// Signature nids of protection.
bool is_protect_sig_nid(int nid);
// Signature nids of proof-of-possession signing and of signed answers.
bool is_pop_sig_nid(int nid);

// Buffer release with the octets zeroed first (buffers that may hold secrets).
inline void wipe_free(ASNBuf *b) {
    if (b == nullptr) return;
    oxu::wipe(b->data, (size_t)(b->len > 0 ? b->len : 0));
    free(b);
}
// ASN value release with every INTEGER/OCTET STRING/BIT STRING zeroed (the runtime does it).
inline void del(ASN *v) { ASN_Delete(v); }

// The algorithm's nid; 0 when absent or not known.
inline int alg_nid(const AlgorithmIdentifier *a) {
    int nid = 0;
    if (a == nullptr || AlgorithmIdentifier_GetNid(&nid, nullptr, a) != 0) return 0;
    return nid;
}
// The algorithm's parameters when present and not empty, else NULL.
inline const ASNAny *alg_params(const AlgorithmIdentifier *a) {
    return a != nullptr && a->parameters != nullptr && a->parameters->len > 0 ? a->parameters
                                                                              : nullptr;
}

// Shared secrets and pass phrases are kept in OCTET STRINGs and read as text: up to the first
// zero octet, at most kMaxPassword octets.
const size_t kMaxPassword = 255;
inline int secret_len(const ASNStr *s) {
    if (s == nullptr || s->data == nullptr || s->len <= 0) return 0;
    size_t n = strnlen((const char *)s->data, (size_t)s->len);
    return (int)(n < kMaxPassword ? n : kMaxPassword);
}

// The Name of a directoryName GeneralName, else NULL.
inline const Name *directory_name(const GeneralName *gn) {
    return gn != nullptr && gn->select == GENNAME_DIRECTORY_NAME ? (const Name *)gn->choice
                                                                 : nullptr;
}

// PBMParameter {salt, owf, count, mac} as an AlgorithmIdentifier of PasswordBasedMac.
int set_pbm_alg(AlgorithmIdentifier *alg, int owfNid, int macNid);

}  // namespace cmp

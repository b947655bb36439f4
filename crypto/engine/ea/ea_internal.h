// What the two entity-authentication families share: the context slots, the challenge token.
#pragma once
#include "oxu_ce-3.2/ea.h"
#include "proto_common.h"

namespace ea {

constexpr int kNonceBytes = 16;

template <class Ctx>
bool mode_ok(const Ctx *c) {
    return c->mode == EA_MODE_UNILATERAL || c->mode == EA_MODE_MUTUAL;
}

// Decodes the peer's token into an empty slot; a filled slot is kept as it is.
template <class T>
bool fill_slot(T **slot, const ASNDescriptor *d, const ASNBuf *in) {
    if (*slot != nullptr) return true;
    *slot = (T *)proto::decode_token(d, in);
    return *slot != nullptr;
}

template <class Ctx>
void release_tokens(Ctx *c) {
    ASN_Delete((ASN *)c->chalTokenB);
    ASN_Delete((ASN *)c->respTokenA);
    ASN_Delete((ASN *)c->respTokenB);
    c->chalTokenB = nullptr;
    c->respTokenA = nullptr;
    c->respTokenB = nullptr;
}

// A challenge token (SEQUENCE { nonceB OCTET STRING }) with a fresh nonce, encoded into *out
// when out is not null; null on any failure.
template <class T>
T *new_challenge(ASNBuf **out, const ASNDescriptor *d) {
    BYTE nonce[kNonceBytes];
    if (!proto::draw(nonce, 8 * kNonceBytes)) return nullptr;
    auto *t = (T *)ASNSeq_New(d, nullptr, 0);
    if (t == nullptr || ASNStr_Set(t->nonceB, nonce, kNonceBytes) < 0 ||
        !proto::emit(out, (ASN *)t)) {
        ASN_Delete((ASN *)t);
        return nullptr;
    }
    return t;
}

// Stores a finished token in its slot, or releases it: 0 or -1.
template <class T>
int keep(T **slot, T *token, bool ok) {
    if (!ok) {
        ASN_Delete((ASN *)token);
        return -1;
    }
    *slot = token;
    return 0;
}

}  // namespace ea

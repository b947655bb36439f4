// The request, confirm and ticket elements of VQL; see vql.h for the wire format.
#include <string.h>
#include <time.h>

#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_map.h"
#include "vql_internal.h"

namespace vql {

namespace {

constexpr size_t kMaxIdentity = sizeof(((VqlContext *)nullptr)->identity) - 1;
constexpr size_t kMaxKey = sizeof(((VqlContext *)nullptr)->dataKey);

bool fresh_key(BYTE *key, int32_t *len) {
    if (!proto::draw(key, 8 * kKeyBytes)) return false;
    *len = kKeyBytes;
    return true;
}

void set_identity(VqlContext *ctx, const BYTE *p, size_t n) {
    if (n > 0) memcpy(ctx->identity, p, n);
    ctx->identity[n] = '\0';
}

// Deciphers an element's content under key into a work area; its plaintext must begin 0x00.
bool open_element(Reader &r, const BYTE *key, int32_t keyLen, Plain *out) {
    const BYTE *c = nullptr;
    size_t L = 0;
    if (!r.element(&c, &L, 1, kWork)) return false;
    BWT n = 0;
    if (cbc(false, aes(), key, keyLen, out->b, &n, c, (BWT)L) != 0) return false;
    out->len = n;
    return n > 0 && out->b[0] == 0x00;
}

// Seals a plaintext under key and appends it as one element.
int seal_element(Writer &w, const BYTE *key, int32_t keyLen, const Plain &in) {
    BYTE sealed[kWork + 16];
    BWT n = 0;
    if (cbc(true, aes(), key, keyLen, sealed, &n, in.b, (BWT)in.len) != 0) return -1;
    return w.element(sealed, n);
}

}  // namespace

int write_request(Writer &w, VqlContext *ctx) {
    Plain p;
    if (ctx->clientKeyLen == 0 && !fresh_key(ctx->clientKey, &ctx->clientKeyLen)) return -1;
    if (!p.element(ctx->clientKey, (size_t)ctx->clientKeyLen)) return -1;
    size_t idLen = strnlen(ctx->identity, sizeof ctx->identity);
    if (idLen > 0 && (idLen > kMaxIdentity || !p.element((const BYTE *)ctx->identity, idLen)))
        return VQL_ERR_BUFFER;
    // Room for the modulus of any key the core handles.
    BYTE c[kWork];
    BWT cLen = sizeof c;
    const SubjectPublicKeyInfo *spki = ctx->cert->tbsCertificate->subjectPublicKeyInfo;
    if (PublicKey_GetRsaBitLen(spki) > (int)(8 * sizeof c)) return -1;
    int nid = 0;
    AlgDesc sha = AlgNid_GetHashAlgDesc(Nid_SHA1);
    if (sha == nullptr ||
        CKM_Encrypt(c, &cLen, &nid, p.b, (BWT)p.len, ctx->cert, nullptr, sha) != 0)
        return -1;
    return w.element(c, cLen);
}

int read_request(Reader &r, VqlContext *ctx) {
    if (ctx->serverKey == nullptr) return -1;
    const BYTE *c = nullptr;
    size_t L = 0;
    if (!r.element(&c, &L, 1, kWork)) return -1;
    Plain p;
    BWT n = sizeof p.b;
    if (CKM_Decrypt(p.b, &n, c, (BWT)L, ctx->serverKey, ctx->cert, nullptr, Nid_id_RSAES_OAEP) != 0)
        return -1;
    p.len = n;
    Reader pr(p.b, p.len);
    const BYTE *key = nullptr;
    size_t keyLen = 0;
    if (!pr.element(&key, &keyLen, 1, kMaxKey)) return -1;
    // A request names its client afresh: nothing of an earlier client's identity stays.
    const BYTE *id = nullptr;
    size_t idLen = 0;
    while (pr.left() > 0)
        if (!pr.element(&id, &idLen, 1, kMaxIdentity)) return -1;
    BYTE dataKey[kKeyBytes];
    int32_t dataKeyLen = 0;
    if (!fresh_key(dataKey, &dataKeyLen)) return -1;
    memcpy(ctx->clientKey, key, keyLen);
    ctx->clientKeyLen = (int32_t)keyLen;
    set_identity(ctx, id, id ? idLen : 0);
    memcpy(ctx->dataKey, dataKey, kKeyBytes);
    ctx->dataKeyLen = dataKeyLen;
    proto::wipe(dataKey, sizeof dataKey);
    return 0;
}

int write_confirm(Writer &w, VqlContext *ctx) {
    if (ctx->clientKeyLen < 1) return -1;
    if (ctx->dataKeyLen == 0 && !fresh_key(ctx->dataKey, &ctx->dataKeyLen)) return -1;
    Plain q;
    if (!q.element(ctx->dataKey, (size_t)ctx->dataKeyLen) ||
        !q.element(ctx->clientKey, (size_t)ctx->clientKeyLen))
        return -1;
    return seal_element(w, ctx->clientKey, ctx->clientKeyLen, q);
}

int read_confirm(Reader &r, VqlContext *ctx) {
    Plain q;
    if (!open_element(r, ctx->clientKey, ctx->clientKeyLen, &q)) return -1;
    Reader qr(q.b, q.len);
    const BYTE *key = nullptr, *echo = nullptr;
    size_t keyLen = 0, echoLen = 0;
    if (!qr.element(&key, &keyLen, 1, kMaxKey) || !qr.element(&echo, &echoLen, 0, kMaxKey))
        return -1;
    if (echoLen != (size_t)ctx->clientKeyLen || !proto::ct_equal(echo, ctx->clientKey, echoLen))
        return -1;
    memcpy(ctx->dataKey, key, keyLen);
    ctx->dataKeyLen = (int32_t)keyLen;
    return 0;
}

int write_ticket(Writer &w, VqlContext *ctx) {
    if (ctx->serverKey == nullptr) {
        if (!w.fits(1)) return VQL_ERR_BUFFER;
        return w.element(ctx->ticket, (size_t)ctx->ticketLen);
    }
    // Signed 32-bit seconds, as peers read them: the count wraps in 2038.
    int64_t expiry = (int64_t)time(nullptr) + ctx->validPeriod;
    uint32_t e = (uint32_t)expiry;
    BYTE ex[4] = {(BYTE)(e >> 24), (BYTE)(e >> 16), (BYTE)(e >> 8), (BYTE)e};
    Plain t;
    size_t idLen = strnlen(ctx->identity, sizeof ctx->identity);
    if (!t.element(ex, 4) || !t.element(ctx->dataKey, (size_t)ctx->dataKeyLen) ||
        (idLen > 0 && !t.element((const BYTE *)ctx->identity, idLen)))
        return -1;
    return seal_element(w, ctx->ticketKey, ctx->ticketKeyLen, t);
}

int read_ticket(Reader &r, VqlContext *ctx) {
    if (ctx->serverKey == nullptr) {
        const BYTE *c = nullptr;
        size_t L = 0;
        if (!r.element(&c, &L, 1, sizeof ctx->ticket)) return -1;
        memcpy(ctx->ticket, c, L);
        ctx->ticketLen = (int32_t)L;
        return 0;
    }
    Plain t;
    if (!open_element(r, ctx->ticketKey, ctx->ticketKeyLen, &t)) return -1;
    Reader tr(t.b, t.len);
    const BYTE *ex = nullptr, *key = nullptr, *id = nullptr;
    size_t exLen = 0, keyLen = 0, idLen = 0;
    if (!tr.element(&ex, &exLen, 4, 4)) return -1;
    int32_t expiry =
        (int32_t)((uint32_t)ex[0] << 24 | (uint32_t)ex[1] << 16 | (uint32_t)ex[2] << 8 | ex[3]);
    // Still valid in its expiry second.
    if ((int64_t)expiry < (int64_t)time(nullptr)) return VQL_ERR_TICKET_EXPIRED;
    if (!tr.element(&key, &keyLen, 1, kMaxKey)) return -1;
    if (tr.left() > 0 && !tr.element(&id, &idLen, 0, kMaxIdentity)) return -1;
    memcpy(ctx->dataKey, key, keyLen);
    ctx->dataKeyLen = (int32_t)keyLen;
    set_identity(ctx, id, id ? idLen : 0);
    return 0;
}

}  // namespace vql

// Key establishment from two pre-shared keys; see oxu_ce-3.2/ke.h.
#include <string.h>

#include "oxu_cc-3.2/hmac.h"
#include "oxu_ce-3.2/ke.h"
#include "proto_common.h"

extern "C" {
// Runs a three-message exchange in which two parties prove knowledge of a shared MAC key and then
// derive a session key from a second shared key. B sends a nonce, A answers with its own nonce and
// a MAC over both, and B replies with a MAC over A's nonce. Each side keeps its state in a
// KehmacContext, which must be initialised first; the nonces gathered there feed the later checks.
// KEHMAC_GetKey uses A's nonce, so each side should call it only after its verify step has
// returned 0.
const ASNDescriptor AD_KEHMAC_B_ChalToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                               ASN_ENTRY(AD_BitString, 0, 0), ASN_DESCRIPTOR_END};
// The entry order is the order on the wire: two identities, the nonces of A and B, then the MAC.
// Reordering it breaks peers that use the present layout.
const ASNDescriptor AD_KEHMAC_A_RespToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                               ASN_ENTRY(AD_OctetString, 0, 0),
                                               ASN_ENTRY(AD_OctetString, 0, 0),
                                               ASN_ENTRY(AD_BitString, 0, 0),
                                               ASN_ENTRY(AD_BitString, 0, 0),
                                               ASN_ENTRY(AD_OctetString, 0, 0),
                                               ASN_DESCRIPTOR_END};
const ASNDescriptor AD_KEHMAC_B_RespToken[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), ASN_ENTRY(AD_OctetString, 0, 0),
    ASN_ENTRY(AD_BitString, 0, 0), ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
}

namespace {

constexpr BT32 kNonceBits = 8 * KEHMAC_NONCE_BYTES;

// A received nonce (at most 128 bits) into a context slot.
bool take_nonce(BYTE *dst, BT32 *bits, const ASNBitStr *src) {
    // Goes through a zeroed buffer: a short nonce is padded with zeros, and a failed read leaves
    // the context slot as it was.
    BYTE tmp[KEHMAC_NONCE_BYTES] = {0};
    int32_t n = ASNBitStr_Get(tmp, (int32_t)kNonceBits, src);
    if (n < 0) return false;
    memcpy(dst, tmp, KEHMAC_NONCE_BYTES);
    *bits = (BT32)n;
    return true;
}

// The same bit length (at most 128) and octets as the context's nonce.
bool nonce_echoed(const BYTE *ours, BT32 oursBits, const ASNBitStr *theirs) {
    BYTE tmp[KEHMAC_NONCE_BYTES] = {0};
    // Keeps the comparison below inside tmp: at most 128 bits, so at most 16 octets.
    if (oursBits > kNonceBits) return false;
    int32_t n = ASNBitStr_Get(tmp, (int32_t)kNonceBits, theirs);
    // The sign is tested before the cast, as a negative error code would turn into a large
    // unsigned length. Bits round up to octets: 128 gives 16.
    return n >= 0 && (BT32)n == oursBits && memcmp(tmp, ours, (oursBits + 7) / 8) == 0;
}

// Takes no length and writes the full nonce size, which is what proto::draw fills on both sides.
bool set_nonce(ASNBitStr *dst, const BYTE *nonce) {
    return ASNBitStr_Set(dst, nonce, (int32_t)kNonceBits) == (int32_t)kNonceBits;
}

// Holds a digest and wipes it on scope exit, so early returns are covered too. KEHMAC_GetKey uses
// it for key material as well.
struct Mac {
    BYTE v[HASH_MAX_DIGEST_LEN];
    BWT len = 0;
    ~Mac() { proto::wipe(v, sizeof v); }
};

// HMAC(macKey; [idA] | idB | nonceA | [nonceB] | data) over the context's values.
void mac_of(Mac *m, const KehmacContext *c, bool withA, bool withB, const BYTE *data,
            BT32 dataLen) {
    HMACContext h;
    HMAC_Initialize(&h, c->macKey, c->macKeyLen, c->macHash);
    // A's token is made and checked with both flags true, B's with both false. Maker and checker
    // must pass the same flags and the same data, or the MACs differ.
    if (withA) proto::hmac_text(&h, c->idA);
    proto::hmac_text(&h, c->idB);
    __HMAC_Update(&h, c->nonceA, c->nonceABits / 8);
    if (withB) __HMAC_Update(&h, c->nonceB, c->nonceBBits / 8);
    proto::hmac_data(&h, data, dataLen);
    HMAC_Finalize(m->v, &m->len, &h);
    // The HMAC state depends on the key, so it is cleared along with the digest.
    proto::wipe(&h, sizeof h);
}

// Owns a token and deletes it on scope exit. It must not be copied, since both copies would delete
// the same token. proto::emit only encodes, so ownership stays here.
template <class T>
struct Token {
    T *t;
    explicit Token(ASN *v) : t((T *)v) {}
    ~Token() { ASN_Delete((ASN *)t); }
};

}  // namespace

extern "C" {

OXU_API int KEHMAC_InitContext(KehmacContext *ctx, const char *idA, const char *idB,
                               const BYTE *macKey, BT32 macKeyLen, AlgDesc macHash,
                               const BYTE *kdKey, BT32 kdKeyLen, AlgDesc kdHash) {
    if (ctx == nullptr || idA == nullptr || idB == nullptr || macKey == nullptr ||
        macHash == nullptr || kdKey == nullptr || kdHash == nullptr)
        return -1;
    // An identity of exactly KEHMAC_MAX_ID characters passes, so the context's slots need one more
    // octet for the terminator that strcpy writes.
    if (macKeyLen > KEHMAC_MAX_KEY || kdKeyLen > KEHMAC_MAX_KEY || strlen(idA) > KEHMAC_MAX_ID ||
        strlen(idB) > KEHMAC_MAX_ID)
        return -1;
    // Also clears the nonces and their lengths, so initialising again drops an exchange in
    // progress.
    memset(ctx, 0, sizeof *ctx);
    strcpy(ctx->idA, idA);
    strcpy(ctx->idB, idB);
    memcpy(ctx->macKey, macKey, macKeyLen);
    ctx->macKeyLen = macKeyLen;
    memcpy(ctx->kdKey, kdKey, kdKeyLen);
    ctx->kdKeyLen = kdKeyLen;
    ctx->macHash = macHash;
    ctx->kdHash = kdHash;
    return 0;
}

OXU_API int KEHMAC_B_Challenge(ASNBuf **out, KehmacContext *ctx) {
    if (out == nullptr || ctx == nullptr) return -1;
    *out = nullptr;
    // Replaces any earlier nonce: a response to a previous challenge then fails the echo check in
    // KEHMAC_B_Verify.
    if (!proto::draw(ctx->nonceB, kNonceBits)) return -1;
    ctx->nonceBBits = kNonceBits;
    Token<KEHMAC_B_ChalToken> tok(ASNSeq_New(AD_KEHMAC_B_ChalToken, nullptr, 0));
    return tok.t != nullptr && set_nonce(tok.t->nonceB, ctx->nonceB) &&
                   proto::emit(out, (ASN *)tok.t)
               ? 0
               : -1;
}

OXU_API int KEHMAC_A_Response(ASNBuf **out, ASNBuf *chal, KehmacContext *ctx, const BYTE *data,
                              BT32 dataLen) {
    if (out == nullptr || chal == nullptr || ctx == nullptr) return -1;
    *out = nullptr;
    Token<KEHMAC_B_ChalToken> in(proto::decode_token(AD_KEHMAC_B_ChalToken, chal));
    // B's nonce is kept in the context because the MAC and the echoed field are both built from
    // there.
    if (in.t == nullptr || !take_nonce(ctx->nonceB, &ctx->nonceBBits, in.t->nonceB)) return -1;
    if (!proto::draw(ctx->nonceA, kNonceBits)) return -1;
    ctx->nonceABits = kNonceBits;
    Mac m;
    // Both nonces must be in place before this call, as mac_of reads them from the context.
    mac_of(&m, ctx, true, true, data, dataLen);
    Token<KEHMAC_A_RespToken> tok(ASNSeq_New(AD_KEHMAC_A_RespToken, nullptr, 0));
    if (tok.t == nullptr) return -1;
    KEHMAC_A_RespToken *t = tok.t;
    // The encoding comes last in the chain, so a field that fails to set leaves the output null.
    bool ok = ASNStr_Set(t->idA, (const BYTE *)ctx->idA, (int32_t)strlen(ctx->idA)) >= 0 &&
              ASNStr_Set(t->idB, (const BYTE *)ctx->idB, (int32_t)strlen(ctx->idB)) >= 0 &&
              set_nonce(t->nonceA, ctx->nonceA) && set_nonce(t->nonceB, ctx->nonceB) &&
              ASNStr_Set(t->mac, m.v, (int32_t)m.len) >= 0 && proto::emit(out, (ASN *)t);
    return ok ? 0 : -1;
}

OXU_API int KEHMAC_B_Verify(ASNBuf *resp, KehmacContext *ctx, const BYTE *data, BT32 dataLen) {
    if (resp == nullptr || ctx == nullptr) return -1;
    Token<KEHMAC_A_RespToken> in(proto::decode_token(AD_KEHMAC_A_RespToken, resp));
    // A's nonce goes into the context before the MAC is checked, because mac_of needs it there.
    // After a failure it stays, so the context is fit for key derivation only when this returns 0.
    if (in.t == nullptr || !take_nonce(ctx->nonceA, &ctx->nonceABits, in.t->nonceA)) return -1;
    // Ties the response to the challenge this context sent last.
    if (!nonce_echoed(ctx->nonceB, ctx->nonceBBits, in.t->nonceB)) return -1;
    Mac m;
    // The identities come from the context, not the token, so a MAC made for another pair of names
    // does not match.
    mac_of(&m, ctx, true, true, data, dataLen);
    return proto::mac_matches(m.v, m.len, in.t->mac) ? 0 : -1;
}

OXU_API int KEHMAC_B_Response(ASNBuf **out, ASNBuf *resp, KehmacContext *ctx, const BYTE *data,
                              BT32 dataLen) {
    if (out == nullptr || resp == nullptr || ctx == nullptr) return -1;
    *out = nullptr;
    // Decodes A's token again but checks neither its MAC nor B's nonce; that is the task of
    // KEHMAC_B_Verify, which belongs before this call.
    Token<KEHMAC_A_RespToken> in(proto::decode_token(AD_KEHMAC_A_RespToken, resp));
    if (in.t == nullptr) return -1;
    // The MAC binds the nonce carried in A's token; a copy of the context keeps its own slots.
    KehmacContext c = *ctx;
    bool ok = take_nonce(c.nonceA, &c.nonceABits, in.t->nonceA);
    Mac m;
    // Skipped when the nonce could not be read; ok then also stops the chain below before the
    // empty MAC is used.
    if (ok) mac_of(&m, &c, false, false, data, dataLen);
    Token<KEHMAC_B_RespToken> tok(ASNSeq_New(AD_KEHMAC_B_RespToken, nullptr, 0));
    ok = ok && tok.t != nullptr &&
         ASNStr_Set(tok.t->idB, (const BYTE *)c.idB, (int32_t)strlen(c.idB)) >= 0 &&
         set_nonce(tok.t->nonceA, c.nonceA) && ASNStr_Set(tok.t->mac, m.v, (int32_t)m.len) >= 0 &&
         proto::emit(out, (ASN *)tok.t);
    // The copy holds both keys, so it is wiped on success and failure alike.
    proto::wipe(&c, sizeof c);
    return ok ? 0 : -1;
}

OXU_API int KEHMAC_A_Verify(ASNBuf *resp, KehmacContext *ctx, const BYTE *data, BT32 dataLen) {
    if (resp == nullptr || ctx == nullptr) return -1;
    Token<KEHMAC_B_RespToken> in(proto::decode_token(AD_KEHMAC_B_RespToken, resp));
    // Only a reply carrying the nonce that A drew for this exchange gets as far as the MAC.
    if (in.t == nullptr || !nonce_echoed(ctx->nonceA, ctx->nonceABits, in.t->nonceA)) return -1;
    Mac m;
    mac_of(&m, ctx, false, false, data, dataLen);
    return proto::mac_matches(m.v, m.len, in.t->mac) ? 0 : -1;
}

OXU_API int KEHMAC_GetKey(BYTE *key, BT32 keyLen, const KehmacContext *ctx, const BYTE *data,
                          BT32 dataLen) {
    // A null key is accepted only together with a length of zero.
    if (ctx == nullptr || keyLen > KEHMAC_MAX_KEY || (key == nullptr && keyLen > 0)) return -1;
    // Bounds the read of the nonce below to its 16 octets.
    if (ctx->nonceABits > kNonceBits) return -1;
    HMACContext h;
    HMAC_Initialize(&h, ctx->kdKey, ctx->kdKeyLen, ctx->kdHash);
    __HMAC_Update(&h, ctx->nonceA, ctx->nonceABits / 8);
    proto::hmac_data(&h, data, dataLen);
    Mac d;
    HMAC_Finalize(d.v, &d.len, &h);
    proto::wipe(&h, sizeof h);
    // A zero digest length would keep the loop in proto::repeat_fill from advancing.
    if (d.len == 0) return -1;
    proto::repeat_fill(key, keyLen, d.v, d.len);
    return 0;
}

}  // extern "C"

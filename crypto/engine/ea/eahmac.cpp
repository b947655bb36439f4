// Entity authentication with a shared key; see oxu_ce-3.2/ea.h.
#include <string.h>

#include "oxu_cc-3.2/hmac.h"
#include "oxu_ce-3.2/ea.h"
#include "ea_internal.h"

extern "C" {
// Lets two parties prove to each other that they hold the same key, by exchanging nonces and HMACs
// over them. B issues a challenge, A answers with a MAC, and B recomputes it; in mutual mode B
// then answers A's nonce and A checks that. Each side keeps its own context, whose three token
// slots record the exchange and feed the later MACs. The calls must therefore run in protocol
// order, and the slots also serve to reject steps that come too early or are repeated.
const ASNDescriptor AD_EAHMAC_B_ChalToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                               ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
// The implicit [0] makes a nonce start with 0x80 instead of 0x04, so a decoder can tell it from
// the MAC when it is left out. A 16-byte nonce starts 80 10.
const ASNDescriptor AD_EAHMAC_A_RespToken[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
    ASN_ENTRY(AD_OctetString, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0), ASN_ENTRY(AD_OctetString, 0, 0),
    ASN_DESCRIPTOR_END};
const ASNDescriptor AD_EAHMAC_B_RespToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                               ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
}

namespace {

using ea::fill_slot;
using ea::kNonceBytes;
using ea::mode_ok;

void update_str(HMACContext *h, const ASNStr *s) {
    if (s != nullptr && s->len > 0) __HMAC_Update(h, s->data, (BWT)s->len);
}

// The destructor wipes the value on every return path, including the early ones. v holds nothing
// meaningful until a MAC function has run.
struct Mac {
    BYTE v[HASH_MAX_DIGEST_LEN];
    BWT len = 0;
    ~Mac() { proto::wipe(v, sizeof v); }
};

// A's proof: HMAC(key; [nonceA in mode 2] | nonceB | identity | data).
void a_mac(Mac *m, const EahmacContext *c, const ASNStr *nonceA, const char *identity,
           const BYTE *data, BT32 dataLen) {
    // nonceA is a parameter because EAHMAC_A_Response calls this before its token is in the slot.
    // chalTokenB must already be set.
    HMACContext h;
    HMAC_Initialize(&h, c->key, c->keyLen, c->hash);
    if (c->mode == EA_MODE_MUTUAL) update_str(&h, nonceA);
    update_str(&h, c->chalTokenB->nonceB);
    proto::hmac_text(&h, identity);
    proto::hmac_data(&h, data, dataLen);
    HMAC_Finalize(m->v, &m->len, &h);
    // The HMAC state is derived from the key, so it is wiped as well.
    proto::wipe(&h, sizeof h);
}

// B's proof: HMAC(key; nonceB | nonceA | data).
void b_mac(Mac *m, const EahmacContext *c, const BYTE *data, BT32 dataLen) {
    // Takes both nonces from the slots, so the callers first make sure that chalTokenB, respTokenA
    // and its nonceA exist.
    HMACContext h;
    HMAC_Initialize(&h, c->key, c->keyLen, c->hash);
    update_str(&h, c->chalTokenB->nonceB);
    update_str(&h, c->respTokenA->nonceA);
    proto::hmac_data(&h, data, dataLen);
    HMAC_Finalize(m->v, &m->len, &h);
    proto::wipe(&h, sizeof h);
}

}  // namespace

extern "C" {

// The key is copied, so the caller's buffer need not outlive the call.
OXU_API int EAHMAC_NewContext(EahmacContext *ctx, const BYTE *key, BT32 keyLen, AlgDesc hash,
                              int mode) {
    if (ctx == nullptr || key == nullptr || hash == nullptr || keyLen > EAHMAC_MAX_KEY) return -1;
    if (mode != EA_MODE_UNILATERAL && mode != EA_MODE_MUTUAL) return -1;
    // Null slots mean "not received yet" to the later calls. Tokens from an earlier use are not
    // freed here, so a used context goes through EAHMAC_DelContext first.
    memset(ctx, 0, sizeof *ctx);
    ctx->mode = mode;
    memcpy(ctx->key, key, keyLen);
    ctx->keyLen = keyLen;
    ctx->hash = hash;
    return 0;
}

// Frees the tokens and nulls the slots, so a second call is harmless. The context memory itself
// belongs to the caller.
OXU_API int EAHMAC_DelContext(EahmacContext *ctx) {
    if (ctx == nullptr) return -1;
    ea::release_tokens(ctx);
    return 0;
}

OXU_API int EAHMAC_B_Challenge(ASNBuf **out, EahmacContext *ctx) {
    if (out != nullptr) *out = nullptr;
    if (ctx == nullptr || !mode_ok(ctx)) return -1;
    auto *t = ea::new_challenge<EAHMAC_B_ChalToken>(out, AD_EAHMAC_B_ChalToken);
    if (t == nullptr) return -1;
    // The old challenge goes only once the new one exists, so a failure leaves it in place.
    ASN_Delete((ASN *)ctx->chalTokenB);
    ctx->chalTokenB = t;
    return 0;
}

OXU_API int EAHMAC_A_Response(ASNBuf **out, ASNBuf *chal, const char *identity, EahmacContext *ctx,
                              const BYTE *data, BT32 dataLen) {
    if (out != nullptr) *out = nullptr;
    if (chal == nullptr || identity == nullptr || ctx == nullptr || !mode_ok(ctx)) return -1;
    // One response per context. If a step after decoding fails, chalTokenB stays filled and
    // another try needs EAHMAC_DelContext first.
    if (ctx->chalTokenB != nullptr || ctx->respTokenA != nullptr) return -1;
    if (!fill_slot(&ctx->chalTokenB, AD_EAHMAC_B_ChalToken, chal)) return -1;
    auto *t = (EAHMAC_A_RespToken *)ASNSeq_New(AD_EAHMAC_A_RespToken, nullptr, 0);
    if (t == nullptr) return -1;
    bool ok = true;
    if (ctx->mode == EA_MODE_MUTUAL) {
        BYTE nonce[kNonceBytes];
        // The draw is counted in bits: 8 * 16 = 128.
        ok = proto::draw(nonce, 8 * kNonceBytes) &&
             ASNSeq_NewOptional((ASN **)&t->nonceA, &t->seq) == 0 &&
             ASNStr_Set(t->nonceA, nonce, kNonceBytes) >= 0;
    }
    Mac m;
    if (ok) a_mac(&m, ctx, t->nonceA, identity, data, dataLen);
    ok = ok && ASNStr_Set(t->mac, m.v, (int32_t)m.len) >= 0 && proto::emit(out, (ASN *)t);
    // The slot is filled only after the token was encoded; otherwise the token is freed.
    return ea::keep(&ctx->respTokenA, t, ok);
}

OXU_API int EAHMAC_B_Verify(ASNBuf *resp, const char *identity, EahmacContext *ctx,
                            const BYTE *data, BT32 dataLen) {
    if (resp == nullptr || identity == nullptr || ctx == nullptr || !mode_ok(ctx)) return -1;
    if (ctx->chalTokenB == nullptr) return -1;
    if (!fill_slot(&ctx->respTokenA, AD_EAHMAC_A_RespToken, resp)) return -1;
    // In mutual mode B's own proof covers nonceA, so a response without it is refused.
    if (ctx->mode == EA_MODE_MUTUAL && ctx->respTokenA->nonceA == nullptr) return -1;
    Mac m;
    a_mac(&m, ctx, ctx->respTokenA->nonceA, identity, data, dataLen);
    if (!proto::mac_matches(m.v, m.len, ctx->respTokenA->mac)) return -1;
    resp->index = 0;
    return 0;
}

// Uses the token EAHMAC_B_Verify left in the slot and decodes resp only if the slot is empty. A's
// MAC is not checked here; EAHMAC_B_Verify does that and belongs before this call.
OXU_API int EAHMAC_B_Response(ASNBuf **out, ASNBuf *resp, EahmacContext *ctx, const BYTE *data,
                              BT32 dataLen) {
    if (out != nullptr) *out = nullptr;
    if (resp == nullptr || ctx == nullptr || ctx->mode != EA_MODE_MUTUAL) return -1;
    if (ctx->chalTokenB == nullptr || ctx->respTokenB != nullptr) return -1;
    if (!fill_slot(&ctx->respTokenA, AD_EAHMAC_A_RespToken, resp)) return -1;
    if (ctx->respTokenA->nonceA == nullptr) return -1;
    Mac m;
    b_mac(&m, ctx, data, dataLen);
    auto *t = (EAHMAC_B_RespToken *)ASNSeq_New(AD_EAHMAC_B_RespToken, nullptr, 0);
    bool ok =
        t != nullptr && ASNStr_Set(t->mac, m.v, (int32_t)m.len) >= 0 && proto::emit(out, (ASN *)t);
    if (ea::keep(&ctx->respTokenB, t, ok) != 0) return -1;
    resp->index = 0;
    return 0;
}

OXU_API int EAHMAC_A_Verify(ASNBuf *resp, EahmacContext *ctx, const BYTE *data, BT32 dataLen) {
    if (resp == nullptr || ctx == nullptr || ctx->mode != EA_MODE_MUTUAL) return -1;
    // fill_slot would quietly keep an older token, so a filled respTokenB is refused outright. The
    // slot is filled before the MAC is compared, so a mismatch also uses up the attempt.
    if (ctx->respTokenB != nullptr || ctx->chalTokenB == nullptr || ctx->respTokenA == nullptr ||
        ctx->respTokenA->nonceA == nullptr)
        return -1;
    if (!fill_slot(&ctx->respTokenB, AD_EAHMAC_B_RespToken, resp)) return -1;
    Mac m;
    b_mac(&m, ctx, data, dataLen);
    return proto::mac_matches(m.v, m.len, ctx->respTokenB->mac) ? 0 : -1;
}

}  // extern "C"

// Entity authentication with signatures; see oxu_ce-3.2/ea.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/ea.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "ea_internal.h"

extern "C" {
const ASNDescriptor AD_EASIG_B_ChalToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                              ASN_ENTRY(AD_OctetString, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_EASIG_A_RespToken[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                              ASN_ENTRY(AD_OctetString, 0, 0),
                                              ASN_ENTRY(AD_OctetString, 0, 0),
                                              ASN_ENTRY(AD_AlgorithmIdentifier, 0, 0),
                                              ASN_ENTRY(AD_BitString, 0, 0),
                                              ASN_ENTRY(AD_Certificate, 0, 0),
                                              ASN_DESCRIPTOR_END};
const ASNDescriptor AD_EASIG_B_RespToken[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),   ASN_ENTRY(AD_OctetString, 0, 0),
    ASN_ENTRY(AD_AlgorithmIdentifier, 0, 0), ASN_ENTRY(AD_BitString, 0, 0),
    ASN_ENTRY(AD_Certificate, 0, 0),         ASN_DESCRIPTOR_END};
}

namespace {

using ea::fill_slot;
using ea::kNonceBytes;
using ea::mode_ok;

// The signed input: the pieces in order in 256 octets; false when they do not fit.
struct Input {
    BYTE b[256];
    size_t len = 0;
    bool add(const BYTE *p, size_t n) {
        if (n > sizeof b - len) return false;
        if (n > 0) memcpy(b + len, p, n);
        len += n;
        return true;
    }
    bool add(const ASNStr *s) { return s != nullptr && add(s->data, (size_t)s->len); }
    bool add_data(const BYTE *data, BT32 dataLen) {
        return data == nullptr || dataLen == 0 || add(data, dataLen);
    }
};

// signatureAlgorithm, signature and certificate of a response token.
bool sign_into(AlgorithmIdentifier *alg, ASNBitStr *sigOut, Certificate *certOut, const Input &in,
               const PrivateKeyInfo *pki, const ASNAny *params, AlgDesc hash,
               const Certificate *cert) {
    ASNBuf *sig = nullptr;
    int nid = 0;
    if (CKM_Sign(&sig, &nid, in.b, (BWT)in.len, pki, cert, params, hash) != 0 || sig == nullptr)
        return false;
    bool ok = ASNOid_SetByNid(alg->algorithm, nid) == 0;
    const ASNAny *src = params;
    if (src == nullptr && nid == Nid_id_RSASSA_PSS) src = pki->privateKeyAlgorithm->parameters;
    if (ok && src != nullptr)
        ok = ASNSeq_NewSetOptional((ASN **)&alg->parameters, &alg->seq, (const ASN *)src) == 0;
    ok = ok && ASNBitStr_SetASNBuf(sigOut, sig) >= 0 &&
         ASNSeq_copy((ASN *)certOut, (const ASN *)cert) == 0;
    free(sig);
    return ok;
}

// CKM_VerifySign over the input with the token's certificate and algorithm.
bool verify(const Input &in, const AlgorithmIdentifier *alg, const ASNBitStr *sig,
            const Certificate *cert) {
    ASNBuf *s = ASNBitStr_GetASNBuf(sig);
    if (s == nullptr) return false;
    bool ok = CKM_VerifySign(s, in.b, (BWT)in.len, cert, alg->parameters, alg->algorithm->nid) == 0;
    free(s);
    return ok;
}

void give_cert(Certificate **certOut, const Certificate *cert, bool ok) {
    if (certOut != nullptr) *certOut = ok ? (Certificate *)ASN_Dup((const ASN *)cert) : nullptr;
}

bool sign_args_ok(const char *identity, const PrivateKeyInfo *pki, AlgDesc hash,
                  const Certificate *cert) {
    return identity != nullptr && pki != nullptr && hash != nullptr && cert != nullptr;
}

}  // namespace

extern "C" {

OXU_API int EASIG_NewContext(EasigContext *ctx, int mode) {
    if (ctx == nullptr || (mode != EA_MODE_UNILATERAL && mode != EA_MODE_MUTUAL)) return -1;
    ctx->chalTokenB = nullptr;
    ctx->respTokenA = nullptr;
    ctx->respTokenB = nullptr;
    ctx->mode = mode;
    return 0;
}

OXU_API int EASIG_DelContext(EasigContext *ctx) {
    if (ctx == nullptr) return -1;
    ea::release_tokens(ctx);
    ctx->mode = 0;
    return 0;
}

OXU_API int EASIG_B_Challenge(ASNBuf **out, EasigContext *ctx) {
    if (out != nullptr) *out = nullptr;
    if (ctx == nullptr || !mode_ok(ctx) || ctx->chalTokenB != nullptr) return -1;
    ctx->chalTokenB = ea::new_challenge<EASIG_B_ChalToken>(out, AD_EASIG_B_ChalToken);
    return ctx->chalTokenB != nullptr ? 0 : -1;
}

OXU_API int EASIG_A_Response(ASNBuf **out, ASNBuf *chal, const char *identity,
                             const PrivateKeyInfo *priKey, const ASNAny *params, AlgDesc hash,
                             const Certificate *cert, EasigContext *ctx, const BYTE *data,
                             BT32 dataLen) {
    if (out != nullptr) *out = nullptr;
    if (chal == nullptr || ctx == nullptr || !mode_ok(ctx) ||
        !sign_args_ok(identity, priKey, hash, cert))
        return -1;
    if (ctx->chalTokenB != nullptr) return -1;
    if (!fill_slot(&ctx->chalTokenB, AD_EASIG_B_ChalToken, chal) || ctx->respTokenA != nullptr)
        return -1;
    BYTE nonce[kNonceBytes];
    if (!proto::draw(nonce, 8 * kNonceBytes)) return -1;
    auto *t = (EASIG_A_RespToken *)ASNSeq_New(AD_EASIG_A_RespToken, nullptr, 0);
    if (t == nullptr) return -1;
    Input in;
    bool ok = ASNStr_Set(t->nonceA, nonce, kNonceBytes) >= 0 &&
              ASNStr_Set(t->identity, (const BYTE *)identity, (int32_t)strlen(identity)) >= 0 &&
              in.add(t->nonceA) && in.add(ctx->chalTokenB->nonceB) && in.add(t->identity) &&
              in.add_data(data, dataLen) &&
              sign_into(t->signatureAlgorithm, t->signature, t->certificate, in, priKey, params,
                        hash, cert) &&
              proto::emit(out, (ASN *)t);
    return ea::keep(&ctx->respTokenA, t, ok);
}

OXU_API int EASIG_B_Verify(Certificate **certOut, ASNBuf *resp, EasigContext *ctx, const BYTE *data,
                           BT32 dataLen) {
    if (certOut != nullptr) *certOut = nullptr;
    if (resp == nullptr || ctx == nullptr || !mode_ok(ctx) || ctx->chalTokenB == nullptr) return -1;
    if (!fill_slot(&ctx->respTokenA, AD_EASIG_A_RespToken, resp)) return -1;
    resp->index = 0;
    const EASIG_A_RespToken *t = ctx->respTokenA;
    Input in;
    bool ok = in.add(t->nonceA) && in.add(ctx->chalTokenB->nonceB) && in.add(t->identity) &&
              in.add_data(data, dataLen) &&
              verify(in, t->signatureAlgorithm, t->signature, t->certificate);
    give_cert(certOut, t->certificate, ok);
    return ok && (certOut == nullptr || *certOut != nullptr) ? 0 : -1;
}

OXU_API int EASIG_B_Response(ASNBuf **out, ASNBuf *resp, const char *identity,
                             const PrivateKeyInfo *priKey, const ASNAny *params, AlgDesc hash,
                             const Certificate *cert, EasigContext *ctx, const BYTE *data,
                             BT32 dataLen) {
    if (out != nullptr) *out = nullptr;
    if (resp == nullptr || ctx == nullptr || ctx->mode != EA_MODE_MUTUAL ||
        !sign_args_ok(identity, priKey, hash, cert))
        return -1;
    if (ctx->chalTokenB == nullptr || ctx->respTokenB != nullptr) return -1;
    if (!fill_slot(&ctx->respTokenA, AD_EASIG_A_RespToken, resp)) return -1;
    auto *t = (EASIG_B_RespToken *)ASNSeq_New(AD_EASIG_B_RespToken, nullptr, 0);
    if (t == nullptr) return -1;
    Input in;
    bool ok = ASNStr_Set(t->identity, (const BYTE *)identity, (int32_t)strlen(identity)) >= 0 &&
              in.add(ctx->chalTokenB->nonceB) && in.add(ctx->respTokenA->nonceA) &&
              in.add(t->identity) && in.add_data(data, dataLen) &&
              sign_into(t->signatureAlgorithm, t->signature, t->certificate, in, priKey, params,
                        hash, cert) &&
              proto::emit(out, (ASN *)t);
    if (ea::keep(&ctx->respTokenB, t, ok) != 0) return -1;
    resp->index = 0;
    return 0;
}

OXU_API int EASIG_A_Verify(Certificate **certOut, ASNBuf *resp, EasigContext *ctx, const BYTE *data,
                           BT32 dataLen) {
    if (certOut != nullptr) *certOut = nullptr;
    if (resp == nullptr || ctx == nullptr || ctx->mode != EA_MODE_MUTUAL) return -1;
    if (ctx->respTokenB != nullptr || ctx->chalTokenB == nullptr || ctx->respTokenA == nullptr)
        return -1;
    if (!fill_slot(&ctx->respTokenB, AD_EASIG_B_RespToken, resp)) return -1;
    const EASIG_B_RespToken *t = ctx->respTokenB;
    Input in;
    bool ok = in.add(ctx->chalTokenB->nonceB) && in.add(ctx->respTokenA->nonceA) &&
              in.add(t->identity) && in.add_data(data, dataLen) &&
              verify(in, t->signatureAlgorithm, t->signature, t->certificate);
    give_cert(certOut, t->certificate, ok);
    return ok && (certOut == nullptr || *certOut != nullptr) ? 0 : -1;
}

}  // extern "C"

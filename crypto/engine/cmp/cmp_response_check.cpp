// The client's check of an answer against the request it sent (the context's header):
// addressing, nonces, transaction and protection, each test in a fixed order with its own code.
#include "cmp_internal.h"
#include "oxu_ce-3.2/oid.h"

using namespace cmp;

namespace {

bool same_octets(const ASNStr *a, const ASNStr *b) {
    return a != nullptr && b != nullptr && a->len == b->len &&
           (a->len == 0 || memcmp(a->data, b->data, (size_t)a->len) == 0);
}

// The protection check by the requester's sender authentication; -189 when the answer's
// protection algorithm does not fit it.
int check_protection(const PKIMessage *msg, const PKIContext *ctx, time_t now) {
    const PKISenderAuthInfo *auth = ctx->senderAuthInfo;
    if (auth == nullptr || auth->choice == nullptr) return -1;
    int nid = alg_nid(msg->header->protectionAlg);
    int rc;
    switch (auth->select) {
    case PKISENDER_CERT_AND_PRIKEY:
        if (!is_pop_sig_nid(nid)) return PKIRESP_ERR_PROTALG;
        rc = CMP_VerifyPKIMessage(msg, ctx->caCert, nullptr, 0, now);
        break;
    case PKISENDER_REV_PASS_PHRASE: {
        if (nid != Nid_passwordBasedMac) return PKIRESP_ERR_PROTALG;
        const ASNStr *pw = ((const PKIRevPassPhrase *)auth->choice)->passPhrase;
        rc = CMP_VerifyPKIMessage(msg, nullptr, pw ? pw->data : nullptr, secret_len(pw), now);
        break;
    }
    case PKISENDER_SECRET_VALUE:
        if (nid == Nid_passwordBasedMac) {
            const ASNStr *pw = ((const PKISecretValue *)auth->choice)->secret;
            rc = CMP_VerifyPKIMessage(msg, nullptr, pw ? pw->data : nullptr, secret_len(pw), now);
        } else if (is_pop_sig_nid(nid) && ctx->caCert != nullptr) {
            rc = CMP_VerifyPKIMessage(msg, ctx->caCert, nullptr, 0, now);
        } else {
            return PKIRESP_ERR_PROTALG;
        }
        break;
    default:  // popEncCertKey only protects the confirmation
        return -1;
    }
    // A count refused unrun says so: nothing was checked, the answer is not even shown as an
    // unprotected error.
    if (rc == CMP_ERR_ITERATIONS) return PKIRESP_ERR_ITERATIONS;
    return rc == 0 ? 0 : PKIRESP_ERR_PROTECT;
}

}  // namespace

int PKIMSG_VerifyResponse(const PKIMessage *msg, const PKIContext *ctx, time_t time) {
    // Without the request's header there is nothing to check the answer against.
    if (msg == nullptr || ctx == nullptr || ctx->header == nullptr || msg->header == nullptr ||
        msg->body == nullptr)
        return -1;
    const PKIHeader *h = msg->header;
    const PKIHeader *req = ctx->header;
    int32_t pvno = 0;
    if (h->pvno == nullptr || ASNInt_GetInt(&pvno, h->pvno) != 0 || pvno != 1)
        return PKIRESP_ERR_PVNO;
    const Name *recipient = directory_name(h->recipient);
    if (recipient == nullptr) return PKIRESP_ERR_RECIP_FORM;
    const Name *reqSender = directory_name(req->sender);
    if (reqSender == nullptr || Name_Compare(recipient, reqSender) != 0) return PKIRESP_ERR_RECIP;
    const Name *sender = directory_name(h->sender);
    if (sender == nullptr) return PKIRESP_ERR_SENDER_FORM;
    const Name *reqRecipient = directory_name(req->recipient);
    if (reqRecipient == nullptr || Name_Compare(sender, reqRecipient) != 0)
        return PKIRESP_ERR_SENDER;
    if (h->recipNonce == nullptr) return PKIRESP_ERR_NO_RECIPNONCE;
    if (!same_octets(h->recipNonce, req->senderNonce)) return PKIRESP_ERR_RECIPNONCE;
    if (h->senderNonce == nullptr) return PKIRESP_ERR_NO_SENDERNONCE;
    if (req->transactionID != nullptr) {
        if (h->transactionID == nullptr) return PKIRESP_ERR_NO_TID;
        if (!same_octets(h->transactionID, req->transactionID)) return PKIRESP_ERR_TID;
    }
    if (h->protectionAlg == nullptr) return PKIRESP_ERR_NO_PROTALG;
    return check_protection(msg, ctx, time);
}

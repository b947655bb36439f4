// Message protection: the password-based MAC of RFC 4210 and signatures over ProtectedPart,
// made and checked.
#include "cmp_internal.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"
#include "pkcs_internal.h"

using namespace cmp;

namespace {

// Protects PKI messages and checks that protection, by a password-based MAC or by a signature.
// Both directions get their input from protected_part, which encodes header and body together, so
// any change to either after protecting makes the check fail. CMP_MakePasswordBasedMac serves both
// sides as well: the maker stores its result, and the verifier computes it again from the received
// parameters and compares. The protectionAlg in the header selects the mechanism, so it has to be
// set before CMP_MakePKIMessage is called.
const int kMaxSalt = 256;
// Limits password and salt together. As the password has at least one octet, a salt can use at
// most 254 of these.
const int kMaxKeyInput = 255;

// DER of ProtectedPart {header, body}; NULL when either does not encode.
ASNBuf *protected_part(const PKIHeader *header, const PKIBody *body) {
    ProtectedPart *pp = make<ProtectedPart>(AD_ProtectedPart);
    if (pp == nullptr) return nullptr;
    ASNBuf *der = nullptr;
    if (set_member(&pp->seq, pp->header, &header->seq.asn) == 0 &&
        set_member(&pp->seq, pp->body, &body->asn) == 0)
        der = ASN_EncodeDER(&pp->seq.asn);
    // Only the encoding outlives this call; the caller frees it.
    ASN_Delete(&pp->seq.asn);
    return der;
}

// HMAC-SHA-1 has two identifiers; OpenSSL's client names it by the RFC 2104 one.
bool is_hmac_sha1(int nid) { return nid == Nid_hmacWithSHA1 || nid == Nid_HMAC_SHA1; }

}  // namespace

// Computes the MAC of data and returns it in a new buffer owned by the caller. *out is null on
// every failure, and CMP_ERR_ITERATIONS is kept apart from -1 so that callers can report a refused
// count.
int CMP_MakePasswordBasedMac(ASNBuf **out, const ASNBuf *data, const AlgorithmIdentifier *alg,
                             const BYTE *password, int passwordLen) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (data == nullptr || data->len < 0 || (data->data == nullptr && data->len > 0) ||
        password == nullptr || passwordLen <= 0 || alg_nid(alg) != Nid_passwordBasedMac ||
        alg_params(alg) == nullptr)
        return -1;
    const ASNAny *p = alg_params(alg);
    PBMParameter *pbm = decode_buf<PBMParameter>(AD_PBMParameter, p->data, p->len);
    if (pbm == nullptr) return -1;
    int rc = -1;
    int32_t count = -1;
    // The count is the sender's and is spent before the MAC is known to be good: bounded first
    // (an INTEGER beyond 32 bits is beyond the cap too).
    if (ASNInt_GetInt(&count, pbm->iterationCount) != 0 || count <= 0 ||
        count > CMP_MAX_ITERATIONS) {
        ASN_Delete(&pbm->seq.asn);
        return CMP_ERR_ITERATIONS;
    }
    AlgDesc owf = AlgNid_GetHashAlgDesc(alg_nid(pbm->owf));
    int saltLen = pbm->salt->len;
    // Unsupported algorithms and oversized inputs skip the block and leave rc at -1. derive_starts
    // is asked last, so it is not called for a request the other tests have refused.
    if (is_hmac_sha1(alg_nid(pbm->mac)) && owf != nullptr && saltLen <= kMaxSalt &&
        passwordLen + saltLen <= kMaxKeyInput && pkcs_internal::derive_starts((BWT)count)) {
        // k := password || salt, then owf iterated over k.
        BYTE k[kMaxKeyInput + HASH_MAX_DIGEST_LEN];
        // After the first round kLen is the digest length: an 8-octet password with a 16-octet
        // salt hashes 24 octets once, then with SHA-1 as owf 20 octets in each later round. The
        // final digest is the HMAC key.
        BWT kLen = (BWT)(passwordLen + saltLen);
        memcpy(k, password, (size_t)passwordLen);
        if (saltLen > 0) memcpy(k + passwordLen, pbm->salt->data, (size_t)saltLen);
        HashContext h;
        for (int32_t i = 0; i < count; i++) {
            HASH_Initialize(&h, owf);
            HASH_Update(&h, k, kLen);
            HASH_Finalize(k, &kLen, &h);
        }
        HMACContext m;
        HMAC_Initialize(&m, k, kLen, &sha1);
        __HMAC_Update(&m, data->data, (BWT)data->len);
        BYTE mac[HASH_MAX_DIGEST_LEN];
        BWT macLen = 0;
        HMAC_Finalize(mac, &macLen, &m);
        if (macLen >= 1 && macLen <= 255) {
            *out = ASNBuf_New((int32_t)macLen);
            if (*out != nullptr) {
                memcpy((*out)->data, mac, macLen);
                (*out)->len = (int32_t)macLen;
                rc = 0;
            }
        }
        // k held the password and then the derived key, and both contexts absorbed them, so all
        // three are wiped.
        oxu::wipe(k, sizeof k);
        oxu::wipe(&h, sizeof h);
        oxu::wipe(&m, sizeof m);
    }
    ASN_Delete(&pbm->seq.asn);
    return rc;
}

// Builds msg from header and body, adding protection when the header names an algorithm. key, cert
// and params serve the signature; password serves the MAC.
int CMP_MakePKIMessage(PKIMessage *msg, const PKIHeader *header, const PKIBody *body,
                       const PrivateKeyInfo *key, const Certificate *cert, const ASNAny *params,
                       const BYTE *password, int passwordLen, const SeqOfCertificate *extraCerts) {
    if (msg == nullptr || header == nullptr || body == nullptr) return -1;
    // These trial encodings are thrown away; they let each part that cannot be encoded be reported
    // by its own code.
    ASNBuf *h = ASN_EncodeDER(const_cast<ASN *>(&header->seq.asn));
    if (h == nullptr) return CMP_ERR_HEADER;
    free(h);
    ASNBuf *b = ASN_EncodeDER(const_cast<ASN *>(&body->asn));
    if (b == nullptr) return CMP_ERR_BODY;
    free(b);
    if (extraCerts != nullptr) {
        ASNBuf *x = ASN_EncodeDER(const_cast<ASN *>(&extraCerts->asn));
        if (x == nullptr) return CMP_ERR_EXTRA;
        free(x);
    }
    ASNBuf *prot = nullptr;
    if (header->protectionAlg != nullptr) {
        ASNBuf *der = protected_part(header, body);
        int nid = alg_nid(header->protectionAlg);
        if (der == nullptr) return CMP_ERR_PROTECT;
        int rc = -1;
        // An algorithm that is neither a signature nor the password-based MAC leaves rc at -1 and
        // ends as CMP_ERR_PROTECT.
        if (is_protect_sig_nid(nid)) {
            AlgDesc hash = AlgNid_GetHashAlgDesc(nid);
            rc = hash == nullptr
                     ? -1
                     : CKM_Sign(&prot, nullptr, der->data, (BWT)der->len, key, cert, params, hash);
        } else if (nid == Nid_passwordBasedMac) {
            rc = CMP_MakePasswordBasedMac(&prot, der, header->protectionAlg, password, passwordLen);
        }
        free(der);
        if (rc != 0 || prot == nullptr) {
            free(prot);
            return CMP_ERR_PROTECT;
        }
    }
    // msg is modified only from here on, so earlier failures leave it unchanged.
    int rc = 0;
    if (prot != nullptr) {
        if (new_member(&msg->seq, msg->protection) != 0 ||
            ASNBitStr_SetASNBuf(msg->protection, prot) < 0)
            rc = CMP_ERR_PROTECT;
        free(prot);
    } else {
        // Removes protection left in a reused msg, which would not belong to the new content.
        del_member(&msg->seq, msg->protection);
    }
    if (rc == 0 && extraCerts != nullptr &&
        set_member(&msg->seq, msg->extraCerts, &extraCerts->asn) != 0)
        rc = CMP_ERR_EXTRA;
    if (rc == 0 && (set_member(&msg->seq, msg->header, &header->seq.asn) != 0 ||
                    set_member(&msg->seq, msg->body, &body->asn) != 0))
        rc = -1;
    return rc;
}

// Checks version, time and protection in that order, so cheap tests come before any cryptography.
// cert is needed for a signature and password for a MAC; a missing one makes the check fail.
int CMP_VerifyPKIMessage(const PKIMessage *msg, const Certificate *cert, const BYTE *password,
                         int passwordLen, time_t now) {
    if (msg == nullptr || msg->header == nullptr || msg->body == nullptr) return -1;
    const PKIHeader *h = msg->header;
    int32_t pvno = 0;
    if (h->pvno == nullptr || ASNInt_GetInt(&pvno, h->pvno) != 0 || pvno != 1)
        return CMP_ERR_HEADER;
    if (h->messageTime != nullptr) {
        time_t t = 0;
        if (ASNUTCTime_GetByTimeT(&t, h->messageTime) != 0) return CMP_ERR_BODY;
        // Zero stands for the current time; callers can pass another value to check against a
        // fixed moment. The window applies both ways, to messages from the past and from the
        // future. A message without messageTime skips this test.
        if (now == 0) now = time(nullptr);
        double d = difftime(now, t);
        if (d < -CMP_TIME_WINDOW || d > CMP_TIME_WINDOW) return CMP_ERR_BODY;
    }
    if (msg->protection == nullptr) return CMP_ERR_NO_PROTECT;
    if (h->protectionAlg == nullptr) return CMP_ERR_EXTRA;
    ASNBuf *der = protected_part(h, msg->body);
    ASNBuf *prot = ASNBitStr_GetASNBuf(msg->protection);
    int nid = alg_nid(h->protectionAlg);
    // The result unless a branch below proves the protection good, so an unknown algorithm or a
    // failed encoding is refused too.
    int rc = CMP_ERR_EXTRA;
    if (der != nullptr && prot != nullptr) {
        if (is_protect_sig_nid(nid)) {
            if (cert != nullptr && CKM_VerifySign(prot, der->data, (BWT)der->len, cert,
                                                  alg_params(h->protectionAlg), nid) == 0)
                rc = 0;
        } else if (nid == Nid_passwordBasedMac) {
            ASNBuf *mac = nullptr;
            // The received salt and count are used with the local password, so equal MACs require
            // the same password and the same header and body.
            int m = CMP_MakePasswordBasedMac(&mac, der, h->protectionAlg, password, passwordLen);
            if (m == CMP_ERR_ITERATIONS)
                rc = m;
            else if (m == 0 && mac->len == prot->len &&
                     oxu::ct_diff(mac->data, prot->data, (size_t)mac->len) == 0)
                rc = 0;
            wipe_free(mac);
        }
    }
    free(der);
    free(prot);
    return rc;
}

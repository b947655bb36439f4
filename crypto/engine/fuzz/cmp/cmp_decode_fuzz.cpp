// CMP values on arbitrary input: a PKIMessage through the message check, a CertReqMsg through
// the proof-of-possession check with a fixed decryption key and password and through the CA's
// resolution (archive options included), an EncryptedValue through decryption. What decodes
// must encode to a fixed point; nothing may crash, read out of bounds or leak.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "derive_bound.h"
#include "fuzz_check.h"
#include "oxu_ce-3.2/cmp.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe_params.h"

namespace {

// A fixed RSA-512 PrivateKeyInfo (made with openssl genpkey for this target): enough for the
// decryption paths to run.
const char kKeyHex[] =
    "30820156020100300d06092a864886f70d0101010500048201403082013c020100024100c879850f98a64a95"
    "73880530a68bb48c235c612b5e869d530da0df321a77a4c1224cacc9e0d6edad9d5892f57fc07478d47e68d2"
    "ceb6e838e37f00e9645f9c250203010001024075d8a1747a9a7e4b7e5f9e156c41c1bf8365e1a4f9eb0dfe6d"
    "8b7cc8da302cc3651b9394ecf3773ae923d67d05733921678f506cee8ed66e3e4a7c92b95669bd022100eb2d"
    "63af025fd6031e52e71e0ffed6981d7fd73243a9892888a49b9f999217b7022100da398c7eddd9ec40610fb5"
    "2dc33ac8fadf2a5f7ece729d7c9fd2dfd75bcf5303022100970630eba454b2f491b69f60b8d8e82a0b579b74"
    "55eb3b7f62308317bce10a85022100a0b66b42ef8dd390e22a984af891ad7c1ca86f25cb52dbaaf16572d67e"
    "d5e413022100ae4fa594596fe9e9ac3bae221dfcb954fb95935f91b54acddbb391e204e12c17";

// Its public key, for the CA certificate of the resolution.
const char kPubHex[] =
    "305c300d06092a864886f70d0101010500034b003048024100c879850f98a64a9573880530a68bb48c235c61"
    "2b5e869d530da0df321a77a4c1224cacc9e0d6edad9d5892f57fc07478d47e68d2ceb6e838e37f00e9645f9c"
    "250203010001";

ASN *make_value(const ASNDescriptor *d, ASNBuf *in) { return ((ASNNewFunc)d[0].type)(d, in, 0); }

PrivateKeyInfo *fixed_key() {
    return (PrivateKeyInfo *)fuzz_fixed_value(AD_PrivateKeyInfo, kKeyHex);
}

// An unsigned certificate "CN=TestCA" over the fixed key: all the resolution reads of it.
Certificate *fixed_ca() {
    Certificate *c = (Certificate *)make_value(AD_Certificate, nullptr);
    ASN *pub = fuzz_fixed_value(AD_SubjectPublicKeyInfo, kPubHex);
    if (c == nullptr || pub == nullptr ||
        Name_SetByStr(c->tbsCertificate->subject, "CN=TestCA") != 0 ||
        c->tbsCertificate->subjectPublicKeyInfo->seq.asn.copy(
            &c->tbsCertificate->subjectPublicKeyInfo->seq.asn, pub) != 0) {
        ASN_Delete(pub);
        ASN_Delete((ASN *)c);
        return nullptr;
    }
    ASN_Delete(pub);
    return c;
}

void run_ca(const CertReqMsg *crm, const PrivateKeyInfo *key) {
    static Certificate *ca = fixed_ca();
    static PKISenderAuthInfo *auth = [] {
        PKISenderAuthInfo *a = (PKISenderAuthInfo *)make_value(AD_PKISenderAuthInfo, nullptr);
        if (a != nullptr)
            PKISenderAuthInfo_SetSecretValue(a, "1234", "S", Nid_SHA256, Nid_hmacWithSHA1,
                                             Nid_pbeWithSHAAnd128BitRC2_CBC);
        return a;
    }();
    static Name *subject = [] {
        Name *n = (Name *)make_value(AD_Name, nullptr);
        if (n != nullptr) Name_SetByStr(n, "CN=New");
        return n;
    }();
    fuzz_trap(ca != nullptr && auth != nullptr && subject != nullptr);
    for (const PrivateKeyInfo *k : {key, (const PrivateKeyInfo *)nullptr}) {
        PKIReqCertInfo *info = (PKIReqCertInfo *)make_value(AD_PKIReqCertInfo, nullptr);
        if (info == nullptr) return;
        int rc = PKIMSG_ResolveCertReqMsg(info, crm, nullptr, subject, auth, ca, k, nullptr);
        fuzz_trap(rc == 0 || rc == -1 || (rc >= -200 && rc <= -194));
        fuzz_trap(rc != 0 || info->withoutKey != nullptr);
        ASN_Delete((ASN *)info);
    }
}

// Password-based MACs and decryptions cost what the input's iteration count says: inputs with
// more than a few iterations that the cap still allows are left out, as in the other
// password-based targets. Counts the library refuses unrun (0, negative, above
// CMP_MAX_ITERATIONS, not a 32-bit INTEGER) are fed in: the hook stops the run if one is derived.
const int32_t kMaxCount = 64;

bool count_ok(const ASNAny *params, const ASNDescriptor *d, size_t countSlot) {
    if (params == nullptr || params->len <= 0) return true;
    ASNBuf b = {params->data, params->len, 0};
    ASNSeq *p = (ASNSeq *)make_value(d, &b);
    if (p == nullptr) return true;  // refused before any derivation
    int32_t n = 0;
    bool ok = ASNInt_GetInt(&n, (const ASNInt *)p->member[countSlot]) != 0 || n <= kMaxCount ||
              n > CMP_MAX_ITERATIONS;
    ASN_Delete(&p->asn);
    return ok;
}

bool value_ok(const EncryptedValue *ev) {
    return ev == nullptr || ev->symmAlg == nullptr ||
           count_ok(ev->symmAlg->parameters, AD_pkcs_12PbeParams, 1);
}

// What a request carries under a password: a publicKeyMAC, the EncryptedValues of the
// key-encipherment proof and of archive options.
bool request_ok(const CertReqMsg *crm) {
    bool ok = true;
    if (crm->pop != nullptr && crm->pop->select == POP_SIGNATURE) {
        const POPOSigningKeyInput *in = ((const POPOSigningKey *)crm->pop->choice)->poposkInput;
        if (in != nullptr && in->authInfo != nullptr &&
            in->authInfo->select == AUTHINFO_PUBLIC_KEY_MAC)
            ok = count_ok(((const PKMACValue *)in->authInfo->choice)->algId->parameters,
                          AD_PBMParameter, 2);
    }
    if (crm->pop != nullptr && crm->pop->select == POP_KEY_ENCIPHERMENT) {
        const POPOPrivKey *pk = (const POPOPrivKey *)crm->pop->choice;
        const ASNBitStr *bits =
            pk->select == POPOPRIVKEY_THIS_MESSAGE ? (const ASNBitStr *)pk->choice : nullptr;
        if (bits != nullptr && bits->len > 1) {
            ASNBuf b = {const_cast<BYTE *>(bits->data + 1), bits->len - 1, 0};
            EncryptedValue *ev = (EncryptedValue *)make_value(AD_EncryptedValue, &b);
            ok = value_ok(ev);
            ASN_Delete((ASN *)ev);
        }
    }
    const SeqOfAttributeTypeAndValue *controls = crm->certReq->controls;
    for (int32_t i = 0; ok && controls != nullptr && i < controls->size; i++) {
        const AttributeTypeAndValue *a = (const AttributeTypeAndValue *)controls->elm[i];
        if (a->value == nullptr || a->value->len <= 0) continue;
        ASNBuf b = {a->value->data, a->value->len, 0};
        PKIArchiveOptions *ao = (PKIArchiveOptions *)make_value(AD_PKIArchiveOptions, &b);
        if (ao != nullptr && ao->select == ARCHIVE_ENCRYPTED_PRIVKEY) {
            const CRMFEncryptedKey *ek = (const CRMFEncryptedKey *)ao->choice;
            if (ek->select == ENCKEY_ENCRYPTED_VALUE)
                ok = value_ok((const EncryptedValue *)ek->choice);
        }
        ASN_Delete((ASN *)ao);
    }
    return ok;
}

void run_message(ASNBuf *b) {
    b->index = 0;
    PKIMessage *m = (PKIMessage *)ASNSeq_New(AD_PKIMessage, b, 0);
    if (m == nullptr) return;
    check_roundtrip(&m->seq.asn, AD_PKIMessage);
    if (m->header->protectionAlg != nullptr &&
        !count_ok(m->header->protectionAlg->parameters, AD_PBMParameter, 2)) {
        ASN_Delete(&m->seq.asn);
        return;
    }
    static const BYTE pw[] = {'S'};
    int rc = CMP_VerifyPKIMessage(m, nullptr, pw, sizeof pw, 1800000000);
    fuzz_trap(rc <= 0 && rc >= CMP_ERR_ITERATIONS);
    ASN_Delete(&m->seq.asn);
}

void run_pop(ASNBuf *b, const PrivateKeyInfo *key) {
    b->index = 0;
    CertReqMsg *crm = (CertReqMsg *)ASNSeq_New(AD_CertReqMsg, b, 0);
    if (crm == nullptr) return;
    check_roundtrip(&crm->seq.asn, AD_CertReqMsg);
    if (!request_ok(crm)) {
        ASN_Delete(&crm->seq.asn);
        return;
    }
    int method = 0;
    SubjectPublicKeyInfo *pub = nullptr;
    PrivateKeyInfo *pri = nullptr;
    GeneralName *sender = nullptr;
    int rc = CMP_VerifyPOPEx(&method, &pub, &pri, &sender, crm, key, nullptr, "S");
    fuzz_trap(rc >= -1 && rc <= CMP_POP_ITERATIONS);
    fuzz_trap(rc == 0 || rc == CMP_POP_NEED_DECKEY || (pub == nullptr && pri == nullptr));
    ASN_Delete((ASN *)pub);
    ASN_Delete((ASN *)pri);
    ASN_Delete((ASN *)sender);
    rc = CMP_VerifyPOP(&method, nullptr, nullptr, crm, nullptr, nullptr, nullptr);
    fuzz_trap(rc >= -1 && rc <= CMP_POP_ITERATIONS);
    run_ca(crm, key);
    ASN_Delete(&crm->seq.asn);
}

void run_value(ASNBuf *b, const PrivateKeyInfo *key) {
    b->index = 0;
    EncryptedValue *ev = (EncryptedValue *)ASNSeq_New(AD_EncryptedValue, b, 0);
    if (ev == nullptr) return;
    check_roundtrip(&ev->seq.asn, AD_EncryptedValue);
    if (!value_ok(ev)) {
        ASN_Delete(&ev->seq.asn);
        return;
    }
    static BYTE out[4096];
    BYTE keyBuf[128];
    int outLen = 0, keyLen = 0;
    int rc = EncryptedValue_Get(ev, key, out, &outLen, sizeof out, keyBuf, &keyLen, sizeof keyBuf,
                                nullptr);
    fuzz_trap(rc != 0 || (outLen >= 0 && outLen <= (int)sizeof out));
    static const char pw[] = "pass";
    rc = EncryptedValue_Get(ev, nullptr, out, &outLen, sizeof out, (BYTE *)pw, nullptr, 4, nullptr);
    fuzz_trap(rc != 0 || (outLen >= 0 && outLen <= (int)sizeof out));
    ASN_Delete(&ev->seq.asn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_bound_derivations(kMaxCount);
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    PrivateKeyInfo *key = fixed_key();
    run_message(b);
    run_pop(b, key);
    run_value(b, key);
    ASN_Delete((ASN *)key);
    free(b);
    return 0;
}

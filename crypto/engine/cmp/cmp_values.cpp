// Small operations that fill message values: the key-policy request, the certificate template,
// failure information, status information and PBM parameters.
#include "alg_table.h"
#include "cmp_internal.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/oid.h"

using namespace cmp;

namespace cmp {

bool is_hash_nid(int nid) { return keys::nid_has(nid, keys::kHash); }

bool is_setter_pbe_nid(int nid) {
    return keys::nid_has(nid, keys::kPbes1 | keys::kPkcs12Pbe | keys::kPbeOld);
}

bool is_protect_sig_nid(int nid) { return keys::nid_has(nid, keys::kCmpProtect); }

// The response check uses this to choose between verifying an answer with the CA certificate and
// verifying it with a shared secret.
bool is_pop_sig_nid(int nid) { return keys::nid_has(nid, keys::kSig); }

}  // namespace cmp

// Needs a reference, a requester or both. The caller owns the result and frees it with ASN_Delete;
// any failure after allocation falls through to a single delete, so no partly filled request is
// returned.
KeyPolicyRequest *KeyPolicyRequest_New(const char *reference, const Name *requester, int flag) {
    if (reference == nullptr && requester == nullptr) return nullptr;
    KeyPolicyRequest *r = make<KeyPolicyRequest>(AD_KeyPolicyRequest);
    if (r == nullptr) return nullptr;
    BYTE nonce[CMP_KEYPOLICY_NONCE_LEN];
    // The generator takes its length in bits, hence the factor of 8.
    bool ok = HASHDRBG_GetRandNum(nonce, 8 * CMP_KEYPOLICY_NONCE_LEN) == 0 &&
              ASNStr_Set(r->nonce, nonce, sizeof nonce) == (int32_t)sizeof nonce;
    if (ok && reference != nullptr)
        ok = new_member(&r->seq, r->reference) == 0 &&
             ASNStr_Set(r->reference, (const BYTE *)reference, (int32_t)strlen(reference)) >= 0;
    if (ok && requester != nullptr) ok = set_member(&r->seq, r->requester, &requester->asn) == 0;
    // The member is an ASN.1 NULL, so its presence alone carries the flag.
    if (ok && flag != 0) ok = new_member(&r->seq, r->flag) == 0;
    if (!ok) {
        ASN_Delete(&r->seq.asn);
        return nullptr;
    }
    return r;
}

// The option numbers equal the context tags 0 to 9 in AD_CertTemplate. For options 1 to 6 a null
// value creates the member without filling it.
int CertTemplate_SetOption(CertTemplate *t, const ASN *value, int option) {
    if (t == nullptr || option < 0 || option > 9) return -1;
    ASNSeq *s = &t->seq;
    auto fill = [&](auto *&member) -> int {
        if (value == nullptr) return new_member(s, member);
        return set_member(s, member, value);
    };
    switch (option) {
    case 0: {
        int32_t v = 0;
        // The value is read before the member is created, so an unreadable integer leaves the
        // template unchanged. A null value gives version 0.
        if (value != nullptr && ASNInt_GetInt(&v, (const ASNInt *)value) != 0) return -1;
        if (new_member(s, t->version) != 0) return -1;
        return ASNInt_SetInt(t->version, v);
    }
    case 1: return fill(t->serialNumber);
    case 2: return fill(t->signingAlg);
    case 3: return fill(t->issuer);
    case 4: return fill(t->validity);
    case 5: return fill(t->subject);
    case 6: return fill(t->publicKey);
    case 7: return new_member(s, t->issuerUID);
    case 8: return new_member(s, t->subjectUID);
    default:
        if (value == nullptr) {
            new_member(s, t->extensions);
            return -1;
        }
        return set_member(s, t->extensions, value);
    }
}

int PKIFailureInfo_Set(ASNBitStr *bits, BT32 mask) {
    if (bits == nullptr) return -1;
    // A zero mask must leave here, since the search below for the lowest set bit would find none.
    if (mask == 0) return ASNBitStr_Set(bits, nullptr, 0) == 0 ? 0 : -1;
    // Named bit 0 is the mask's top bit, and trailing zero bits are dropped. For 0x20000000, k is
    // 29, n is 3 and v is 1, which is the bit string 001.
    int k = 0;
    while (((mask >> k) & 1) == 0) k++;
    int n = 32 - k;
    BT32 v = mask >> k;
    int octets = (n + 7) / 8;
    BYTE be[4];
    for (int i = 0; i < octets; i++) be[i] = (BYTE)(v >> (8 * (octets - 1 - i)));
    return ASNBitStr_Set(bits, be, n) == n ? 0 : -1;
}

BT32 PKIFailureInfo_Get(const ASNBitStr *bits) {
    // Null yields all ones, the same result as a string with all 32 bits set.
    if (bits == nullptr) return (BT32)-1;
    BT32 mask = 0;
    int32_t octets = bits->len - 1;  // left-aligned octets after the unused-bits octet
    for (int32_t i = 0; i < 4 && i < octets; i++) mask |= (BT32)bits->data[1 + i] << (24 - 8 * i);
    // Clears whatever lies past the declared length: a bitLen of 3 keeps only 0xE0000000. The test
    // against 32 also keeps the shift in range.
    if (bits->bitLen < 32 && bits->bitLen >= 0)
        mask &= bits->bitLen == 0 ? 0 : ~((BT32)0xFFFFFFFF >> bits->bitLen);
    return mask;
}

// The text is EUC-KR and is appended to any status strings already there, while null text removes
// them all. A failure can leave the new status in place.
int PKIStatusInfo_Set(PKIStatusInfo *info, int status, const char *text, BT32 mask) {
    if (info == nullptr) return -1;
    if (info->status == nullptr && new_member(&info->seq, info->status) != 0) return -1;
    ASNInt_SetInt(info->status, status);
    if (text == nullptr) {
        del_member(&info->seq, info->statusString);
    } else {
        size_t n = strlen(text);
        if (n > (size_t)INT32_MAX / 4) return -1;
        // Two EUC-KR bytes become at most three in UTF-8, so 3n is ample. The limit above keeps
        // the size within an int: 3 * 536870911 + 2 is 1610612735.
        BYTE *utf8 = (BYTE *)malloc(3 * n + 2);
        if (utf8 == nullptr) return -1;
        int len = 0;
        int rc = CHARSET_EuckrToUtf8(utf8, &len, (const BYTE *)text);
        ASNStr *s = rc == 0 ? make<ASNStr>(AD_UTF8String) : nullptr;
        if (s != nullptr) ASNStr_Set(s, utf8, len);
        free(utf8);
        if (s == nullptr) return -1;
        if ((info->statusString == nullptr && new_member(&info->seq, info->statusString) != 0) ||
            ASNSeqOf_AddP(info->statusString, &s->asn) != 0) {
            // The list takes the string only when the add succeeds, so on failure it is still ours
            // to free.
            ASN_Delete(&s->asn);
            return -1;
        }
    }
    if (mask == 0) {
        del_member(&info->seq, info->failInfo);
        return 0;
    }
    if (new_member(&info->seq, info->failInfo) != 0) return -1;
    return PKIFailureInfo_Set(info->failInfo, mask);
}

// Fields are written in turn, so after -1 the parameters may be half filled and must not be used.
int PBMParameter_Set(PBMParameter *p, const BYTE *salt, int saltLen, int owfNid, int count,
                     int macNid) {
    if (p == nullptr || salt == nullptr || saltLen < 0) return -1;
    if (!is_hash_nid(owfNid)) return -1;
    if (ASNStr_Set(p->salt, salt, saltLen) < 0) return -1;
    if (AlgorithmIdentifier_SetNid(p->owf, owfNid, nullptr) != 0) return -1;
    ASNInt_SetInt(p->iterationCount, count);
    return AlgorithmIdentifier_SetNid(p->mac, macNid, nullptr) == 0 ? 0 : -1;
}

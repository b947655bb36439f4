// PFX reader: MAC check, then every bag of every content in one flat list; see pkcs12.h.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe.h"
#include "pkcs12_internal.h"
#include "pkcs_internal.h"

using namespace pkcs12_internal;
using pkcs_internal::Octets;
using pkcs_internal::wipe;

namespace {

// Turns a DER-encoded PFX and its password into one array of SafeBag copies. read_pfx unwraps the
// outer content, runs check_mac over those same octets when a MacData is present, and only then
// parses them as a list of contents. read_content decrypts a content if needed and has
// read_contents append its bags to a shared BagList. The first failure ends the reading, and the
// list deletes what it has gathered unless the public function hands the array over; the caller
// then releases it with PIEX_DelSafeBags.
const int32_t kMaxMacSalt = 32, kMaxMacDigest = 64;

// 0 when the stored MAC matches, -1001 when it does not, -1003 for a count refused, -1 for what
// cannot be checked.
int check_mac(const MacData *md, const char *password, const ASNStr *data) {
    const DigestInfo *di = md->mac;
    int nid = 0;
    if (di == nullptr || md->macSalt == nullptr || md->macSalt->len > kMaxMacSalt ||
        di->digest == nullptr || di->digest->len > kMaxMacDigest ||
        AlgorithmIdentifier_GetNid(&nid, nullptr, di->digestAlgorithm) != 0 || nid != Nid_SHA1)
        return -1;
    // An absent count means 1, the default PKCS #12 gives this field.
    int32_t n = 1;
    // Refused before derivation: a stored count is outside input and costs time per unit (one
    // beyond 32 bits is beyond the cap).
    if (md->iterations != nullptr && ASNInt_GetInt(&n, md->iterations) != 0)
        return PIEX_ERR_ITERATIONS;
    if (n <= 0 || (BWT)n > PIEX_MAX_ITERATIONS) return PIEX_ERR_ITERATIONS;
    const BWT iterations = (BWT)n;
    BYTE mac[20];
    if (pfx_mac(mac, password, md->macSalt->data, (BWT)md->macSalt->len, iterations, data->data,
                (BWT)data->len) != 0)
        return -1;
    // Constant time over the stored length: the comparison leaks nothing of the right MAC.
    BYTE diff = di->digest->len == 20 ? 0 : 1;
    // diff only gains bits, so a 16-byte digest that equals the start of mac still ends at 1 and
    // fails. The bound of 20 keeps the index inside mac when the digest is longer.
    for (int32_t i = 0; i < di->digest->len && i < 20; i++) diff |= mac[i] ^ di->digest->data[i];
    wipe(mac, sizeof mac);
    return diff == 0 ? 0 : PIEX_ERR_MAC;
}

// Bags gathered so far; released unless handed out.
class BagList {
public:
    ~BagList() { PIEX_DelSafeBags(bags_, count_); }
    bool add(const ASN *bag) {
        // Capacity runs 8, 16, 32 and so on. realloc goes to a local first, because on failure the
        // old array is still valid and bags_ must keep it for the destructor.
        if (count_ == cap_) {
            int cap = cap_ ? cap_ * 2 : 8;
            SafeBag **b = (SafeBag **)realloc(bags_, sizeof *b * (size_t)cap);
            if (b == nullptr) return false;
            bags_ = b, cap_ = cap;
        }
        SafeBag *copy = (SafeBag *)ASN_Dup(bag);
        if (copy == nullptr) return false;
        bags_[count_++] = copy;
        return true;
    }
    int count() const { return count_; }
    const SafeBag *at(int i) const { return bags_[i]; }
    // Ownership moves to the caller; clearing the members keeps the destructor from deleting the
    // bags just handed out. An empty list gives a null array and a count of 0.
    void release(SafeBag ***bags, int *count) {
        *bags = bags_, *count = count_;
        bags_ = nullptr, count_ = cap_ = 0;
    }

private:
    SafeBag **bags_ = nullptr;
    int count_ = 0, cap_ = 0;
};

// Appends the bags of one SafeContents; nested contents follow the rest of the level.
bool read_contents(BagList &list, const BYTE *der, int32_t len, int depth) {
    // depth starts at 0 for a content and grows by one per nested safeContentsBag, which bounds
    // the recursion.
    if (depth > PIEX_MAX_NESTING) return false;
    ASNBuf b = {const_cast<BYTE *>(der), len, 0};
    SafeContents *sc = (SafeContents *)ASNSeqOf_New(AD_SafeContents, &b, 0);
    if (sc == nullptr) return false;
    bool ok = true;
    // Two passes fix the order: the whole level is copied first, the nested bag itself included,
    // and then the nested contents are read. A level A, N, B with C inside N comes out as A, N, B,
    // C.
    for (int32_t i = 0; ok && i < sc->size; i++) ok = list.add(sc->elm[i]);
    for (int32_t i = 0; ok && i < sc->size; i++) {
        const SafeBag *bag = (const SafeBag *)sc->elm[i];
        if (oid_nid(bag->bagId) != Nid_safeContentsBag) continue;
        ok = bag->bagValue != nullptr &&
             read_contents(list, bag->bagValue->data, bag->bagValue->len, depth + 1);
    }
    ASN_Delete((ASN *)sc);
    return ok;
}

// Plaintext of an encryptedData content: 0, PIEX_ERR_ITERATIONS for a count the scheme refuses
// (PBE_Initialize checks it before any derivation), -1 for anything else.
int decrypt_content(Octets &plain, const ContentInfo *ci, const char *password) {
    EncryptedData *ed = nullptr;
    if (_ContentInfo_GetData((ASN **)&ed, ci, AD_EncryptedData) != 0) return -1;
    const EncryptedContentInfo *eci = ed->encryptedContentInfo;
    int nid = 0;
    ASNAny *params = (ASNAny *)make(AD_Any);
    PBEContext ctx;
    int rc = -1;
    bool ok = params != nullptr && eci->encryptedContent != nullptr &&
              eci->encryptedContent->len > 0 &&
              AlgorithmIdentifier_GetNid(&nid, params, eci->contentEncryptionAlgorithm) == 0 &&
              params->len > 0;
    if (ok) {
        ASNBuf pb = {params->data, params->len, 0};
        const int init = PBE_Initialize(&ctx, nid, &pb, password);
        if (init == PBE_ERR_ITERATIONS) rc = PIEX_ERR_ITERATIONS;
        ok = init == 0;
        BWT n = 0;
        if (ok) {
            // The extra 16 octets are working room for the decryption. The length it reports must
            // still fit the ciphertext length, and the resize below then wipes the tail.
            plain.resize((size_t)eci->encryptedContent->len + 16);
            ok = plain.ok() &&
                 PBE_Decrypt(plain.data(), &n, eci->encryptedContent->data,
                             (BWT)eci->encryptedContent->len, &ctx) == 0 &&
                 n <= (BWT)eci->encryptedContent->len;
            plain.resize(ok ? n : 0);
        }
        PBE_WipeContext(&ctx);
    }
    ASN_Delete((ASN *)params);
    ASN_Delete((ASN *)ed);
    return ok ? 0 : rc;
}

// 0, or -1 / PIEX_ERR_ITERATIONS as decrypt_content.
int read_content(BagList &list, const ContentInfo *ci, const char *password) {
    const int type = oid_nid(ci->contentType);
    if (type == Nid_data) {
        ASNStr *s = nullptr;
        if (_ContentInfo_GetData((ASN **)&s, ci, AD_OctetString) != 0) return -1;
        bool ok = read_contents(list, s->data, s->len, 0);
        ASN_Delete((ASN *)s);
        return ok ? 0 : -1;
    }
    // Only data and encryptedData are read; a content of another type fails the whole PFX instead
    // of being skipped.
    if (type != Nid_encryptedData) return -1;
    Octets plain;
    const int rc = decrypt_content(plain, ci, password);
    if (rc != 0) return rc;
    return read_contents(list, plain.data(), (int32_t)plain.size(), 0) ? 0 : -1;
}

int read_pfx(BagList &list, const char *password, ASNBuf *in) {
    ASNBuf b = {in->data, in->len, 0};
    PFX *pfx = (PFX *)ASNSeq_New(AD_PFX, &b, 0);
    if (pfx == nullptr) return -1;
    ASNStr *data = nullptr;
    AuthenticatedSafe *as = nullptr;
    int rc = _ContentInfo_GetData((ASN **)&data, pfx->authSafe, AD_OctetString);
    // The MAC covers the octets inside authSafe, so it is checked before they are parsed. Without
    // macData this step is passed over.
    if (rc == 0 && pfx->macData != nullptr) rc = check_mac(pfx->macData, password, data);
    if (rc == 0 && oid_nid(pfx->authSafe->contentType) != Nid_data) rc = -1;
    if (rc == 0) {
        ASNBuf ab = {data->data, data->len, 0};
        as = (AuthenticatedSafe *)ASNSeqOf_New(AD_AuthenticatedSafe, &ab, 0);
        if (as == nullptr) rc = -1;
    }
    // rc is tested first because as is null after a failure above.
    for (int32_t i = 0; rc == 0 && i < as->size; i++)
        rc = read_content(list, (const ContentInfo *)as->elm[i], password);
    ASN_Delete((ASN *)as);
    ASN_Delete((ASN *)data);
    ASN_Delete((ASN *)pfx);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int PIEX_GetSafeBagsFromPFX(SafeBag ***bags, int *count, const char *password,
                                    ASNBuf *pfxDER) {
    if (bags == nullptr || count == nullptr) return -1;
    *bags = nullptr;
    *count = 0;
    if (password == nullptr || pfxDER == nullptr || pfxDER->data == nullptr || pfxDER->len <= 0)
        return -1;
    BagList list;
    int rc = read_pfx(list, password, pfxDER);
    // On failure the outputs keep the null and 0 set above, and the list's destructor deletes the
    // bags already gathered.
    if (rc == 0) list.release(bags, count);
    return rc;
}

// Deletes the bags and the array itself. count must be the one handed out with the array, which
// carries no end mark.
OXU_API void PIEX_DelSafeBags(SafeBag **bags, int count) {
    if (bags == nullptr) return;
    for (int i = 0; i < count; i++) ASN_Delete((ASN *)bags[i]);
    free(bags);
}

}  // extern "C"

// nid <-> descriptor maps of the key layer, read from its algorithm table (see alg_table.h).
#include "oxu_ce-3.2/pk_map.h"

#include "alg_table.h"
#include "keys_internal.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/qeva.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc5.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"

namespace {

using namespace keys;

// Flag sets shared by several rows. The MD5 signature row spells out its flags instead, because it
// lacks kCmpProtect.
constexpr uint16_t kRsaSig = kSig | kCmpProtect | kNullParams;
constexpr uint16_t kDlSig = kSig | kCmpProtect;
constexpr uint16_t kSeedContent = kCmsContent | kIvParam;

// The helpers fill the fields a kind of row does not use with null or 0. The cast is needed
// because | on two uint16_t values yields int, which a braced initializer would refuse to narrow.
constexpr AlgRow key(int nid, AlgDesc scheme, uint16_t more = 0) {
    return {nid, (uint16_t)(kKey | more), scheme, nullptr, 0, nullptr, 0};
}
// Unlike key, hash and cipher, this adds no flag of its own, so each row has to pass kSig.
constexpr AlgRow sig(int nid, AlgDesc scheme, AlgDesc hash, uint16_t flags) {
    return {nid, flags, scheme, hash, 0, nullptr, 0};
}
// len is what AlgDesc_GetHashAlgLength reports. The MD5 row has 0 there and so looks like an
// unlisted hash to that function.
constexpr AlgRow hash(int nid, AlgDesc h, int len) {
    return {nid, kHash, nullptr, h, len, nullptr, 0};
}
// The cipher may be null: the nid then counts as a cipher, but AlgNid_GetSymmAlgDesc has no
// descriptor to return.
constexpr AlgRow cipher(int nid, AlgDesc c, BYTE mode, uint16_t more = 0) {
    return {nid, (uint16_t)(kCipher | more), nullptr, nullptr, 0, c, mode};
}
constexpr AlgRow other(int nid, uint16_t flags) {
    return {nid, flags, nullptr, nullptr, 0, nullptr, 0};
}

// All lookups below scan this table from the top and return the first match, so a nid should have
// one row only, and the order decides if two rows fit the same search. The PSS row is key and
// signature at once and names no hash, since any hash of the table may go with it.
constexpr AlgRow kAlgs[] = {
    // public-key algorithms
    key(Nid_rsaEncryption, &rsa, kNullParams),
    key(Nid_id_RSASSA_PSS, &rsa21, kSig | kAnyHash),
    key(Nid_dsa, &dsa),
    key(Nid_kCDSA1, &p_kcdsa1),
    key(Nid_kCDSA, &kcdsa),
    // signatures
    sig(Nid_md5WithRSAEncryption, &rsa, &md5, kSig | kNullParams),
    sig(Nid_sha1WithRSAEncryption, &rsa, &sha1, kRsaSig),
    sig(Nid_sha256WithRSAEncription, &rsa, &sha256, kRsaSig),
    sig(Nid_sha384WithRSAEncription, &rsa, &sha384, kRsaSig),
    sig(Nid_sha512WithRSAEncription, &rsa, &sha512, kRsaSig),
    sig(Nid_dsa_with_sha1, &dsa, &sha1, kDlSig),
    sig(Nid_kcdsa1WithHAS160, &p_kcdsa1, &has160, kDlSig),
    sig(Nid_kcdsa1WithSHA1, &p_kcdsa1, &sha1, kDlSig),
    sig(Nid_kcdsa1WithSHA256, &p_kcdsa1, &sha256, kDlSig),
    sig(Nid_kcdsaWithHAS160, &kcdsa, &has160, kDlSig),
    sig(Nid_kcdsaWithSHA1, &kcdsa, &sha1, kDlSig),
    // Outside the key layer's signatures: CMP protection and NULL parameters only.
    other(Nid_sha1withRSASignature, kCmpProtect | kNullParams),
    other(Nid_md2WithRSAEncryption, kNullParams),
    // hashes
    hash(Nid_SHA1, &sha1, 20),
    hash(Nid_SHA256, &sha256, 32),
    hash(Nid_SHA384, &sha384, 48),
    hash(Nid_SHA512, &sha512, 64),
    hash(Nid_has160, &has160, 20),
    hash(Nid_md5, &md5, 0),
    // block ciphers
    cipher(Nid_seedECB, &seed, BCIPHER_MODE_ECB, kSeedContent),
    cipher(Nid_seedCBC, &seed, BCIPHER_MODE_CBC, kSeedContent | kPbeOld),
    cipher(Nid_seedOFB, &seed, BCIPHER_MODE_OFB, kSeedContent),
    cipher(Nid_seedCFB, &seed, BCIPHER_MODE_CFB, kSeedContent),
    cipher(Nid_qEVA_CBC, &qeva, BCIPHER_MODE_CBC, kCmsContent),
    cipher(Nid_rc2CBC, &rc2, BCIPHER_MODE_CBC, kCmsContent),
    cipher(Nid_des_EDE3_CBC, &tdes, BCIPHER_MODE_CBC, kCmsContent),
    cipher(Nid_rc5_CBC_PAD, &rc5, BCIPHER_MODE_CBC, kCmsContent),
    cipher(Nid_desCBC, &des, BCIPHER_MODE_CBC, kCmsContent),
    cipher(Nid_nEAT_CBC_p, nullptr, 0),
    cipher(Nid_nEAT_old, nullptr, 0),
    cipher(Nid_nEAT_CBC_old, nullptr, 0),
    cipher(Nid_nEAT_CBC, nullptr, 0),
    // CMS content only: the nid maps and CMP leave it out.
    {Nid_aRIA_CBC, kCmsContent, nullptr, nullptr, 0, &aria, BCIPHER_MODE_CBC},
    // password-based schemes
    other(Nid_pbeWithMD2AndDES_CBC, kPbes1),
    other(Nid_pbeWithMD5AndDES_CBC, kPbes1),
    other(Nid_pbeWithMD2AndRC2_CBC, kPbes1),
    other(Nid_pbeWithMD5AndRC2_CBC, kPbes1),
    other(Nid_pbeWithSHA1AndDES_CBC, kPbes1),
    other(Nid_pbeWithSHA1AndRC2_CBC, kPbes1),
    other(Nid_pbeWithSHAAnd128BitRC4, kPkcs12Pbe),
    other(Nid_pbeWithSHAAnd40BitRC4, kPkcs12Pbe),
    other(Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, kPkcs12Pbe),
    other(Nid_pbeWithSHAAnd2_KeyTripleDES_CBC, kPkcs12Pbe),
    other(Nid_pbeWithSHAAnd128BitRC2_CBC, kPkcs12Pbe),
    other(Nid_pbewithSHAAnd40BitRC2_CBC, kPkcs12Pbe),
    other(Nid_seedCBCwithSHA1, kPkcs12Pbe),
    other(Nid_seedCBCWithSHA256, kPkcs12Pbe),
    other(Nid_pbeWithSHA1AndSEED_CBC_old2, kPkcs12Pbe),
    other(Nid_pbeWithSHA1AndQEVA_CBC, kPkcs12Pbe),
    other(Nid_pbeWithSHA1AndNEAT_CBC_p, kPkcs12Pbe),
    other(Nid_pbeWithSHA1AndNEAT_CBC, kPkcs12Pbe),
    other(Nid_pbeWithSHA1AndSEED_CBC_old, kPbeOld),
    other(Nid_pbeWithSHA1AndQEVA_CBC_old, kPbeOld),
    other(Nid_pbeWithSHA1AndNEAT_CBC_old, kPbeOld)};

// The kHash test is essential: signature rows name a hash too and come earlier, so a search for
// SHA-1 would otherwise end at an RSA signature row.
const AlgRow *hash_row(AlgDesc h) {
    for (const AlgRow &r : kAlgs)
        if (h != nullptr && (r.flags & kHash) && r.hash == h) return &r;
    return nullptr;
}

// The signature of a scheme with a hash of the table; 0 when there is none.
int sig_of(AlgDesc pk, AlgDesc h, bool anyHash) {
    // A null h has to be stopped here, because it would equal the empty hash field of the PSS row.
    if (pk == nullptr || h == nullptr) return 0;
    for (const AlgRow &r : kAlgs)
        if ((r.flags & kSig) && r.scheme == pk &&
            (r.hash == h || (anyHash && (r.flags & kAnyHash))))
            return r.nid;
    return 0;
}

}  // namespace

namespace keys {

// Null for a nid without a row. The result points into the static table and is never freed.
const AlgRow *alg_row(int nid) {
    for (const AlgRow &r : kAlgs)
        if (r.nid == nid) return &r;
    return nullptr;
}
// A row needs just one of the given flags. ARIA, for example, is found with kCmsContent but not
// with kCipher. A null cipher matches nothing, although some rows have a null cipher field.
const AlgRow *cipher_row(AlgDesc cipher, BYTE mode, uint16_t flags) {
    for (const AlgRow &r : kAlgs)
        if ((r.flags & flags) && cipher != nullptr && r.cipher == cipher && r.mode == mode)
            return &r;
    return nullptr;
}
bool nid_has(int nid, uint16_t flags) {
    const AlgRow *r = alg_row(nid);
    // True if at least one of the flags is set. A caller that needs several together must ask for
    // each.
    return r != nullptr && (r->flags & flags) != 0;
}
// The two sets overlap: the PSS nid is in both.
bool is_pk_nid(int nid) { return nid_has(nid, kKey); }
bool is_sig_nid(int nid) { return nid_has(nid, kSig); }

}  // namespace keys

extern "C" {

OXU_API int AlgDesc_GetPKAlgNid(AlgDesc pk) {
    // The nid comes from the scheme's own record, not from kAlgs, so key rows and schemes have to
    // agree.
    const Scheme *s = scheme_of(pk);
    return s ? s->nid : 0;
}

OXU_API int AlgDesc_GetHashAlgNid(AlgDesc hash) {
    const AlgRow *r = hash_row(hash);
    return r ? r->nid : 0;
}

OXU_API int AlgDesc_GetHashAlgLength(AlgDesc hash) {
    const AlgRow *r = hash_row(hash);
    return r ? r->len : 0;
}

OXU_API int AlgDesc_GetSigAlgNid(AlgDesc pk, AlgDesc hash) {
    // sig_of with anyHash accepts any non-null descriptor for PSS, so hashes outside the table are
    // refused first.
    if (hash_row(hash) == nullptr) return 0;
    return sig_of(pk, hash, true);
}

OXU_API AlgDesc AlgNid_GetPKAlgDesc(int nid) {
    const AlgRow *r = alg_row(nid);
    // A signature nid leads to the scheme of its key: Nid_dsa_with_sha1 gives dsa, just as Nid_dsa
    // does.
    return r && (r->flags & (kKey | kSig)) ? r->scheme : nullptr;
}

OXU_API AlgDesc AlgNid_GetHashAlgDesc(int nid) {
    const AlgRow *r = alg_row(nid);
    // For the PSS nid this is null even though it is a signature, as its hash is in the parameters
    // and not in the nid.
    return r && (r->flags & (kHash | kSig)) ? r->hash : nullptr;
}

OXU_API int AlgNid_GetSigAlgNid(int pkNid, int hashNid) {
    // A signature nid is returned as it is and hashNid is not looked at. This covers PSS too, so
    // the search below can do without the any-hash rule.
    if (is_sig_nid(pkNid)) return pkNid;
    const AlgRow *k = alg_row(pkNid);
    const AlgRow *h = alg_row(hashNid);
    if (k == nullptr || !(k->flags & kKey) || h == nullptr || !(h->flags & kHash)) return 0;
    // With Nid_dsa and Nid_SHA1 this finds Nid_dsa_with_sha1; with Nid_SHA256 no row fits and the
    // result is 0.
    return sig_of(k->scheme, h->hash, false);
}

OXU_API AlgDesc AlgNid_GetSymmAlgDesc(int nid, BYTE *mode) {
    const AlgRow *r = alg_row(nid);
    if (r == nullptr || !(r->flags & kCipher)) return nullptr;
    // mode is optional, and is left unchanged when the nid is not a cipher.
    if (mode) *mode = r->mode;
    return r->cipher;
}

}  // extern "C"

// nid <-> descriptor maps of the key layer.
#include "oxu_ce-3.2/pk_map.h"

#include "keys_internal.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/qeva.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid_registry.h"

namespace {

struct NidDesc {
    int nid;
    AlgDesc desc;
};

const NidDesc kPkByDesc[] = {{Nid_rsaEncryption, &rsa},
                             {Nid_id_RSASSA_PSS, &rsa21},
                             {Nid_dsa, &dsa},
                             {Nid_kCDSA1, &p_kcdsa1},
                             {Nid_kCDSA, &kcdsa}};

struct HashRow {
    AlgDesc desc;
    int nid;
    int len;
};
const HashRow kHashes[] = {{&sha1, Nid_SHA1, 20},     {&sha256, Nid_SHA256, 32},
                           {&sha384, Nid_SHA384, 48}, {&sha512, Nid_SHA512, 64},
                           {&has160, Nid_has160, 20}, {&md5, Nid_md5, 0}};

// Signature nid by key nid (rows) and hash (columns in kHashes order).
struct SigRow {
    int pkNid;
    int sig[6];
};
const SigRow kSigs[] = {
    {Nid_rsaEncryption,
     {Nid_sha1WithRSAEncryption, Nid_sha256WithRSAEncription, Nid_sha384WithRSAEncription,
      Nid_sha512WithRSAEncription, 0, Nid_md5WithRSAEncryption}},
    {Nid_dsa, {Nid_dsa_with_sha1, 0, 0, 0, 0, 0}},
    {Nid_kCDSA1, {Nid_kcdsa1WithSHA1, Nid_kcdsa1WithSHA256, 0, 0, Nid_kcdsa1WithHAS160, 0}},
    {Nid_kCDSA, {Nid_kcdsaWithSHA1, 0, 0, 0, Nid_kcdsaWithHAS160, 0}}};

const NidDesc kPkByNid[] = {
    {Nid_rsaEncryption, &rsa},           {Nid_md5WithRSAEncryption, &rsa},
    {Nid_sha1WithRSAEncryption, &rsa},   {Nid_sha256WithRSAEncription, &rsa},
    {Nid_sha384WithRSAEncription, &rsa}, {Nid_sha512WithRSAEncription, &rsa},
    {Nid_id_RSASSA_PSS, &rsa21},         {Nid_dsa, &dsa},
    {Nid_dsa_with_sha1, &dsa},           {Nid_kCDSA1, &p_kcdsa1},
    {Nid_kcdsa1WithHAS160, &p_kcdsa1},   {Nid_kcdsa1WithSHA1, &p_kcdsa1},
    {Nid_kcdsa1WithSHA256, &p_kcdsa1},   {Nid_kCDSA, &kcdsa},
    {Nid_kcdsaWithHAS160, &kcdsa},       {Nid_kcdsaWithSHA1, &kcdsa}};

const NidDesc kHashByNid[] = {{Nid_SHA1, &sha1},
                              {Nid_sha1WithRSAEncryption, &sha1},
                              {Nid_dsa_with_sha1, &sha1},
                              {Nid_kcdsa1WithSHA1, &sha1},
                              {Nid_kcdsaWithSHA1, &sha1},
                              {Nid_SHA256, &sha256},
                              {Nid_sha256WithRSAEncription, &sha256},
                              {Nid_kcdsa1WithSHA256, &sha256},
                              {Nid_SHA384, &sha384},
                              {Nid_sha384WithRSAEncription, &sha384},
                              {Nid_SHA512, &sha512},
                              {Nid_sha512WithRSAEncription, &sha512},
                              {Nid_md5, &md5},
                              {Nid_md5WithRSAEncryption, &md5},
                              {Nid_has160, &has160},
                              {Nid_kcdsaWithHAS160, &has160},
                              {Nid_kcdsa1WithHAS160, &has160}};

struct SymmRow {
    int nid;
    AlgDesc desc;
    BYTE mode;
};
const SymmRow kSymm[] = {
    {Nid_seedECB, &seed, 1},      {Nid_seedCBC, &seed, 2},    {Nid_seedOFB, &seed, 5},
    {Nid_seedCFB, &seed, 3},      {Nid_qEVA_CBC, &qeva, 2},   {Nid_rc2CBC, &rc2, 2},
    {Nid_des_EDE3_CBC, &tdes, 2}, {Nid_rc5_CBC_PAD, &rc5, 2}, {Nid_desCBC, &des, 2},
    {Nid_nEAT_CBC_p, nullptr, 0}, {Nid_nEAT_old, nullptr, 0}, {Nid_nEAT_CBC_old, nullptr, 0},
    {Nid_nEAT_CBC, nullptr, 0}};

const int kSigNids[] = {
    Nid_md5WithRSAEncryption,    Nid_sha1WithRSAEncryption,   Nid_sha256WithRSAEncription,
    Nid_sha384WithRSAEncription, Nid_sha512WithRSAEncription, Nid_id_RSASSA_PSS,
    Nid_dsa_with_sha1,           Nid_kcdsa1WithHAS160,        Nid_kcdsa1WithSHA1,
    Nid_kcdsa1WithSHA256,        Nid_kcdsaWithHAS160,         Nid_kcdsaWithSHA1};

template <size_t N>
AlgDesc by_nid(const NidDesc (&t)[N], int nid) {
    for (const NidDesc &r : t)
        if (r.nid == nid) return r.desc;
    return nullptr;
}

const HashRow *hash_row(AlgDesc h) {
    for (const HashRow &r : kHashes)
        if (h != nullptr && r.desc == h) return &r;
    return nullptr;
}

int hash_col_by_nid(int nid) {
    for (size_t i = 0; i < sizeof kHashes / sizeof kHashes[0]; ++i)
        if (kHashes[i].nid == nid) return (int)i;
    return -1;
}

int sig_nid(int pkNid, int col) {
    if (col < 0) return 0;
    for (const SigRow &r : kSigs)
        if (r.pkNid == pkNid) return r.sig[col];
    return 0;
}

}  // namespace

namespace keys {

bool is_pk_nid(int nid) {
    for (const NidDesc &r : kPkByDesc)
        if (r.nid == nid) return true;
    return false;
}
bool is_sig_nid(int nid) {
    for (int n : kSigNids)
        if (n == nid) return true;
    return false;
}

}  // namespace keys

extern "C" {

OXU_API int AlgDesc_GetPKAlgNid(AlgDesc pk) {
    for (const NidDesc &r : kPkByDesc)
        if (pk != nullptr && r.desc == pk) return r.nid;
    return 0;
}

OXU_API int AlgDesc_GetHashAlgNid(AlgDesc hash) {
    const HashRow *r = hash_row(hash);
    return r ? r->nid : 0;
}

OXU_API int AlgDesc_GetHashAlgLength(AlgDesc hash) {
    const HashRow *r = hash_row(hash);
    return r ? r->len : 0;
}

OXU_API int AlgDesc_GetSigAlgNid(AlgDesc pk, AlgDesc hash) {
    int pkNid = AlgDesc_GetPKAlgNid(pk);
    const HashRow *h = hash_row(hash);
    if (pkNid == 0 || h == nullptr) return 0;
    if (pkNid == Nid_id_RSASSA_PSS) return Nid_id_RSASSA_PSS;
    return sig_nid(pkNid, hash_col_by_nid(h->nid));
}

OXU_API AlgDesc AlgNid_GetPKAlgDesc(int nid) { return by_nid(kPkByNid, nid); }

OXU_API AlgDesc AlgNid_GetHashAlgDesc(int nid) { return by_nid(kHashByNid, nid); }

OXU_API int AlgNid_GetSigAlgNid(int pkNid, int hashNid) {
    if (keys::is_sig_nid(pkNid)) return pkNid;
    return sig_nid(pkNid, hash_col_by_nid(hashNid));
}

OXU_API AlgDesc AlgNid_GetSymmAlgDesc(int nid, BYTE *mode) {
    for (const SymmRow &r : kSymm)
        if (r.nid == nid) {
            if (mode) *mode = r.mode;
            return r.desc;
        }
    return nullptr;
}

}  // extern "C"

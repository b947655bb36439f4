// nid <-> descriptor maps: every table row, and the inputs just outside the tables.
#include <gtest/gtest.h>

#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/qeva.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"
#include "alg_table.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"

namespace {

// Pins the maps between numeric identifiers and algorithm descriptors from both sides. The tables
// here list schemes, hashes and the signature for each pair, and the first tests compare the
// lookups with them by index, so the arrays must stay aligned. Further tests go from identifier to
// descriptor, including inputs that have no entry, and the last one walks the library's own scheme
// table and the whole identifier range to see that the maps agree with each other.
const AlgDesc kSchemes[] = {&rsa, &dsa, &p_kcdsa1, &kcdsa, &rsa21};
// Plain numbers in the order of kSchemes, not the named constants, so a renumbered constant shows
// up as a failure.
const int kSchemeNids[] = {52, 49, 13, 3, 418};
const AlgDesc kHashes[] = {&md5, &sha1, &sha256, &sha384, &sha512, &has160};
// Same order as kHashes, which is also the column order of kSig: has160 is 4 and stands in the
// last column.
const int kHashNids[] = {98, 134, 385, 386, 387, 4};
// Signature nid by scheme row and hash column.
const int kSig[5][6] = {{54, 55, 388, 389, 390, 0},
                        {0, 50, 0, 0, 0, 0},
                        {0, 15, 404, 0, 0, 14},
                        {0, 12, 0, 0, 0, 11},
                        {418, 418, 418, 418, 418, 418}};

TEST(KeyMaps, DescriptorToNid) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(AlgDesc_GetPKAlgNid(kSchemes[i]), kSchemeNids[i]);
    EXPECT_EQ(AlgDesc_GetPKAlgNid(&rsa20), 0);
    EXPECT_EQ(AlgDesc_GetPKAlgNid(nullptr), 0);
    // The length map knows fewer hashes than the nid map: md5 has a nid but length 0. A caller
    // must not take a valid nid as proof of a usable length.
    const int lens[] = {0, 20, 32, 48, 64, 20};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(AlgDesc_GetHashAlgNid(kHashes[i]), kHashNids[i]);
        EXPECT_EQ(AlgDesc_GetHashAlgLength(kHashes[i]), lens[i]) << i;
    }
    EXPECT_EQ(AlgDesc_GetHashAlgNid(&sha224), 0);
    EXPECT_EQ(AlgDesc_GetHashAlgNid(&md2), 0);
    EXPECT_EQ(AlgDesc_GetHashAlgLength(&sha224), 0);
}

TEST(KeyMaps, SignatureNidTable) {
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(AlgDesc_GetSigAlgNid(kSchemes[i], kHashes[j]), kSig[i][j]) << i << "," << j;
            // The fifth scheme is left to the checks further down, where its nid 418 counts as a
            // signature nid and passes through. For the others both functions must agree, as with
            // p_kcdsa1 and has160: row 2, column 5, signature 14.
            if (i < 4) {
                EXPECT_EQ(AlgNid_GetSigAlgNid(kSchemeNids[i], kHashNids[j]), kSig[i][j])
                    << i << "," << j;
            }
        }
    // Descriptors outside the five schemes or six hashes.
    EXPECT_EQ(AlgDesc_GetSigAlgNid(&rsa21, &sha224), 0);
    EXPECT_EQ(AlgDesc_GetSigAlgNid(&rsa20, &sha1), 0);
    EXPECT_EQ(AlgDesc_GetSigAlgNid(&rsa, nullptr), 0);
    // A signature nid passes through whatever the hash; other first arguments give 0.
    for (int s : {54, 55, 388, 389, 390, 418, 50, 14, 15, 404, 11, 12})
        EXPECT_EQ(AlgNid_GetSigAlgNid(s, Nid_has160), s);
    // A key nid does need a matching hash, and RSA has no signature with has160, so the result is
    // 0. PSS on the next line gives 418 even with hash 0.
    EXPECT_EQ(AlgNid_GetSigAlgNid(Nid_rsaEncryption, Nid_has160), 0);
    EXPECT_EQ(AlgNid_GetSigAlgNid(Nid_id_RSASSA_PSS, 0), 418);
    EXPECT_EQ(AlgNid_GetSigAlgNid(Nid_id_RSAES_OAEP, Nid_SHA1), 0);
    EXPECT_EQ(AlgNid_GetSigAlgNid(Nid_md2WithRSAEncryption, Nid_md5), 0);
}

TEST(KeyMaps, NidToDescriptor) {
    struct Row {
        int nid;
        AlgDesc pk;
        AlgDesc hash;
    };
    // A key nid yields only a scheme, a digest nid only a hash, a signature nid both. PSS yields
    // no hash, as its nid does not name one. The last rows give null for both: two nids without an
    // entry, then 0, -1 and 419.
    const Row rows[] = {
        {Nid_rsaEncryption, &rsa, nullptr},
        {Nid_md5WithRSAEncryption, &rsa, &md5},
        {Nid_sha1WithRSAEncryption, &rsa, &sha1},
        {Nid_sha256WithRSAEncription, &rsa, &sha256},
        {Nid_sha384WithRSAEncription, &rsa, &sha384},
        {Nid_sha512WithRSAEncription, &rsa, &sha512},
        {Nid_id_RSASSA_PSS, &rsa21, nullptr},
        {Nid_dsa, &dsa, nullptr},
        {Nid_dsa_with_sha1, &dsa, &sha1},
        {Nid_kCDSA1, &p_kcdsa1, nullptr},
        {Nid_kcdsa1WithHAS160, &p_kcdsa1, &has160},
        {Nid_kcdsa1WithSHA1, &p_kcdsa1, &sha1},
        {Nid_kcdsa1WithSHA256, &p_kcdsa1, &sha256},
        {Nid_kCDSA, &kcdsa, nullptr},
        {Nid_kcdsaWithHAS160, &kcdsa, &has160},
        {Nid_kcdsaWithSHA1, &kcdsa, &sha1},
        {Nid_SHA1, nullptr, &sha1},
        {Nid_SHA256, nullptr, &sha256},
        {Nid_SHA384, nullptr, &sha384},
        {Nid_SHA512, nullptr, &sha512},
        {Nid_md5, nullptr, &md5},
        {Nid_has160, nullptr, &has160},
        {Nid_id_RSAES_OAEP, nullptr, nullptr},
        {Nid_md2WithRSAEncryption, nullptr, nullptr},
        {0, nullptr, nullptr},
        {-1, nullptr, nullptr},
        {419, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(AlgNid_GetPKAlgDesc(r.nid), r.pk) << r.nid;
        EXPECT_EQ(AlgNid_GetHashAlgDesc(r.nid), r.hash) << r.nid;
    }
}

TEST(KeyMaps, BlockCiphersAndModes) {
    struct Row {
        int nid;
        AlgDesc desc;
        BYTE mode;
    };
    const Row rows[] = {
        {Nid_seedECB, &seed, 1},      {Nid_seedCBC, &seed, 2},    {Nid_seedOFB, &seed, 5},
        {Nid_seedCFB, &seed, 3},      {Nid_qEVA_CBC, &qeva, 2},   {Nid_rc2CBC, &rc2, 2},
        {Nid_des_EDE3_CBC, &tdes, 2}, {Nid_rc5_CBC_PAD, &rc5, 2}, {Nid_desCBC, &des, 2},
        {Nid_nEAT_CBC_p, nullptr, 0}, {Nid_nEAT_old, nullptr, 0}, {Nid_nEAT_CBC_old, nullptr, 0},
        {Nid_nEAT_CBC, nullptr, 0}};
    for (const Row &r : rows) {
        // A preset that no row expects, so the check shows that the mode was really written. The
        // nEAT rows return no descriptor and still set the mode to 0.
        BYTE mode = 0xEE;
        EXPECT_EQ(AlgNid_GetSymmAlgDesc(r.nid, &mode), r.desc) << r.nid;
        EXPECT_EQ(mode, r.mode) << r.nid;
        EXPECT_EQ(AlgNid_GetSymmAlgDesc(r.nid, nullptr), r.desc) << r.nid;
    }
    // Unlike the nEAT rows, these nids must leave the caller's mode untouched, so a caller has to
    // look at the descriptor before using it.
    for (int nid : {7, 0, 52, 418, 1000}) {
        BYTE mode = 0xEE;
        EXPECT_EQ(AlgNid_GetSymmAlgDesc(nid, &mode), nullptr);
        EXPECT_EQ(mode, 0xEE) << nid;
    }
}

// Rows added later must keep the maps consistent: a scheme's key nid maps both ways, and every
// signature nid is the one signature of its scheme and hash.
TEST(KeyMaps, TableRowsAgree) {
    for (const keys::Scheme &s : keys::kSchemes) {
        EXPECT_EQ(AlgDesc_GetPKAlgNid(s.desc), s.nid);
        EXPECT_EQ(AlgNid_GetPKAlgDesc(s.nid), s.desc);
        // Comparing addresses shows that the lookup returns this very row, which also rules out an
        // earlier row with the same nid.
        EXPECT_EQ(keys::scheme_by_nid(s.nid), &s);
        EXPECT_EQ(keys::is_dl(s.desc), s.family != keys::Family::Rsa);
        EXPECT_EQ(s.sigValue == nullptr, s.family == keys::Family::Rsa) << s.nid;
    }
    // Goes through every nid up to and including NID_MAX, so a new row is covered without a change
    // here.
    for (int nid = 0; nid <= NID_MAX; ++nid) {
        AlgDesc pk = AlgNid_GetPKAlgDesc(nid), hash = AlgNid_GetHashAlgDesc(nid);
        if (pk != nullptr) {
            EXPECT_NE(keys::scheme_of(pk), nullptr) << nid;
        }
        // Only nids that name both a scheme and a hash are signatures. For example 50 gives dsa
        // and sha1, which must lead back to 50; two nids for the same pair would fail for one of
        // them.
        if (pk != nullptr && hash != nullptr) {
            EXPECT_EQ(AlgDesc_GetSigAlgNid(pk, hash), nid) << nid;
        }
    }
}

}  // namespace

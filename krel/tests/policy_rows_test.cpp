// The rules of a policy row for each of its users: an editor creating a row, the value path and
// a set stored in the policy file, over every algorithm number and block-mode number.
#include <string.h>

#include <string>
#include <vector>

#include "hexutil.h"
#include "krel/k3_policy.h"
#include "krel_fixture.h"
#include "oxu_cc-3.2/cc_define.h"
#include "policy_algorithms.h"

using krel_test::Bytes;
using krel_test::InstallTest;

namespace {

// What the value format promises per algorithm number (FORMATS.md), written out independently
// of the library's own table.
struct Algorithm {
    int id;
    const char *name;  // null: read, never offered
    int keyLength;
    bool stream;      // RC4: mode 11 only; block ciphers: CBC, CFB, CFB_BYTE, OFB, CTR
    bool served;      // values are encrypted under it
    bool needsAesNi;  // new rows only where the processor has it
};

// clang-format off
const Algorithm kAlgorithms[] = {
    {0, "SEED", 16, false, true, false},        {2, "TDES", 24, false, true, false},
    {3, "AES", 16, false, true, false},         {4, "AES256", 32, false, true, false},
    {5, "ARIA", 16, false, true, false},        {6, "ARIA256", 32, false, true, false},
    {7, "BLOWFISH", 16, false, true, false},    {8, "BLOWFISH256", 32, false, true, false},
    {9, nullptr, 16, false, true, false},       {11, nullptr, 24, false, true, false},
    {12, nullptr, 16, false, true, false},      {13, nullptr, 32, false, true, false},
    {14, nullptr, 16, false, true, false},      {15, nullptr, 32, false, true, false},
    {16, nullptr, 16, false, true, false},      {17, nullptr, 32, false, true, false},
    {19, "AESNI", 16, false, true, true},       {20, "AESNI256", 32, false, true, true},
    {51, "RC4", 16, true, true, false},         {100, nullptr, 16, false, false, false},
};
// clang-format on

const Algorithm *known(int id) {
    for (const Algorithm &a : kAlgorithms)
        if (a.id == id) return &a;
    return nullptr;
}

bool servedMode(const Algorithm &a, int mode) {
    if (!a.served) return false;
    if (a.stream) return mode == K3_BLOCK_RC4;
    return mode == K3_BLOCK_CBC || mode == K3_BLOCK_CFB || mode == K3_BLOCK_CFB_BYTE ||
           mode == K3_BLOCK_OFB || mode == K3_BLOCK_CTR;
}

bool cpuHasAesNi() { return Check_CPU_support_AES() != 0; }

// A row as an editor writing the tables directly would fill it.
K3EncPolicyInfo rawRow(const char *id, int alg, int keyLength, int mode) {
    K3EncPolicyInfo r;
    memset(&r, 0, sizeof r);
    memcpy(r.policyID, id, strnlen(id, sizeof r.policyID - 1));
    r.algID = alg;
    r.keyLength = keyLength;
    r.blockMode = mode;
    for (size_t i = 0; i < sizeof r.columnKey; ++i) r.columnKey[i] = (unsigned char)(i * 7 + alg);
    return r;
}

int encrypt(const K3EncPolicyInfo &r, const char *text, Bytes &out) {
    out.assign(K3_MAX_BINARY_OUT, 0);
    int n = 0;
    int rc = K3_EncryptBinaryExt(out.data(), &n, reinterpret_cast<const unsigned char *>(text),
                                 (int)strlen(text), &r, nullptr);
    out.resize(rc == 0 ? (size_t)n : 0);
    return rc;
}

}  // namespace

TEST(PolicyRows, NamesAndKeyLengthsByNumber) {
    for (int id = -1; id <= 101; ++id) {
        SCOPED_TRACE(id);
        const Algorithm *a = known(id);
        EXPECT_EQ(krelAlgKeyLength(id), a ? a->keyLength : 0);
        if (id >= 0 && id < K3_ALG_NAME_COUNT) {
            const char *name = K3EncryptionAlgorithmStr[id];
            if (a && a->name) {
                EXPECT_STREQ(name, a->name);
            } else {
                EXPECT_EQ(name, nullptr);
            }
        }
    }
}

// Every algorithm number and block-mode number through K3_AddPolicyInfo and the value path.
TEST(PolicyRows, NewRowsAndValuesAcceptExactlyTheirPairs) {
    for (int id = -1; id <= 101; ++id) {
        const Algorithm *a = known(id);
        for (int mode = -1; mode <= 12; ++mode) {
            SCOPED_TRACE("algorithm " + std::to_string(id) + " mode " + std::to_string(mode));
            bool served = a && servedMode(*a, mode);
            bool offered = served && a->name && (!a->needsAesNi || cpuHasAesNi());
            K3EncPolicyInfo r;
            BCipherKey *key = nullptr;
            bool added = K3_AddPolicyInfo(&r, &key, "P1", id, 0, nullptr, 0xFFFFFFFFu, 0, 0, mode,
                                          K3_STR_HEX, nullptr);
            EXPECT_EQ(added, offered);
            if (added) {
                EXPECT_EQ(r.keyLength, a->keyLength);
                EXPECT_EQ(key != nullptr, !a->stream);  // RC4 has no key object
                // Editors and audit records show these names.
                EXPECT_NE(K3EncryptionAlgorithmStr[id], nullptr);
                EXPECT_NE(K3EncryptionBlockModeTypeStr[mode], nullptr);
            }
            BCIPHER_DelKey(key);

            // Aliases, AES-NI rows on any processor, and rows made by hand are served alike.
            Bytes out;
            K3EncPolicyInfo raw = rawRow("P1", id, a ? a->keyLength : 16, mode);
            EXPECT_EQ(encrypt(raw, "value", out), served ? 0 : -1);
            if (a) {
                raw.keyLength = a->keyLength == 16 ? 32 : 16;
                EXPECT_EQ(encrypt(raw, "value", out), -1) << "key length not the algorithm's";
            }
        }
    }
}

// Editors offer the names of K3EncryptionBlockModeTypeStrSupport: exactly the modes a new
// block-cipher row is accepted in, in number order.
TEST(PolicyRows, OfferedModesAreThoseNewBlockCipherRowsAccept) {
    std::vector<std::string> accepted;
    for (int mode = 0; mode < 12; ++mode) {
        K3EncPolicyInfo r;
        BCipherKey *key = nullptr;
        if (K3_AddPolicyInfo(&r, &key, "P1", K3_ALG_SEED, 0, nullptr, 0xFFFFFFFFu, 0, 0, mode,
                             K3_STR_HEX, nullptr))
            accepted.push_back(K3EncryptionBlockModeTypeStr[mode]);
        BCIPHER_DelKey(key);
    }
    const std::vector<std::string> offered(K3EncryptionBlockModeTypeStrSupport,
                                           K3EncryptionBlockModeTypeStrSupport + 5);
    EXPECT_EQ(offered, accepted);
    EXPECT_EQ(offered, (std::vector<std::string>{"CBC", "CFB", "CFB_BYTE", "OFB", "CTR"}));
}

// The editors read the name tables through one bounded look-up: numbers outside a table and
// unused slots have no name, names match without case, and a prefix stops where it says.
TEST(PolicyRows, NameTablesAreReadWithinTheirOwnWidth) {
    const k3edit::NameTable modes(K3EncryptionBlockModeTypeStr);
    EXPECT_EQ(modes.count, 12);
    EXPECT_STREQ(modes.at(K3_BLOCK_CBC), "CBC");
    EXPECT_STREQ(modes.at(K3_BLOCK_RC4), "RC4");
    EXPECT_EQ(modes.at(0), nullptr) << "unused slot";
    EXPECT_EQ(modes.at(-1), nullptr);
    EXPECT_EQ(modes.at(12), nullptr);
    EXPECT_STREQ(modes.at(12, ""), "");
    EXPECT_EQ(modes.find("cfb_byte"), K3_BLOCK_CFB_BYTE);
    EXPECT_EQ(modes.find("CFB_BYTES"), -1);
    EXPECT_EQ(modes.find(""), -1);
    const k3edit::NameTable iv(K3EncryptionIVTypeStr);
    EXPECT_EQ(iv.find("fiv"), K3_IV_FIXED);
    EXPECT_EQ(iv.find("VIV"), K3_IV_VARIABLE);
    EXPECT_EQ(iv.at(2), nullptr);
    const k3edit::NameTable offered =
        k3edit::NameTable(K3EncryptionBlockModeTypeStrSupport).first(4);
    EXPECT_EQ(offered.count, 4);
    EXPECT_EQ(offered.find("OFB"), 3);
    EXPECT_EQ(offered.find("CTR"), -1) << "beyond the prefix";
    EXPECT_EQ(offered.at(4), nullptr);
    EXPECT_EQ(k3edit::NameTable(K3EncryptionStrModeStr).first(9).count, 3);
    const k3edit::NameTable algorithms(krel::kAlgorithmNames.at);
    EXPECT_EQ(algorithms.count, K3_ALG_NAME_COUNT);
    EXPECT_EQ(algorithms.find("aes"), K3_ALG_AES);
    EXPECT_STREQ(algorithms.at(K3_ALG_RC4), K3EncryptionAlgorithmStr[K3_ALG_RC4]);
}

TEST(PolicyRows, AliasesGiveTheBytesOfTheirNamedNumber) {
    for (int alias = 9; alias <= 17; ++alias) {
        if (alias == 10) continue;  // 1 has no algorithm, so 10 has none either
        SCOPED_TRACE(alias);
        const Algorithm *base = known(alias - 9);
        ASSERT_NE(base, nullptr);
        for (int mode : {K3_BLOCK_CBC, K3_BLOCK_CTR}) {
            Bytes a, b;
            K3EncPolicyInfo row = rawRow("P1", alias, base->keyLength, mode);
            ASSERT_EQ(encrypt(row, "the same value", a), 0);
            row.algID = base->id;
            ASSERT_EQ(encrypt(row, "the same value", b), 0);
            EXPECT_EQ(a, b);
        }
    }
    EXPECT_EQ(known(10), nullptr);
    EXPECT_EQ(krelAlgKeyLength(10), 0);
}

TEST(PolicyRows, NewRowIdsAreOneToSixteenLettersAndDigits) {
    struct Case {
        std::string id;
        bool ok;
    };
    // clang-format off
    const Case cases[] = {
        {"a", true},
        {"Z9", true},
        {std::string(16, 'x'), true},
        {"", false},
        {std::string(17, 'x'), false},
        {"a-b", false},
        {"a_b", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
    };
    // clang-format on
    for (const Case &c : cases) {
        K3EncPolicyInfo r;
        BCipherKey *key = nullptr;
        EXPECT_EQ(K3_AddPolicyInfo(&r, &key, c.id.c_str(), K3_ALG_AES, 0, nullptr, 0xFFFFFFFFu, 0,
                                   0, K3_BLOCK_CBC, K3_STR_RAW, nullptr),
                  c.ok)
            << c.id;
        if (c.ok) {
            EXPECT_STREQ(r.policyID, c.id.c_str());
        }
        BCIPHER_DelKey(key);
    }
}

// A stored set may hold any known number with any block-mode number and an unnamed row; the
// file takes them and gives them back.
TEST_F(InstallTest, StoredSetsHoldEveryKnownNumberAndModeNumber) {
    int b = g_encPolicyArray_flag;
    std::vector<K3EncPolicyInfo> rows;
    int n = 0;
    for (const Algorithm &a : kAlgorithms) {
        std::string id = "S" + std::to_string(a.id);
        rows.push_back(rawRow(id.c_str(), a.id, a.keyLength, n++ % 12));
    }
    rows.push_back(rawRow("M11", K3_ALG_AES, 16, K3_BLOCK_RC4));
    rows.push_back(rawRow("M0", K3_ALG_RC4, 16, 0));
    rows.push_back(rawRow("", K3_ALG_SEED, 16, K3_BLOCK_CBC));
    for (size_t i = 0; i < rows.size(); ++i) g_encPolicyArray[b][i] = rows[i];
    g_numberOfEncPolicy[b] = (int)rows.size();
    ASSERT_EQ(K3_SavePolicyInfo(), 0);

    krel_test::resetTables();
    ASSERT_EQ(K3_LoadPolicyInfo(""), 0);
    b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncPolicy[b], (int)rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].policyID);
        EXPECT_EQ(memcmp(&g_encPolicyArray[b][i], &rows[i], sizeof rows[i]), 0);
    }

    // What no rule admits is neither saved nor loaded.
    struct Bad {
        const char *what;
        K3EncPolicyInfo row;
    };
    // clang-format off
    const Bad bad[] = {
        {"algorithm -1", rawRow("B", -1, 16, K3_BLOCK_CBC)},
        {"algorithm 1", rawRow("B", 1, 16, K3_BLOCK_CBC)},
        {"algorithm 10", rawRow("B", 10, 16, K3_BLOCK_CBC)},
        {"algorithm 18", rawRow("B", 18, 16, K3_BLOCK_CBC)},
        {"algorithm 52", rawRow("B", 52, 16, K3_BLOCK_CBC)},
        {"algorithm 101", rawRow("B", 101, 16, K3_BLOCK_CBC)},
        {"mode -1", rawRow("B", K3_ALG_AES, 16, -1)},
        {"RC4 with TDES's key length", rawRow("B", K3_ALG_RC4, 24, K3_BLOCK_RC4)},
        {"alias with another key length", rawRow("B", 13, 16, K3_BLOCK_CBC)},
    };
    // clang-format on
    for (const Bad &c : bad) {
        g_encPolicyArray[b][0] = c.row;
        g_numberOfEncPolicy[b] = 1;
        EXPECT_EQ(K3_SavePolicyInfo(), 1) << c.what;
    }
}

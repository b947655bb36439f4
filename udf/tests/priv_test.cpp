// Encryption and access privileges: getters, set (add or change), remove, refusals, audit.
#include <sys/stat.h>

#include "udf_harness.h"

// Checks two privilege tables through their SQL getters and setters. Encryption rows are keyed by
// user, owner, table and column and hold an encrypt and a decrypt value; access rows add the
// user's IP to the key and hold one value. Passing the values adds or changes a row, leaving them
// out removes it. The setters answer 1 for added, 2 for changed, 3 for removed, 0 for refused
// input and -3 for a failed save, and SQL NULL for a bad session or a removal that finds no row.
UDF_DECLARE_STR(krel_conf_get_encpriv)
UDF_DECLARE_INT(krel_conf_set_encpriv)
UDF_DECLARE_STR(krel_conf_get_accepriv)
UDF_DECLARE_INT(krel_conf_set_accepriv)

using namespace udf_test;

class PrivTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    // Owner and table stay "o" and "t", so tests tell rows apart by user and column. The encrypt
    // value comes before the decrypt value.
    IntResult setEnc(const std::string &u, const std::string &c, long long e, long long d) {
        return CALL_INT(krel_conf_set_encpriv, S(sid), S(u), S("o"), S("t"), S(c), I(e), I(d));
    }
    IntResult delEnc(const std::string &u, const std::string &c) {
        return CALL_INT(krel_conf_set_encpriv, S(sid), S(u), S("o"), S("t"), S(c));
    }
    // The last argument selects the value: 0 for encrypt, 1 for decrypt, anything else tried here
    // gives nullopt.
    std::optional<std::string> enc(const std::string &u, const std::string &c, long long which) {
        return CALL_STR(krel_conf_get_encpriv, S(sid), S(u), S("o"), S("t"), S(c), I(which)).value;
    }
    // Fields 0 to 3 are the key (user, owner, table, column), 4 is encrypt and 5 decrypt.
    std::optional<std::string> encField(long long r, long long f) {
        return CALL_STR(krel_conf_get_encpriv, S(sid), I(r), I(f)).value;
    }
    // The address leads the key and the user is fixed to "u", so rows differ by address and
    // column.
    IntResult setAcc(const std::string &ip, const std::string &c, long long p) {
        return CALL_INT(krel_conf_set_accepriv, S(sid), S(ip), S("u"), S("o"), S("t"), S(c), I(p));
    }
    IntResult delAcc(const std::string &ip, const std::string &c) {
        return CALL_INT(krel_conf_set_accepriv, S(sid), S(ip), S("u"), S("o"), S("t"), S(c));
    }
    std::optional<std::string> acc(const std::string &ip, const std::string &c) {
        return CALL_STR(krel_conf_get_accepriv, S(sid), S(ip), S("u"), S("o"), S("t"), S(c)).value;
    }
    // The address at field 0 shifts the others by one against the encryption table: the column is
    // 4 and the single privilege 5.
    std::optional<std::string> accField(long long r, long long f) {
        return CALL_STR(krel_conf_get_accepriv, S(sid), I(r), I(f)).value;
    }
};

TEST_F(PrivTest, MarkersWithoutSessionCountsWithOne) {
    StrResult e = CALL_STR(krel_conf_get_encpriv), a = CALL_STR(krel_conf_get_accepriv);
    EXPECT_EQ(e.value, std::string(g_last_privilege_KrelFileChkStr));
    EXPECT_EQ(a.value, std::string(g_last_access_KrelFileChkStr));
    EXPECT_EQ(CALL_STR(krel_conf_get_encpriv, S(sid)).value, "0");
    const std::string bad(64, 'f');
    EXPECT_EQ(CALL_STR(krel_conf_get_accepriv, S(bad)).value, std::nullopt);
    // A bad session comes back as SQL NULL, which a caller can tell from the 0 of refused input.
    EXPECT_TRUE(
        CALL_INT(krel_conf_set_encpriv, S(bad), S("u"), S("o"), S("t"), S("c"), I(1), I(1)).null);
    EXPECT_TRUE(
        CALL_INT(krel_conf_set_accepriv, S(bad), S("1.2.3.4"), S("u"), S("o"), S("t"), S("c"), I(1))
            .null);
    // Neither call with the bad session may have stored a row.
    EXPECT_EQ(g_numberOfEncPriv + g_numberOfAccessPriv, 0);
}

TEST_F(PrivTest, EncryptAddChangeReadAndAudit) {
    EXPECT_EQ(setEnc("u", "c", 1, 0).value, 1);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "policy", "user", "u", "owner", "o", "table", "t",
                                        "column", "c", "enc priv", "1", "dec priv", "0", "desc",
                                        "ADD ENCRYPT PRIVILEGE"}));
    EXPECT_EQ(enc("u", "c", 0), "1");
    EXPECT_EQ(enc("u", "c", 1), "0");
    EXPECT_EQ(enc("u", "c", 2), std::nullopt);
    EXPECT_EQ(enc("u", "c", -1), std::nullopt);
    EXPECT_EQ(enc("U", "c", 0), std::nullopt);
    EXPECT_EQ(setEnc("u", "c", 0, 1).value, 2);  // change: only the bytes
    EXPECT_EQ(lastRecord()->desc(), "CHANGE ENCRYPT PRIVILEGE");
    EXPECT_EQ(setEnc("u", "c", 0, 1).value, 2);  // same values still a change
    EXPECT_EQ(CALL_STR(krel_conf_get_encpriv, S(sid)).value, "1");
    const std::pair<int, std::optional<std::string>> fields[] = {
        {0, "u"}, {1, "o"}, {2, "t"},          {3, "c"},
        {4, "0"}, {5, "1"}, {6, std::nullopt}, {-1, std::nullopt}};
    for (const auto &[f, want] : fields) EXPECT_EQ(encField(0, f), want) << f;
    EXPECT_EQ(encField(-1, 0), std::nullopt);
    EXPECT_EQ(encField(1, 0), std::nullopt);
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    ASSERT_EQ(g_numberOfEncPriv, 1);
    // The add stored 0 for decrypt and the change 1, so reading 1 after the reload shows that the
    // change was saved too.
    EXPECT_EQ(g_encPrivArray[0].dec_priv, 1);
}

TEST_F(PrivTest, AccessExactKeysAddChangeAndAudit) {
    EXPECT_EQ(setAcc("10.0.0.1", "c", 1).value, 1);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "policy", "user ip", "10.0.0.1", "user", "u",
                                        "owner", "o", "table", "t", "column", "c", "access priv",
                                        "1", "desc", "ADD ACCESS PRIVILEGE"}));
    EXPECT_EQ(acc("10.0.0.10", "c"), std::nullopt);  // no prefix or range matching
    EXPECT_EQ(setAcc("10.0.0.10", "c", 0).value, 1);
    EXPECT_EQ(acc("10.0.0.1", "c"), "1");
    EXPECT_EQ(acc("10.0.0.10", "c"), "0");
    EXPECT_EQ(setAcc("10.0.0.10", "c", 1).value, 2);
    EXPECT_EQ(lastRecord()->desc(), "CHANGE ACCESS PRIVILEGE");
    EXPECT_EQ(acc("10.0.0.10", "c"), "1");
    const std::pair<int, std::optional<std::string>> fields[] = {
        {0, "10.0.0.10"}, {1, "u"}, {2, "o"}, {3, "t"}, {4, "c"}, {5, "1"}, {6, std::nullopt}};
    // Row 1 is the second address added; its privilege reads 1 because the change above replaced
    // the 0.
    for (const auto &[f, want] : fields) EXPECT_EQ(accField(1, f), want) << f;
    EXPECT_EQ(accField(-1, 0), std::nullopt);
    EXPECT_EQ(accField(2, 0), std::nullopt);
}

// A value other than 0 or 1 is refused: not cut to its low byte (256 would mean deny), not
// saved into a file that could not be loaded again.
TEST_F(PrivTest, PrivilegeOutsideByteIsRefused) {
    ASSERT_EQ(setEnc("u", "c", 1, 1).value, 1);
    ASSERT_EQ(setAcc("1.1.1.1", "c", 1).value, 1);
    size_t before = records_.size();
    // Several of these would turn into a valid 0 or 1 if cut: 256 and -256 have a low byte of 0,
    // 257 has 1, and 0x100000001 has 1 in its low 32 bits.
    for (long long v : {2LL, 255LL, 256LL, 257LL, -1LL, 0x100000001LL, -256LL}) {
        // The bad value is tried in both encryption positions, with a valid 1 in the other, so
        // each position needs its own check.
        IntResult e1 = setEnc("u", "c", v, 1), e2 = setEnc("u", "c", 1, v),
                  a = setAcc("1.1.1.1", "c", v);
        EXPECT_FALSE(e1.null || e2.null || a.null) << v;
        EXPECT_EQ(e1.value, 0) << v;
        EXPECT_EQ(e2.value, 0) << v;
        EXPECT_EQ(a.value, 0) << v;
        // A user without a row takes the add path, which must refuse the value just as the change
        // path does.
        EXPECT_EQ(setEnc("new", "c", v, 0).value, 0) << v;
    }
    EXPECT_EQ(records_.size(), before);
    EXPECT_EQ(enc("u", "c", 0), "1");
    EXPECT_EQ(acc("1.1.1.1", "c"), "1");
    EXPECT_EQ(g_numberOfEncPriv, 1);
}

TEST_F(PrivTest, RemoveKeepsOrderOfTheRest) {
    // Removing from an empty table gives NULL, as does the unknown column Z below once rows exist.
    EXPECT_TRUE(delEnc("u", "A").null);
    EXPECT_TRUE(delAcc("1.1.1.1", "A").null);
    for (const char *c : {"A", "B", "C"}) {
        ASSERT_EQ(setEnc("u", c, 1, 1).value, 1);
        ASSERT_EQ(setAcc("1.1.1.1", c, 1).value, 1);
    }
    EXPECT_TRUE(delEnc("u", "Z").null);
    // Taking out the middle row moves C from row 2 to row 1, with its values, and A stays at row
    // 0.
    EXPECT_EQ(delEnc("u", "B").value, 3);
    EXPECT_EQ(lastRecord()->pieces,
              (std::vector<std::string>{"group", "policy", "user", "u", "owner", "o", "table", "t",
                                        "column", "B", "desc", "DELETE ENCRYPT PRIVILEGE"}));
    EXPECT_EQ(encField(0, 3), "A");
    EXPECT_EQ(encField(1, 3), "C");
    EXPECT_EQ(encField(1, 4), "1");
    EXPECT_EQ(delAcc("1.1.1.1", "C").value, 3);
    EXPECT_EQ(lastRecord()->desc(), "DELETE ACCESS PRIVILEGE");
    EXPECT_EQ(accField(0, 4), "A");
    EXPECT_EQ(accField(1, 4), "B");
    EXPECT_EQ(CALL_STR(krel_conf_get_accepriv, S(sid)).value, "2");
}

TEST_F(PrivTest, OverLongTextsFullTableAndRefusedSave) {
    // Each limit is tested at its last accepted length and one beyond: 40 characters for an
    // address, 64 for a name.
    const std::string ip40(40, '1'), ip41(41, '1'), t64(64, 'x'), t65(65, 'x');
    EXPECT_EQ(setAcc(ip40, t64, 1).value, 1);
    EXPECT_EQ(acc(ip40, t64), "1");
    EXPECT_EQ(setAcc(ip41, "c", 1).value, 0);
    EXPECT_EQ(setAcc("1.1.1.1", t65, 1).value, 0);
    EXPECT_EQ(setEnc(t65, "c", 1, 1).value, 0);
    // The explicit length 3 keeps the NUL and the b behind it; built from the plain literal, the
    // text would be just "a" and valid.
    EXPECT_EQ(setEnc(std::string("a\0b", 3), "c", 1, 1).value, 0);
    // The console's rule for names: no control character (C0, DEL, C1 raw or UTF-8), no quote,
    // no blank at either end.
    for (const char *bad :
         {"a\x01", "\x1b]0;x\x07", "a\tb", "a\"b", "a ", " a", "a\x9b", "a\xc2\x9b", "\x7f"}) {
        EXPECT_EQ(setEnc(bad, "c", 1, 1).value, 0) << bad;
        EXPECT_EQ(setAcc("1.1.1.1", bad, 1).value, 0) << bad;
        // Joined to an address on the side where the bad byte stays at its place.
        std::string ip =
            bad[0] == ' ' ? bad + std::string("1.1.1.1") : "1.1.1.1" + std::string(bad);
        EXPECT_EQ(setAcc(ip, "c", 1).value, 0) << bad;
    }
    // The one access row is the 40-character address from the start of the test.
    EXPECT_EQ(g_numberOfAccessPriv, 1);
    EXPECT_EQ(g_numberOfEncPriv, 0);
    // Filling the column names and the count by hand makes the table look full. "new" matches none
    // of c0, c1 and so on, so the call below is an add and is refused.
    for (int i = 0; i < K3_MAX_ROWS; ++i) snprintf(g_encPrivArray[i].column, 65, "c%d", i);
    g_numberOfEncPriv = K3_MAX_ROWS;
    EXPECT_EQ(setEnc("u", "new", 1, 1).value, 0);
    EXPECT_EQ(g_numberOfEncPriv, K3_MAX_ROWS);
    g_numberOfEncPriv = 0;

    std::string lock = dir + "/conf/encpriv.lock";
    unlink(lock.c_str());
    // A directory in place of the lock file makes the save fail, while the edit itself still
    // reaches the table.
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    size_t before = records_.size();
    EXPECT_EQ(setEnc("u", "c", 1, 1).value, -3);
    EXPECT_EQ(g_numberOfEncPriv, 1);  // kept in memory
    // The -3 here, where a missing row would give NULL, also shows that the row from the failed
    // save was found in memory.
    EXPECT_EQ(delEnc("u", "c").value, -3);
    // Edits whose save failed leave no audit record.
    EXPECT_EQ(records_.size(), before);
    rmdir(lock.c_str());
}

// Init checks of the data functions, digests and policy HMAC against OpenSSL, the call-count
// audit records and the start-up.
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "data_internal.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "udf_harness.h"

using namespace udf_test;

namespace {

// Compares the hash and HMAC functions with values computed by OpenSSL, and checks which arguments
// the init functions of the data functions accept. Expected digests go through the same base64
// form as the results, and the expected HMAC takes its key straight from the active policy buffer.
// The tests share the global policy arrays and the audit records in records_. Where rows are run
// by hand the order is init, rows, deinit, because init decides whether the arguments are accepted
// and deinit writes the record of the calls counted in between.
std::string b64(const unsigned char *p, size_t n) {
    // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes and then a NUL, which
    // needs the extra byte. A 20-byte digest has 7 groups, so 28 characters and the NUL make 29;
    // the resize below cuts the NUL off.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), p, (int)n);
    out.resize((size_t)len);
    return out;
}
std::string digestB64(const char *name, const std::string &data) {
    krel_test::Bytes d = krel_test::openssl_digest(name, krel_test::bytes_of(data));
    return b64(d.data(), d.size());
}
// The bytes can have any value, NUL included, so a function that took the data for a C string
// would give another digest. They differ from run to run.
std::string randomText(size_t n) {
    std::string s(n, '\0');
    if (n) RAND_bytes(reinterpret_cast<unsigned char *>(&s[0]), (int)n);
    return s;
}

class DataHashTest : public UdfTest {
protected:
    // The start-up state of the data functions is reset after the base set-up, so no test depends
    // on what an earlier one started.
    void SetUp() override {
        UdfTest::SetUp();
        krel_udf::resetDataStartup();
    }
    // Empty until a test creates its first policy. Tests without policies thus never log in
    // through createPolicy, and no login record gets in among the records they count.
    std::string sid;
    // Logs in on first use and returns 1 when the policy was created. The last argument is the
    // text "NULL" with its four letters, not an SQL NULL, which NullS() would pass.
    long long createPolicy(const std::string &name, int alg) {
        if (sid.empty()) sid = login();
        return CALL_INT(krel_conf_set_policy, S(sid), S(name), I(alg), I(0), I(0), I(0),
                        I(K3_BLOCK_CBC), I(0), S("NULL"))
            .value;
    }
    // The column key of a policy of the active set, as the MAC key.
    std::string columnKey(const std::string &name) {
        // The flag names the active buffer. It is read once, so that the count and the rows come
        // from the same set.
        int b = g_encPolicyArray_flag;
        for (int i = 0; i < g_numberOfEncPolicy[b]; ++i)
            if (name == g_encPolicyArray[b][i].policyID)
                return std::string(reinterpret_cast<const char *>(g_encPolicyArray[b][i].columnKey),
                                   (size_t)g_encPolicyArray[b][i].keyLength);
        // ADD_FAILURE records the failure without leaving the function, which an ASSERT could not
        // do here because the function returns a value. The empty key then fails the size check of
        // the caller.
        ADD_FAILURE() << "no policy " << name;
        return "";
    }
};

// ---- init checks ----------------------------------------------------------------------------

using InitFnPtr = my_bool (*)(UDF_INIT *, UDF_ARGS *, char *);

// One call of an init function and the answer it must give. For a refused case only the message is
// compared and maxLength is ignored.
struct InitCase {
    const char *what;
    InitFnPtr init;
    std::vector<Arg> args;
    const char *message;      // expected text when refused; null accepted
    unsigned long maxLength;  // when accepted: expected max_length (0: left as it was)
};

// What the server shows of a refusal: which argument and what it must be, or the counts taken.
const char *kB64Count = "takes 1 or 2 arguments, not 3; see README";
// The count inside each of these texts is the one its cases pass, so a text fits a single wrong
// count: this one belongs to a call with one argument.
const char *kHmacCount = "takes 2 or 3 arguments, not 1; see README";
const char *kProbeCount = "takes 2 arguments (policy id, data), not 3; see README";
const char *kSizeCount = "takes 4 arguments (database, table, column, size), not 3; see README";
const char *kB64Type2 = "argument 2 (algorithm): a string; see README";
const char *kHmacType3 = "argument 3 (algorithm): a string; see README";
const char *kProbeType2 = "argument 2 (data): a string; see README";
const char *kPoEdType2 = "argument 2 (mode): an integer; see README";
const char *kSizeType4 = "argument 4 (size): an integer; see README";
const char *kB64Name = "argument 2 (algorithm): SHA1, SHA256, SHA512 or HAS160; see README";
const char *kHmacName = "argument 3 (algorithm): SHA1, SHA256, SHA512 or HAS160; see README";

// The lengths expected for base64 results leave room above the real text: SHA1 needs 28 characters
// and SHA256 44, within 64, and SHA512 needs 88, within 128. Where no name is given, init leaves
// max_length alone.
TEST_F(DataHashTest, InitChecksAcceptRefuseAndSetLengths) {
    // clang-format off
    const InitCase cases[] = {
        {"raw one text", hash_raw_data_init, {S("x")}, nullptr, 64},
        {"raw no argument", hash_raw_data_init, {}, "takes 1 argument (data), not 0; see README", 0},
        {"raw integer", hash_raw_data_init, {I(1)}, "argument 1 (data): a string; see README", 0},
        {"b64 one", hash_b64_data_init, {S("x")}, nullptr, 0},
        {"b64 SHA1", hash_b64_data_init, {S("x"), S("SHA1")}, nullptr, 64},
        {"b64 sha512 lower case", hash_b64_data_init, {S("x"), S("sha512")}, nullptr, 128},
        {"b64 Has160", hash_b64_data_init, {S("x"), S("Has160")}, nullptr, 64},
        {"b64 MD5", hash_b64_data_init, {S("x"), S("MD5")}, kB64Name, 0},
        {"b64 name with extra byte", hash_b64_data_init, {S("x"), S("SHA2560")}, kB64Name, 0},
        {"b64 empty name", hash_b64_data_init, {S("x"), S("")}, kB64Name, 0},
        // Not a constant: checked on each row, room for the longest text.
        {"b64 name not constant", hash_b64_data_init, {S("x"), NullS()}, nullptr, 128},
        {"b64 integer name: type before name", hash_b64_data_init, {S("x"), I(5)}, kB64Type2, 0},
        {"b64 three", hash_b64_data_init, {S("x"), S("SHA1"), S("y")}, kB64Count, 0},
        {"hmac two", hmac_b64_data_init, {S("x"), S("p")}, nullptr, 0},
        {"hmac SHA512", hmac_b64_data_init, {S("x"), S("p"), S("SHA512")}, nullptr, 128},
        {"hmac MD5", hmac_b64_data_init, {S("x"), S("p"), S("md5")}, kHmacName, 0},
        {"hmac integer name", hmac_b64_data_init, {S("x"), S("p"), I(2)}, kHmacType3, 0},
        {"hmac one", hmac_b64_data_init, {S("x")}, kHmacCount, 0},
        {"check_str", data_process_ed_check_str_init, {S("p"), S("x")}, nullptr, 8192},
        {"check_str three", data_process_ed_check_str_init, {S("p"), S("x"), S("y")}, kProbeCount, 0},
        {"check_int", data_process_ed_check_int_init, {S("p"), S("x")}, nullptr, 8192},
        {"check_int integer data", data_process_ed_check_int_init, {S("p"), I(1)}, kProbeType2, 0},
        {"check_int three", data_process_ed_check_int_init, {S("p"), S("x"), S("y")}, kProbeCount, 0},
        {"po_ed", data_process_po_ed_init, {S("p"), I(0), S("x")}, nullptr, 8192},
        {"po_ed string mode", data_process_po_ed_init, {S("p"), S("0"), S("x")}, kPoEdType2, 0},
        {"po_ed two", data_process_po_ed_init, {S("p"), I(0)}, "takes 3 arguments (policy id, mode, data), not 2; see README", 0},
        {"size", getcolumnsizebyotc_krel_init, {S("d"), S("t"), S("c"), I(4)}, nullptr, 0},
        {"size string size", getcolumnsizebyotc_krel_init, {S("d"), S("t"), S("c"), S("4")}, kSizeType4, 0},
        {"size three", getcolumnsizebyotc_krel_init, {S("d"), S("t"), S("c")}, kSizeCount, 0},
        {"reload none", reload_krel_init, {}, nullptr, 0},
        {"reload any", reload_krel_init, {I(1), S("x"), S("y")}, nullptr, 0},
    };
    // clang-format on
    for (const InitCase &c : cases) {
        SCOPED_TRACE(c.what);
        Args holder(c.args);
        UDF_ARGS *u = holder.get();
        UDF_INIT init;
        // Zeroed so that the checks below see only what init wrote: a max_length of 0 means it was
        // left alone, and maybe_null can be 1 only if init set it.
        memset(&init, 0, sizeof init);
        // A filled message makes a refusal that writes no text fail the comparison.
        char message[MYSQL_ERRMSG_SIZE] = "untouched";
        bool refused = c.init(&init, u, message);
        if (c.message) {
            EXPECT_TRUE(refused);
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_FALSE(refused) << message;
            EXPECT_EQ(init.maybe_null, 1);
            EXPECT_EQ(init.max_length, c.maxLength);
        }
        // Runs after refused cases as well as accepted ones, so dataDeinit must cope with a
        // UDF_INIT whose init said no.
        krel_udf::dataDeinit(&init);
    }
}

// ---- digests --------------------------------------------------------------------------------

TEST_F(DataHashTest, DigestsEqualOpenSsl) {
    // The sizes sit at edges of the algorithms. For SHA1 and SHA256, 55 bytes is the most that
    // fits one 64-byte block with its padding (55 + 1 + 8), 64 bytes fills a block and pushes the
    // padding into a second one, and 70000 does not fit a 16-bit length.
    const std::string values[] = {"",
                                  "abc",
                                  std::string("\0\x01\xff", 3),
                                  randomText(1),
                                  randomText(55),
                                  randomText(64),
                                  randomText(1000),
                                  randomText(70000)};
    // The names are given in mixed case because the functions accept any case. The lengths follow
    // from digests of 20, 32 and 64 bytes: 28, 44 and 88 characters.
    const struct {
        const char *name;
        const char *openssl;
        size_t b64Len;
    } algs[] = {{"SHA1", "SHA1", 28}, {"sha256", "SHA256", 44}, {"Sha512", "SHA512", 88}};
    for (const std::string &v : values) {
        SCOPED_TRACE(v.size());
        krel_test::Bytes d = krel_test::openssl_digest("SHA256", krel_test::bytes_of(v));
        // The raw form returns the 32 digest bytes themselves. The base64 form without a name must
        // give the same SHA256 digest, which fixes the default algorithm.
        EXPECT_EQ(CALL_STR(hash_raw_data, S(v)).value, std::string(d.begin(), d.end()));
        EXPECT_EQ(CALL_STR(hash_b64_data, S(v)).value, digestB64("SHA256", v));
        for (const auto &a : algs) {
            std::optional<std::string> r = CALL_STR(hash_b64_data, S(v), S(a.name)).value;
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, digestB64(a.openssl, v));
            // A literal length does not depend on the b64 helper, so an error in that helper would
            // show here.
            EXPECT_EQ(r->size(), a.b64Len);
        }
    }
}

TEST_F(DataHashTest, Has160MatchesPublishedVector) {
    // HAS-160 of "abc" (TTAS.KO-12.0011/R2 test vectors).
    krel_test::Bytes d = krel_test::from_hex("975e810488cf2a3d49838478124afce4b1c78804");
    EXPECT_EQ(CALL_STR(hash_b64_data, S("abc"), S("HAS160")).value, b64(d.data(), d.size()));
}

TEST_F(DataHashTest, NullDataAndPerRowNames) {
    EXPECT_EQ(CALL_STR(hash_raw_data, NullS()).value, std::nullopt);
    EXPECT_EQ(CALL_STR(hash_b64_data, NullS()).value, std::nullopt);
    EXPECT_EQ(CALL_STR(hash_b64_data, NullS(), S("SHA1")).value, std::nullopt);
    // A name that is not constant is read on each row: valid, unknown (empty) or NULL.
    Args a({S("abc"), NullS()});
    UDF_INIT u;
    memset(&u, 0, sizeof u);
    char message[MYSQL_ERRMSG_SIZE];
    // At init a null args[1] means that the value is not constant, so there is no name to check
    // yet and init must accept. The loop then puts a name in for each row, as the server would.
    ASSERT_FALSE(hash_b64_data_init(&u, a.get(), message));
    char result[256];
    unsigned long len = 0;
    char isNull = 0, err = 0;
    std::string names[] = {"SHA1", "MD5"};
    std::optional<std::string> got[2];
    for (int i = 0; i < 2; ++i) {
        a.get()->args[1] = &names[i][0];
        // The length has to change along with the pointer: arguments come with a length, and the
        // two names have 4 and 3 bytes.
        a.get()->lengths[1] = names[i].size();
        char *p = hash_b64_data(&u, a.get(), result, &len, &isNull, &err);
        // A NULL result leaves the entry without a value, so the check for "" at the end tells an
        // unknown name, which gives an empty text, from a NULL one.
        if (p && !isNull) got[i] = std::string(p, len);
    }
    // A NULL name gives a NULL result, with both a null pointer and the null flag set.
    a.get()->args[1] = nullptr;
    EXPECT_EQ(hash_b64_data(&u, a.get(), result, &len, &isNull, &err), nullptr);
    EXPECT_EQ(isNull, 1);
    hash_b64_data_deinit(&u);
    EXPECT_EQ(got[0], digestB64("SHA1", "abc"));
    EXPECT_EQ(got[1], "");
}

// ---- HMAC -----------------------------------------------------------------------------------

TEST_F(DataHashTest, HmacKeyedByThePolicyEqualsOpenSsl) {
    // The two algorithms have column keys of 16 and 32 bytes, so code that assumed one fixed key
    // length would fail for one of the policies.
    ASSERT_EQ(createPolicy("pSeed", K3_ALG_SEED), 1);
    ASSERT_EQ(createPolicy("pAes256", K3_ALG_AES256), 1);
    const struct {
        const char *name;
        const EVP_MD *md;
    } algs[] = {{"SHA1", EVP_sha1()}, {"SHA256", EVP_sha256()}, {"sha512", EVP_sha512()}};
    for (const char *policy : {"pSeed", "pAes256"}) {
        std::string key = columnKey(policy);
        ASSERT_EQ(key.size(), std::string(policy) == "pSeed" ? 16u : 32u);
        // An empty text, a short one, and one of 3000 bytes, which is longer than the 64-byte and
        // 128-byte blocks of the digests.
        for (const std::string &v : {std::string(), std::string("hello"), randomText(3000)}) {
            for (const auto &a : algs) {
                // 64 bytes hold the longest result, that of SHA512; n receives the length really
                // written, and only that many bytes are encoded.
                unsigned char mac[64];
                unsigned int n = 0;
                HMAC(a.md, key.data(), (int)key.size(),
                     reinterpret_cast<const unsigned char *>(v.data()), v.size(), mac, &n);
                EXPECT_EQ(CALL_STR(hmac_b64_data, S(v), S(policy), S(a.name)).value, b64(mac, n))
                    << policy << " " << a.name;
            }
            unsigned char mac[32];
            unsigned int n = 0;
            HMAC(EVP_sha256(), key.data(), (int)key.size(),
                 reinterpret_cast<const unsigned char *>(v.data()), v.size(), mac, &n);
            // Without a third argument the MAC is HMAC-SHA256, so 32 bytes are enough here.
            EXPECT_EQ(CALL_STR(hmac_b64_data, S(v), S(policy)).value, b64(mac, n));
        }
    }
    // The id is matched exactly: case and length count.
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("pseed")).value, "");
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("pSee")).value, "");
    // The length 6 keeps the NUL at the end of the id. A comparison that stopped at the NUL would
    // wrongly find pSeed.
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S(std::string("pSeed\0", 6))).value, "");
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("")).value, "");
    // NULL data or a NULL policy id gives NULL, whereas an id that matches no policy gives an
    // empty text.
    EXPECT_EQ(CALL_STR(hmac_b64_data, NullS(), S("pSeed")).value, std::nullopt);
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), NullS()).value, std::nullopt);
}

// Having no policy at all is not an error: the call goes through and gives the same empty text as
// an unknown id.
TEST_F(DataHashTest, HmacWithoutPoliciesIsEmpty) {
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("p")).value, "");
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("p"), S("SHA1")).value, "");
}

// The init of hmac_b64_data reloads setting files that another process saved.
TEST_F(DataHashTest, HmacSeesPoliciesSavedElsewhere) {
    // This call runs before the other process saves, so its empty result shows that the policy is
    // not there yet and that the later MAC comes from the saved file.
    EXPECT_EQ(CALL_STR(hmac_b64_data, S("x"), S("pLater")).value, "");
    // Output still buffered would be copied into the child by fork and could then be written
    // twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The other process: its own tables, one policy added and saved.
        int next = (g_encPolicyArray_flag + 1) % K3_POLICY_BUFFERS;
        int cur = g_encPolicyArray_flag;
        int n = g_numberOfEncPolicy[cur];
        for (int i = 0; i < n; ++i) g_encPolicyArray[next][i] = g_encPolicyArray[cur][i];
        BCipherKey *key = nullptr;
        if (!K3_AddPolicyInfo(&g_encPolicyArray[next][n], &key, "pLater", K3_ALG_AES, 0, nullptr,
                              0xFFFFFFFFu, 0, 0, K3_BLOCK_CBC, 0, nullptr))
            _exit(1);
        g_makeKeyArray[next][n] = key;
        g_numberOfEncPolicy[next] = n + 1;
        g_encPolicyArray_flag = next;
        // _exit ends the child without running the rest of the tests or the exit handlers it
        // inherited. The code tells the parent what happened: 0 saved, 1 the policy was not added,
        // 2 the save failed.
        _exit(K3_SavePolicyInfo() == 0 ? 0 : 2);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // The exit status means something only if the child ended by itself, so this is checked first.
    ASSERT_TRUE(WIFEXITED(st));
    ASSERT_EQ(WEXITSTATUS(st), 0);
    std::optional<std::string> mac = CALL_STR(hmac_b64_data, S("x"), S("pLater")).value;
    ASSERT_TRUE(mac.has_value());
    // 44 characters are the base64 text of a 32-byte SHA256 MAC. The length is enough to tell a
    // found policy from an unknown one, whose result is empty.
    EXPECT_EQ(mac->size(), 44u);
}

// ---- call counts ----------------------------------------------------------------------------

// One statement over rows: init, each row, deinit.
template <typename Fn>
void statement(my_bool (*init)(UDF_INIT *, UDF_ARGS *, char *), Fn fn, void (*deinit)(UDF_INIT *),
               std::vector<std::vector<Arg>> rows) {
    UDF_INIT u;
    memset(&u, 0, sizeof u);
    char message[MYSQL_ERRMSG_SIZE];
    // Init sees the values of the first row, so rows must hold at least one. If init refuses, the
    // ASSERT returns from here and neither the rows nor deinit run.
    Args a0(rows.front());
    ASSERT_FALSE(init(&u, a0.get(), message)) << message;
    for (std::vector<Arg> &r : rows) {
        // Each row gets its own Args while a0 is still alive, so the arguments lie at other
        // addresses than at init and must be read from the call itself.
        std::unique_ptr<Args> a(new Args(r));
        char result[256];
        unsigned long len = 0;
        char isNull = 0, err = 0;
        // The result is dropped on purpose: these tests look only at the count that deinit writes.
        fn(&u, a->get(), result, &len, &isNull, &err);
    }
    deinit(&u);
}

TEST_F(DataHashTest, DeinitAuditsTheCallsOfTheStatement) {
    statement(hash_raw_data_init, hash_raw_data, hash_raw_data_deinit,
              {{S("a")}, {NullS()}, {S("b")}});
    // One record stands for the whole statement, not one for each row. It says 2 for three rows
    // because the row with NULL data is not counted.
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].level, 2);
    EXPECT_EQ(records_[0].pieces,
              (std::vector<std::string>{"group", "status", "udf", "hash_raw_data", "number of hash",
                                        "2"}));
    // The count starts again at 0 for the next statement.
    statement(hash_raw_data_init, hash_raw_data, hash_raw_data_deinit, {{S("a")}});
    EXPECT_EQ(records_.back().pieces.back(), "1");

    statement(hash_b64_data_init, hash_b64_data, hash_b64_data_deinit,
              {{S("a"), S("SHA1")}, {S("b"), S("SHA1")}});
    EXPECT_EQ(records_.back().pieces,
              (std::vector<std::string>{"group", "status", "udf", "hash_b64_data", "number of hash",
                                        "2"}));
    // hmac_b64_data counts a call without a matching policy; an unknown name is taken back.
    statement(hmac_b64_data_init, hmac_b64_data, hmac_b64_data_deinit,
              {{S("a"), S("p")}, {S("b"), S("p")}, {S("c"), NullS()}});
    // This test creates no policy, so "a" and "b" both give an empty text and still count. The
    // third row has a NULL policy id and does not, which leaves 2 of 3.
    EXPECT_EQ(records_.back().pieces,
              (std::vector<std::string>{"group", "status", "udf", "hmac_b64_data", "number of hash",
                                        "2"}));
}

}  // namespace

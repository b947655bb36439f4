// Values under a policy: the decryption probes, encryption and decryption by policy, encrypted
// column sizes, the 8 KiB bounds and policy changes from another session while values are
// encrypted.
#include <openssl/rand.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "data_internal.h"
#include "openssl_oracle.h"
#include "udf_harness.h"

using namespace udf_test;

namespace {

void noDeinit(UDF_INIT *) {}

// The thread is inside a futex wait (blocked on a lock), as /proc shows it. The kernel names the
// system call in its own numbering: an i386 build run by qemu-i386 on an x86-64 kernel waits in
// the emulator's x86-64 futex call (202; getegid32 on i386, which never sleeps).
bool asleepInFutex(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    if (!(f >> nr)) return false;
#if defined(__i386__)
    const long kX86_64Futex = 202;
    if (nr == kX86_64Futex) return true;
#endif
    return nr == SYS_futex;
}

// Equality of values that may be long and binary: the message gives sizes, not the bytes.
::testing::AssertionResult same(const std::optional<std::string> &got, const std::string &want) {
    if (got && *got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (got ? "a different value of " + std::to_string(got->size()) : "NULL")
           << " bytes, expected " << want.size() << " bytes";
}

std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    if (n) RAND_bytes(reinterpret_cast<unsigned char *>(&s[0]), (int)n);
    return s;
}

class DataProbeTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        krel_udf::resetDataStartup();
        sid = login();
    }
    long long create(const std::string &name, int alg, int block = K3_BLOCK_CBC,
                     int str = K3_STR_RAW, int iv = 0, int pos = 0, int len = 0,
                     const std::string &flag = "NULL") {
        return CALL_INT(krel_conf_set_policy, S(sid), S(name), I(alg), I(iv), I(pos), I(len),
                        I(block), I(str), S(flag))
            .value;
    }
    std::optional<std::string> poEd(const std::string &policy, long long mode,
                                    const std::string &data) {
        return CALL_STR(data_process_po_ed, S(policy), I(mode), S(data)).value;
    }
    std::string enc(const std::string &policy, const std::string &data) {
        return poEd(policy, 0, data).value_or("?");
    }
    std::optional<std::string> checkStr(const std::string &policy, const std::string &data) {
        return CALL_STR(data_process_ed_check_str, S(policy), S(data)).value;
    }
    long long checkInt(const std::string &policy, const std::string &data) {
        return CALL_INT(data_process_ed_check_int, S(policy), S(data)).value;
    }
    IntResult size(std::vector<Arg> args) {
        Args a(std::move(args));
        return callInt(getcolumnsizebyotc_krel_init, getcolumnsizebyotc_krel, noDeinit, a);
    }
};

// ---- probes ---------------------------------------------------------------------------------

// Text bytes are tab, line feed, carriage return and 32..127; a value of them is returned as it is.
TEST_F(DataProbeTest, TextIsReturnedAsItIs) {
    const struct {
        int byte;
        bool text;
    } bytes[] = {{9, true},   {10, true},   {13, true},   {32, true},  {'a', true},
                 {127, true}, {0, false},   {8, false},   {11, false}, {12, false},
                 {31, false}, {128, false}, {0xff, false}};
    ASSERT_EQ(create("p1", K3_ALG_AES), 1);
    for (const auto &b : bytes) {
        std::string v = "ab" + std::string(1, (char)b.byte) + "cd";
        SCOPED_TRACE(b.byte);
        // Not text and not this policy's value: the first pass gives nothing.
        EXPECT_EQ(checkInt("p1", v), b.text ? 0 : -1);
        EXPECT_EQ(checkStr("p1", v),
                  b.text ? std::optional<std::string>(v) : std::optional<std::string>(""));
    }
    EXPECT_EQ(checkInt("anything", "plain text"), 0);
    EXPECT_EQ(checkStr("anything", "plain text"), "plain text");
    EXPECT_EQ(checkInt("p1", ""), 0);
    EXPECT_EQ(checkStr("p1", ""), "");
    EXPECT_EQ(CALL_INT(data_process_ed_check_int, NullS(), S("x")).null, true);
    EXPECT_EQ(CALL_STR(data_process_ed_check_str, S("p1"), NullS()).value, std::nullopt);
}

TEST_F(DataProbeTest, LayersOfEncryptionAreCounted) {
    ASSERT_EQ(create("pAes", K3_ALG_AES), 1);
    const std::string plain = "card 1234-5678-9012-3456";
    std::string v = plain;
    for (int layers = 1; layers <= 10; ++layers) {
        v = enc("pAes", v);
        SCOPED_TRACE(layers);
        EXPECT_EQ(checkInt("pAes", v), layers);
        EXPECT_TRUE(same(checkStr("pAes", v), plain));
    }
    // Eleven layers: still binary after ten passes; the tenth pass's output is returned.
    std::string eleven = enc("pAes", v);
    EXPECT_EQ(checkInt("pAes", eleven), -1);
    EXPECT_TRUE(same(checkStr("pAes", eleven), enc("pAes", plain)));
    // Another policy, an unknown one, or none at all.
    ASSERT_EQ(create("pOther", K3_ALG_AES), 1);
    std::string two = enc("pAes", enc("pAes", plain));
    EXPECT_EQ(checkInt("pOther", two), -1);
    EXPECT_EQ(checkStr("pOther", two), "");
    EXPECT_EQ(checkInt("nosuch", two), 1);
    EXPECT_EQ(checkStr("nosuch", two), "");
    ASSERT_EQ(CALL_INT(krel_conf_set_policy, S(sid), S("pOther")).value, 3);
    ASSERT_EQ(CALL_INT(krel_conf_set_policy, S(sid), S("pAes")).value, 3);
    EXPECT_EQ(checkInt("pAes", two), 1);
}

// A policy with a plain prefix gives back a short value unchanged: passes repeat the same output
// and must stop after ten.
TEST_F(DataProbeTest, PassesAreBounded) {
    ASSERT_EQ(create("pWin", K3_ALG_AES, K3_BLOCK_CBC, K3_STR_RAW, 0, 8, 4), 1);
    std::string v("\x01\x02\x03", 3);
    EXPECT_EQ(checkInt("pWin", v), -1);
    EXPECT_TRUE(same(checkStr("pWin", v), v));
}

// ---- encryption by policy -------------------------------------------------------------------

TEST_F(DataProbeTest, RoundTripForEveryAlgorithm) {
    std::vector<int> algs = {K3_ALG_SEED,     K3_ALG_TDES,        K3_ALG_AES,
                             K3_ALG_AES256,   K3_ALG_ARIA,        K3_ALG_ARIA256,
                             K3_ALG_BLOWFISH, K3_ALG_BLOWFISH256, K3_ALG_RC4};
    if (Check_CPU_support_AES()) {
        algs.push_back(K3_ALG_AESNI);
        algs.push_back(K3_ALG_AESNI256);
    }
    const std::string values[] = {"", "x", "0123456789abcdef", randomBytes(1000)};
    int n = 0;
    for (int alg : algs) {
        for (int str : {K3_STR_RAW, K3_STR_BASE64, K3_STR_HEX}) {
            for (int iv : {0, 1}) {
                std::string name = "p" + std::to_string(n++);
                int block = alg == K3_ALG_RC4 ? K3_BLOCK_RC4 : (iv ? K3_BLOCK_CTR : K3_BLOCK_CBC);
                ASSERT_EQ(create(name, alg, block, str, iv), 1) << alg;
                for (const std::string &v : values) {
                    SCOPED_TRACE(name + " alg " + std::to_string(alg) + " size " +
                                 std::to_string(v.size()));
                    std::optional<std::string> c = poEd(name, 0, v);
                    ASSERT_TRUE(c.has_value());
                    // A one-byte stream cipher output without IV equals its input for one
                    // key in 256: only longer values prove that something was encrypted.
                    bool streamByte =
                        block == K3_BLOCK_RC4 && !iv && str == K3_STR_RAW && v.size() == 1;
                    if ((!v.empty() || block == K3_BLOCK_CBC || iv) && !streamByte) {
                        EXPECT_NE(*c, v);
                    }
                    // Any mode other than 0 decrypts.
                    EXPECT_TRUE(same(poEd(name, 1, *c), v));
                    EXPECT_TRUE(same(poEd(name, -7, *c), v));
                    // The mode is read whole: 2^32 is no mode (its low 32 bits would encrypt).
                    EXPECT_EQ(poEd(name, 1LL << 32, v), std::string());
                }
            }
        }
    }
}

// The value is encrypted with the named policy's key: AES-128-CBC with the fixed IV
// SHA-256("krel fixed IV" || key)[0..16), checked with OpenSSL.
TEST_F(DataProbeTest, EncryptionUsesThePolicysKey) {
    ASSERT_EQ(create("pA", K3_ALG_AES), 1);
    ASSERT_EQ(create("pB", K3_ALG_AES), 1);
    int b = g_encPolicyArray_flag;
    const K3EncPolicyInfo &row = g_encPolicyArray[b][1];
    ASSERT_STREQ(row.policyID, "pB");
    std::string key(reinterpret_cast<const char *>(row.columnKey), 16);
    krel_test::Bytes ivMaterial = krel_test::bytes_of("krel fixed IV" + key);
    krel_test::Bytes iv = krel_test::openssl_digest("SHA256", ivMaterial);
    const std::string v = "value under policy B";
    unsigned char out[64];
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, row.columnKey, iv.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &n1, reinterpret_cast<const unsigned char *>(v.data()),
                                (int)v.size()),
              1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, out + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(
        same(poEd("pB", 0, v), std::string(reinterpret_cast<char *>(out), (size_t)(n1 + n2))));
    EXPECT_NE(poEd("pA", 0, v), poEd("pB", 0, v));
}

TEST_F(DataProbeTest, UnknownPolicyNullsAndFailures) {
    EXPECT_EQ(poEd("none", 0, "x"), "");
    ASSERT_EQ(create("p", K3_ALG_AES, K3_BLOCK_CBC, K3_STR_BASE64), 1);
    EXPECT_EQ(poEd("P", 0, "x"), "");
    EXPECT_EQ(poEd("p", 1, "not base64 !"), "");
    EXPECT_EQ(CALL_STR(data_process_po_ed, NullS(), I(0), S("x")).value, std::nullopt);
    EXPECT_EQ(CALL_STR(data_process_po_ed, S("p"), I(0), NullS()).value, std::nullopt);
    Arg nullMode = I(0);
    nullMode.null = true;
    EXPECT_EQ(CALL_STR(data_process_po_ed, S("p"), nullMode, S("x")).value, std::nullopt);
}

// Outputs are at most 8192 bytes: longer ones are refused, never cut or written past.
TEST_F(DataProbeTest, EightKilobyteBounds) {
    ASSERT_EQ(create("pRaw", K3_ALG_AES, K3_BLOCK_CTR), 1);
    ASSERT_EQ(create("pCbc", K3_ALG_AES), 1);
    ASSERT_EQ(create("pB64", K3_ALG_AES, K3_BLOCK_CBC, K3_STR_BASE64), 1);
    std::string full = randomBytes(8192);
    std::optional<std::string> c = poEd("pRaw", 0, full);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->size(), 8192u);
    EXPECT_TRUE(same(poEd("pRaw", 1, *c), full));
    EXPECT_EQ(checkInt("pRaw", *c), -1) << "binary plaintext: ten passes";
    EXPECT_EQ(poEd("pRaw", 0, full + "x"), "");
    EXPECT_EQ(poEd("pRaw", 1, full + "x"), "");
    // CBC adds a full pad block to 8176 bytes: 8192 fits, one more byte does not.
    std::string text(8176, 'a');
    c = poEd("pCbc", 0, text.substr(0, 8175));
    EXPECT_EQ(c->size(), 8176u);
    c = poEd("pCbc", 0, text);
    EXPECT_EQ(c->size(), 8192u);
    EXPECT_TRUE(same(checkStr("pCbc", *c), text));
    EXPECT_EQ(checkInt("pCbc", *c), 1);
    EXPECT_EQ(poEd("pCbc", 0, std::string(8191, 'a'))->size(), 8192u);
    EXPECT_EQ(poEd("pCbc", 0, std::string(8192, 'a')), "");
    // Base64 grows by a third: 6143 bytes pad to 6144, which become 8192 characters.
    c = poEd("pB64", 0, std::string(6143, 'b'));
    EXPECT_EQ(c->size(), 8192u);
    EXPECT_TRUE(same(poEd("pB64", 1, *c), std::string(6143, 'b')));
    EXPECT_EQ(poEd("pB64", 0, std::string(6144, 'b')), "");
    // A long text is returned unchanged by the probe whatever its length.
    std::string longText(100000, 't');
    EXPECT_TRUE(same(checkStr("pCbc", longText), longText));
    EXPECT_EQ(checkInt("pCbc", randomBytes(20000)), -1);
}

// Functions that use policy rows and keys wait for the configuration lock, so a policy change
// from another session cannot release a key in use; the digests never wait for it.
TEST_F(DataProbeTest, PolicyUsersWaitForTheConfigurationLock) {
    ASSERT_EQ(create("pLock", K3_ALG_AES), 1);
    const std::string c = enc("pLock", "locked value");
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("d"), S("t"), S("c"), S("pLock")).value, 1);
    struct Case {
        const char *what;
        my_bool (*init)(UDF_INIT *, UDF_ARGS *, char *);
        std::function<void(UDF_INIT *, UDF_ARGS *)> call;
        std::vector<Arg> args;
        bool waits;
    };
    char buf[256];
    unsigned long len = 0;
    char isNull = 0, err = 0;
    // clang-format off
    const Case cases[] = {
        {"po_ed", data_process_po_ed_init,
         [&](UDF_INIT *u, UDF_ARGS *a) { data_process_po_ed(u, a, buf, &len, &isNull, &err); },
         {S("pLock"), I(1), S(c)}, true},
        {"check_str", data_process_ed_check_str_init,
         [&](UDF_INIT *u, UDF_ARGS *a) { data_process_ed_check_str(u, a, buf, &len, &isNull, &err); },
         {S("pLock"), S(c)}, true},
        {"check_int", data_process_ed_check_int_init,
         [&](UDF_INIT *u, UDF_ARGS *a) { data_process_ed_check_int(u, a, &isNull, &err); }, {S("pLock"), S(c)},
         true},
        {"hmac", hmac_b64_data_init, [&](UDF_INIT *u, UDF_ARGS *a) { hmac_b64_data(u, a, buf, &len, &isNull, &err); },
         {S("x"), S("pLock")}, true},
        {"size", getcolumnsizebyotc_krel_init,
         [&](UDF_INIT *u, UDF_ARGS *a) { getcolumnsizebyotc_krel(u, a, &isNull, &err); },
         {S("d"), S("t"), S("c"), I(10)}, true},
        {"hash", hash_b64_data_init, [&](UDF_INIT *u, UDF_ARGS *a) { hash_b64_data(u, a, buf, &len, &isNull, &err); },
         {S("x"), S("SHA1")}, false},
    };
    // clang-format on
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Args a(k.args);
        UDF_INIT u;
        memset(&u, 0, sizeof u);
        char message[MYSQL_ERRMSG_SIZE];
        ASSERT_FALSE(k.init(&u, a.get(), message)) << message;
        std::atomic<bool> done{false};
        std::atomic<pid_t> tid{0};
        std::unique_lock<std::mutex> hold(krel_udf::confLock());
        std::thread worker([&] {
            tid.store(gettid());
            k.call(&u, a.get());
            done.store(true);
        });
        if (k.waits) {
            // Asleep on the lock held here, not done.
            while (!done.load() && !(tid.load() != 0 && asleepInFutex(tid.load()))) sched_yield();
            EXPECT_FALSE(done.load());
            hold.unlock();
            worker.join();
        } else {
            worker.join();  // done while the lock is held (a wait would never end)
            hold.unlock();
        }
        EXPECT_TRUE(done.load());
        krel_udf::dataDeinit(&u);
    }
}

// ---- encrypted column sizes -----------------------------------------------------------------

TEST_F(DataProbeTest, ColumnSizes) {
    ASSERT_EQ(create("pSize", K3_ALG_AES, K3_BLOCK_CBC, K3_STR_BASE64), 1);
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("db"), S("t"), S("c"), S("pSize")).value, 1);
    ASSERT_EQ(CALL_INT(krel_conf_set_column, S(sid), S("db"), S("t"), S("gone"), S("noSuch")).value,
              1);
    const struct {
        const char *what;
        std::vector<Arg> args;
        long long value;
        bool null;
    } cases[] = {
        {"size 0", {S("db"), S("t"), S("c"), I(0)}, 0, false},
        // Base64 of IV-less CBC: 10 bytes -> 16 -> 24 characters; 16 bytes -> 32 -> 44.
        {"10 bytes", {S("db"), S("t"), S("c"), I(10)}, 24, false},
        {"16 bytes", {S("db"), S("t"), S("c"), I(16)}, 44, false},
        {"numeric", {S("db"), S("t"), S("c"), I(-1)}, checkNumericEnc("pSize"), false},
        {"blob growth", {S("db"), S("t"), S("c"), I(-2)}, checkBlobEnc("pSize"), false},
        {"wider than 32 bits", {S("db"), S("t"), S("c"), I((1LL << 32) + 10)}, -1, false},
        {"negative", {S("db"), S("t"), S("c"), I(-3)}, -1, false},
        {"not encrypted", {S("db"), S("t"), S("other"), I(10)}, 0, false},
        {"case counts", {S("DB"), S("t"), S("c"), I(10)}, 0, false},
        {"policy missing", {S("db"), S("t"), S("gone"), I(10)}, -1, false},
        {"policy missing numeric", {S("db"), S("t"), S("gone"), I(-1)}, -1, false},
        {"name too long", {S(std::string(65, 'd')), S("t"), S("c"), I(10)}, 0, false},
        {"NUL in name", {S(std::string("db\0x", 4)), S("t"), S("c"), I(10)}, 0, false},
        {"NULL name", {S("db"), NullS(), S("c"), I(10)}, 0, true},
    };
    EXPECT_EQ(checkNumericEnc("pSize"), 108);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        IntResult r = size(c.args);
        ASSERT_FALSE(r.refused) << r.message;
        EXPECT_EQ(r.null, c.null);
        EXPECT_EQ(r.value, c.value);
    }
    Arg nullSize = I(0);
    nullSize.null = true;
    EXPECT_TRUE(size({S("db"), S("t"), S("c"), nullSize}).null);
}

}  // namespace

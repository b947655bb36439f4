// Policy encryption over every algorithm, IV mode, block mode, encoding and window; digests,
// HMAC, Base64 and hex text; query-rule objects.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdio.h>

#include <set>
#include <vector>

#include "hexutil.h"
#include "krel/k3_policy.h"
#include "krel_fixture.h"
#include "openssl_oracle.h"
#include "padding_cases.h"
#include "process.h"
#include "oxu_cc-3.2/cc_define.h"

using krel_test::Bytes;
using krel_test::to_hex;

namespace {

struct Window {
    int pos, len;
};

// The numbers that have a name in the library's table. The two AESNI entries are added only where
// the CPU supports them, so the list and the number of combinations tested differ between
// machines.
std::vector<int> algorithms() {
    std::vector<int> a;
    for (int i = 0; i < K3_ALG_NAME_COUNT; ++i)
        if (K3EncryptionAlgorithmStr[i] &&
            ((i != K3_ALG_AESNI && i != K3_ALG_AESNI256) || Check_CPU_support_AES()))
            a.push_back(i);
    return a;
}

// The comparison of the two conditions pairs RC4 with its own block mode and nothing else: for RC4
// every other mode gives true == false and is dropped, and for a block cipher K3_BLOCK_RC4 gives
// false == true.
std::vector<int> blockModesFor(int alg) {
    std::vector<int> m;
    for (int i = 0; i < 12; ++i)
        if (K3EncryptionBlockModeTypeStr[i] && ((alg == K3_ALG_RC4) == (i == K3_BLOCK_RC4)))
            m.push_back(i);
    return m;
}

// Builds a row named "P1", the id the size check later looks up, without supplying a key; the key
// in use can be read from columnKey afterwards. The caller owns *key and must free it with
// BCIPHER_DelKey. A refusal is recorded as a test failure, but the row is still returned.
K3EncPolicyInfo makeRow(int alg, int iv, int block, int str, Window w, const char *flag,
                        BCipherKey **key) {
    K3EncPolicyInfo r;
    *key = nullptr;
    EXPECT_TRUE(K3_AddPolicyInfo(&r, key, "P1", alg, iv, nullptr, 0xFFFFFFFFu, w.pos, w.len, block,
                                 str, flag))
        << alg << " " << block;
    return r;
}

// Without rc a failure counts against the test; with rc the code goes to the caller, who expects
// it. Either way a failed call gives empty bytes, never the whole scratch buffer.
Bytes enc(const K3EncPolicyInfo &r, const BCipherKey *k, const Bytes &in, int *rc = nullptr) {
    Bytes out(K3_MAX_BINARY_OUT);
    int n = -1;
    int x = K3_EncryptBinaryExt(out.data(), &n, in.data(), (int)in.size(), &r, k);
    if (rc) {
        *rc = x;
    } else {
        EXPECT_EQ(x, 0);
    }
    out.resize(x == 0 ? n : 0);
    return out;
}

// Returns the library's code unjudged, because callers test for success and for particular
// refusals. The output is cut to the reported length, or to nothing on failure.
int dec(const K3EncPolicyInfo &r, const BCipherKey *k, const Bytes &in, Bytes &out) {
    out.assign(K3_MAX_BINARY_OUT, 0);
    int n = -1;
    int x = K3_DecryptBinaryExt(out.data(), &n, in.data(), (int)in.size(), &r, k);
    out.resize(x == 0 ? n : 0);
    return x;
}

}  // namespace

TEST(PolicyCrypto, EveryCombinationRoundTripsAndSizesAreExact) {
    // pos counts from 1, so {3, 4} leaves two plain bytes in front and {1, 5} none. Paired with
    // the short lengths below, windows such as {10, 1} also start beyond the end of the value.
    const Window windows[] = {{0, 0}, {1, 0}, {1, 5}, {3, 4}, {4, 0}, {2, 17}, {10, 1}};
    const int lengths[] = {0, 1, 2, 3, 5, 8, 15, 16, 17, 33, 100};
    uint64_t seed = 1;
    int combos = 0;
    for (int alg : algorithms()) {
        for (int block : blockModesFor(alg)) {
            for (int iv = 0; iv < 2; ++iv) {
                for (int str = 0; str < 3; ++str) {
                    for (Window w : windows) {
                        // The value is enciphered with the prepared handle and deciphered with a
                        // null one, then the other way round, so the handle and the key held in
                        // the row must give the same result.
                        for (bool withKey : {true, false}) {
                            BCipherKey *key = nullptr;
                            K3EncPolicyInfo r =
                                makeRow(alg, iv, block, str, w, str == 1 ? "C0DE" : nullptr, &key);
                            for (int len : lengths) {
                                Bytes plain = krel_test::random_bytes((size_t)len, seed);
                                Bytes c = enc(r, withKey ? key : nullptr, plain);
                                int size = -1;
                                char err[2048];
                                // The size rule needs the row in the active tables.
                                int b = g_encPolicyArray_flag;
                                // The row is put straight into slot 0 rather than added through
                                // the fixture. Its handle stays out of g_makeKeyArray and remains
                                // this test's to delete.
                                g_encPolicyArray[b][0] = r;
                                g_numberOfEncPolicy[b] = 1;
                                ASSERT_EQ(krelGetCipherSize(len, "P1", &size, err), 0);
                                // The predicted size must equal the real length; an upper bound is
                                // not enough.
                                EXPECT_EQ((size_t)size, c.size())
                                    << alg << "/" << block << "/" << iv << "/" << str << " w"
                                    << w.pos << "," << w.len << " n" << len;
                                Bytes back;
                                ASSERT_EQ(dec(r, withKey ? nullptr : key, c, back), 0)
                                    << alg << "/" << block << "/" << iv << "/" << str << " w"
                                    << w.pos << "," << w.len << " n" << len;
                                EXPECT_EQ(back, plain);
                                // The plain bytes outside the window stay as they were.
                                if (w.pos > 0 && len >= w.pos - 1) {
                                    // The prefix is compared with the very start of the output, so
                                    // it must come ahead of the flag and stay unencoded even under
                                    // the text encodings. The length guard keeps the comparison
                                    // inside the value: {10, 1} needs nine bytes, which a value of
                                    // 5 does not have.
                                    EXPECT_TRUE(std::equal(plain.begin(),
                                                           plain.begin() + (w.pos - 1), c.begin()));
                                }
                                ++combos;
                            }
                            // The active table must not keep a row called "P1" once this
                            // combination is done.
                            g_numberOfEncPolicy[g_encPolicyArray_flag] = 0;
                            BCIPHER_DelKey(key);
                        }
                    }
                }
            }
        }
    }
    // Guards against loops that quietly run too little. One algorithm with one block mode gives 2
    // IV modes x 3 encodings x 7 windows x 2 key orders x 11 lengths = 924, so passing takes at
    // least two such pairs.
    EXPECT_GT(combos, 1000);
}

TEST(PolicyCrypto, VariableIvIsNotDeterministicAndFixedIvIs) {
    for (int alg : {K3_ALG_SEED, K3_ALG_AES, K3_ALG_RC4}) {
        int block = alg == K3_ALG_RC4 ? K3_BLOCK_RC4 : K3_BLOCK_CFB;
        for (int iv = 0; iv < 2; ++iv) {
            BCipherKey *key;
            K3EncPolicyInfo r = makeRow(alg, iv, block, K3_STR_HEX, {0, 0}, nullptr, &key);
            Bytes plain = krel_test::bytes_of("same value");
            std::set<Bytes> seen;
            for (int i = 0; i < 8; ++i) seen.insert(enc(r, key, plain));
            // The set keeps distinct ciphertexts only: eight encryptions of one value leave 8
            // entries with IV mode 1 and a single entry with mode 0.
            EXPECT_EQ(seen.size(), iv ? 8u : 1u) << alg;
            BCIPHER_DelKey(key);
        }
    }
}

TEST(PolicyCrypto, FixedIvCbcMatchesOpenSsl) {
    // Layout check: flag || AES-CBC(key, IV = SHA-256("krel fixed IV" || key)[0..16], PKCS #7).
    BCipherKey *key;
    K3EncPolicyInfo r = makeRow(K3_ALG_AES, 0, K3_BLOCK_CBC, K3_STR_RAW, {0, 0}, "ABCD", &key);
    uint64_t seed = 7;
    Bytes plain = krel_test::random_bytes(37, seed);
    Bytes c = enc(r, key, plain);
    Bytes ivIn = krel_test::bytes_of("krel fixed IV");
    // Sixteen bytes is the whole key for K3_ALG_AES, the same key given to EVP_aes_128_cbc below.
    ivIn.insert(ivIn.end(), r.columnKey, r.columnKey + 16);
    Bytes iv = krel_test::openssl_digest("SHA256", ivIn);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // 37 bytes pad to 48: the update writes the two full blocks (32) and the final call the last
    // 16, so 64 is room enough. With the two flag bytes put in front, the expected value is 50
    // bytes long.
    Bytes expect(64);
    int n1 = 0, n2 = 0;
    // The digest is 32 bytes long, but AES-CBC reads only the first 16 as its IV.
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, r.columnKey, iv.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expect.data(), &n1, plain.data(), (int)plain.size()), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, expect.data() + n1, &n2), 1);
    EVP_CIPHER_CTX_free(ctx);
    expect.resize(n1 + n2);
    expect.insert(expect.begin(), {0xAB, 0xCD});
    EXPECT_EQ(to_hex(c), to_hex(expect));
    BCIPHER_DelKey(key);
}

TEST(PolicyCrypto, CbcPaddingIsCheckedByteForByte) {
    // A CBC value whose padding is any of the forms: the well made ones give their bytes back,
    // every broken one is refused as foreign ciphertext.
    BCipherKey *key;
    K3EncPolicyInfo r = makeRow(K3_ALG_AES, 0, K3_BLOCK_CBC, K3_STR_RAW, {0, 0}, "ABCD", &key);
    Bytes ivIn = krel_test::bytes_of("krel fixed IV");
    ivIn.insert(ivIn.end(), r.columnKey, r.columnKey + 16);
    Bytes iv = krel_test::openssl_digest("SHA256", ivIn);
    // Cut to one block here, since the helper gets the IV as a sized vector rather than a bare
    // pointer.
    iv.resize(16);
    Bytes columnKey(r.columnKey, r.columnKey + 16);
    for (const krel_test::PaddingCase &c : krel_test::paddingCases()) {
        Bytes text = {0xAB, 0xCD};
        // The blocks come from OpenSSL with the padding bytes already in the plaintext, because
        // the library's own encryption would only ever produce well made padding.
        Bytes ct = krel_test::openssl_cipher("AES-128-CBC", columnKey, iv, c.plain, true);
        text.insert(text.end(), ct.begin(), ct.end());
        // Both ways of supplying the key have to apply the same padding check.
        for (const BCipherKey *k : {(const BCipherKey *)key, (const BCipherKey *)nullptr}) {
            Bytes out;
            int rc = dec(r, k, text, out);
            if (c.kept < 0) {
                // The code is the same -3 that a wrong flag gives, so a caller cannot tell the two
                // refusals apart.
                EXPECT_EQ(rc, -3) << c.what;
            } else {
                EXPECT_EQ(rc, 0) << c.what;
                // kept is the length left after unpadding: 32 bytes ending in a single 1 keep 31,
                // and a lone block of sixteen 0x10 bytes keeps 0, which is a success with empty
                // output.
                EXPECT_EQ(to_hex(out), to_hex(Bytes(c.plain.begin(), c.plain.begin() + c.kept)))
                    << c.what;
            }
        }
    }
    BCIPHER_DelKey(key);
}

TEST(PolicyCrypto, ForeignOrDamagedCiphertextIsRefused) {
    BCipherKey *key;
    K3EncPolicyInfo r = makeRow(K3_ALG_ARIA, 1, K3_BLOCK_CBC, K3_STR_BASE64, {0, 0}, "0102", &key);
    Bytes c = enc(r, key, krel_test::bytes_of("secret text"));
    Bytes out;
    struct Case {
        const char *what;
        Bytes text;
    };
    Bytes shortText(c.begin(), c.begin() + 4);
    Bytes badChar = c;
    // '*' is outside the Base64 alphabet, so one changed character must be enough to refuse the
    // text.
    badChar[3] = '*';
    std::vector<Case> cases = {{"not Base64", krel_test::bytes_of("plain text!")},
                               {"cut", shortText},
                               {"bad character", badChar},
                               {"empty", Bytes()}};
    // Only the sign is checked here: these inputs may fail at different stages with different
    // codes.
    for (const Case &k : cases) EXPECT_LT(dec(r, key, k.text, out), 0) << k.what;
    // A different flag is refused.
    BCipherKey *key2;
    K3EncPolicyInfo r2 =
        makeRow(K3_ALG_ARIA, 1, K3_BLOCK_CBC, K3_STR_BASE64, {0, 0}, "0103", &key2);
    // With the key copied over, the flag is the only thing that differs between the rows. The null
    // handle below makes the call use this copied key; key2 was made before the copy.
    memcpy(r2.columnKey, r.columnKey, 16);
    EXPECT_EQ(dec(r2, nullptr, c, out), -3);
    // Too long for the output buffer.
    Bytes big(K3_MAX_BINARY_OUT, 'x');
    int rc = 0;
    // The input alone is as long as the output may be, so the result with its additions cannot
    // fit. Passing rc lets the expected -2 through instead of failing inside enc.
    enc(r, key, big, &rc);
    EXPECT_EQ(rc, -2);
    BCIPHER_DelKey(key);
    BCIPHER_DelKey(key2);
}

TEST(PolicyCrypto, AddPolicyRefusesValuesWithoutNames) {
    // Each row breaks one rule: an empty id, one with a space or one of 18 characters; an
    // algorithm, IV mode, block mode or encoding that is not accepted; RC4 mixed with another
    // cipher's mode, in either direction; a flag that is not hex, or one of 34 digits (17 bytes).
    struct Case {
        const char *id;
        int alg, iv, block, str;
        const char *flag;
    };
    // clang-format off
    const Case cases[] = {
        {"", K3_ALG_AES, 0, K3_BLOCK_CBC, 0, nullptr},      {"bad id", K3_ALG_AES, 0, K3_BLOCK_CBC, 0, nullptr},
        {"x12345678901234567", K3_ALG_AES, 0, 2, 0, nullptr}, {"a", 1, 0, K3_BLOCK_CBC, 0, nullptr},
        {"a", 9, 0, K3_BLOCK_CBC, 0, nullptr},               {"a", 100, 0, K3_BLOCK_CBC, 0, nullptr},
        {"a", K3_ALG_AES, 2, K3_BLOCK_CBC, 0, nullptr},      {"a", K3_ALG_AES, 0, 1, 0, nullptr},
        {"a", K3_ALG_AES, 0, K3_BLOCK_RC4, 0, nullptr},      {"a", K3_ALG_RC4, 0, K3_BLOCK_CBC, 0, nullptr},
        {"a", K3_ALG_AES, 0, K3_BLOCK_CBC, 3, nullptr},      {"a", K3_ALG_AES, 0, K3_BLOCK_CBC, 0, "xyz1"},
        {"a", K3_ALG_AES, 0, K3_BLOCK_CBC, 0, "0011223344556677889900112233445566"},
    };
    // clang-format on
    for (const Case &c : cases) {
        K3EncPolicyInfo r;
        BCipherKey *k = nullptr;
        EXPECT_FALSE(K3_AddPolicyInfo(&r, &k, c.id, c.alg, c.iv, nullptr, 0xFFFFFFFFu, 0, 0,
                                      c.block, c.str, c.flag))
            << c.id << " " << c.alg << " " << c.block;
        // A refused call must leave no handle behind, which is why nothing is freed in this loop.
        EXPECT_EQ(k, nullptr);
    }
    // A given key of the wrong length is refused; the right length is taken as is.
    K3EncPolicyInfo r;
    BCipherKey *k = nullptr;
    unsigned char raw[32] = {1, 2, 3};
    // K3_ALG_AES takes 16 bytes, so a 32-byte key is refused outright, not shortened.
    EXPECT_FALSE(
        K3_AddPolicyInfo(&r, &k, "a", K3_ALG_AES, 0, raw, 32, 0, 0, K3_BLOCK_CBC, 0, nullptr));
    ASSERT_TRUE(
        K3_AddPolicyInfo(&r, &k, "a", K3_ALG_AES, 0, raw, 16, 0, 0, K3_BLOCK_CBC, 0, nullptr));
    // The supplied bytes must be stored unchanged, since values enciphered elsewhere under that
    // key depend on it.
    EXPECT_EQ(memcmp(r.columnKey, raw, 16), 0);
    EXPECT_EQ(r.keyLength, 16);
    BCIPHER_DelKey(k);
}

TEST(Digests, KrelHashBinaryEqualsPublishedVectors) {
    struct Case {
        int alg;
        const char *msg, *hex;
    };
    // FIPS 180-4 example vectors ("abc"); HAS-160 from TTAS.KO-12.0011/R2.
    // clang-format off
    const Case cases[] = {
        {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {2, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {3, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {4, "abc", "975e810488cf2a3d49838478124afce4b1c78804"},
        {2, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // 64 bytes holds the longest digest in the table, SHA-512; the shorter ones are compared
        // by the length reported in n.
        unsigned char out[64];
        int n = 0;
        ASSERT_EQ(krelHashBinary(out, &n, reinterpret_cast<const unsigned char *>(c.msg),
                                 (int)strlen(c.msg), c.alg),
                  0);
        EXPECT_EQ(to_hex(out, (size_t)n), c.hex) << c.alg;
        // The same input goes through the second entry point, which must give the same digest for
        // the same algorithm number.
        ASSERT_EQ(K3_HashBinary(out, &n, reinterpret_cast<const unsigned char *>(c.msg),
                                (int)strlen(c.msg), c.alg),
                  0);
        EXPECT_EQ(to_hex(out, (size_t)n), c.hex);
    }
    unsigned char out[64];
    int n = 5;
    // An unknown algorithm number returns -1 and also sets the length to 0. n starts at 5 to show
    // that the old value does not survive.
    EXPECT_EQ(krelHashBinary(out, &n, nullptr, 0, 5), -1);
    EXPECT_EQ(n, 0);
}

TEST(Digests, HmacKeyedByPolicyMatchesOpenSsl) {
    BCipherKey *key;
    // A 256-bit algorithm is chosen so that the row holds a 32-byte key, all of which is used as
    // the HMAC key below.
    K3EncPolicyInfo r = makeRow(K3_ALG_ARIA256, 0, K3_BLOCK_CBC, 0, {0, 0}, nullptr, &key);
    // Indexed by the library's digest number, which starts at 1, so slot 0 is only a filler.
    const char *names[] = {nullptr, "SHA1", "SHA256", "SHA512"};
    uint64_t seed = 3;
    Bytes msg = krel_test::random_bytes(100, seed);
    for (int alg = 1; alg <= 3; ++alg) {
        unsigned char mac[64];
        int n = 0;
        // The row itself is passed, not the cipher handle: the MAC is keyed by the policy's
        // columnKey.
        ASSERT_EQ(krelHmacBinary(mac, &n, msg.data(), (int)msg.size(), alg, &r), 0);
        unsigned char ref[64];
        unsigned int rn = 0;
        HMAC(EVP_get_digestbyname(names[alg]), r.columnKey, 32, msg.data(), msg.size(), ref, &rn);
        EXPECT_EQ(to_hex(mac, (size_t)n), to_hex(ref, rn)) << alg;
    }
    BCIPHER_DelKey(key);
}

TEST(Text, Base64EqualsPythons) {
    std::string script =
        "import base64\nfor n in range(0, 70):\n"
        "    print(base64.b64encode(bytes((i * 37 + n) % 256 for i in range(n))).decode())\n";
    // The script sits inside single quotes for the shell, so it must not contain a single quote
    // itself.
    std::string cmd = "/usr/bin/python3 -c '" + script + "'";
    const std::vector<std::string> lines = krel_test::split_lines(krel_test::run_ok(cmd));
    // The first line is for n = 0 and is empty; it has to be counted too, or every later line
    // would be compared with the wrong input.
    ASSERT_EQ(lines.size(), 70u);
    for (int n = 0; n < 70; ++n) {
        const std::string &line = lines[n];
        Bytes in;
        // Must stay the same formula as in the script: line n holds n bytes, each (i * 37 + n) %
        // 256.
        for (int i = 0; i < n; ++i) in.push_back((uint8_t)((i * 37 + n) % 256));
        // The longest input, 69 bytes, encodes to 92 characters, so both buffers have room.
        char out[128];
        int len = -1;
        ASSERT_EQ(K3_GetEncode64(out, sizeof out, &len, in.data(), n), 0);
        EXPECT_EQ(std::string(out, (size_t)len), line) << n;
        unsigned char back[128];
        int bl = 0;
        ASSERT_EQ(K3_GetDecode64(back, sizeof back, &bl, out, len), 0);
        EXPECT_EQ(Bytes(back, back + bl), in);
    }
    // Capacity is respected; malformed text is refused.
    char small[4];
    int len;
    const unsigned char four[4] = {1, 2, 3, 4};
    // Four bytes need eight characters, twice what the buffer holds.
    EXPECT_EQ(K3_GetEncode64(small, 4, &len, four, 4), -1);
    unsigned char back[16];
    // In order: a length that is no multiple of 4, too much padding, padding before the end, a
    // character outside the alphabet, and leftover bits. In "Zh==" the h is 100001: its top two
    // bits finish the byte 'f' and the low four, 0001, are dropped, so only "Zg==" is accepted for
    // that byte.
    for (const char *bad : {"abc", "a===", "ab=c", "Zm9v!A==", "Zh==" /* non-zero dropped bits */})
        EXPECT_EQ(K3_GetDecode64(back, sizeof back, &len, bad, (int)strlen(bad)), -1) << bad;
}

TEST(Text, HexAndCsv) {
    const unsigned char b[] = {0x00, 0xAB, 0x7f};
    char out[8];
    // The last argument picks the letter case, 0 for lower and 1 for upper. The result is the
    // number of characters written, two per byte, and the text is read by that count.
    EXPECT_EQ(bin2hex(b, out, 3, 0), 6);
    EXPECT_EQ(std::string(out, 6), "00ab7f");
    EXPECT_EQ(bin2hex(b, out, 3, 1), 6);
    EXPECT_EQ(std::string(out, 6), "00AB7F");
    unsigned char bin[4];
    struct Case {
        const char *text;
        int cap, result;
    };
    // A result of 0 covers an odd number of digits, a non-hex character, five bytes for a capacity
    // of four, and empty text alike, so a caller cannot tell empty input from a refusal.
    const Case cases[] = {
        {"00aB7f", 4, 3}, {"0", 4, 0}, {"zz", 4, 0}, {"0011223344", 4, 0}, {"", 4, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(hex2bin(c.text, (int)strlen(c.text), bin, c.cap), c.result) << c.text;
    // Every quote is doubled on its own, including neighbours: one becomes two and a pair becomes
    // four.
    EXPECT_EQ(encCsv("a\"b\"\"c"), "a\"\"b\"\"\"\"c");
    EXPECT_EQ(encCsv(""), "");
}

TEST(QueryRules, CopiesAndMovesOwnTheirCompiledPatterns) {
    // These are plain tests without the install fixture, so nothing resets the table for them.
    // Starting at 0 makes the two inserts land in rows 0 and 1.
    g_numberOfQueryPriv = 0;
    K3QueryPriv q;
    q.queryType = 3;
    q.p_queryType = -1;
    q.queryPattern = "^select .* from t[0-9]+$";
    q.p_queryPattern = "";
    q.decAction = 1;
    ASSERT_TRUE(K3QueryPriv::insert(q));
    EXPECT_EQ(g_queryPriv[0].sqlType, 3);
    q.p_queryType = 0;
    ASSERT_TRUE(K3QueryPriv::insert(q));
    // The same queryType with another p_queryType must give a different sqlType, which keeps the
    // two rules apart.
    EXPECT_EQ(g_queryPriv[1].sqlType, 153);
    char s[] = "select a from t12";
    char other[] = "update t";
    {
        // The copy is made before its source is overwritten, so a copy that merely shared the
        // compiled patterns would be left with freed ones.
        K3QueryPriv copy(g_queryPriv[0].queryPriv);
        g_queryPriv[0].queryPriv = K3QueryPriv();  // the original's patterns are gone
        EXPECT_TRUE(copy.checkPattern(s, nullptr));
        EXPECT_FALSE(copy.checkPattern(other, nullptr));
        K3QueryPriv moved(std::move(copy));
        EXPECT_TRUE(moved.checkPattern(s, nullptr));
        EXPECT_FALSE(copy.checkPattern(s, nullptr));  // moved-from holds nothing compiled
        moved = moved;                                // self-assignment keeps it working
        EXPECT_TRUE(moved.checkPattern(s, nullptr));
        // The rule goes back into the table just before the block ends. The checks after it then
        // show that destroying copy and moved did not release the patterns the row now owns.
        g_queryPriv[0].queryPriv = std::move(moved);
    }
    // Both outputs start at -1, so the 1 expected in d can only have come from the matching rule's
    // decAction.
    int d = -1, e = -1;
    EXPECT_TRUE(K3QueryPriv::check(3, -1, s, nullptr, &d, &e));
    EXPECT_EQ(d, 1);
    // The text still fits the pattern, but no rule has type 4, so the type alone decides.
    EXPECT_FALSE(K3QueryPriv::check(4, -1, s, nullptr, &d, &e));
    // Removing row 0 the editors' way (last row copied in) keeps a working rule.
    g_queryPriv[0] = g_queryPriv[1];
    // Row 1 still holds its rule after the copy; lowering the count takes it out of use. Row 0 now
    // has the p_queryType 0 rule, which is why the next check passes 0 instead of -1.
    g_numberOfQueryPriv = 1;
    EXPECT_TRUE(K3QueryPriv::check(3, 0, s, nullptr, &d, &e));
    K3QueryPriv bad;
    bad.queryType = 1;
    bad.queryPattern = "([unclosed";
    // A pattern that does not compile is refused at insertion, not later when a query is checked.
    EXPECT_FALSE(K3QueryPriv::insert(bad));
    bad.queryPattern = "ok";
    // The pattern is valid this time, so the refusal is due to the type alone.
    bad.queryType = 150;
    EXPECT_FALSE(K3QueryPriv::insert(bad));
    // Neither refused insert may take up a row.
    EXPECT_EQ(g_numberOfQueryPriv, 1);
    g_numberOfQueryPriv = 0;
}

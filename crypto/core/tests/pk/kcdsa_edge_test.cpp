// KCDSA edge cases: argument and record checks as tables, the range test of s, the verification
// of a signer that hashed W without its leading zero octets, the z length of kcdsa, derived and
// extended keys, the pair-wise test, and the interface's KCDSA rows.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>

#include "kcdsa_test_util.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "oxu_cc-3.2/rsa.h"
#include "prime_test_util.h"

#include "kcdsa_core.cpp"

using namespace kcdsa_test;
using krel_test::Bytes;

namespace {

// Each test gets its own copies of two example domains and a valid signature made with a z the
// test controls. The tests break one thing at a time and expect an exact return code, so a refusal
// can be traced to the single changed argument, field or octet.
class KcdsaEdge : public ::testing::Test {
protected:
    void SetUp() override {
        // The static vector loads the examples once per process. The members are copies, so a test
        // may alter them without affecting the next one.
        static const std::vector<Example> all = ttak_examples();
        // The order of the examples matters: later tests hard-code sizes that fit these two, such
        // as a 128-octet W for e and 28-octet seeds for e2048.
        e = all.front();  // 1024/160, HAS-160
        e2048 = all[1];   // 2048/224, SHA-224
        msg = e.msg;
        // 64 octets cover the longest z that is read, the one for sha512. With sha256 only the
        // first 32 count.
        z = Bytes(64, 0x7E);
        // The signature uses sha256, not the example's own hash, so a check that should accept sig
        // has to pass sha256 and this same z. A fatal failure here makes gtest skip the test body,
        // so no test runs on an unset sig.
        ASSERT_EQ(
            KCDSA_SSA_S0(&sig, msg.data(), (BWT)msg.size(), &e.x, &e.param, &sha256, z.data()), 0);
    }
    Example e, e2048;
    Bytes msg, z;
    KCDSASignature sig;
};

// One table line. The call is stored rather than made, so it runs when its turn comes and can use
// what earlier rows left in captured variables.
struct Row {
    const char *what;
    std::function<int()> call;
    int expect;
};

// Runs the rows strictly in table order. EXPECT_EQ lets the table go on after a mismatch, so one
// failed row can make later rows that depend on its result fail too.
void run(const std::vector<Row> &rows) {
    for (const Row &r : rows) EXPECT_EQ(r.call(), r.expect) << r.what;
}

// Rows that leave out one argument or give a wrong length stand beside valid calls, which show
// that the remaining arguments are acceptable. The "S_Hash valid" row fills s, and the V_Hash rows
// after it read s, so they must stay below it.
TEST_F(KcdsaEdge, RequiredArgumentsAndHashLengths) {
    KCDSASignature s;
    const BYTE *m = msg.data();
    const BWT n = (BWT)msg.size();
    // H is exactly one HAS-160 digest. H65 is one octet longer than the longest digest, 64 for
    // sha512, and it also backs the rows with lengths 64 and 21, so no row names more octets than
    // its buffer holds.
    Bytes H(20, 1);
    Bytes H65(65, 1);
    // The stream rows without z or y need a stream that is really open, so that the missing
    // argument is the only thing wrong with the call.
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // The calls take keys and parameters as untyped pointers, so the compiler will not notice if
    // x, y and pa are swapped in a row.
    const void *x = &e.x, *y = &e.y, *pa = &e.param;
    // clang-format off
    run({
        {"S0 without sig", [&] { return KCDSA_SSA_S0(nullptr, m, n, x, pa, &sha256, z.data()); }, -1},
        {"S0 without msg", [&] { return KCDSA_SSA_S0(&s, nullptr, n, x, pa, &sha256, z.data()); }, -1},
        {"S0 without x", [&] { return KCDSA_SSA_S0(&s, m, n, nullptr, pa, &sha256, z.data()); }, -1},
        {"S0 without param", [&] { return KCDSA_SSA_S0(&s, m, n, x, nullptr, &sha256, z.data()); }, -1},
        {"S0 without hash", [&] { return KCDSA_SSA_S0(&s, m, n, x, pa, nullptr, z.data()); }, -1},
        {"S0 without z", [&] { return KCDSA_SSA_S0(&s, m, n, x, pa, &sha256, nullptr); }, -1},
        {"V0 without z", [&] { return KCDSA_SSA_V0(&sig, m, n, y, pa, &sha256, nullptr); }, -1},
        {"V0 without y", [&] { return KCDSA_SSA_V0(&sig, m, n, nullptr, pa, &sha256, z.data()); }, -1},
        {"V0 without sig", [&] { return KCDSA_SSA_V0(nullptr, m, n, y, pa, &sha256, z.data()); }, -1},
        {"V0 valid", [&] { return KCDSA_SSA_V0(&sig, m, n, y, pa, &sha256, z.data()); }, 0},
        {"S0_File without stream", [&] { return KCDSA_SSA_S0_File(&s, nullptr, 1, x, pa, &sha256, z.data()); }, -1},
        {"V0_File without stream", [&] { return KCDSA_SSA_V0_File(&sig, nullptr, 1, y, pa, &sha256, z.data()); }, -1},
        {"S0_File without z", [&] { return KCDSA_SSA_S0_File(&s, fp, 1, x, pa, &sha256, nullptr); }, -1},
        {"S without y", [&] { return KCDSA_SSA_S(&s, m, n, x, pa, &has160, nullptr); }, -1},
        {"S_File without y", [&] { return KCDSA_SSA_S_File(&s, fp, 1, x, pa, &has160, nullptr); }, -1},
        {"V_File without stream", [&] { return KCDSA_SSA_V_File(&sig, nullptr, 1, y, pa, &has160); }, -1},
        {"S_Hash without y (unused)", [&] { return KCDSA_SSA_S_Hash(&s, H.data(), 20, x, pa, &has160, nullptr); }, -1},
        {"S_Hash hashLen 0", [&] { return KCDSA_SSA_S_Hash(&s, H.data(), 0, x, pa, &has160, y); }, -1},
        {"S_Hash hashLen 65", [&] { return KCDSA_SSA_S_Hash(&s, H65.data(), 65, x, pa, &sha512, y); }, -1},
        {"S_Hash hashLen 19 for a 20-octet hash", [&] { return KCDSA_SSA_S_Hash(&s, H.data(), 19, x, pa, &has160, y); }, -1},
        {"S_Hash hashLen 64 for sha256", [&] { return KCDSA_SSA_S_Hash(&s, H65.data(), 64, x, pa, &sha256, y); }, -1},
        {"S_Hash valid", [&] { return KCDSA_SSA_S_Hash(&s, H.data(), 20, x, pa, &has160, y); }, 0},
        {"V_Hash hashLen 0", [&] { return KCDSA_SSA_V_Hash(&s, H.data(), 0, y, pa, &has160); }, -1},
        {"V_Hash hashLen 65", [&] { return KCDSA_SSA_V_Hash(&s, H65.data(), 65, y, pa, &sha512); }, -1},
        {"V_Hash hashLen 21 for a 20-octet hash", [&] { return KCDSA_SSA_V_Hash(&s, H65.data(), 21, y, pa, &has160); }, -1},
        {"V_Hash without H", [&] { return KCDSA_SSA_V_Hash(&s, nullptr, 20, y, pa, &has160); }, -1},
        {"V_Hash valid (the S_Hash row above)", [&] { return KCDSA_SSA_V_Hash(&s, H.data(), 20, y, pa, &has160); }, 0},
    });
    // clang-format on
    fclose(fp);
}

// Records that must be refused before any arithmetic (ASan watches the reads).
TEST_F(KcdsaEdge, UnusableRecordsAreRefused) {
    // Applies one change to a copy of the valid parameters. e.param itself stays intact, so each
    // row differs from a working domain only by its own edit.
    auto with = [&](std::function<void(KCDSAParam &)> f) {
        KCDSAParam p = e.param;
        f(p);
        return p;
    };
    // A count of 0 stands for the value zero, whatever the words hold. In the row for a long q,
    // count 9 with words[8] = 1 sets bit 8 * 32 = 256, which makes a 257-bit number, one bit over
    // the limit.
    struct {
        const char *what;
        KCDSAParam param;
    } params[] = {
        {"even p", with([](KCDSAParam &p) { p.p.words[0] &= ~1u; })},
        {"zero p", with([](KCDSAParam &p) { p.p.count = 0; })},
        {"zero q", with([](KCDSAParam &p) { p.q.count = 0; })},
        {"q not below p", with([](KCDSAParam &p) { p.q = p.p; })},
        {"g = p", with([](KCDSAParam &p) { p.g = p.p; })},
        {"count of p beyond the record",
         with([](KCDSAParam &p) { p.p.count = MINT_MAX_WORDS + 1; })},
        {"q of more than 256 bits", with([](KCDSAParam &p) { p.q.count = 9, p.q.words[8] = 1; })},
        {"seedLen 33", with([](KCDSAParam &p) { p.seedLen = 33; })},
        {"seedLen 0xFFFFFFFF", with([](KCDSAParam &p) { p.seedLen = 0xFFFFFFFFu; })},
    };
    KCDSASignature s;
    for (const auto &c : params) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KCDSA_CheckParam(&c.param), -1);
        // The row's label decides the path here: a label that starts with these seven characters
        // skips the calls below. Renaming such a row would send it through signing, verification
        // and key generation as well.
        if (strncmp(c.what, "seedLen", 7) == 0) continue;  // only the check reads the evidence
        EXPECT_EQ(KCDSA_SSA_S(&s, msg.data(), (BWT)msg.size(), &e.x, &c.param, &has160, &e.y), -1);
        EXPECT_EQ(KCDSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &e.y, &c.param, &has160), -1);
        MINT x, y;
        // Key generation has to refuse the domain by itself, since nothing obliges a caller to run
        // the parameter check first.
        EXPECT_EQ(KCDSA_GenKey(&x, &y, &c.param), -1);
        EXPECT_EQ(KCDSA_CheckKey(&e.x, &e.y, &c.param), -1);
    }
    // Only the count is wrong, one more than the array holds, so a loop that trusted it would read
    // past the record. The same value is then passed as private key and as public key, because
    // each operation has to check each number it receives.
    MINT bad = e.x;
    bad.count = MINT_MAX_WORDS + 1;
    EXPECT_EQ(KCDSA_SSA_S(&s, msg.data(), (BWT)msg.size(), &bad, &e.param, &has160, &e.y), -1);
    EXPECT_EQ(KCDSA_SSA_S(&s, msg.data(), (BWT)msg.size(), &e.x, &e.param, &has160, &bad), -1);
    EXPECT_EQ(KCDSA_SSA_V(&sig, msg.data(), (BWT)msg.size(), &bad, &e.param, &has160), -1);
    EXPECT_EQ(KCDSA_CheckKeyPair(&bad, &e.y, &e.param), -1);
    // A copy keeps sig valid. The call below uses the hash and z that sig was made with, so the
    // count of s is the only difference from a signature that verifies.
    KCDSASignature badSig = sig;
    badSig.s.count = MINT_MAX_WORDS + 1;
    EXPECT_EQ(KCDSA_SSA_V0(&badSig, msg.data(), (BWT)msg.size(), &e.y, &e.param, &sha256, z.data()),
              -1);
    // p itself is the smallest value that is too large for y, so this tests the exact edge of the
    // range.
    MINT p1 = e.param.p;  // y not below p
    EXPECT_EQ(KCDSA_CheckKey(&e.x, &p1, &e.param), -1);
    MINT zero;
    // The words need no setting, because a count of 0 says that none of them belongs to the value.
    zero.count = 0;  // a zero x signs nothing
    EXPECT_EQ(KCDSA_SSA_S(&s, msg.data(), (BWT)msg.size(), &zero, &e.param, &has160, &e.y), -1);
}

// Size pairs and null pointers that the generators and key checks must turn down. The key rows use
// the valid e.param, so the null or the zero length is the only fault. For the extended generator,
// p = 2Jq + 1 with 2048 and 160 bits leaves J about 2048 - 160 - 1 = 1887 bits.
TEST_F(KcdsaEdge, GenerationSizesAndNullArguments) {
    KCDSAParam p;
    KCDSAParamEx ex;
    MINT x, y;
    // One real octet, so that the dataLen 0 row tests the length and not a bad pointer.
    BYTE data[1] = {1};
    // clang-format off
    run({
        {"GenParam null", [&] { return KCDSA_GenParam(nullptr, 1024, 160); }, -1},
        {"pBits 3072", [&] { return KCDSA_GenParam(&p, 3072, 256); }, -1},
        {"pBits 2049", [&] { return KCDSA_GenParam(&p, 2049, 224); }, -1},
        {"qBits 128", [&] { return KCDSA_GenParam(&p, 1024, 128); }, -1},
        {"qBits 512", [&] { return KCDSA_GenParam(&p, 2048, 512); }, -1},
        {"pBits = qBits + 4", [&] { return KCDSA_GenParam(&p, 164, 160); }, -1},
        {"no room for the top bits of J and q", [&] { return KCDSA_GenParam(&p, 2048, 200); }, -1},
        {"GenParamEx null", [&] { return KCDSA_GenParamEx(nullptr, 1024, 160); }, -1},
        {"GenParamEx J longer than its record", [&] { return KCDSA_GenParamEx(&ex, 2048, 160); }, -1},
        {"CheckParam null", [&] { return KCDSA_CheckParam(nullptr); }, -1},
        {"GenKey null x", [&] { return KCDSA_GenKey(nullptr, &y, &e.param); }, -1},
        {"GenKey null param", [&] { return KCDSA_GenKey(&x, &y, nullptr); }, -1},
        {"GenKeyEx null", [&] { return KCDSA_GenKeyEx(&x, &y, nullptr); }, -1},
        {"UDK null data", [&] { return KCDSA_GenKey_UDK(&x, &y, &e.param, nullptr, 1); }, -1},
        {"UDK dataLen 0", [&] { return KCDSA_GenKey_UDK(&x, &y, &e.param, data, 0); }, -1},
        {"UDK null y", [&] { return KCDSA_GenKey_UDK(&x, nullptr, &e.param, data, 1); }, -1},
        {"CheckKey null x", [&] { return KCDSA_CheckKey(nullptr, &e.y, &e.param); }, -1},
        {"CheckKeyPair null param", [&] { return KCDSA_CheckKeyPair(&e.x, &e.y, nullptr); }, -1},
    });
    // clang-format on
}

// s = q passes the range test (and then fails as a signature); s = q + 1 is out of range.
TEST_F(KcdsaEdge, RangeOfS) {
    const BWT n = (BWT)msg.size();
    KCDSASignature s = sig;
    // The two return codes tell the stages apart: -1 means that the range test let s through and
    // the signature comparison refused it, while KCDSA_ERR_SIG_RANGE means that s never got that
    // far.
    s.s = e.param.q;
    EXPECT_EQ(KCDSA_SSA_V0(&s, msg.data(), n, &e.y, &e.param, &sha256, z.data()), -1);
    MINT_AddInteger(&s.s, &e.param.q, 1);
    EXPECT_EQ(KCDSA_SSA_V0(&s, msg.data(), n, &e.y, &e.param, &sha256, z.data()),
              KCDSA_ERR_SIG_RANGE);
    // 2^1000 needs 32 words where a 160-bit q needs 5, so the range test must also hold when s has
    // many more words than q.
    MINT_SetBy2ExpN(&s.s, 1000);
    EXPECT_EQ(KCDSA_SSA_V0(&s, msg.data(), n, &e.y, &e.param, &sha256, z.data()),
              KCDSA_ERR_SIG_RANGE);
}

// A signer that hashed W without its leading zero octets: found by trying nonces until g^k mod p
// starts with a zero octet, the signature built with OpenSSL's integers.
TEST_F(KcdsaEdge, LeadingZeroOctetsOfWMayBeLeftOut) {
    const MINT &p = e.param.p, &q = e.param.q, &g = e.param.g;
    // The length of p in octets, 1024 / 8. W is written at this fixed width, which is what makes
    // leading zero octets appear at all.
    const BWT pLen = 128;
    MINT k, w;
    // Counting k up from 1 makes the search repeatable. As p has 1024 bits, a value below it
    // starts with a zero octet about once in 128 to 256 tries, so 20000 tries are ample.
    MINT_SetByInteger(&k, 1);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(MINT_mont_exp_mod(&w, &g, &k, &p), 0);
        if (octets(w, pLen)[0] == 0) break;
        MINT_AddInteger(&k, &k, 1);
    }
    Bytes W = octets(w, pLen);
    // The loop can also end by running out of tries, and then W would not show the case under
    // test.
    ASSERT_EQ(W[0], 0);
    // Counts all the leading zero octets, not just the first. The scan stops inside W because a
    // power of g modulo the prime p is not zero.
    size_t skip = 0;
    while (W[skip] == 0) ++skip;
    // The signer's R, hashed from the shortened W. The verifier recovers the same number w, but
    // gets this R only if it also tries the form without leading zeros.
    Bytes R = digest(&sha256, Bytes(W.begin() + skip, W.end()));
    // Exactly 32 octets of z go before the message, the number the library reads for sha256.
    // Another length would give a different H and the signature would fail for the wrong reason.
    Bytes H = digest(&sha256, Bytes(z.begin(), z.begin() + 32), msg);
    Bytes E(32);
    for (int i = 0; i < 32; ++i) E[i] = R[i] ^ H[i];
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *bq = prime_test::to_bn(q), *bk = prime_test::to_bn(k), *bx = prime_test::to_bn(e.x);
    BIGNUM *be = BN_bin2bn(E.data(), 32, nullptr), *t = BN_new(), *s = BN_new();
    // E has up to 256 bits and q only 160, so E is reduced first. The modular subtraction then
    // keeps k - E from going negative, which it otherwise would, since k is at most a few thousand
    // and E is usually huge.
    BN_nnmod(be, be, bq, ctx);
    BN_mod_sub(t, bk, be, bq, ctx);
    // s = x(k - E) mod q. As y is g to the inverse of x, the verifier's y^s * g^E equals g^(k - E)
    // * g^E = g^k, which is w again.
    BN_mod_mul(s, bx, t, bq, ctx);
    KCDSASignature sg;
    // Clears the whole record, so that any octets of R after the 32 copied below have a known
    // value.
    memset(&sg, 0, sizeof sg);
    memcpy(sg.R, R.data(), 32);
    sg.s = prime_test::from_bn(s);
    EXPECT_EQ(KCDSA_SSA_V0(&sg, msg.data(), (BWT)msg.size(), &e.y, &e.param, &sha256, z.data()), 0);
    // One flipped bit must be refused, which shows that accepting the shortened W does not mean
    // accepting just any R.
    sg.R[0] ^= 1;
    EXPECT_EQ(KCDSA_SSA_V0(&sg, msg.data(), (BWT)msg.size(), &e.y, &e.param, &sha256, z.data()),
              -1);
    for (BIGNUM *b : {bq, bk, bx, be, t, s}) BN_free(b);
    BN_CTX_free(ctx);
}

// kcdsa reads 20 octets of z for every hash but sha256/384/512, sha224 included.
TEST_F(KcdsaEdge, CallerZLength) {
    struct {
        const HashAlgDesc *hash;
        size_t zLen;
    } rows[] = {{&sha224, 20}, {&has160, 20}, {&sha1, 20},
                {&sha256, 32}, {&sha384, 48}, {&sha512, 64}};
    const BWT n = (BWT)msg.size();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.hash->digestLen);
        // 80 octets leave room to change the octet just past the longest z, index 64 for sha512.
        Bytes zz(80, 0x3C);
        KCDSASignature s;
        ASSERT_EQ(KCDSA_SSA_S0(&s, msg.data(), n, &e.x, &e.param, r.hash, zz.data()), 0);
        Bytes beyond = zz;
        // This and the change below fix the length from both sides: octet zLen must not matter and
        // octet zLen - 1 must. For sha224 that means index 20 is free and index 19 counts,
        // although its digest has 28 octets.
        beyond[r.zLen] ^= 1;
        EXPECT_EQ(KCDSA_SSA_V0(&s, msg.data(), n, &e.y, &e.param, r.hash, beyond.data()), 0);
        Bytes last = zz;
        last[r.zLen - 1] ^= 1;
        EXPECT_EQ(KCDSA_SSA_V0(&s, msg.data(), n, &e.y, &e.param, r.hash, last.data()), -1);
    }
}

TEST_F(KcdsaEdge, DerivedKeys) {
    // sizeof counts the closing null, so the data has 10 octets. The later call with sizeof data -
    // 1 drops it, and those 9 octets must give another x.
    const BYTE data[] = "derive me";
    MINT x1, y1, x2, y2;
    ASSERT_EQ(KCDSA_GenKey_UDK(&x1, &y1, &e2048.param, data, sizeof data), 0);
    ASSERT_EQ(KCDSA_GenKey_UDK(&x2, &y2, &e2048.param, data, sizeof data), 0);
    EXPECT_EQ(hex_of(x1), hex_of(x2));
    EXPECT_EQ(hex_of(y1), hex_of(y2));
    // x = HAS-160(data) mod q, whatever the size of q.
    Bytes h = digest(&has160, Bytes(data, data + sizeof data));
    // No reduction is needed in the expected value: the digest has 160 bits and this q has 224, so
    // the digest is already below q.
    EXPECT_EQ(hex_of(x1), hex_of(mint_hex(krel_test::to_hex(h))));
    EXPECT_EQ(KCDSA_CheckKey(&x1, &y1, &e2048.param), 0);
    ASSERT_EQ(KCDSA_GenKey_UDK(&x2, &y2, &e2048.param, data, sizeof data - 1), 0);
    EXPECT_NE(hex_of(x1), hex_of(x2));

    // Data whose digest is a multiple of q has no key.
    KCDSAParam p = e.param;
    // With q equal to the digest, digest mod q is 0, and 0 cannot be a private key. The derivation
    // has to report this, because the same data would give the same result on every retry.
    p.q = mint_hex(krel_test::to_hex(h));
    MINT_SetByInteger(&p.g, 2);
    EXPECT_EQ(KCDSA_GenKey_UDK(&x2, &y2, &p, data, sizeof data), -1);
}

// The extended generator records XKEY and XSEED; x replays from them.
TEST_F(KcdsaEdge, ExtendedKeyRecordsItsSeeds) {
    KCDSAParamEx ex;
    // Only p, q and g are filled in afterwards. The other fields stay zero, and generation still
    // has to succeed and write XKEY and XSEED into this record.
    memset(&ex, 0, sizeof ex);
    ex.p = e2048.param.p;
    ex.q = e2048.param.q;
    ex.g = e2048.param.g;
    MINT x, y;
    ASSERT_EQ(KCDSA_GenKeyEx(&x, &y, &ex), 0);
    EXPECT_EQ(KCDSA_CheckKey(&x, &y, &e2048.param), 0);
    // XVAL = (XKEY + PRNG(XSEED)) mod 2^224, x = PRNG(XVAL) mod q, with the SHA-224 generator.
    // XKEY's octets start the field without their leading zeros and their count is not kept:
    // one of the prefixes must replay x.
    Bytes t(28), xval(28), out(28);
    // The generator takes its lengths in bits: 224 bits are the 28 octets of t. XSEED does not
    // change, so this part is computed once, outside the loop.
    ASSERT_EQ(KCDSARNGSHA224_PRNG(t.data(), 224, ex.XSEED, 224), 0);
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *a = BN_bin2bn(t.data(), 28, nullptr), *qb = prime_test::to_bn(ex.q);
    BIGNUM *xb = prime_test::to_bn(x), *sum = BN_new(), *cand = BN_new();
    bool replayed = false;
    // Tries each possible length of XKEY as a big-endian number. If the real key had 27 octets,
    // len 27 gives its value, while len 28 would take one more octet as the lowest and so give a
    // number at least 256 times as large.
    for (int len = 1; len <= 28 && !replayed; ++len) {
        BN_bin2bn(ex.XKEY, len, cand);
        BN_add(sum, a, cand);
        // Keeps the low 224 bits, which is the reduction modulo 2^224. A shorter sum stays as it
        // is.
        BN_mask_bits(sum, 224);
        // Pads with leading zeros to 28 octets. The generator hashes octets, so a shorter encoding
        // of the same number would produce a different output.
        BN_bn2binpad(sum, xval.data(), 28);
        ASSERT_EQ(KCDSARNGSHA224_PRNG(out.data(), 224, xval.data(), 224), 0);
        BN_bin2bn(out.data(), 28, sum);
        BN_nnmod(sum, sum, qb, ctx);
        replayed = BN_cmp(sum, xb) == 0;
    }
    EXPECT_TRUE(replayed) << "x does not replay from XKEY and XSEED";
    for (BIGNUM *v : {a, qb, xb, sum, cand}) BN_free(v);
    BN_CTX_free(ctx);
}

// x + 1 with the old y is a well-formed pair that does not belong together, so only the pair-wise
// test can object. A null parameter gives the same selftest code here and not the -1 of the other
// calls.
TEST_F(KcdsaEdge, PairWiseTest) {
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(&e.x, &e.y, &e.param), 0);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(&e2048.x, &e2048.y, &e2048.param), 0);
    MINT other = e.x;
    MINT_AddInteger(&other, &other, 1);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(&other, &e.y, &e.param), KCDSA_ERR_SELFTEST_PAIR);
    EXPECT_EQ(CONDITIONAL_SELFTEST_KEYPAIR_KCDSA(&e.x, &e.y, nullptr), KCDSA_ERR_SELFTEST_PAIR);
}

// The interface's KCDSA rows.
TEST_F(KcdsaEdge, DispatcherRows) {
    // Copies a raw record into the object's data field. Nothing checks that v and n suit the
    // object, so the caller must pair each kind of object with its own record type.
    auto obj = [](PKCryptKey *k, const void *v, size_t n) {
        memcpy(k->data, v, n);
        return k;
    };
    // Both descriptors receive the same key and domain values, so where a row mixes them, the
    // descriptor is the only thing that does not match.
    PKCryptKey *pri1 = obj(PKCRYPT_NewPriKey(&p_kcdsa1), &e.x, sizeof(MINT));
    PKCryptKey *pub1 = obj(PKCRYPT_NewPubKey(&p_kcdsa1), &e.y, sizeof(MINT));
    PKCryptKey *par1 = obj(PKCRYPT_NewParam(&p_kcdsa1), &e.param, sizeof(KCDSAParam));
    PKCryptKey *pri0 = obj(PKCRYPT_NewPriKey(&kcdsa), &e.x, sizeof(MINT));
    PKCryptKey *pub0 = obj(PKCRYPT_NewPubKey(&kcdsa), &e.y, sizeof(MINT));
    PKCryptKey *par0 = obj(PKCRYPT_NewParam(&kcdsa), &e.param, sizeof(KCDSAParam));
    const BYTE *m = msg.data();
    const BWT n = (BWT)msg.size();
    Bytes H(20, 9);
    // The rows share this record and depend on their order: each verification reads what an
    // earlier signing row left. Setting ps.alg to &rsa shows that Verify goes by the key's
    // descriptor and not by the record. The last argument of the signing calls depends on the
    // scheme: z octets for kcdsa, the public key object for p_kcdsa1.
    PKCryptSignature ps;
    BYTE out[300];
    BWT outLen = 0;
    // A separate pair for the generation rows, so that the new keys do not overwrite the example
    // keys used further down.
    PKCryptKey *gpri = PKCRYPT_NewPriKey(&p_kcdsa1), *gpub = PKCRYPT_NewPubKey(&p_kcdsa1);
    // clang-format off
    run({
        {"GenKey, p_kcdsa1 keys with a kcdsa parameter object", [&] { return PKCRYPT_GenKey(gpri, gpub, par0, 0); }, -1},
        {"GenKey, p_kcdsa1 keys without parameters", [&] { return PKCRYPT_GenKey(gpri, gpub, nullptr, 1024); }, -1},
        {"GenKey, p_kcdsa1 keys and parameters", [&] { return PKCRYPT_GenKey(gpri, gpub, par1, 0); }, 0},
        {"CheckKey of the generated pair", [&] { return PKCRYPT_CheckKey(gpri, gpub, par1); }, 0},
        {"CheckKey with the other descriptor's parameters", [&] { return PKCRYPT_CheckKey(pri1, pub1, par0); }, -1},
        {"CheckKeyPair across descriptors", [&] { return PKCRYPT_CheckKeyPair(pri1, pub0, par1); }, -1},
        {"SignHash with kcdsa", [&] { ps.alg = nullptr; return PKCRYPT_SignHash(&ps, H.data(), 20, pri0, par0, &has160, z.data()); }, -1},
        {"... leaves sig's alg set", [&] { return ps.alg == &kcdsa ? 0 : -1; }, 0},
        {"VerifyHash with kcdsa", [&] { return PKCRYPT_VerifyHash(&ps, H.data(), 20, pub0, par0, &has160, z.data()); }, -1},
        {"SignHash with p_kcdsa1", [&] { return PKCRYPT_SignHash(&ps, H.data(), 20, pri1, par1, &has160, pub1); }, 0},
        {"VerifyHash with p_kcdsa1", [&] { return PKCRYPT_VerifyHash(&ps, H.data(), 20, pub1, par1, &has160, nullptr); }, 0},
        {"Sign with p_kcdsa1 without the public key", [&] { return PKCRYPT_Sign(&ps, m, n, pri1, par1, &has160, nullptr); }, -1},
        {"Sign with p_kcdsa1", [&] { return PKCRYPT_Sign(&ps, m, n, pri1, par1, &has160, pub1); }, 0},
        {"Verify accepts a record naming another scheme", [&] { ps.alg = &rsa; return PKCRYPT_Verify(&ps, m, n, pub1, par1, &has160, nullptr); }, 0},
        {"Sign with kcdsa and the caller's z", [&] { return PKCRYPT_Sign(&ps, m, n, pri0, par0, &sha256, z.data()); }, 0},
        {"Verify with kcdsa and the same z", [&] { return PKCRYPT_Verify(&ps, m, n, pub0, par0, &sha256, z.data()); }, 0},
        {"Verify with kcdsa without z", [&] { return PKCRYPT_Verify(&ps, m, n, pub0, par0, &sha256, nullptr); }, -1},
        {"Encrypt with kcdsa", [&] { return PKCRYPT_Encrypt(out, &outLen, m, n, pub0, par0, &sha256, nullptr); }, -1},
        {"Encrypt with p_kcdsa1", [&] { return PKCRYPT_Encrypt(out, &outLen, m, n, pub1, par1, &sha256, nullptr); }, -1},
        {"Decrypt with p_kcdsa1", [&] { return PKCRYPT_Decrypt(out, &outLen, m, n, pri1, par1, &sha256, nullptr); }, -1},
        {"CheckParam through the interface", [&] { return PKCRYPT_CheckParam(par1); }, 0},
        {"GenParam with an RSA parameter object", [&] { PKCryptKey *r = PKCRYPT_NewParam(&rsa); int rc = PKCRYPT_GenParam(r, 1024, 160); PKCRYPT_DelParam(r); return rc; }, -1},
    });
    // clang-format on
    for (PKCryptKey *k : {pri1, pri0, gpri}) PKCRYPT_DelPriKey(k);
    // Each object goes back through the delete call that matches the way it was created. This has
    // to wait until the table has run, because the rows hold these pointers.
    for (PKCryptKey *k : {pub1, pub0, gpub}) PKCRYPT_DelPubKey(k);
    PKCRYPT_DelParam(par1);
    PKCRYPT_DelParam(par0);
}

// Stream lengths: 0 hashes only z, a length past the end hashes the whole file; both sign what
// the message variant signs.
TEST_F(KcdsaEdge, StreamLengths) {
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    fwrite(msg.data(), 1, msg.size(), fp);
    // len is the length asked for and covered is how much of the message should be signed. A
    // request for msg.size() + 100 covers msg.size(), because the end of the file is not an error.
    struct {
        BWT len;
        size_t covered;
    } rows[] = {{0, 0}, {5, 5}, {(BWT)msg.size() + 100, msg.size()}, {0xFFFFFFFFu, msg.size()}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.len);
        // Besides going back to the start for each row, C requires a repositioning between writing
        // to a stream and reading from it.
        rewind(fp);
        KCDSASignature s;
        ASSERT_EQ(KCDSA_SSA_S_File(&s, fp, r.len, &e.x, &e.param, &sha1, &e.y), 0);
        // Verification refuses a null message, so an empty one still needs a valid address to go
        // with its length of 0.
        static const BYTE kNone = 0;
        const BYTE *m = r.covered ? msg.data() : &kNone;
        EXPECT_EQ(KCDSA_SSA_V(&s, m, (BWT)r.covered, &e.y, &e.param, &sha1), 0);
    }
    fclose(fp);

    // A stream that cannot be read: -1, and nothing is signed.
    FILE *wo = fopen("/dev/null", "w");
    // Opened for writing only, so a read fails with a stream error instead of reaching the end of
    // the file. The signer must tell the two apart: a short file is signed, a failed read is not.
    ASSERT_NE(wo, nullptr);
    KCDSASignature s, before;
    // A recognisable pattern in the whole record makes even a partial write to s visible in the
    // comparison below.
    memset(&s, 0x5C, sizeof s);
    before = s;
    // The same length succeeds in the last row above on a readable file, so this refusal comes
    // from the failed read.
    EXPECT_EQ(KCDSA_SSA_S_File(&s, wo, 0xFFFFFFFFu, &e.x, &e.param, &sha1, &e.y), -1);
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
    EXPECT_EQ(KCDSA_SSA_V0_File(&sig, wo, 10, &e.y, &e.param, &sha256, z.data()), -1);
    fclose(wo);
}

}  // namespace

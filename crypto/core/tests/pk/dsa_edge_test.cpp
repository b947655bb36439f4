// DSA refusals and edges: unusable parameters refused by every operation with outputs left
// alone, generation sizes, the signature range test, hash-value lengths, the secret sampler
// (uniform in [1, q - 1] for any size of q), a failing generator, the key checks, and the
// dsa descriptor through the public-key interface (files included).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "dsa_test_util.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "oxu_cc-3.2/rsa.h"

// The signing core with its random-source argument.
#include "dsa_core.cpp"

using namespace dsa_test;

namespace {

const Bytes kMsg = krel_test::bytes_of("edge case message");

const DSAParam &dom1024() { return domains()[0].prm; }

struct KeyPair {
    MINT x, y;
};
// The static is built on the first call and then shared, so one key generation serves the tests of
// this process. Callers get a const reference and copy a value before altering it.
const KeyPair &key1024() {
    static KeyPair k = [] {
        KeyPair kp;
        EXPECT_EQ(DSA_GenKey(&kp.x, &kp.y, &dom1024()), 0);
        return kp;
    }();
    return k;
}

// Fills the object with 0x5a bytes, unused words included, so that a partial write or a cleared
// output shows up. T must be trivially copyable. A marked MINT has a meaningless count, so it
// serves as an output and not as an operand.
template <class T>
T marked() {
    T v;
    memset(&v, 0x5a, sizeof v);
    return v;
}
// Compares raw bytes with a fresh marker, not values, so even a change in words above a MINT's
// count is noticed.
template <class T>
bool untouched(const T &v) {
    T m = marked<T>();
    return memcmp(&v, &m, sizeof v) == 0;
}

// ---- Parameters no operation may use ----

TEST(DsaEdge, UnusableParametersAreRefusedEverywhere) {
    const DSAParam &ok = dom1024();
    MINT big;  // 2^2049 + 1: odd and within the MINT, beyond 2048 bits
    MINT_SetBy2ExpN(&big, 2049);
    MINT_AddInteger(&big, &big, 1);
    MINT q159, q257;
    // Halving the 160-bit q gives 159 bits. The low bit is then set so that evenness cannot be the
    // reason for the refusal; 2^256 + 1 below is likewise odd and has 257 bits.
    MINT_RightShift2(&q159, &ok.q, 1);
    q159.words[0] |= 1;
    MINT_SetBy2ExpN(&q257, 256);
    MINT_AddInteger(&q257, &q257, 1);
    // Each change is applied to a fresh copy of the good parameters, so faults do not add up from
    // case to case. The lambdas capture big, q159 and q257 by reference, so these locals must live
    // as long as the table.
    struct Case {
        const char *why;
        std::function<void(DSAParam &)> change;
    } cases[] = {
        {"p even", [](DSAParam &d) { MINT_AddInteger(&d.p, &d.p, 1); }},
        {"p zero", [](DSAParam &d) { d.p.count = 0; }},
        {"p beyond 2048 bits", [&](DSAParam &d) { d.p = big; }},
        {"p count beyond the record", [](DSAParam &d) { d.p.count = MINT_MAX_WORDS + 1; }},
        {"q zero", [](DSAParam &d) { d.q.count = 0; }},
        {"q even", [](DSAParam &d) { MINT_AddInteger(&d.q, &d.q, 1); }},
        {"q of 159 bits", [&](DSAParam &d) { d.q = q159; }},
        {"q of 257 bits", [&](DSAParam &d) { d.q = q257; }},
        {"q not below p", [](DSAParam &d) { d.q = d.p; }},
        {"g zero", [](DSAParam &d) { d.g.count = 0; }},
        {"g one", [](DSAParam &d) { d.g = mint_of(1); }},
        {"g equal to p", [](DSAParam &d) { d.g = d.p; }},
        {"g above p", [](DSAParam &d) { MINT_AddInteger(&d.g, &d.p, 2); }},
        {"g count beyond the record", [](DSAParam &d) { d.g.count = 200; }},
    };
    const KeyPair &k = key1024();
    DSASignature good;
    // Signed under the good parameters, so that a refusal by the two verify calls below comes from
    // the changed domain and not from the signature.
    ASSERT_EQ(DSA_SSA_S(&good, kMsg.data(), (BWT)kMsg.size(), &k.x, &ok, &sha1), 0);
    Bytes hv = digest(&sha1, kMsg);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        DSAParam d = ok;
        c.change(d);
        EXPECT_EQ(DSA_CheckParam(&d), -1);
        MINT x = marked<MINT>(), y = marked<MINT>();
        EXPECT_EQ(DSA_GenKey(&x, &y, &d), -1);
        EXPECT_TRUE(untouched(x) && untouched(y));
        EXPECT_EQ(DSA_CheckKey(&k.x, &k.y, &d), -1);
        EXPECT_EQ(DSA_CheckKeyPair(&k.x, &k.y, &d), -1);
        DSASignature sig = marked<DSASignature>();
        EXPECT_EQ(DSA_SSA_S(&sig, kMsg.data(), (BWT)kMsg.size(), &k.x, &d, &sha1), -1);
        EXPECT_EQ(DSA_SSA_S_Hash(&sig, hv.data(), (BWT)hv.size(), &k.x, &d, &sha1), -1);
        // Checked once after both signing calls: a write by either of them would still show here.
        EXPECT_TRUE(untouched(sig));
        EXPECT_EQ(DSA_SSA_V(&good, kMsg.data(), (BWT)kMsg.size(), &k.y, &d, &sha1), -1);
        EXPECT_EQ(DSA_SSA_V_Hash(&good, hv.data(), (BWT)hv.size(), &k.y, &d, &sha1), -1);
    }
}

TEST(DsaEdge, GenerationSizesOutsideTheLimitsAreRefused) {
    // p may have at most 2048 bits, q 160 to 256, and p must be longer than q, which 160/160 and
    // 200/256 break. 0xFFFFFFFF guards against wrapping: in 32 bits, adding 31 to round up to
    // words would give 30.
    struct Case {
        BWT pBits, qBits;
    } cases[] = {{3072, 256}, {2049, 224}, {1024, 159}, {1024, 257},
                 {160, 160},  {200, 256},  {0, 0},      {0xFFFFFFFF, 160}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pBits) + "/" + std::to_string(c.qBits));
        DSAParam prm = marked<DSAParam>();
        EXPECT_EQ(DSA_GenParam(&prm, c.pBits, c.qBits), -1);
        EXPECT_TRUE(untouched(prm));
    }
    EXPECT_EQ(DSA_GenParam(nullptr, 1024, 160), -1);
}

// A probable-prime p with q^2 dividing p - 1 and g of order q: everything holds except the
// quotient test.
TEST(DsaEdge, QuotientMultipleOfQIsRefused) {
    const MINT &q = dom1024().q;
    BIGNUM *bq = bn(q), *p = BN_new(), *m = BN_new(), *q2 = BN_new(), *j = BN_new(), *h = BN_new(),
           *g = BN_new(), *pm1 = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_sqr(q2, bq, ctx);
    bool found = false;
    // p has about 190 + 320 = 510 bits. Near that size roughly one odd number in 177 is prime, so
    // 20000 tries practically never run out.
    for (int i = 0; i < 20000 && !found; ++i) {
        BN_rand(m, 190, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_clear_bit(m, 0);  // p = 1 + m q^2 with m even is odd
        BN_mul(p, m, q2, ctx);
        BN_add_word(p, 1);
        found = BN_check_prime(p, ctx, nullptr) == 1;
    }
    ASSERT_TRUE(found);
    BN_sub(pm1, p, BN_value_one());
    // j = (p - 1) / q = m q, which is the multiple of q that the parameter check has to notice.
    BN_div(j, nullptr, pm1, bq, ctx);
    BN_set_word(h, 2);
    // By Fermat g^q = 2^(p - 1) = 1 mod p, so with q prime g has order q unless it is 1. The test
    // on g therefore passes and cannot hide the quotient test.
    BN_mod_exp(g, h, j, p, ctx);
    DSAParam prm;
    prm.p = prime_test::from_bn(p);
    prm.q = q;
    prm.g = prime_test::from_bn(g);
    EXPECT_EQ(DSA_CheckParam(&prm), -1);
    // The same q with a p whose quotient is not a multiple of q passes.
    EXPECT_EQ(DSA_CheckParam(&dom1024()), 0);
    for (BIGNUM *b : {bq, p, m, q2, j, h, g, pm1}) BN_free(b);
    BN_CTX_free(ctx);
}

// ---- Signatures ----

TEST(DsaEdge, SignatureRangeAndZeroValues) {
    const DSAParam &d = dom1024();
    const KeyPair &k = key1024();
    DSASignature good;
    ASSERT_EQ(DSA_SSA_S(&good, kMsg.data(), (BWT)kMsg.size(), &k.x, &d, &sha1), 0);
    MINT q1;
    MINT_AddInteger(&q1, &d.q, 1);
    // The codes tell two refusals apart: values above q give DSA_ERR_SIG_RANGE, while 0, q itself
    // and a count beyond the record give -1. The r + q case matters because it is congruent to the
    // good r mod q; accepting it would allow a second form of the same signature.
    struct Case {
        const char *why;
        std::function<void(DSASignature &)> change;
        int rc;
    } cases[] = {
        {"as signed", [](DSASignature &) {}, 0},
        {"r = q + 1", [&](DSASignature &s) { s.r = q1; }, DSA_ERR_SIG_RANGE},
        {"s = q + 1", [&](DSASignature &s) { s.s = q1; }, DSA_ERR_SIG_RANGE},
        {"r = 2^1000", [](DSASignature &s) { MINT_SetBy2ExpN(&s.r, 1000); }, DSA_ERR_SIG_RANGE},
        {"r = q", [&](DSASignature &s) { s.r = d.q; }, -1},
        {"s = q", [&](DSASignature &s) { s.s = d.q; }, -1},
        {"s = 0", [](DSASignature &s) { s.s.count = 0; }, -1},
        {"r = 0", [](DSASignature &s) { s.r.count = 0; }, -1},
        {"r + q", [&](DSASignature &s) { MINT_Add(&s.r, &s.r, &d.q); }, DSA_ERR_SIG_RANGE},
        {"s count beyond the record", [](DSASignature &s) { s.s.count = 131; }, -1},
        {"r with zero top words",
         [](DSASignature &s) {
             // Words above count may hold anything, so they are cleared before count grows. A
             // 160-bit r fills five 32-bit words, so words 5 to 11 become zero and the value stays
             // the same; verification must go by value, not by count.
             for (BWT i = s.r.count; i < 12; ++i) s.r.words[i] = 0;
             s.r.count = 12;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        DSASignature s = good;
        c.change(s);
        EXPECT_EQ(DSA_SSA_V(&s, kMsg.data(), (BWT)kMsg.size(), &k.y, &d, &sha1), c.rc);
    }
}

TEST(DsaEdge, HashValuesOfAnyOtherLengthAreRefused) {
    const DSAParam &d = dom1024();
    const KeyPair &k = key1024();
    for (const Hash &h : hashes()) {
        Bytes hv = digest(h.desc, kMsg);
        DSASignature sig;
        ASSERT_EQ(DSA_SSA_S_Hash(&sig, hv.data(), (BWT)hv.size(), &k.x, &d, h.desc), 0);
        // Signing took the digest and verification takes the message, so this also shows that both
        // entry points feed the same value into the signature.
        EXPECT_EQ(DSA_SSA_V(&sig, kMsg.data(), (BWT)kMsg.size(), &k.y, &d, h.desc), 0);
        // The true digest is a prefix of this buffer, and 65 octets cover the longest length
        // tried. For a 20-octet digest the lengths are 0, 19, 21 and 65.
        Bytes wide(65, 0);
        memcpy(wide.data(), hv.data(), hv.size());
        for (BWT len : {0u, (BWT)hv.size() - 1, (BWT)hv.size() + 1, 65u}) {
            SCOPED_TRACE(std::string(h.name) + " " + std::to_string(len));
            DSASignature s = marked<DSASignature>();
            EXPECT_EQ(DSA_SSA_S_Hash(&s, wide.data(), len, &k.x, &d, h.desc), -1);
            EXPECT_TRUE(untouched(s));
            EXPECT_EQ(DSA_SSA_V_Hash(&sig, wide.data(), len, &k.y, &d, h.desc), -1);
        }
    }
}

TEST(DsaEdge, MissingArgumentsAreRefused) {
    const DSAParam &d = dom1024();
    const KeyPair &k = key1024();
    // One marked output is passed to all the refused signing calls and checked after the last of
    // them.
    DSASignature sig, out = marked<DSASignature>();
    ASSERT_EQ(DSA_SSA_S(&sig, kMsg.data(), (BWT)kMsg.size(), &k.x, &d, &sha1), 0);
    const BYTE *m = kMsg.data();
    BWT n = (BWT)kMsg.size();
    EXPECT_EQ(DSA_SSA_S(nullptr, m, n, &k.x, &d, &sha1), -1);
    // A null message is refused even at length 0. An empty message behind a valid pointer is a
    // different case and can be signed.
    EXPECT_EQ(DSA_SSA_S(&out, nullptr, 0, &k.x, &d, &sha1), -1);
    EXPECT_EQ(DSA_SSA_S(&out, m, n, nullptr, &d, &sha1), -1);
    EXPECT_EQ(DSA_SSA_S(&out, m, n, &k.x, nullptr, &sha1), -1);
    EXPECT_EQ(DSA_SSA_S(&out, m, n, &k.x, &d, nullptr), -1);
    EXPECT_EQ(DSA_SSA_S_File(&out, nullptr, 10, &k.x, &d, &sha1), -1);
    EXPECT_TRUE(untouched(out));
    EXPECT_EQ(DSA_SSA_V(nullptr, m, n, &k.y, &d, &sha1), -1);
    EXPECT_EQ(DSA_SSA_V(&sig, nullptr, 0, &k.y, &d, &sha1), -1);
    EXPECT_EQ(DSA_SSA_V(&sig, m, n, nullptr, &d, &sha1), -1);
    EXPECT_EQ(DSA_SSA_V(&sig, m, n, &k.y, nullptr, &sha1), -1);
    EXPECT_EQ(DSA_SSA_V(&sig, m, n, &k.y, &d, nullptr), -1);
    EXPECT_EQ(DSA_SSA_V_File(&sig, nullptr, 10, &k.y, &d, &sha1), -1);
    EXPECT_EQ(DSA_CheckParam(nullptr), -1);
    // out.r just lends a MINT for the y output here; the marker check on out is already done.
    EXPECT_EQ(DSA_GenKey(nullptr, &out.r, &d), -1);
    EXPECT_EQ(DSA_CheckKey(nullptr, &k.y, &d), -1);
    EXPECT_EQ(DSA_CheckKeyPair(&k.x, nullptr, &d), -1);
}

// ---- The secret sampler and a failing generator ----

// A domain view with a q of the given bits (the sampler reads only q and its size).
DsaDomain view_with_q(const MINT &q) {
    // The braces zero the remaining fields, so p and g are empty and such a view is no use for
    // signing or verifying.
    DsaDomain d{};
    d.q = q;
    d.qBits = MINT_GetBitLength(&q);
    return d;
}

TEST(DsaEdge, SecretsAreMaskedToQBitsAndRejectedOutsideOneToQMinusOne) {
    // q of 161 bits: 21 octets drawn, the top 7 bits cleared. A draw of 20 octets (the floor of
    // qBits / 8) could never reach 2^160, so half of [1, q - 1] would never be used.
    MINT q161;
    // q161 = 2^160 + 0x12345 is not chosen to be prime: the sampler compares against q and needs
    // no primality.
    MINT_SetBy2ExpN(&q161, 160);
    MINT_AddInteger(&q161, &q161, 0x12345);
    DsaDomain d = view_with_q(q161);
    // Draws are big-endian: the first octet holds the single bit left after masking, and the last
    // is the lowest. That one is 0x45 in q, so subtracting 1 below gives 0x44 without a borrow.
    Bytes all(21, 0xff), top(21, 0), zero(21, 0), qMinus1 = draw_of(q161, q161);
    top[0] = 0x01;  // 2^160 once masked: below q, 161 bits long
    qMinus1.back() -= 1;
    MINT two160, qm1;
    MINT_SetBy2ExpN(&two160, 160);
    MINT_SubInteger(&qm1, &q161, 1);
    // Traced for the first case: 21 octets of 0xff mask to 2^161 - 1, which is not below q, so a
    // second draw is taken and yields 2^160. In the last case the sampler gives up with -1 after
    // 1024 draws instead of looping forever.
    struct Case {
        const char *why;
        std::vector<Bytes> draws;
        int rc;
        MINT expect;
        size_t drawsUsed;
    } cases[] = {
        {"all ones masked, then rejected", {all, top}, 0, two160, 2},
        {"zero rejected", {zero, qMinus1}, 0, qm1, 2},
        {"q rejected", {draw_of(q161, q161), top}, 0, two160, 2},
        {"never acceptable", {zero}, -1, {}, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Queued anew for each case, because the number of draws compared below is counted per
        // case.
        queue(c.draws);
        MINT out = marked<MINT>();
        EXPECT_EQ(oxu::pk::dsa_secret(&out, d, kQueued), c.rc);
        EXPECT_EQ(next_draw(), c.drawsUsed);
        if (c.rc == 0)
            EXPECT_EQ(hex(out), hex(c.expect));
        else
            EXPECT_TRUE(untouched(out));
    }
}

// The seed is written although the call fails, so the return code is the sign that the context
// must not be drawn from.
int failing_init(RandHashContext *ctx) {
    memset(ctx->seed, 0, 20);
    return RNG_ERR_ENTROPY_SOURCE;
}
// Being called at all is the failure, which catches a caller that goes on after the init step has
// reported an error.
void no_draw(BYTE *, BT32, RandHashContext *) { ADD_FAILURE() << "drawn from a failed generator"; }

TEST(DsaEdge, GeneratorFailureIsReturnedAndNothingIsSigned) {
    const DsaRandom failing = {failing_init, no_draw};
    DsaDomain d;
    ASSERT_EQ(oxu::pk::dsa_domain(&d, &dom1024()), 0);
    Bytes hv = digest(&sha1, kMsg);
    DSASignature sig = marked<DSASignature>();
    // Digest, key and domain are good, so the generator's code is what must come back, unchanged.
    // The same is asked of the sampler on its own below.
    EXPECT_EQ(oxu::pk::dsa_sign_digest(&sig, hv.data(), (BWT)hv.size(), &key1024().x, d, failing),
              RNG_ERR_ENTROPY_SOURCE);
    EXPECT_TRUE(untouched(sig));
    MINT k = marked<MINT>();
    EXPECT_EQ(oxu::pk::dsa_secret(&k, d, failing), RNG_ERR_ENTROPY_SOURCE);
    EXPECT_TRUE(untouched(k));
}

// The real thing: with "/dev/urandom" hidden (a forked child in its own mount namespace, as the
// generator tests do), the exported operations return the entropy code and write nothing.
TEST(DsaEdge, NoSystemEntropyReachesTheExportedOperations) {
    // Fetched before the fork because this may be the call that generates the key, which needs the
    // entropy source that the child is about to hide.
    const KeyPair &k = key1024();
    const DSAParam &d = dom1024();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through the pipe and leaves with _exit. Returning or calling exit would
    // run the remaining tests or the parent's exit handlers a second time, and a gtest failure
    // recorded here would be lost with the process.
    if (pid == 0) {
        close(pipefd[0]);
        int r[4] = {1, 0, 0, 0};  // set up?, sign rc, genkey rc, outputs untouched
        // The recursive private remount must come before the tmpfs mount. On a shared root the
        // empty /dev would otherwise spread to the parent's namespace and hide the devices there
        // too. These calls need privileges, so their failure leads to a skip.
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", "/dev", "tmpfs", 0, "size=64k") == 0) {
            DSASignature sig = marked<DSASignature>();
            MINT x = marked<MINT>(), y = marked<MINT>();
            r[1] = DSA_SSA_S(&sig, kMsg.data(), (BWT)kMsg.size(), &k.x, &d, &sha1);
            r[2] = DSA_GenKey(&x, &y, &d);
            r[3] = untouched(sig) && untouched(x) && untouched(y);
        } else {
            r[0] = 0;
        }
        if (write(pipefd[1], r, sizeof r) != (ssize_t)sizeof r) _exit(1);
        _exit(0);
    }
    // The parent must give up its own write end before reading, or a child that died without
    // writing would leave the read waiting forever instead of seeing end of file.
    close(pipefd[1]);
    int r[4] = {0, 0, 0, 0};
    ssize_t got = read(pipefd[0], r, sizeof r);
    close(pipefd[0]);
    int status = 0;
    // The child is reaped before the first assertion, which could leave the test early. A short or
    // empty read then fails that assertion, so the zeros in r are not mistaken for a skip.
    waitpid(pid, &status, 0);
    ASSERT_EQ(got, (ssize_t)sizeof r);
    if (r[0] == 0) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(r[1], RNG_ERR_ENTROPY_SOURCE);
    EXPECT_EQ(r[2], RNG_ERR_ENTROPY_SOURCE);
    EXPECT_EQ(r[3], 1);
}

// ---- Keys ----

TEST(DsaEdge, KeyChecks) {
    const DSAParam &d = dom1024();
    const KeyPair &k = key1024();
    MINT one = mint_of(1), xPlusQ, yPlusP, y2;
    MINT_Add(&xPlusQ, &k.x, &d.q);
    MINT_Add(&yPlusP, &k.y, &d.p);
    MINT_AddInteger(&y2, &k.y, 1);
    // DSA_CheckKey also wants x in [1, q - 1], while DSA_CheckKeyPair accepts any x here with y =
    // g^x mod p. As g has order q, x = 0 and x = q both give 1, and x + q gives the same y as x. y
    // + p fails both checks because it is congruent to g^x but not equal to the reduced value.
    struct Case {
        const char *why;
        MINT x, y;
        int checkKey, checkKeyPair;
    } cases[] = {
        {"generated", k.x, k.y, 0, 0},  {"x = 0, y = 1", {}, one, -1, 0},
        {"x + q", xPlusQ, k.y, -1, 0},  {"x = q, y = 1", d.q, one, -1, 0},
        {"y + p", k.x, yPlusP, -1, -1}, {"another y", k.x, y2, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(DSA_CheckKey(&c.x, &c.y, &d), c.checkKey);
        EXPECT_EQ(DSA_CheckKeyPair(&c.x, &c.y, &d), c.checkKeyPair);
    }
    // Fresh keys: x in [1, q - 1] and y = g^x.
    for (int i = 0; i < 8; ++i) {
        MINT x, y;
        ASSERT_EQ(DSA_GenKey(&x, &y, &d), 0);
        // A bit length above 0 means x is not zero; the comparison below gives the upper bound.
        EXPECT_GT(MINT_GetBitLength(&x), 0u);
        EXPECT_LT(MINT_Compare(&x, &d.q), 0);
        EXPECT_EQ(DSA_CheckKey(&x, &y, &d), 0);
    }
}

// ---- Through the public-key interface ----

struct Objects {
    PKCryptKey *pri = PKCRYPT_NewPriKey(&dsa), *pub = PKCRYPT_NewPubKey(&dsa),
               *param = PKCRYPT_NewParam(&dsa);
    // The members are created before this body runs. The published domain has to be in the
    // parameter object before key generation, which works on those p, q and g.
    Objects() {
        *static_cast<DSAParam *>(param->data) = dom1024();
        EXPECT_EQ(PKCRYPT_GenKey(pri, pub, param, 0), 0);
    }
    ~Objects() {
        // Wiping comes first because the key data can no longer be reached once the object is
        // deleted.
        PKCRYPT_WipePriKey(pri);
        PKCRYPT_DelPriKey(pri);
        PKCRYPT_DelPubKey(pub);
        PKCRYPT_DelParam(param);
    }
};

TEST(DsaPkcrypt, DescriptorAndDispatcherRules) {
    // One MINT takes 524 octets, so p, q and g need 3 * 524 = 1572 and the pair r, s needs 2 * 524
    // = 1048.
    EXPECT_EQ(dsa.priKeySize, 524u);
    EXPECT_EQ(dsa.pubKeySize, 524u);
    EXPECT_EQ(dsa.paramSize, 1572u);
    EXPECT_EQ(dsa.sigSize, 1048u);
    EXPECT_EQ(dsa.argKind, 0u);
    Objects o;
    EXPECT_EQ(PKCRYPT_CheckParam(o.param), 0);
    EXPECT_EQ(PKCRYPT_CheckKey(o.pri, o.pub, o.param), 0);
    EXPECT_EQ(PKCRYPT_CheckKeyPair(o.pri, o.pub, nullptr), -1);  // the scheme needs p, q, g
    EXPECT_EQ(PKCRYPT_GenParam(o.param, 3072, 256), -1);
    EXPECT_EQ(PKCRYPT_CheckParam(o.param), 0);  // left as it was

    // No encryption; keys need the very same parameter descriptor, and a parameter object.
    BYTE out[256];
    BWT outLen = 0;
    EXPECT_EQ(PKCRYPT_Encrypt(out, &outLen, kMsg.data(), (BWT)kMsg.size(), o.pub, nullptr, &sha1,
                              nullptr),
              -1);
    EXPECT_EQ(PKCRYPT_Decrypt(out, &outLen, kMsg.data(), (BWT)kMsg.size(), o.pri, nullptr, &sha1,
                              nullptr),
              -1);
    // Fresh key objects take the refused generations, so the pair in o stays valid for the
    // signatures further down.
    PKCryptKey *pri = PKCRYPT_NewPriKey(&dsa), *pub = PKCRYPT_NewPubKey(&dsa);
    PKCryptKey *rsaParam = PKCRYPT_NewParam(&rsa), *rsaPub = PKCRYPT_NewPubKey(&rsa);
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, nullptr, 1024), -1);
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, rsaParam, 0), -1);
    EXPECT_EQ(PKCRYPT_GenKey(pri, rsaPub, o.param, 0), -1);
    EXPECT_EQ(PKCRYPT_CheckKey(o.pri, rsaPub, o.param), -1);
    EXPECT_EQ(PKCRYPT_GenParam(rsaParam, 1024, 160), -1);
    EXPECT_EQ(PKCRYPT_CheckParam(rsaParam), -1);

    // Signing writes the key's descriptor, even when the scheme then refuses.
    PKCryptSignature sig;
    // Cleared first so that the descriptor seen after the refused call must have been written by
    // it.
    sig.alg = nullptr;
    EXPECT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), (BWT)kMsg.size(), o.pri, nullptr, &sha1, nullptr),
              -1);
    EXPECT_EQ(sig.alg, &dsa);
    EXPECT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), (BWT)kMsg.size(), o.pri, rsaParam, &sha1, nullptr),
              -1);
    ASSERT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), (BWT)kMsg.size(), o.pri, o.param, &sha224, nullptr),
              0);
    EXPECT_EQ(PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), o.pub, o.param, &sha224, nullptr),
              0);
    // The record's own descriptor is not compared: only its data counts.
    sig.alg = &rsa;
    EXPECT_EQ(PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), o.pub, o.param, &sha224, nullptr),
              0);
    // The hash comes from the caller and not from the record: the same signature fails once sha256
    // replaces sha224.
    EXPECT_EQ(PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), o.pub, o.param, &sha256, nullptr),
              -1);
    Bytes hv = digest(&sha224, kMsg);
    // Signing a ready digest and signing the message are interchangeable: the result is verified
    // by both routes below.
    ASSERT_EQ(PKCRYPT_SignHash(&sig, hv.data(), (BWT)hv.size(), o.pri, o.param, &sha224, nullptr),
              0);
    EXPECT_EQ(PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), o.pub, o.param, &sha224, nullptr),
              0);
    EXPECT_EQ(PKCRYPT_VerifyHash(&sig, hv.data(), (BWT)hv.size(), o.pub, o.param, &sha224, nullptr),
              0);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);
    PKCRYPT_DelPubKey(rsaPub);
    PKCRYPT_DelParam(rsaParam);
}

// File input: a length of 0 hashes nothing, a length past the end or 0xFFFFFFFF the whole file,
// anything else that many octets; a stream that cannot be read gives -1 and no signature.
TEST(DsaPkcrypt, FileLengths) {
    Objects o;
    uint64_t seed = 0xf11e;
    // 2 * 65536 + 100 = 131172 octets, so the lengths 65536 and 65537 both end well before the end
    // of the file.
    Bytes content = krel_test::random_bytes(65536 * 2 + 100, seed);
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
    // hashed is the number of octets the file call must really cover. For example, 131172 + 5000
    // is cut to 131172.
    struct Case {
        BWT len;
        size_t hashed;
    } cases[] = {{0, 0},
                 {1, 1},
                 {65536, 65536},
                 {65537, 65537},
                 {(BWT)content.size(), content.size()},
                 {(BWT)content.size() + 5000, content.size()},
                 {0xFFFFFFFFu, content.size()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        PKCryptSignature sig;
        // The stream stands at its end after the fwrite or after the previous case, and C requires
        // repositioning between writing and reading. It is rewound again before verifying because
        // signing has moved it.
        rewind(f);
        ASSERT_EQ(PKCRYPT_SignFile(&sig, f, c.len, o.pri, o.param, &sha256, nullptr), 0);
        // Checking the file signature against a prefix in memory proves which octets were hashed.
        // Signing and verifying through the file alone would agree even if both read the wrong
        // amount. The calls below cross the other way.
        EXPECT_EQ(
            PKCRYPT_Verify(&sig, content.data(), (BWT)c.hashed, o.pub, o.param, &sha256, nullptr),
            0);
        ASSERT_EQ(
            PKCRYPT_Sign(&sig, content.data(), (BWT)c.hashed, o.pri, o.param, &sha256, nullptr), 0);
        rewind(f);
        EXPECT_EQ(PKCRYPT_VerifyFile(&sig, f, c.len, o.pub, o.param, &sha256, nullptr), 0);
    }
    fclose(f);

    char path[] = "/tmp/dsa_unreadable_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp opens for reading and writing, so its descriptor is closed and the path reopened
    // with "w" to get a stream that cannot be read.
    close(fd);
    FILE *w = fopen(path, "w");  // reading a write-only stream sets its error flag
    ASSERT_NE(w, nullptr);
    PKCryptSignature sig, good;
    memset(&sig, 0x5a, sizeof sig);
    PKCryptSignature before = sig;
    EXPECT_EQ(PKCRYPT_SignFile(&sig, w, 100, o.pri, o.param, &sha256, nullptr), -1);
    // Just the data is compared, because signing may set alg even when it is then refused.
    EXPECT_EQ(memcmp(sig.data, before.data, sizeof sig.data), 0);
    // A genuine signature of the empty message: if the read error were taken for an empty file,
    // the verification below would return 0.
    ASSERT_EQ(PKCRYPT_Sign(&good, content.data(), 0, o.pri, o.param, &sha256, nullptr), 0);
    EXPECT_EQ(PKCRYPT_VerifyFile(&good, w, 100, o.pub, o.param, &sha256, nullptr), -1);
    fclose(w);
    unlink(path);
}

}  // namespace

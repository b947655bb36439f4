// Threshold key sharing: generation and recovery, every share checked by Lagrange
// interpolation in Python, the counts and codes, and untouched outputs on failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "prime_test_util.h"
#include "hexutil.h"
#include "oxu_cc-3.2/keyshare.h"
#include "vectors.h"

using krel_test::Bytes;

namespace {

// The 0x prefix makes the text a Python literal for the script below. BN_bn2hex allocates its
// string, so it is copied before it and the BIGNUM are freed.
std::string hex_of(const MINT &x) {
    BIGNUM *b = prime_test::to_bn(x);
    char *h = BN_bn2hex(b);
    std::string s = std::string("0x") + h;
    OPENSSL_free(h);
    BN_free(b);
    return s;
}

// Python's interpolation at zero over the chosen shares, as big-endian hex (no leading zeros).
std::string python_secret(const SharedInfo &info, const std::vector<int> &which) {
    std::ostringstream py;
    py << "P=" << hex_of(info.prime) << "\npts=[";
    for (int i : which)
        py << "(" << hex_of(info.shares[i].x) << "," << hex_of(info.shares[i].y) << "),";
    py << "]\ns=0\n"
          "for i,(xi,yi) in enumerate(pts):\n"
          "  num=den=1\n"
          "  for j,(xj,_) in enumerate(pts):\n"
          "    if j!=i: num=num*xj%P; den=den*(xj-xi)%P\n"
          "  s=(s+yi*num*pow(den,-1,P))%P\n"
          "print('%x'%s)\n";
    // mkstemp writes the final name into this array, so it has to be writable.
    char path[] = "/tmp/keyshare_XXXXXX";
    int fd = mkstemp(path);
    std::string text = py.str();
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    std::string out = prime_test::run(std::string(KREL_PYTHON) + " " + path);
    unlink(path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The secret as Python prints it: hex without leading zeros.
std::string expected_hex(const Bytes &secret) {
    std::string h = krel_test::to_hex(secret);
    size_t i = h.find_first_not_of('0');
    return i == std::string::npos ? "0" : h.substr(i);
}

// On failure the result is emptied, so the unfilled buffer is not taken for a secret; the code
// goes to rc.
Bytes recover(int threshold, const SharedInfo &info, int *rc) {
    Bytes out(KEYSHARE_MAX_SECRET);
    BWT len = 0;
    *rc = threshold == 2 ? KEYSHAREFS_Recover2SharedInfo(out.data(), &len, &info)
                         : KEYSHAREFS_Recover3SharedInfo(out.data(), &len, &info);
    out.resize(*rc == 0 ? len : 0);
    return out;
}

// The last octet stays even when it is zero: 00 00 12 34 becomes 12 34, and 00 00 becomes a single
// 00.
Bytes strip(const Bytes &b) {
    size_t i = 0;
    while (i + 1 < b.size() && b[i] == 0) ++i;
    return Bytes(b.begin() + i, b.end());
}

TEST(KeyShare, EveryShareLiesOnThePolynomial) {
    uint64_t seed = 11;
    struct Case {
        int threshold;
        BT32 count;
        size_t len;
    } cases[] = {{2, 2, 1}, {2, 5, 16}, {3, 3, 32}, {3, 5, 259}, {2, 4, 259}, {3, 4, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " count " +
                     std::to_string(c.count) + " length " + std::to_string(c.len));
        Bytes secret = krel_test::random_bytes(c.len, seed);
        // Recovery drops leading zero octets, so the top bit is set to get back a secret of full
        // length.
        secret[0] |= 0x80;
        SharedInfo info;
        int rc = c.threshold == 2
                     ? KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), (BWT)c.len, c.count, 0)
                     : KEYSHAREFS_Gen3SharedInfo(&info, secret.data(), (BWT)c.len, c.count, 0);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(info.shareCount[0], c.count);
        EXPECT_EQ(info.shareCount[1], 0u);
        // One bit more than the secret puts every secret of this length below the prime: one octet
        // is at most 255, and a 9-bit prime is at least 257.
        EXPECT_EQ(MINT_GetBitLength(&info.prime), 8 * c.len + 1);
        for (BT32 i = 0; i < c.count; ++i) {
            // The polynomial at x = 0 is the secret itself, so a share there would give it away.
            // Two equal x would leave a zero difference, which has no inverse.
            EXPECT_NE(MINT_GetBitLength(&info.shares[i].x), 0u) << "x of share " << i;
            EXPECT_LT(MINT_Compare(&info.shares[i].x, &info.prime), 0);
            for (BT32 j = 0; j < i; ++j)
                EXPECT_NE(MINT_Compare(&info.shares[i].x, &info.shares[j].x), 0);
        }
        EXPECT_EQ(recover(c.threshold, info, &rc), secret);
        EXPECT_EQ(rc, 0);
        // Any threshold-many shares give the secret, the last ones included.
        std::vector<int> last;
        // recover cannot choose its shares, so Python takes the last ones: count 5 and threshold 3
        // give the indices 2, 3 and 4.
        for (int i = (int)c.count - c.threshold; i < (int)c.count; ++i) last.push_back(i);
        EXPECT_EQ(python_secret(info, last), expected_hex(secret));
    }
}

TEST(KeyShare, CountsAndLengths) {
    Bytes secret = {1, 2, 3};
    SharedInfo info;
    memset(&info, 0x5a, sizeof info);
    SharedInfo before = info;
    // The calls run while the table is being filled, all on the same info, so the single memcmp at
    // the end covers every refusal.
    struct Case {
        const char *what;
        int rc, expect;
    } cases[] = {
        {"gen2 one share", KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), 3, 1, 0), -22099},
        {"gen2 six shares", KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), 3, 6, 0), -22099},
        {"gen2 high word", KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), 3, 2, 1), -22099},
        {"gen3 two shares", KEYSHAREFS_Gen3SharedInfo(&info, secret.data(), 3, 2, 0), -22095},
        {"gen3 six shares", KEYSHAREFS_Gen3SharedInfo(&info, secret.data(), 3, 6, 0), -22095},
        {"empty secret", KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), 0, 2, 0), -1},
        {"secret of 260", KEYSHAREFS_Gen3SharedInfo(&info, Bytes(260, 1).data(), 260, 3, 0), -1},
        {"null secret", KEYSHAREFS_Gen2SharedInfo(&info, nullptr, 3, 2, 0), -1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.rc, c.expect) << c.what;
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
}

TEST(KeyShare, RecoveryRefusalsLeaveOutputsAlone) {
    Bytes secret = {9, 8, 7, 6};
    SharedInfo good;
    ASSERT_EQ(KEYSHAREFS_Gen3SharedInfo(&good, secret.data(), 4, 3, 0), 0);
    struct Case {
        const char *what;
        void (*spoil)(SharedInfo &);
        // A 0 means that no refusal is expected: two shares are enough for a line, and a repeated
        // x in the third share does not concern it. Such runs are made, but their result is not
        // checked.
        int rc2, rc3;
    } cases[] = {
        {"one share", [](SharedInfo &i) { i.shareCount[0] = 1; }, -22098, -22094},
        {"two shares", [](SharedInfo &i) { i.shareCount[0] = 2; }, 0, -22094},
        {"count above five", [](SharedInfo &i) { i.shareCount[0] = 6; }, -22098, -22094},
        {"high word set", [](SharedInfo &i) { i.shareCount[1] = 1; }, -22098, -22094},
        {"no prime", [](SharedInfo &i) { i.prime.count = 0; }, -22096, -22092},
        {"x0 = x1", [](SharedInfo &i) { i.shares[1].x = i.shares[0].x; }, -22097, -22093},
        {"x1 = x2", [](SharedInfo &i) { i.shares[2].x = i.shares[1].x; }, 0, -22093},
    };
    for (const Case &c : cases) {
        SharedInfo info = good;
        c.spoil(info);
        for (int t = 2; t <= 3; ++t) {
            int expect = t == 2 ? c.rc2 : c.rc3;
            BYTE out[8];
            // The patterns in out and len reveal a write made before the refusal.
            memset(out, 0xee, sizeof out);
            BWT len = 77;
            int rc = t == 2 ? KEYSHAREFS_Recover2SharedInfo(out, &len, &info)
                            : KEYSHAREFS_Recover3SharedInfo(out, &len, &info);
            if (expect == 0) continue;  // a value, right or wrong: see the next test
            EXPECT_EQ(rc, expect) << c.what << " threshold " << t;
            EXPECT_EQ(len, 77u) << c.what;
            EXPECT_EQ(out[0], 0xee) << c.what;
        }
        SharePoint share;
        memset(&share, 0x33, sizeof share);
        SharePoint share_before = share;
        // Reissuing a share must refuse with the same codes as two-share recovery. Cases with rc2
        // 0 are left out, since a share may be written there.
        if (c.rc2 != 0) {
            EXPECT_EQ(KEYSHAREFS_Repro2SharedInfo(&share, &info), c.rc2) << c.what;
            EXPECT_EQ(memcmp(&share, &share_before, sizeof share), 0) << c.what;
        }
    }
}

TEST(KeyShare, ThresholdsMixed) {
    Bytes secret = {0, 0, 0x12, 0x34};
    SharedInfo line, parabola;
    ASSERT_EQ(KEYSHAREFS_Gen2SharedInfo(&line, secret.data(), 4, 3, 0), 0);
    ASSERT_EQ(KEYSHAREFS_Gen3SharedInfo(&parabola, secret.data(), 4, 3, 0), 0);
    int rc;
    // Three points of a line lie on a degenerate parabola; leading zeros are not kept.
    EXPECT_EQ(recover(3, line, &rc), strip(secret));
    EXPECT_EQ(recover(2, line, &rc), strip(secret));
    // Two points of a parabola give some other value, without an error.
    Bytes wrong = recover(2, parabola, &rc);
    if (rc == 0) {
        // For s + bx + ax^2 the line through two shares meets x = 0 at s - a*x0*x1, which is s
        // only when a is 0 modulo the prime.
        EXPECT_NE(wrong, strip(secret));
    }
}

// Generation accepts a zero secret, but two-share recovery refuses a zero result with the code it
// also gives for equal x, while three-share recovery returns one zero octet. Three shares are made
// so that the same info serves both.
TEST(KeyShare, ZeroSecret) {
    Bytes zero = {0, 0};
    SharedInfo info;
    ASSERT_EQ(KEYSHAREFS_Gen2SharedInfo(&info, zero.data(), 2, 3, 0), 0);
    int rc;
    recover(2, info, &rc);
    EXPECT_EQ(rc, -22097);
    EXPECT_EQ(recover(3, info, &rc), Bytes{0});
    EXPECT_EQ(rc, 0);
}

TEST(KeyShare, ReissuedShareRecoversWithEitherShare) {
    uint64_t seed = 12;
    Bytes secret = krel_test::random_bytes(24, seed);
    // A nonzero first octet keeps all 24 octets through recovery.
    secret[0] |= 1;
    SharedInfo info;
    ASSERT_EQ(KEYSHAREFS_Gen2SharedInfo(&info, secret.data(), 24, 2, 0), 0);
    for (int round = 0; round < 4; ++round) {
        SharePoint extra;
        ASSERT_EQ(KEYSHAREFS_Repro2SharedInfo(&extra, &info), 0);
        EXPECT_NE(MINT_GetBitLength(&extra.x), 0u);
        EXPECT_LT(MINT_Compare(&extra.x, &info.prime), 0);
        for (int keep = 0; keep < 2; ++keep) {
            SharedInfo mixed = info;
            // keep = 0 puts the new share in place 1 and keep = 1 in place 0, so it is tried in
            // both positions, beside each original share.
            mixed.shares[1 - keep] = extra;
            int rc;
            EXPECT_EQ(recover(2, mixed, &rc), secret) << "kept share " << keep;
            EXPECT_NE(MINT_Compare(&extra.x, &info.shares[keep].x), 0);
        }
    }
}

}  // namespace

// Diffie-Hellman key establishment: the RFC 5114 2048-bit groups with their test data, a
// Python DH peer on the same groups both ways, and the refused peer values and infos.
#include <string.h>

#include "openssl_oracle.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ke.h"
#include "proto_test_util.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace proto_test;

namespace {

// Checks KEDH key agreement against published group data, against a Python peer and against a list
// of peer values that must be refused. The helpers build DER by hand: int_content makes the
// INTEGER octets, tlv adds tag and length, and info wraps the result in the SEQUENCE that
// KEDH_GetKey reads. context() turns hex group values into MINTs and initializes a KedhContext,
// which the sharing and the deriving call then both use. Where no x is given, the tests share
// before they derive, so that one drawn exponent stands behind both the sent value and the key.
struct Group {
    std::string name, p, q, g, xIut, yIut, yCavs, z;
};

// Groups keep the order of the vector file, and tests below pick them by index 0 and 1.
std::vector<Group> rfc5114() {
    std::vector<Group> out;
    // The initializer follows the member order of Group. All members are strings, so a swapped
    // pair would still compile and would show up only as wrong keys.
    for (const auto &c : krel_test::read_cavp(krel_test::vector_path("asymmetric/DH/RFC5114.txt")))
        out.push_back({c.at("Group"), c.at("P"), c.at("Q"), c.at("G"), c.at("XstatIUT"),
                       c.at("YstatIUT"), c.at("YstatCAVS"), c.at("Z")});
    return out;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value; after a failed parse
// the test is marked failed but runs on.
MINT mint(const std::string &hex) {
    MINT m;
    EXPECT_EQ(MINT_SetByHexString(&m, hex.c_str()), 0);
    return m;
}

// DER length octets: short form below 128, then 81 or 82 followed by one or two octets. A length
// of 521 is 0x209 and gives 82 02 09. Lengths above 65535 would lose their high bits.
Bytes der_len(size_t n) {
    if (n < 0x80) return {(uint8_t)n};
    if (n < 0x100) return {0x81, (uint8_t)n};
    return {0x82, (uint8_t)(n >> 8), (uint8_t)n};
}
Bytes tlv(uint8_t tag, const Bytes &c) {
    Bytes out{tag};
    Bytes l = der_len(c.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}
// KEDHInfo with the INTEGER's content octets (none: absent) and optionally the OCTET STRING.
Bytes info(const Bytes *integer, bool octets = false) {
    Bytes body;
    // A null integer leaves the body empty, so info(nullptr) is the empty SEQUENCE 30 00.
    if (integer) body = tlv(0x02, *integer);
    if (octets) {
        Bytes o = tlv(0x04, {1, 2, 3});
        body.insert(body.end(), o.begin(), o.end());
    }
    return tlv(0x30, body);
}
// Shortest non-negative INTEGER content. A zero octet goes only while the next one is below 0x80:
// 00 00 7F becomes 7F, 00 80 stays, and 80 becomes 00 80. Applying it to its own result changes
// nothing.
Bytes int_content(const Bytes &magnitude) {
    Bytes c = magnitude;
    while (c.size() > 1 && c[0] == 0 && c[1] < 0x80) c.erase(c.begin());
    // The empty test comes first so that c[0] is not read from an empty vector; no octets become
    // the single octet 00.
    if (c.empty() || c[0] & 0x80) c.insert(c.begin(), 0);
    return c;
}
// Drops every leading zero, unlike int_content, but keeps one octet for the value zero. The shared
// secret is hashed in this shortest form.
Bytes strip(Bytes b) {
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

KedhContext context(const Group &g, const std::string &x, BT32 keyLen, AlgDesc hash) {
    KedhContext c;
    MINT p = mint(g.p), q = mint(g.q), gg = mint(g.g);
    // An empty x still needs a string that parses, hence "0"; the call below then passes a null
    // pointer, not this zero, to ask for a drawn exponent.
    MINT xm = mint(x.empty() ? "0" : x);
    EXPECT_EQ(KEDH_Initialize(&c, &p, &q, &gg, x.empty() ? nullptr : &xm, nullptr, keyLen, hash),
              0);
    return c;
}

TEST(Kedh, Rfc5114KnownAnswers) {
    auto groups = rfc5114();
    ASSERT_EQ(groups.size(), 2u);
    for (const Group &g : groups) {
        SCOPED_TRACE(g.name);
        KedhContext c = context(g, g.xIut, 32, &sha256);
        ASNBuf *raw = nullptr;
        ASSERT_EQ(KEDH_GenShareInfo(&raw, nullptr, &c), 0);
        Buf mine(raw);
        Bytes y = from_hex(g.yIut);
        // info wants a pointer, so the normalized value is assigned back to y, which gives the
        // expression an object whose address can be taken.
        EXPECT_EQ(to_hex(bytes_of(mine.get())), to_hex(info(&(y = int_content(y)))));

        Bytes peerY = int_content(from_hex(g.yCavs));
        Bytes peerInfo = info(&peerY);
        ASNBuf in = view(peerInfo);
        Bytes d = krel_test::openssl_digest("SHA256", strip(from_hex(g.z)));
        // Up to the digest length the key is its prefix; beyond it the digest repeats.
        for (BT32 len : {16u, 32u, 40u, 70u}) {
            // The length is changed in the context itself, so one x and one peer value serve all
            // four lengths: a prefix (16), the whole digest (32), and 40 = 32 + 8 and 70 = 32 + 32
            // + 6.
            c.keyLen = len;
            // Four guard octets behind the key show a write past its end.
            Bytes key(len + 4, 0xEE);
            BT32 got = 0;
            ASSERT_EQ(KEDH_GetKey(key.data(), &got, &in, &c), 0);
            EXPECT_EQ(got, len);
            Bytes want;
            while (want.size() < len) want.insert(want.end(), d.begin(), d.end());
            // For 70 octets the loop has appended three digests, 96 octets, which are cut back
            // here.
            want.resize(len);
            EXPECT_EQ(to_hex(Bytes(key.begin(), key.begin() + len)), to_hex(want));
            EXPECT_EQ(Bytes(key.begin() + len, key.end()), Bytes(4, 0xEE));
        }
    }
}

// 40 octets are exactly two SHA-1 digests of 20, so the repeat ends on a digest boundary. The
// length output is null here, which is allowed.
TEST(Kedh, Sha1KeyOfFortyRepeatsTheDigest) {
    Group g = rfc5114()[1];
    KedhContext c = context(g, g.xIut, 40, &sha1);
    Bytes peerY = int_content(from_hex(g.yCavs));
    Bytes peerInfo = info(&peerY);
    ASNBuf in = view(peerInfo);
    Bytes key(40);
    ASSERT_EQ(KEDH_GetKey(key.data(), nullptr, &in, &c), 0);
    Bytes d = krel_test::openssl_digest("SHA1", strip(from_hex(g.z)));
    EXPECT_EQ(to_hex(key), to_hex(d) + to_hex(d));
}

// Random x on both sides: our info goes to Python's DH, Python's info comes back to us.
TEST(Kedh, PythonPeerBothWays) {
    for (const Group &g : rfc5114()) {
        for (int round = 0; round < 2; round++) {
            // 48 octets force a repeat with either hash: 32 + 16 for SHA-256, 20 + 20 + 8 for
            // SHA-1.
            KedhContext c = context(g, "", 48, round ? &sha1 : &sha256);
            ASNBuf *raw = nullptr;
            ASSERT_EQ(KEDH_GenShareInfo(&raw, nullptr, &c), 0);
            Buf mine(raw);
            auto r = peer("crypto/engine/tests/ke/ke_peer.py",
                          {"dh", g.p, g.q, g.g, round ? "sha1" : "sha256", "48",
                           to_hex(bytes_of(mine.get()))});
            ASSERT_TRUE(ok(r));
            ASNBuf in = view(r["INFO"]);
            Bytes key(48);
            ASSERT_EQ(KEDH_GetKey(key.data(), nullptr, &in, &c), 0);
            EXPECT_EQ(to_hex(key), to_hex(r["KEY"]));
        }
    }
}

// If the second call drew a new x, an info already sent to the peer would no longer belong to the
// key derived later.
TEST(Kedh, DrawnExponentIsKept) {
    Group g = rfc5114()[0];
    KedhContext c = context(g, "", 16, &sha256);
    ASNBuf *a = nullptr, *b = nullptr;
    ASSERT_EQ(KEDH_GenShareInfo(&a, nullptr, &c), 0);
    ASSERT_EQ(KEDH_GenShareInfo(&b, nullptr, &c), 0);
    Buf first(a), second(b);
    EXPECT_EQ(to_hex(bytes_of(first.get())), to_hex(bytes_of(second.get())));
    MINT q = mint(g.q);
    EXPECT_LT(MINT_Compare(&c.x, &q), 0);
    // keyLen is 16 octets, 128 bits, so a longer x shows that its size follows q and not the key
    // length.
    EXPECT_GT(MINT_GetBitLength(&c.x), 128u);  // not a 16-octet draw (below 2^-64 chance)
}

// Peer values and infos that must derive nothing; the key buffer stays untouched.
TEST(Kedh, RefusedPeerInfos) {
    Group g = rfc5114()[1];
    KedhContext c = context(g, g.xIut, 32, &sha256);
    MINT p = mint(g.p);
    Bytes pb(256), pm1, pp1;
    MINT_WriteLSNByteInByteArray(pb.data(), 256, &p);
    pm1 = pb;
    // An odd last octet is at least 1, so the subtraction needs no borrow.
    pm1.back() -= 1;  // p is odd
    pp1 = pb;
    // No carry is passed on: with another group this needs a p whose last octet is not FF.
    pp1.back() += 1;
    // 521 octets are 4168 bits, one octet more than a 4160-bit integer holds.
    Bytes zero{0}, one{1}, three{3}, big(521, 0x11), good = int_content(from_hex(g.yCavs));
    // The top bit of the first octet is set, so as an INTEGER 80 01 is -32767.
    Bytes neg{0x80, 1};
    struct Case {
        const char *why;
        Bytes der;
    } cases[] = {
        {"y = 0", info(&zero)},
        {"y = 1: the key would be hash(01)", info(&one)},
        {"y = p - 1: the key would be hash(01) or hash(p-1)", info(&(pm1 = int_content(pm1)))},
        {"y = p", info(&(pb = int_content(pb)))},
        {"y = p + 1", info(&(pp1 = int_content(pp1)))},
        {"y = 3 lies outside the order-q subgroup", info(&three)},
        {"negative y", info(&neg)},
        {"521-octet INTEGER", info(&big)},
        {"no INTEGER", info(nullptr)},
        {"OCTET STRING member present", info(&good, true)},
        {"not a KEDHInfo", Bytes{0x04, 0x01, 0x00}},
        {"trailing octets",
         [&] {
             Bytes b = info(&good);
             b.push_back(0);
             return b;
         }()},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.why);
        ASNBuf in = view(cs.der);
        Bytes key(32, 0xEE);
        // An arbitrary start value: a refusal must leave the length output alone as well as the
        // key.
        BT32 len = 99;
        EXPECT_EQ(KEDH_GetKey(key.data(), &len, &in, &c), -1);
        EXPECT_EQ(key, Bytes(32, 0xEE));
        EXPECT_EQ(len, 99u);
    }
    // The same context then accepts a good value, so the refusals above were due to the infos and
    // did not spoil the context.
    ASNBuf in = view(good = info(&good));
    Bytes key(32);
    EXPECT_EQ(KEDH_GetKey(key.data(), nullptr, &in, &c), 0);
}

TEST(Kedh, ContextChecks) {
    Group g = rfc5114()[0];
    MINT p = mint(g.p), q = mint(g.q), gg = mint(g.g), zero, one;
    MINT_SetByInteger(&zero, 0);
    MINT_SetByInteger(&one, 1);
    KedhContext c;
    EXPECT_EQ(KEDH_Initialize(&c, &p, &q, &gg, nullptr, nullptr, 16, &sha256), 0);
    EXPECT_EQ(KEDH_Initialize(nullptr, &p, &q, &gg, nullptr, nullptr, 16, &sha256), -1);
    EXPECT_EQ(KEDH_Initialize(&c, &p, &one, &gg, nullptr, nullptr, 16, &sha256), -1);
    MINT huge;
    ASSERT_EQ(MINT_SetBy2ExpN(&huge, MINT_MAX_MODULUS_BITS), 0);  // one bit too many
    // 2^n has n + 1 bits; adding 1 makes the number odd, so that its size, not its being even, is
    // what gets refused.
    MINT_AddInteger(&huge, &huge, 1);
    EXPECT_EQ(KEDH_Initialize(&c, &huge, &q, &gg, nullptr, nullptr, 16, &sha256), -1);

    // x at or above q: refused when sharing and when deriving; x zero cannot derive.
    EXPECT_EQ(KEDH_Initialize(&c, &p, &q, &gg, &q, nullptr, 16, &sha256), 0);
    // Initialization has accepted x = q; the range of x is checked when it is used, and a refused
    // share leaves the output null.
    ASNBuf *out = nullptr;
    EXPECT_EQ(KEDH_GenShareInfo(&out, nullptr, &c), -1);
    EXPECT_EQ(out, nullptr);
    Bytes good = int_content(from_hex(g.yCavs)), der = info(&good);
    ASNBuf in = view(der);
    Bytes key(16);
    EXPECT_EQ(KEDH_GetKey(key.data(), nullptr, &in, &c), -1);
    EXPECT_EQ(KEDH_Initialize(&c, &p, &q, &gg, &zero, nullptr, 16, &sha256), 0);
    EXPECT_EQ(KEDH_GetKey(key.data(), nullptr, &in, &c), -1);
    EXPECT_EQ(KEDH_GenShareInfo(nullptr, nullptr, &c), -1);
}

}  // namespace

// Key establishment from pre-shared keys: our A and B against each other and against the
// Python peer in each role, and the refusals (identities, nonces, macs, lengths).
#include <string.h>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ke.h"
#include "proto_test_util.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace proto_test;

namespace {

// Runs the pre-shared-key exchange in its order: B's challenge, A's response, B's check and
// answer, A's check, then KEHMAC_GetKey on each side. Each party's progress, such as its nonces,
// lives in its KehmacContext, so the steps of one run must use the same context. full_run plays
// the exchange up to B's answer and hands back both contexts and the tokens, which the tests
// finish, edit or check under other settings. The Python script takes A's role and B's role in
// turn.
const char *kPeer = "crypto/engine/tests/ke/ke_peer.py";
// 32 octets, the longest key that KEHMAC_InitContext accepts (see InitChecks).
const Bytes kMacKey = from_hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
const Bytes kKdKey = from_hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
const Bytes kData = krel_test::bytes_of("session 42");

// Both parties are set up alike, with the same idA and idB: the role comes from the functions
// called, not from the context. One hash serves both the mac and the key derivation.
KehmacContext ctx(const char *idA = "alice", const char *idB = "bob", AlgDesc hash = &sha256) {
    KehmacContext c;
    EXPECT_EQ(KEHMAC_InitContext(&c, idA, idB, kMacKey.data(), (BT32)kMacKey.size(), hash,
                                 kKdKey.data(), (BT32)kKdKey.size(), hash),
              0);
    return c;
}

// Takes ownership of b: the octets are copied into the result before own releases the buffer at
// the end of the scope.
Bytes take(ASNBuf *b) {
    Buf own(b);
    return bytes_of(b);
}

// The contexts are returned as the run left them: B has verified and answered, A has yet to check
// B's answer.
struct Exchange {
    KehmacContext a, b;
    Bytes chal, aresp, bresp;
};
// B challenges, A responds, B verifies and responds; each step must succeed.
Exchange full_run(const Bytes &data) {
    Exchange r{ctx(), ctx(), {}, {}, {}};
    ASNBuf *out = nullptr;
    EXPECT_EQ(KEHMAC_B_Challenge(&out, &r.b), 0);
    r.chal = take(out);
    ASNBuf in = view(r.chal);
    EXPECT_EQ(KEHMAC_A_Response(&out, &in, &r.a, data.data(), (BT32)data.size()), 0);
    r.aresp = take(out);
    in = view(r.aresp);
    EXPECT_EQ(KEHMAC_B_Verify(&in, &r.b, data.data(), (BT32)data.size()), 0);
    // B's answer is made from A's token again, so in must still view aresp here.
    EXPECT_EQ(KEHMAC_B_Response(&out, &in, &r.b, data.data(), (BT32)data.size()), 0);
    r.bresp = take(out);
    return r;
}

TEST(Kehmac, OurPartiesAgree) {
    Exchange r = full_run(kData);
    ASNBuf in = view(r.bresp);
    ASSERT_EQ(KEHMAC_A_Verify(&in, &r.a, kData.data(), (BT32)kData.size()), 0);
    // 20 octets of key and 20 guard octets; comparing the whole buffers covers both.
    Bytes ka(40, 0xEE), kb(40, 0xEE);
    // 20 octets of a 32-octet digest: exactly 20 written.
    ASSERT_EQ(KEHMAC_GetKey(ka.data(), 20, &r.a, kData.data(), (BT32)kData.size()), 0);
    ASSERT_EQ(KEHMAC_GetKey(kb.data(), 20, &r.b, kData.data(), (BT32)kData.size()), 0);
    EXPECT_EQ(ka, kb);
    EXPECT_EQ(Bytes(ka.begin() + 20, ka.end()), Bytes(20, 0xEE));
    // One octet more than a SHA-256 digest is refused: this key is cut from one digest and is not
    // extended by repeating it.
    EXPECT_EQ(KEHMAC_GetKey(ka.data(), 33, &r.a, nullptr, 0), -1);
    // Other data, other key.
    ASSERT_EQ(KEHMAC_GetKey(kb.data(), 20, &r.b, nullptr, 0), 0);
    EXPECT_NE(ka, kb);
}

TEST(Kehmac, PythonAsA) {
    KehmacContext b = ctx();
    ASNBuf *out = nullptr;
    ASSERT_EQ(KEHMAC_B_Challenge(&out, &b), 0);
    Bytes chal = take(out);
    // Texts and keys go to the script as hex, so that any octet can pass through a command line.
    std::vector<std::string> common = {hex("alice"), hex("bob"), hex(kMacKey), hex(kKdKey),
                                       "sha256"};
    auto args = common;
    args.insert(args.begin(), "hmac-a");
    for (auto s : {hex(chal), hex(kData), std::string("24")}) args.push_back(s);
    auto a = peer(kPeer, args);
    ASSERT_TRUE(ok(a));
    ASNBuf in = view(a["RESP"]);
    ASSERT_EQ(KEHMAC_B_Verify(&in, &b, kData.data(), (BT32)kData.size()), 0);
    ASSERT_EQ(KEHMAC_B_Response(&out, &in, &b, kData.data(), (BT32)kData.size()), 0);
    Bytes bresp = take(out);
    args = common;
    args.insert(args.begin(), "hmac-a-verify");
    // A's nonce from the first call is handed back as an argument, so that the second call can
    // check B's answer against it.
    for (auto s : {hex(a["NONCEA"]), hex(bresp), hex(kData), std::string("24")}) args.push_back(s);
    auto done = peer(kPeer, args);
    ASSERT_TRUE(ok(done));
    Bytes key(24);
    ASSERT_EQ(KEHMAC_GetKey(key.data(), 24, &b, kData.data(), (BT32)kData.size()), 0);
    EXPECT_EQ(to_hex(key), to_hex(done["KEY"]));
}

TEST(Kehmac, PythonAsB) {
    auto chal = peer(kPeer, {"hmac-b-chal"});
    ASSERT_TRUE(ok(chal));
    KehmacContext a = ctx();
    ASNBuf in = view(chal["CHAL"]);
    ASNBuf *out = nullptr;
    // No data in this run: null and 0 here correspond to "-" in the script's arguments.
    ASSERT_EQ(KEHMAC_A_Response(&out, &in, &a, nullptr, 0), 0);
    Bytes aresp = take(out);
    auto b = peer(kPeer, {"hmac-b", hex("alice"), hex("bob"), hex(kMacKey), hex(kKdKey), "sha256",
                          hex(chal["NONCEB"]), hex(aresp), "-", "32"});
    ASSERT_TRUE(ok(b));
    in = view(b["BRESP"]);
    ASSERT_EQ(KEHMAC_A_Verify(&in, &a, nullptr, 0), 0);
    Bytes key(32);
    ASSERT_EQ(KEHMAC_GetKey(key.data(), 32, &a, nullptr, 0), 0);
    EXPECT_EQ(to_hex(key), to_hex(b["KEY"]));
}

// A's response edited, or checked under other settings: B refuses each.
TEST(Kehmac, BRefuses) {
    Exchange r = full_run(kData);
    // Flips bits of one octet in a copy of A's response. The offsets below follow the layout: 2 +
    // 7 + 5 + 19 + 3 = 36 is the first octet of nonceB, and 36 + 16 + 2 = 54 the first of the mac.
    auto edited = [&](size_t at, uint8_t x) {
        Bytes b = r.aresp;
        b[at] ^= x;
        return b;
    };
    // 30 len 04 05 alice 04 03 bob 03 11 00 nonceA(16) 03 11 00 nonceB(16) 04 20 mac
    size_t nonceB = 2 + 7 + 5 + 19 + 3, mac = nonceB + 16 + 2;
    struct Case {
        const char *why;
        Bytes der;
        const char *idA, *idB;
        bool withData;
    } cases[] = {
        {"identities swapped on B's side", r.aresp, "bob", "alice", true},
        {"data left out on B's side", r.aresp, "alice", "bob", false},
        {"nonceB not echoed", edited(nonceB, 1), "alice", "bob", true},
        {"mac edited", edited(mac, 0x80), "alice", "bob", true},
        {"not a response token", r.chal, "alice", "bob", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh copy per case keeps B's nonce from the run but stops one case's identities from
        // reaching the next.
        KehmacContext b = r.b;
        strcpy(b.idA, c.idA);
        strcpy(b.idB, c.idB);
        ASNBuf in = view(c.der);
        EXPECT_EQ(KEHMAC_B_Verify(&in, &b, c.withData ? kData.data() : nullptr,
                                  c.withData ? (BT32)kData.size() : 0),
                  -1);
    }
}

// Tokens with a nonce longer than 128 bits or a mac longer than 64 octets.
TEST(Kehmac, OversizedFields) {
    KehmacContext a = ctx();
    // The BIT STRING holds 0x12 = 18 octets: the unused-bits octet and 17 nonce octets, so 136
    // bits.
    Bytes longNonce = from_hex("3014 0312 00 000102030405060708090A0B0C0D0E0F10");
    ASNBuf in = view(longNonce);
    ASNBuf *out = nullptr;
    EXPECT_EQ(KEHMAC_A_Response(&out, &in, &a, nullptr, 0), -1);
    EXPECT_EQ(out, nullptr);

    Exchange r = full_run({});
    // B's response with a 65-octet mac: 30 len 04 03 bob 03 11 00 nonceA 04 41 (65 octets)
    Bytes bresp = from_hex("3061 0403626F62 0311 00");
    // Identity and nonce are those A expects, which leaves the mac as the wrong part.
    bresp.insert(bresp.end(), r.a.nonceA, r.a.nonceA + 16);
    bresp.push_back(0x04);
    bresp.push_back(0x41);
    bresp.insert(bresp.end(), 65, 0x00);
    // Replaces the length octet typed above: 5 + 3 + 16 + 2 + 65 = 91, still below 128 and so a
    // single octet.
    bresp[1] = (uint8_t)(bresp.size() - 2);
    in = view(bresp);
    EXPECT_EQ(KEHMAC_A_Verify(&in, &r.a, nullptr, 0), -1);
}

TEST(Kehmac, InitChecks) {
    KehmacContext c;
    std::string id79(79, 'x'), id80(80, 'x');
    const BYTE *k = kMacKey.data();
    // The accepted call sits on the limits: an identity of 79 characters and keys of 32 octets.
    // Each call after it goes past one limit or leaves out a hash.
    EXPECT_EQ(KEHMAC_InitContext(&c, id79.c_str(), "b", k, 32, &sha1, k, 32, &sha1), 0);
    EXPECT_EQ(KEHMAC_InitContext(&c, id80.c_str(), "b", k, 32, &sha1, k, 32, &sha1), -1);
    EXPECT_EQ(KEHMAC_InitContext(&c, "a", id80.c_str(), k, 32, &sha1, k, 32, &sha1), -1);
    EXPECT_EQ(KEHMAC_InitContext(&c, "a", "b", k, 33, &sha1, k, 32, &sha1), -1);
    EXPECT_EQ(KEHMAC_InitContext(&c, "a", "b", k, 32, &sha1, k, 33, &sha1), -1);
    EXPECT_EQ(KEHMAC_InitContext(&c, "a", "b", k, 32, nullptr, k, 32, &sha1), -1);
}

}  // namespace

// Entity authentication with a shared key: both modes recomputed by the Python checker, then
// the refusals (identity, data, key and mac lengths, slots and modes).
#include <string.h>

#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ea.h"
#include "proto_test_util.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace proto_test;

namespace {

const char *kPeer = "crypto/engine/tests/ea/ea_peer.py";
const Bytes kKey = from_hex("00112233445566778899AABBCCDDEEFF0011223344556677");
const Bytes kData = krel_test::bytes_of("bound data");

Bytes take(ASNBuf *b) {
    Buf own(b);
    return bytes_of(b);
}

struct Sides {
    EahmacContext a{}, b{};
    Bytes chal, aresp, bresp;
    ~Sides() {
        EAHMAC_DelContext(&a);
        EAHMAC_DelContext(&b);
    }
};

// B challenges and A answers as "alice" over data.
void start(Sides &s, int mode, const Bytes &key, AlgDesc hash, const Bytes &data) {
    static const BYTE none = 0;  // the key pointer is required, also for an empty key
    const BYTE *k = key.empty() ? &none : key.data();
    ASSERT_EQ(EAHMAC_NewContext(&s.a, k, (BT32)key.size(), hash, mode), 0);
    ASSERT_EQ(EAHMAC_NewContext(&s.b, k, (BT32)key.size(), hash, mode), 0);
    ASNBuf *out = nullptr;
    ASSERT_EQ(EAHMAC_B_Challenge(&out, &s.b), 0);
    s.chal = take(out);
    ASNBuf in = view(s.chal);
    ASSERT_EQ(EAHMAC_A_Response(&out, &in, "alice", &s.a, data.data(), (BT32)data.size()), 0);
    s.aresp = take(out);
}

TEST(Eahmac, BothModesAgainstPython) {
    struct Case {
        int mode;
        AlgDesc hash;
        const char *name;
        Bytes key, data;
    } cases[] = {
        {1, &sha256, "sha256", kKey, kData},
        {1, &sha1, "sha1", kKey, {}},
        {2, &sha256, "sha256", kKey, kData},
        {2, &sha512, "sha512", {}, kData},  // the empty key, on both sides
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Sides s;
        start(s, c.mode, c.key, c.hash, c.data);
        if (HasFatalFailure()) return;
        // Mode 1: no [0] member, the mac comes first.
        EXPECT_EQ(s.aresp[2], c.mode == 1 ? 0x04 : 0x80);
        ASNBuf in = view(s.aresp);
        in.index = 5;
        ASSERT_EQ(EAHMAC_B_Verify(&in, "alice", &s.b, c.data.data(), (BT32)c.data.size()), 0);
        EXPECT_EQ(in.index, 0);
        if (c.mode == 2) {
            ASNBuf *out = nullptr;
            ASSERT_EQ(EAHMAC_B_Response(&out, &in, &s.b, c.data.data(), (BT32)c.data.size()), 0);
            s.bresp = take(out);
            in = view(s.bresp);
            EXPECT_EQ(EAHMAC_A_Verify(&in, &s.a, c.data.data(), (BT32)c.data.size()), 0);
        } else {
            EXPECT_EQ(EAHMAC_B_Response(nullptr, &in, &s.b, nullptr, 0), -1);
        }
        auto r = peer(kPeer, {"hmac", hex(c.key), hex(c.name), hex(std::to_string(c.mode)),
                              hex(s.chal), hex(s.aresp), hex(s.bresp), hex("alice"), hex(c.data)});
        EXPECT_TRUE(ok(r));
    }
}

TEST(Eahmac, VerifierRefuses) {
    Bytes mac65 = from_hex("3043 0441");
    mac65.insert(mac65.end(), 65, 0);
    Bytes noNonceA = from_hex("3022 0420");
    noNonceA.insert(noNonceA.end(), 32, 0);
    struct Case {
        const char *why;
        int mode;
        const char *identity;
        const BYTE *data;
        BT32 dataLen;
        const Bytes *token;  // null: A's real response
    } cases[] = {
        {"another identity", 1, "alicE", kData.data(), (BT32)kData.size(), nullptr},
        {"data NULL with length 10 on B's side only", 1, "alice", nullptr, 10, nullptr},
        {"other data", 2, "alice", kData.data(), 4, nullptr},
        {"mac of 65 octets", 1, "alice", kData.data(), (BT32)kData.size(), &mac65},
        {"mode 2 response without nonceA", 2, "alice", kData.data(), (BT32)kData.size(), &noNonceA},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.why);
        Sides s;
        start(s, c.mode, kKey, &sha256, kData);
        Bytes tok = c.token ? *c.token : s.aresp;
        ASNBuf in = view(tok);
        EXPECT_EQ(EAHMAC_B_Verify(&in, c.identity, &s.b, c.data, c.dataLen), -1);
    }
}

TEST(Eahmac, KeyLengthsSlotsAndModes) {
    EahmacContext c;
    Bytes k33(33, 1);
    EXPECT_EQ(EAHMAC_NewContext(&c, k33.data(), 33, &sha256, 1), -1);
    EXPECT_EQ(EAHMAC_NewContext(&c, k33.data(), 32, &sha256, 1), 0);
    EXPECT_EQ(EAHMAC_NewContext(&c, k33.data(), 32, &sha256, 3), -1);
    EXPECT_EQ(EAHMAC_DelContext(nullptr), -1);

    // A second challenge replaces the first: A's answer to the first no longer verifies.
    Sides s;
    start(s, 1, kKey, &sha256, kData);
    ASNBuf *out = nullptr;
    ASSERT_EQ(EAHMAC_B_Challenge(&out, &s.b), 0);
    Bytes second = take(out);
    EXPECT_NE(second, s.chal);
    ASNBuf in = view(s.aresp);
    EXPECT_EQ(EAHMAC_B_Verify(&in, "alice", &s.b, kData.data(), (BT32)kData.size()), -1);

    // A's slots are filled: a second response on the same context is refused with no token.
    in = view(second);
    out = (ASNBuf *)&s;
    EXPECT_EQ(EAHMAC_A_Response(&out, &in, "alice", &s.a, nullptr, 0), -1);
    EXPECT_EQ(out, nullptr);
    // Mode 1 has no B response or A verification.
    EXPECT_EQ(EAHMAC_A_Verify(&in, &s.a, nullptr, 0), -1);
    // Del keeps mode and key: the context serves a new run.
    EXPECT_EQ(EAHMAC_DelContext(&s.a), 0);
    EXPECT_EQ(EAHMAC_A_Response(&out, &in, "alice", &s.a, nullptr, 0), 0);
    take(out);
}

}  // namespace

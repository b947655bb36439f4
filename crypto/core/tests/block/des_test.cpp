// DES and Triple DES: the CAVP TDES known-answer and multi-block files (ECB through the block
// functions and the key objects, CBC through the modes), single DES against OpenSSL's legacy
// DES-ECB on random inputs, FIPS 81's example, and the key-schedule properties.
#include <gtest/gtest.h>

#include <string>

#include "block_cipher_check.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/des.h"
#include "vectors.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Single and Triple DES are checked at two levels. Vector cases get a 24-byte key from tdes_key
// and go through run_mode, which makes, keys, uses and deletes a key object on each call. The
// other tests mostly keep schedules in RoundKeys and call the block functions directly, so that
// the schedule bytes themselves can be compared. A schedule has to be made before a block function
// reads it, and some are reused by later checks in the same test.
Bytes tdes_key(const krel_test::VectorCase &c) {
    if (c.has("KEYs")) {
        Bytes k = from_hex(c.at("KEYs"));
        Bytes three = k;
        // The vector already holds one copy, so two inserts bring an 8-byte KEYs to 24 bytes. The
        // source is the separate k, because a vector may not insert a range of itself.
        three.insert(three.end(), k.begin(), k.end());
        three.insert(three.end(), k.begin(), k.end());
        return three;
    }
    return from_hex(c.at("KEY1") + c.at("KEY2") + c.at("KEY3"));
}

// Runs a whole buffer through a key object in ECB or CBC.
Bytes run_mode(const SymmAlgDesc *d, const Bytes &key, int mode, const Bytes &iv, const Bytes &in,
               bool encrypt) {
    BCipherKey *k = BCIPHER_NewKey(d);
    // EXPECT is used because ASSERT would return without a value, which this function cannot do;
    // it also lets a failure still reach BCIPHER_DelKey.
    EXPECT_EQ(0, BCIPHER_MakeKey(k, key.data(), (BWT)key.size(), d));
    BCipherInfo info;
    BCIPHER_Initialize(&info, (BYTE)mode, iv.empty() ? nullptr : iv.data(), d);
    Bytes out(in.size());
    BWT outLen = 0;
    int r = encrypt ? BCIPHER_Encrypt(out.data(), &outLen, in.data(), (BWT)in.size(), &info, k, 0)
                    : BCIPHER_Decrypt(out.data(), &outLen, in.data(), (BWT)in.size(), &info, k, 0);
    EXPECT_EQ(0, r);
    BCIPHER_DelKey(k);
    return out;
}

}  // namespace

TEST(Tdes, CavpEcbFiles) {
    size_t n = 0;
    for (const char *f : {"TECBinvperm", "TECBpermop", "TECBsubtab", "TECBvarkey", "TECBvartext",
                          "TECBMMT1", "TECBMMT2", "TECBMMT3"}) {
        for (const auto &c : krel_test::read_cavp(
                 krel_test::vector_path(std::string("ciphers/3DES/ECB/") + f + ".rsp"))) {
            if (!c.has("COUNT")) continue;
            const bool enc = c.sections.count("ENCRYPT") != 0;
            Bytes key = tdes_key(c), pt = from_hex(c.at("PLAINTEXT")),
                  ct = from_hex(c.at("CIPHERTEXT"));
            // The section decides the direction, so one call serves both: under ENCRYPT the
            // plaintext is the input, otherwise the ciphertext is.
            const Bytes &in = enc ? pt : ct, &want = enc ? ct : pt;
            ASSERT_EQ(to_hex(want), to_hex(run_mode(&tdes, key, BCIPHER_MODE_ECB, {}, in, enc)))
                << f << " line " << c.line;
            // Keying option 2 through a 16-byte key gives the same.
            if (memcmp(key.data(), key.data() + 16, 8) == 0) {
                // Bytes 0 to 7 are key 1 and bytes 16 to 23 are key 3. When they match, the first
                // 16 bytes carry the whole key.
                ASSERT_EQ(to_hex(want), to_hex(run_mode(&tdes, Bytes(key.begin(), key.begin() + 16),
                                                        BCIPHER_MODE_ECB, {}, in, enc)));
            }
            // One key three times is single DES.
            if (c.has("KEYs")) {
                // Triple DES enciphers, deciphers, then enciphers, so with equal keys the first
                // two stages cancel and one DES is left.
                ASSERT_EQ(to_hex(want), to_hex(run_mode(&des, Bytes(key.begin(), key.begin() + 8),
                                                        BCIPHER_MODE_ECB, {}, in, enc)));
            }
            ++n;
        }
    }
    // Without this floor, files that yield no cases would let the test pass.
    EXPECT_GT(n, 500u);
}

TEST(Tdes, CavpCbcFiles) {
    for (const char *f : {"TCBCinvperm", "TCBCvarkey", "TCBCMMT1", "TCBCMMT2", "TCBCMMT3"}) {
        for (const auto &c : krel_test::read_cavp(
                 krel_test::vector_path(std::string("ciphers/3DES/CBC/") + f + ".rsp"))) {
            if (!c.has("COUNT")) continue;
            const bool enc = c.sections.count("ENCRYPT") != 0;
            Bytes key = tdes_key(c), iv = from_hex(c.at("IV"));
            Bytes pt = from_hex(c.at("PLAINTEXT")), ct = from_hex(c.at("CIPHERTEXT"));
            ASSERT_EQ(to_hex(enc ? ct : pt),
                      to_hex(run_mode(&tdes, key, BCIPHER_MODE_CBC, iv, enc ? pt : ct, enc)))
                << f << " line " << c.line;
        }
    }
}

TEST(Des, Fips81ExampleAndOpenSslOnRandomInputs) {
    Bytes key = from_hex("0123456789abcdef");
    // The trailing space matters: it makes the text 24 bytes, exactly three blocks, so no padding
    // is needed.
    Bytes pt = krel_test::bytes_of("Now is the time for all ");
    EXPECT_EQ("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53",
              to_hex(run_mode(&des, key, BCIPHER_MODE_ECB, {}, pt, true)));

    uint64_t s = 0xde5;
    krel_test::RoundKeys rk(&des);
    for (int i = 0; i < 400; ++i) {
        Bytes k = krel_test::random_bytes(8, s), block = krel_test::random_bytes(8, s);
        Bytes want = krel_test::openssl_ecb("DES-ECB", k, block, true);
        ASSERT_EQ(0, rk.make(k));
        Bytes b = block;
        DES_EncryptBlock(b.data(), rk.rk());
        ASSERT_EQ(to_hex(want), to_hex(b)) << to_hex(k);
        DES_DecryptBlock(b.data(), rk.rk());
        ASSERT_EQ(to_hex(block), to_hex(b));
    }
}

TEST(Des, KeyScheduleProperties) {
    uint64_t s = 0x5c;
    // 32 bytes cover the longest length declared below, so reading up to that length stays inside
    // the buffer.
    Bytes key = krel_test::random_bytes(32, s);
    krel_test::RoundKeys a(&des), b(&des);
    ASSERT_EQ(0, a.make(key.data(), 8));
    const BYTE *ra = static_cast<const BYTE *>(a.rk());
    // The schedule has 16 rounds of eight 6-bit pieces, one to a byte: 128 bytes, each below 64.
    for (int i = 0; i < 128; ++i) ASSERT_LT(ra[i], 64) << i;
    // Longer declared lengths read the same eight bytes; parity bits are never looked at.
    ASSERT_EQ(0, b.make(key.data(), 24));
    EXPECT_EQ(0, memcmp(a.rk(), b.rk(), 128));
    Bytes flipped(key.begin(), key.begin() + 8);
    // The lowest bit of each byte is its parity bit, so this changes all eight bytes but none of
    // the 56 key bits.
    for (auto &v : flipped) v ^= 1;
    ASSERT_EQ(0, b.make(flipped));
    EXPECT_EQ(0, memcmp(a.rk(), b.rk(), 128));
    EXPECT_EQ(-1, b.make(key.data(), 7));

    // Two-key Triple DES is keying option 1 with key 3 = key 1; its third schedule is the first.
    krel_test::RoundKeys t16(&tdes), t24(&tdes);
    Bytes k121(key.begin(), key.begin() + 16);
    k121.insert(k121.end(), key.begin(), key.begin() + 8);
    ASSERT_EQ(0, t16.make(key.data(), 16));
    ASSERT_EQ(0, t24.make(k121));
    EXPECT_EQ(0, memcmp(t16.rk(), t24.rk(), 384));
    // Each schedule takes 128 bytes, so the third starts at 2 * 128 = 256. The next check ties the
    // first one to the single DES schedule of the same eight bytes.
    EXPECT_EQ(0, memcmp(t16.rk(), static_cast<const BYTE *>(t16.rk()) + 256, 128));
    EXPECT_EQ(0, memcmp(t16.rk(), a.rk(), 128));
    // Other Triple DES key lengths are refused (RoundKeys checks that nothing else is written).
    const Bytes before = t24.contents();
    for (BWT len : {0u, 8u, 15u, 17u, 23u, 25u, 32u})
        EXPECT_EQ(-1, t24.make(key.data(), len)) << len;
    EXPECT_EQ(to_hex(before), to_hex(t24.contents()));
    EXPECT_TRUE(t24.guards_intact());

    // Equal keys: Triple DES enciphers as DES, also with two equal halves.
    Bytes kkk(key.begin(), key.begin() + 8), kk = kkk;
    kkk.insert(kkk.end(), kk.begin(), kk.end());
    kkk.insert(kkk.end(), kk.begin(), kk.end());
    Bytes block = krel_test::random_bytes(8, s), x = block, y = block, z = block;
    ASSERT_EQ(0, t24.make(kkk));
    ASSERT_EQ(0, t16.make(kkk.data(), 16));
    // a still holds the schedule of the first eight key bytes, made at the top of the test, so x
    // is the single DES reference for y and z.
    DES_EncryptBlock(x.data(), a.rk());
    TDES_EncryptBlock(y.data(), t24.rk());
    TDES_EncryptBlock(z.data(), t16.rk());
    EXPECT_EQ(to_hex(x), to_hex(y));
    EXPECT_EQ(to_hex(x), to_hex(z));
    TDES_DecryptBlock(y.data(), t24.rk());
    EXPECT_EQ(to_hex(block), to_hex(y));

    // A weak key is accepted: enciphering twice gives the block back.
    ASSERT_EQ(0, a.make(from_hex("0101010101010101")));
    x = block;
    DES_EncryptBlock(x.data(), a.rk());
    // This rules out a cipher that leaves the block unchanged, which would also pass the check
    // after the second call.
    EXPECT_NE(to_hex(block), to_hex(x));
    DES_EncryptBlock(x.data(), a.rk());
    EXPECT_EQ(to_hex(block), to_hex(x));
}

TEST(Des, Descriptors) {
    EXPECT_EQ(8u, des.blockSize);
    EXPECT_EQ(128u, des.roundKeySize);
    EXPECT_EQ(8u, tdes.blockSize);
    EXPECT_EQ(384u, tdes.roundKeySize);
    EXPECT_EQ(nullptr, des.AddPadding);
    EXPECT_EQ(nullptr, tdes.RemovePadding);
    // Unaligned blocks.
    krel_test::RoundKeys rk(&tdes);
    Bytes key = from_hex("0123456789abcdef23456789abcdef01456789abcdef0123");
    ASSERT_EQ(0, rk.make(key));
    // The 16-byte alignment fixes where each offset falls: 0 is aligned and 1 to 7 are not.
    alignas(16) BYTE buf[24] = {0};
    for (int off = 0; off < 8; ++off) {
        memset(buf, 0x3c, sizeof buf);
        TDES_EncryptBlock(buf + off, rk.rk());
        TDES_DecryptBlock(buf + off, rk.rk());
        // All 24 bytes are checked, not just the restored block, so a lasting write beside it
        // shows up. At offset 7 the block covers bytes 7 to 14, leaving nine bytes after it.
        for (BYTE v : buf) ASSERT_EQ(0x3c, v);
    }
}

// CCM: the CAVP DVPT (with its failing cases) and VADT files for AES, ARIA against OpenSSL, SEED
// against a reference model over OpenSSL's SEED-ECB, the formatting functions, and refusals.
#include <gtest/gtest.h>

#include "auth_test_util.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/qeva.h"
#include "vectors.h"

#include <map>

using namespace auth_test;
using krel_test::read_cavp;
using krel_test::vector_path;

namespace {

// Checks CCM against published AES records, OpenSSL, and a reference model for ciphers given no
// OpenSSL name. Most tests seal through a Keyed, compare ciphertext and tag as one string, then
// open it again or damage an input and expect -10. Others call the worker and formatting functions
// directly, where a bad tag length gives -1003 and a bad nonce length -1004, while the
// BCIPHER_EncryptAuth and BCIPHER_DecryptAuth calls answer -1 for both. In the record files,
// values persist from one record to the next, so records must be taken in file order.
std::vector<const SymmAlgDesc *> aes_descs(const std::string &bits) {
    std::vector<const SymmAlgDesc *> v;
    v.push_back(bits == "128" ? &rijndael : &rijndael256);
    if (krel_test::aesni_allowed()) v.push_back(bits == "128" ? &aesni : &aesni256);
    return v;
}

// The CAVP CCM files give key, nonce and lengths in section headers ("[Alen = 0, Plen = 0, ...]"),
// in blocks of their own or in the cases; each value holds until it is given again.
void carry_over(std::map<std::string, std::string> &m, const krel_test::VectorCase &c) {
    // A section may arrive as the name "Alen" with the value "0, Plen = 24". Joining them again
    // gives "Alen = 0, Plen = 24,", which the loop splits into two pairs. The added comma closes
    // the last pair, which would otherwise be dropped.
    for (const auto &sec : c.sections) {
        std::string text = sec.first + " = " + sec.second + ",";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t comma = text.find(',', pos), eq = text.find('=', pos);
            // Parsing stops at the first piece that is not of the form name = value, such as one
            // with a comma before its equals sign.
            if (comma == std::string::npos || eq == std::string::npos || eq > comma) break;
            auto trim = [](std::string v) {
                // For a string of spaces find_first_not_of returns npos, so this erase empties it;
                // npos + 1 then wraps to 0 and the second erase does nothing.
                v.erase(0, v.find_first_not_of(' '));
                v.erase(v.find_last_not_of(' ') + 1);
                return v;
            };
            m[trim(text.substr(pos, eq - pos))] = trim(text.substr(eq + 1, comma - eq - 1));
            pos = comma + 1;
        }
    }
    // Fields are stored after the sections, so a value given in the record itself wins over one
    // from its header.
    for (const auto &f : c.fields) m[f.first] = f.second;
}

}  // namespace

TEST(Ccm, CavpDvptAndVadtFiles) {
    // AES-192 has no descriptor in the core.
    for (const char *bits : {"128", "256"}) {
        for (const char *kind : {"DVPT", "VADT"}) {
            auto cases =
                read_cavp(vector_path(std::string("ciphers/AES/CCM/") + kind + bits + ".rsp"));
            ASSERT_GT(cases.size(), 100u);
            size_t fails = 0;
            for (const SymmAlgDesc *d : aes_descs(bits)) {
                // A fresh map for each descriptor keeps values from the end of the previous pass
                // out of the first records of this one.
                std::map<std::string, std::string> v;
                for (const auto &c : cases) {
                    carry_over(v, c);
                    // The skip must come after carry_over: a record without Count may hold only a
                    // key or nonce that the following cases need.
                    if (!c.has("Count")) continue;
                    const BWT tlen = (BWT)std::stoi(v["Tlen"]);
                    const size_t alen = (size_t)std::stoi(v["Alen"]);
                    const size_t plen = (size_t)std::stoi(v["Plen"]);
                    Bytes nonce = from_hex(v["Nonce"]), aad = from_hex(c.at("Adata"));
                    // The files write an empty value as a single 00 byte, so only the stated
                    // length tells "no data" from one zero byte. The payload is cut the same way
                    // below.
                    aad.resize(alen);
                    const std::string key = v["Key"];
                    Keyed k(d, from_hex(key), BCIPHER_MODE_CCM);
                    Bytes ct = from_hex(c.at("CT")), out;
                    // A record without a Result yields an empty string and takes the same path as
                    // a passing one.
                    const std::string result = c.has("Result") ? c.at("Result") : "";
                    if (result.find("Fail") != std::string::npos) {
                        ++fails;
                        int r = k.open(out, ct, aad, nonce, tlen);
                        ASSERT_EQ(-10, r) << kind << bits << " line " << c.line;
                        // The ciphertext is left as it was.
                        ASSERT_EQ(to_hex(ct), to_hex(out.data(), ct.size()));
                        // A failing record gives no payload to compare with, so it must not reach
                        // the sealing checks.
                        continue;
                    }
                    Bytes pt = from_hex(c.at("Payload"));
                    pt.resize(plen);
                    ASSERT_EQ(0, k.seal(out, pt, aad, nonce, tlen));
                    ASSERT_EQ(to_hex(ct), to_hex(out)) << kind << bits << " line " << c.line;
                    // An empty payload's ciphertext is the tag alone, and opens to nothing.
                    ASSERT_EQ(0, k.open(out, ct, aad, nonce, tlen))
                        << kind << bits << " line " << c.line;
                    ASSERT_EQ(to_hex(pt), to_hex(out));
                }
            }
            if (std::string(kind) == "DVPT") {
                // The count is summed over the descriptors, so when the AES-NI one also runs, each
                // failing record counts twice.
                EXPECT_GT(fails, 50u);
            }
        }
    }
}

TEST(Ccm, AriaMatchesOpenSslAndSeedMatchesModel) {
    uint64_t s = 0xcc3;
    const size_t lens[] = {1, 4, 15, 16, 17, 64, 100, 513, 0, 0xff00, 70000};
    for (const auto &c : aead_ciphers()) {
        if (!runnable(c)) continue;
        // The associated data index (i * 3) % 11 reaches every entry because 3 and 11 share no
        // factor, so 22 cases use each length twice. For example i = 3 picks entry 9, 0xff00
        // bytes, and i = 7 picks entry 10, 70000 bytes.
        for (size_t i = 0; i < 22; ++i) {
            // Nonce and tag lengths grow together: i = 0 gives 7 and 4 bytes, i = 6 gives 13 and
            // 16, and i = 7 starts again.
            const size_t nlen = 7 + i % 7, tlen = 4 + 2 * (i % 7);
            Bytes key = krel_test::random_bytes(c.keyLen, s),
                  nonce = krel_test::random_bytes(nlen, s);
            // Associated data of 0xFF00 bytes and more takes the six-byte length encoding.
            Bytes aad = krel_test::random_bytes(lens[(i * 3) % 11], s);
            size_t plen = lens[i % 8];
            if (nlen == 13 && plen > 0xffff) plen = 0xffff;
            Bytes pt = krel_test::random_bytes(plen, s);
            // With no OpenSSL name in the table the expected value comes from model_ccm, which
            // still takes its block encryption from OpenSSL, so it does not depend on the cipher
            // code being tested.
            Bytes want = c.ossl
                             ? krel_test::openssl_aead_seal((std::string(c.ossl) + "-CCM").c_str(),
                                                            key, nonce, aad, pt, tlen)
                             : model_ccm(ossl_ecb("SEED-ECB", key), nonce, aad, pt, tlen);
            Keyed k(c.d, key, BCIPHER_MODE_CCM);
            Bytes got, back;
            ASSERT_EQ(0, k.seal(got, pt, aad, nonce, (BWT)tlen));
            ASSERT_EQ(to_hex(want), to_hex(got)) << c.name << " case " << i;
            ASSERT_EQ(0, k.open(back, got, aad, nonce, (BWT)tlen));
            ASSERT_EQ(to_hex(pt), to_hex(back));
        }
    }
}

// The tag alone is the ciphertext of an empty payload (SP 800-38C 6.2: Plen may be 0) and opens
// to nothing under every 16-byte cipher, as in OpenSSL, which seals and opens the AES and ARIA
// ones; SEED's come from the model over OpenSSL's SEED, QEVA's from the model over its block.
TEST(Ccm, EmptyPayloadIsTheTagAlone) {
    std::vector<AeadCipher> all = aead_ciphers();
    // The null OpenSSL name sends these two to the model below and skips the cross-check with
    // openssl_aead_open.
    all.push_back({"qeva", &qeva, 16, nullptr, false});
    all.push_back({"qevaold", &qevaold, 16, nullptr, false});
    uint64_t s = 0xe0;
    for (const auto &c : all) {
        if (!runnable(c)) continue;
        for (size_t i = 0; i < 4; ++i) {
            // The four cases pair nonce and tag lengths as 7/4, 13/4, 7/16 and 13/16; only i = 1
            // has no associated data.
            const size_t nlen = i % 2 ? 13 : 7, tlen = i < 2 ? 4 : 16;
            const Bytes key = krel_test::random_bytes(c.keyLen, s),
                        nonce = krel_test::random_bytes(nlen, s),
                        aad = krel_test::random_bytes(i == 1 ? 0 : 14, s);
            Keyed k(c.d, key, BCIPHER_MODE_CCM);
            const std::string ossl = c.ossl ? std::string(c.ossl) + "-CCM" : "";
            // The lambda captures c and k by reference, so k must be built before it and outlive
            // it. It uses the descriptor's own block function, so for those ciphers the model
            // checks the CCM construction and not the block cipher.
            const BlockFn block =
                c.d == &seed ? ossl_ecb("SEED-ECB", key)
                             : BlockFn([&](uint8_t *b) { c.d->EncryptBlock(b, k.key->roundKey); });
            const Bytes tag =
                c.ossl ? krel_test::openssl_aead_seal(ossl.c_str(), key, nonce, aad, Bytes(), tlen)
                       : model_ccm(block, nonce, aad, Bytes(), tlen);
            SCOPED_TRACE(testing::Message() << c.name << " case " << i);
            ASSERT_EQ(tlen, tag.size());
            Bytes sealed, out;
            ASSERT_EQ(0, k.seal(sealed, Bytes(), aad, nonce, (BWT)tlen));
            EXPECT_EQ(to_hex(tag), to_hex(sealed));
            ASSERT_EQ(0, k.open(out, tag, aad, nonce, (BWT)tlen));
            EXPECT_TRUE(out.empty());
            if (c.ossl) {
                // Starting with one byte shows that a successful open really empties the result.
                Bytes theirs{1};
                EXPECT_TRUE(krel_test::openssl_aead_open(ossl.c_str(), key, nonce, aad, sealed,
                                                         tlen, theirs));
                EXPECT_TRUE(theirs.empty());
            }
            // The worker itself, given the tag alone.
            Bytes buf = tag;
            // The worker decrypts in place, hence the copy. Input length equal to tag length means
            // a payload of zero bytes.
            EXPECT_EQ(0, BCIPHER_DecryptCCM(buf.data(), (BWT)tlen, (BWT)tlen, nonce.data(),
                                            (BWT)nlen, aad.data(), (BWT)aad.size(), k.key->roundKey,
                                            16, c.d->EncryptBlock));
            // A changed tag bit, and a tag cut short, still fail.
            Bytes bad = tag;
            // i stays below 4, the shortest tag here, so the index is in range for each case.
            bad[i] ^= 0x10;
            EXPECT_EQ(-10, k.open(out, bad, aad, nonce, (BWT)tlen));
            // A 4-byte tag cut to 2 bytes makes the input shorter than tlen. That must report -10
            // like a wrong tag, not -1 like a bad argument.
            bad = Bytes(tag.begin(), tag.end() - 2);
            EXPECT_EQ(-10, k.open(out, bad, aad, nonce, (BWT)tlen));
        }
    }
}

TEST(Ccm, AnyChangedBitFailsAndKeepsCiphertext) {
    uint64_t s = 0x1c;
    Bytes key = krel_test::random_bytes(16, s), nonce = krel_test::random_bytes(12, s);
    Bytes aad = krel_test::random_bytes(14, s), pt = krel_test::random_bytes(37, s);
    Keyed k(&seed, key, BCIPHER_MODE_CCM);
    Bytes ct, out;
    ASSERT_EQ(0, k.seal(ct, pt, aad, nonce, 16));
    // The sealed text is 37 + 16 = 53 bytes, or 424 bits. A step of 3 is smaller than a byte, so
    // every byte of both payload and tag is changed at least twice without trying each bit.
    for (size_t bit = 0; bit < ct.size() * 8; bit += 3) {
        Bytes bad = ct;
        bad[bit / 8] ^= (uint8_t)(1 << bit % 8);
        ASSERT_EQ(-10, k.open(out, bad, aad, nonce, 16)) << bit;
        // After a failed open the output must hold the damaged input, tag included, and no
        // decrypted bytes.
        ASSERT_EQ(to_hex(bad), to_hex(out.data(), bad.size()));
    }
    // The ciphertext is intact in these two checks, so the failure has to come from the associated
    // data or the nonce being bound into the tag.
    Bytes bad_aad = aad, bad_nonce = nonce;
    bad_aad[0] ^= 4;
    bad_nonce[5] ^= 1;
    EXPECT_EQ(-10, k.open(out, ct, bad_aad, nonce, 16));
    EXPECT_EQ(-10, k.open(out, ct, aad, bad_nonce, 16));
}

TEST(Ccm, FormattingFunctions) {
    Bytes nonce = from_hex("101112131415161718191a1b1c"), aad = from_hex("0001020304050607");
    Bytes pt = from_hex("202122232425262728292a2b2c2d2e2f3031323334353637");
    Bytes out(16 * 8);
    BWT n = 0;
    // B0's flags for t = 6, n = 13: 0x51 with associated data, 0x11 without.
    ASSERT_EQ(0, CCM_FormatNAP(out.data(), &n, nonce.data(), 13, aad.data(), 8, pt.data(), 24, 6));
    // The flags add 0x40 for associated data, 8 * (6 - 2) / 2 = 0x10 for the tag length and 15 -
    // 13 - 1 = 1 for the length field: 0x51.
    EXPECT_EQ(0x51, out[0]);
    EXPECT_EQ(64u, n);  // B0, 2 + 8 bytes of data padded to 16, 24 bytes of payload padded to 32
    EXPECT_EQ("00080001020304050607000000000000", to_hex(out.data() + 16, 16));
    // A 13-byte nonce leaves the last two bytes of B0 for the payload length, and 24 is 0x0018.
    EXPECT_EQ("0018", to_hex(out.data() + 14, 2));
    ASSERT_EQ(0, CCM_FormatNAP(out.data(), &n, nonce.data(), 13, nullptr, 0, pt.data(), 24, 6));
    EXPECT_EQ(0x11, out[0]);
    // With no associated data its block disappears altogether: 16 for B0 and 32 for the padded
    // payload.
    EXPECT_EQ(48u, n);

    // The CBC-MAC over the formatted input, masked with E(Ctr0), equals the worker's tag.
    Bytes key = from_hex("404142434445464748494a4b4c4d4e4f"),
          n12(nonce.begin(), nonce.begin() + 12);
    Keyed k(&rijndael, key, BCIPHER_MODE_CCM);
    Bytes aad20 = from_hex("000102030405060708090a0b0c0d0e0f10111213");
    out.assign(16 * 8, 0);
    ASSERT_EQ(0, CCM_FormatNAP(out.data(), &n, n12.data(), 12, aad20.data(), 20, pt.data(), 24, 8));
    // 16 for B0, 2 + 20 bytes of associated data padded to 32, and 24 bytes of payload padded to
    // 32.
    EXPECT_EQ(80u, n);
    // CBC-MAC starts from a zero block; each formatted block is XORed in before the encryption,
    // and the last result is the unmasked tag.
    uint8_t y[16] = {0};
    for (BWT i = 0; i < n; i += 16) {
        for (int j = 0; j < 16; ++j) y[j] ^= out[i + j];
        RIJNDAEL_EncryptBlock(y, k.key->roundKey);
    }
    // Three whole counter blocks and 5 bytes of a fourth, to show that the output is cut at the
    // requested length.
    Bytes ctrs(16 * 3 + 5);
    ASSERT_EQ(0, CCM_FormatCNT(ctrs.data(), (BWT)ctrs.size(), n12.data(), 12, 16, 3));
    // The flags byte is the length field size less one: a 12-byte nonce leaves 3 bytes, hence 02
    // and a three-byte counter.
    EXPECT_EQ("02" + to_hex(n12) + "000000", to_hex(ctrs.data(), 16));
    EXPECT_EQ("02" + to_hex(n12) + "000002", to_hex(ctrs.data() + 32, 16));
    EXPECT_EQ("02" + to_hex(n12.data(), 4), to_hex(ctrs.data() + 48, 5));
    uint8_t s0[16];
    // Counter 0 is kept for masking the tag; payload encryption starts at counter 1.
    memcpy(s0, ctrs.data(), 16);
    RIJNDAEL_EncryptBlock(s0, k.key->roundKey);
    Bytes sealed;
    ASSERT_EQ(0, k.seal(sealed, pt, aad20, n12, 8));
    // The tag follows the 24 payload bytes, and only the first 8 bytes of the masked block are
    // used.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sealed[24 + i], y[i] ^ s0[i]);
    EXPECT_EQ(-1003, CCM_FormatNAP(out.data(), &n, nonce.data(), 13, nullptr, 0, pt.data(), 24, 5));
    EXPECT_EQ(-1, CCM_FormatCNT(ctrs.data(), 16, nonce.data(), 12, 16, 2));
}

// SP 800-38C appendix C, examples 1-4 (AES-128). The fourth has a 13-byte nonce and 65,536
// bytes of associated data (0x00..0xff repeated), which take the 0xFF 0xFE length encoding.
TEST(Ccm, Sp80038cExamples) {
    struct Ex {
        const char *nonce;
        size_t alen;
        size_t plen;
        BWT tlen;
        const char *ct;
    } ex[] = {
        {"10111213141516", 8, 4, 4, "7162015b4dac255d"},
        {"1011121314151617", 16, 16, 6, "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd"},
        {"101112131415161718191a1b", 20, 24, 8,
         "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951"},
        {"101112131415161718191a1b1c", 65536, 32, 14,
         "69915dad1e84c6376a68c2967e4dab615ae0fd1faec44cc484828529463ccf72"
         "b4ac6bec93e8598e7f0dadbcea5b"},
    };
    Keyed k(&rijndael, from_hex("404142434445464748494a4b4c4d4e4f"), BCIPHER_MODE_CCM);
    for (const auto &e : ex) {
        Bytes aad(e.alen), pt(e.plen), out;
        for (size_t i = 0; i < aad.size(); ++i) aad[i] = (uint8_t)i;
        for (size_t i = 0; i < pt.size(); ++i) pt[i] = (uint8_t)(0x20 + i);
        ASSERT_EQ(0, k.seal(out, pt, aad, from_hex(e.nonce), e.tlen));
        // The expected text is ciphertext followed by tag; in the first example its 8 bytes are 4
        // of each.
        EXPECT_EQ(e.ct, to_hex(out));
    }
}

TEST(Ccm, WorkerResultCodes) {
    Bytes key(16, 9), nonce(13, 1), buf(64, 0x33);
    BCipherKey *k = BCIPHER_NewKey(&aria);
    BCIPHER_MakeKey(k, key.data(), 16, &aria);
    // Valid tag lengths are the even numbers from 4 to 16, so these cover odd, too short, too long
    // and zero.
    for (BWT t : {3u, 5u, 18u, 0u, 2u})
        EXPECT_EQ(-1003, BCIPHER_EncryptCCM(buf.data(), 8, t, nonce.data(), 13, nullptr, 0,
                                            k->roundKey, 16, ARIA_EncryptBlock))
            << t;
    // These lie just outside the valid nonce range of 7 to 13 bytes.
    for (BWT n : {6u, 14u})
        EXPECT_EQ(-1004, BCIPHER_EncryptCCM(buf.data(), 8, 8, nonce.data(), n, nullptr, 0,
                                            k->roundKey, 16, ARIA_EncryptBlock))
            << n;
    // Tag checked before nonce.
    EXPECT_EQ(-1003, BCIPHER_EncryptCCM(buf.data(), 8, 3, nonce.data(), 6, nullptr, 0, k->roundKey,
                                        16, ARIA_EncryptBlock));
    // Payload beyond the q-byte length field (q = 2 with a 13-byte nonce).
    Bytes big(0x10000 + 16);
    // 0x10000 is the first length that needs a third byte; the next call shows that 0xffff still
    // passes. The buffer has 16 spare bytes because the worker writes the tag after the payload in
    // place.
    EXPECT_EQ(-1, BCIPHER_EncryptCCM(big.data(), 0x10000, 8, nonce.data(), 13, nullptr, 0,
                                     k->roundKey, 16, ARIA_EncryptBlock));
    EXPECT_EQ(0, BCIPHER_EncryptCCM(big.data(), 0xffff, 8, nonce.data(), 13, nullptr, 0,
                                    k->roundKey, 16, ARIA_EncryptBlock));
    // CCM is defined for 16-byte blocks only, so a block size argument of 8 is refused.
    EXPECT_EQ(-1, BCIPHER_EncryptCCM(buf.data(), 8, 8, nonce.data(), 13, nullptr, 0, k->roundKey, 8,
                                     ARIA_EncryptBlock));
    // The arguments are valid and the payload is empty, so the call gets as far as the tag
    // comparison and fails there.
    EXPECT_EQ(-10, BCIPHER_DecryptCCM(buf.data(), 8, 8, nonce.data(), 13, nullptr, 0, k->roundKey,
                                      16, ARIA_EncryptBlock));
    EXPECT_EQ(-1003, BCIPHER_DecryptCCM(buf.data(), 40, 18, nonce.data(), 13, nullptr, 0,
                                        k->roundKey, 16, ARIA_EncryptBlock));
    // The key is a raw pointer freed by hand. The checks above are EXPECT and not ASSERT, so a
    // mismatch does not return before this line.
    BCIPHER_DelKey(k);
}

TEST(Ccm, RefusedBeforeTouchingMemory) {
    Bytes key(16, 5);
    Keyed k(&seed, key, BCIPHER_MODE_CCM);
    struct Case {
        bool decrypt;
        BWT inLen;
        BWT tagLen;
        BWT nonceLen;
    } cases[] = {
        {false, 16, 3, 12},
        {false, 16, 18, 12},
        {false, 16, 7, 12},
        {false, 16, 0, 12},
        {false, 16, 8, 6},
        {false, 16, 8, 14},
        {true, 32, 3, 12},
        {true, 32, 18, 12},
        {true, 32, 0, 12},
        {true, 32, 8, 6},
        {true, 32, 8, 14},
        {false, 0x10000, 8, 13},  // payload too long for a two-byte length field
    };
    for (const auto &c : cases) {
        // The output has room for the input and a tag of up to 20 bytes, more than the longest one
        // asked for, and its 0xee filling makes any write visible.
        std::vector<uint8_t> in(c.inLen, 0x11), nonce(c.nonceLen ? c.nonceLen : 1, 2),
            out(c.inLen + 20, 0xee);
        // A marker value, so that a refused call that still sets the length is noticed.
        BWT outLen = 0xabcd;
        int r = c.decrypt ? BCIPHER_DecryptAuth(out.data(), &outLen, in.data(), c.inLen, nullptr, 0,
                                                nonce.data(), c.nonceLen, &k.info, k.key, c.tagLen)
                          : BCIPHER_EncryptAuth(out.data(), &outLen, in.data(), c.inLen, nullptr, 0,
                                                nonce.data(), c.nonceLen, &k.info, k.key, c.tagLen);
        // Unlike the worker, these entry points give -1 for bad tag, nonce and payload lengths
        // alike.
        EXPECT_EQ(-1, r) << c.decrypt << " " << c.inLen << " " << c.tagLen << " " << c.nonceLen;
        EXPECT_EQ(0xabcdu, outLen);
        for (uint8_t v : out) ASSERT_EQ(0xee, v);
    }
    // Triple DES has 8-byte blocks. The other arguments are valid, so the refusal comes from the
    // cipher.
    Keyed narrow(&tdes, Bytes(24, 0x61), BCIPHER_MODE_CCM);  // 16-byte blocks only
    Bytes in(32, 1), nonce(12, 2), out(64, 0xee);
    BWT outLen = 0;
    EXPECT_EQ(-1, BCIPHER_EncryptAuth(out.data(), &outLen, in.data(), 32, nullptr, 0, nonce.data(),
                                      12, &narrow.info, narrow.key, 8));
    EXPECT_EQ(Bytes(64, 0xee), out);
}

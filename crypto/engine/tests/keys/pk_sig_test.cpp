// Signature value forms: exact octets for each scheme, the decoders' refusals, and the
// longer R of a 32-octet hash.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oxu_ce-3.2/oid_registry.h"
#include "hexutil.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_ce-3.2/pk_sig.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Releases a buffer with one free() of the ASNBuf pointer, with no separate call for data.
// unique_ptr skips the deleter for a null pointer, so a refused encode can be wrapped and compared
// with nullptr.
struct BufFree {
    void operator()(ASNBuf *b) const { free(b); }
};
using Buf = std::unique_ptr<ASNBuf, BufFree>;

std::string hex(const ASNBuf *b) { return b ? to_hex(b->data, (size_t)b->len) : "NULL"; }
// Borrows b's storage, so the view is valid only until b is reassigned, resized or destroyed;
// DecodersRefuse takes a new view after each new value of b.
ASNBuf view(Bytes &b, int32_t index = 0) { return ASNBuf{b.data(), (int32_t)b.size(), index}; }

// ASSERT_EQ returns from this helper alone: after a failure the calling test is marked failed but
// goes on.
void set_mint(MINT *m, const std::string &h) {
    Bytes b = from_hex(h);
    ASSERT_EQ(MINT_SetByByteArray(m, b.data(), (BWT)b.size()), 0);
}

// Zeroes the whole record, unused octets included, which is what lets the round-trip test compare
// data areas with memcmp.
PKCryptSignature blank(AlgDesc a) {
    PKCryptSignature s;
    memset(&s, 0, sizeof s);
    s.alg = a;
    return s;
}

KCDSASignature *kc(PKCryptSignature &s) { return (KCDSASignature *)s.data; }

// A KCDSA record with R of rLen octets 0x81.. and the given s.
PKCryptSignature kc_record(AlgDesc a, int rLen, const std::string &s) {
    PKCryptSignature sig = blank(a);
    // Octets past rLen stay zero from blank(). R starts at 0x81, so its top bit is set; 20 octets
    // run from 0x81 to 0x94.
    for (int i = 0; i < rLen; ++i) kc(sig)->R[i] = (BYTE)(0x81 + i);
    set_mint(&kc(sig)->s, s);
    return sig;
}

// Same R area and same s value (the word count of s may differ).
bool same_kc(PKCryptSignature &a, PKCryptSignature &b) {
    return memcmp(kc(a)->R, kc(b)->R, 64) == 0 && MINT_Compare(&kc(a)->s, &kc(b)->s) == 0;
}

std::string r_hex(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back((uint8_t)(0x81 + i));
    return to_hex(b);
}

TEST(SignatureForms, ExactOctetsPerScheme) {
    PKCryptSignature d = blank(&dsa);
    set_mint(&((DSASignature *)d.data)->r, "0080");
    set_mint(&((DSASignature *)d.data)->s, "7F");
    Buf der(Sig_Encode(&d));
    // 0x80 has its top bit set, so r needs the leading 00 to stay positive and takes 4 octets; 7F
    // needs none and takes 3, giving length 07.
    EXPECT_EQ(hex(der.get()),
              "300702020080"
              "02017f");

    PKCryptSignature k1 = kc_record(&p_kcdsa1, 20, "0102");
    der.reset(Sig_Encode(&k1));
    // 0x15 = 21 counts the unused-bits octet and 20 octets of R; 2 + 21 + 4 for s gives 0x1b = 27.
    EXPECT_EQ(hex(der.get()), "301b031500" + r_hex(20) + "02020102");

    // The whole 64-octet area as r, with a sign octet.
    PKCryptSignature k0 = kc_record(&kcdsa, 20, "05");
    der.reset(Sig_Encode(&k0));
    // 0x41 = 65 is the sign octet plus 64 of R. The 88 zero digits are the 44 octets after the
    // first 20, and 2 + 65 + 3 gives 0x46 = 70.
    EXPECT_EQ(hex(der.get()), "3046024100" + r_hex(20) + std::string(88, '0') + "020105");

    // RSA: four octets per word, the top word's zero octets kept.
    PKCryptSignature r = blank(&rsa);
    set_mint((MINT *)r.data, "0102030405");
    der.reset(Sig_Encode(&r));
    EXPECT_EQ(hex(der.get()), "0000000102030405");
    Buf raw(Sig_EncodeRawBytes(&r));
    EXPECT_EQ(hex(raw.get()), "0102030405");
}

TEST(SignatureForms, RoundTripsEveryForm) {
    PKCryptSignature d = blank(&dsa);
    set_mint(&((DSASignature *)d.data)->r, "00112233445566778899aabbccddeeff00112233");
    set_mint(&((DSASignature *)d.data)->s, "ff112233445566778899aabbccddeeff00112233");
    const PKCryptSignature records[] = {kc_record(&p_kcdsa1, 20, "123456"),
                                        kc_record(&kcdsa, 20, "ff"), kc_record(&p_kcdsa1, 32, "01"),
                                        d};
    // Paired by index with records: nids[i] has to select the very descriptor that records[i]
    // carries.
    const int nids[] = {14, 12, 404, 50};
    for (int i = 0; i < 4; ++i) {
        const PKCryptSignature &in = records[i];
        Buf der(Sig_Encode(&in));
        ASSERT_TRUE(der) << i;
        PKCryptSignature out;
        // The fill makes an octet the decoder leaves unwritten show up in the comparison. The 1048
        // octets reach past the 588 compared for a KCDSA record further down, so the decoder must
        // also clear what that form does not use.
        memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(Sig_Decode(&out, der.get(), nids[i]), 0) << i;
        EXPECT_EQ(out.alg, in.alg);
        EXPECT_EQ(memcmp(out.data, in.data, 1048), 0) << i;

        ASNBuf *second = nullptr;
        Buf first(Sig_Encode2(&second, &in));
        // second is set by the Sig_Encode2 call, so it can be wrapped only after first has been
        // built.
        Buf s2(second);
        ASSERT_TRUE(first && s2) << i;
        memset(&out, 0xAA, sizeof out);
        ASSERT_EQ(Sig_Decode2(&out, first.get(), s2.get(), nids[i]), 0) << i;
        EXPECT_EQ(memcmp(out.data, in.data, 1048), 0) << i;
    }
}

TEST(SignatureForms, ThirtyTwoOctetRKeptWhole) {
    PKCryptSignature s = kc_record(&p_kcdsa1, 32, "0a");
    Buf der(Sig_Encode(&s));
    EXPECT_EQ(hex(der.get()),
              "302603"
              "2100" +
                  r_hex(32) + "02010a");
    ASNBuf *second = nullptr;
    Buf first(Sig_Encode2(&second, &s));
    free(second);
    EXPECT_EQ(first->len, 32);
    // R ending inside 20 octets keeps the 160-bit form even under the longer hash.
    PKCryptSignature shortR = kc_record(&p_kcdsa1, 12, "0a");
    der.reset(Sig_Encode(&shortR));
    EXPECT_EQ(der->len, 2 + 2 + 21 + 3);
    // The 40-octet forms cannot carry 32 octets of R.
    EXPECT_EQ(Buf(Sig_EncodeRawBytes(&s)), nullptr);
    BYTE out[80];
    BWT n = 0;
    EXPECT_EQ(PKCryptSigToByteArray(out, &n, nullptr, &s), -1);
}

TEST(SignatureForms, RawKcdsaFormIsFortyOctets) {
    PKCryptSignature s = kc_record(&kcdsa, 20, "0102");  // s shorter than 20 octets
    Buf raw(Sig_EncodeRawBytes(&s));
    ASSERT_TRUE(raw);
    // s is right-aligned in its 20 octets: 18 zero octets, then 0102.
    EXPECT_EQ(hex(raw.get()), r_hex(20) + std::string(36, '0') + "0102");
    PKCryptSignature back;
    ASSERT_EQ(Sig_DecodeRawBytes(&back, raw.get(), Nid_kcdsaWithHAS160), 0);
    // back's s was read from 20 octets and the original's from 2, so they may differ in the words
    // they hold; hence the comparison by value.
    EXPECT_TRUE(same_kc(back, s));

    BYTE out[64];
    BWT n = 0;
    AlgDesc a = nullptr;
    ASSERT_EQ(PKCryptSigToByteArray(out, &n, &a, &s), 0);
    EXPECT_EQ(a, &kcdsa);
    EXPECT_EQ(to_hex(out, n), hex(raw.get()));
    // Octets after the 40th are ignored; fewer than 40 are refused.
    Bytes longer(out, out + n);
    longer.push_back(0x77);
    ASSERT_EQ(PKCryptSigFromByteArray(&back, longer.data(), 41, &p_kcdsa1), 0);
    EXPECT_EQ(back.alg, &p_kcdsa1);
    EXPECT_TRUE(same_kc(back, s));
    EXPECT_EQ(PKCryptSigFromByteArray(&back, out, 39, &kcdsa), -1);

    // Unlike PKCryptSigFromByteArray, Sig_DecodeRawBytes wants exactly 40 octets, so the longer
    // buffer is refused as well.
    for (size_t len : {39u, 41u}) {
        Bytes b(len, 0x11);
        ASNBuf v = view(b);
        EXPECT_EQ(Sig_DecodeRawBytes(&back, &v, Nid_kcdsa1WithSHA1), -1) << len;
    }
    // A record without a raw form.
    PKCryptSignature d = blank(&dsa);
    set_mint(&((DSASignature *)d.data)->r, "01");
    set_mint(&((DSASignature *)d.data)->s, "01");
    EXPECT_EQ(Buf(Sig_EncodeRawBytes(&d)), nullptr);
    EXPECT_EQ(PKCryptSigToByteArray(out, &n, nullptr, &d), -1);
}

TEST(SignatureForms, ZeroInWideWordsEncodesAsOneOctet) {
    // A value read from octets keeps their word count even when they are all zero.
    PKCryptSignature d = blank(&dsa);
    // Seven octets fill two words, the low one all zero. Only leading zeros may be dropped: r
    // keeps all seven octets and s shrinks to a single 00, so the length is 9 + 3 = 0x0c.
    set_mint(&((DSASignature *)d.data)->r, "07ff0f00000000");
    set_mint(&((DSASignature *)d.data)->s, "0000");
    ASNBuf *second = nullptr;
    Buf first(Sig_Encode2(&second, &d));
    Buf s2(second);
    ASSERT_TRUE(first && s2);
    EXPECT_EQ(hex(s2.get()), "00");
    Buf der(Sig_Encode(&d));
    EXPECT_EQ(hex(der.get()), "300c020707ff0f00000000020100");
    PKCryptSignature back;
    EXPECT_EQ(Sig_Decode2(&back, first.get(), s2.get(), Nid_dsa_with_sha1), 0);
}

TEST(SignatureForms, RsaReadFromBufferStart) {
    Bytes b = from_hex("00000001020304");
    // Index 5 would leave only 0304 if the decoder began there; the expected 01020304 shows that
    // it reads from the start.
    ASNBuf v = view(b, 5);
    PKCryptSignature s;
    ASSERT_EQ(Sig_Decode(&s, &v, Nid_sha1WithRSAEncryption), 0);
    EXPECT_EQ(s.alg, &rsa);
    BYTE out[8];
    BWT n = 0;
    ASSERT_EQ(PKCryptSigToByteArray(out, &n, nullptr, &s), 0);
    EXPECT_EQ(to_hex(out, n), "01020304");
    ASSERT_EQ(Sig_Decode(&s, &v, Nid_id_RSASSA_PSS), 0);
    EXPECT_EQ(s.alg, &rsa21);
}

TEST(SignatureForms, KcdsaAreaStartingWithZeroSurvives) {
    PKCryptSignature s = kc_record(&kcdsa, 20, "01");
    // Read as an integer, R now has 63 significant octets. The decoder has to right-align them in
    // the 64-octet area, or each octet would land one place too early.
    kc(s)->R[0] = 0;
    Buf der(Sig_Encode(&s));
    PKCryptSignature back;
    ASSERT_EQ(Sig_Decode(&back, der.get(), Nid_kCDSA), 0);
    EXPECT_EQ(memcmp(back.data, s.data, 588), 0);
}

TEST(SignatureForms, DecodersRefuse) {
    struct Row {
        const char *der;
        int nid;
        const char *why;
    };
    // Both values start with 0x11, so the 65th octet is a real value octet and not a sign octet.
    // 0x42 = 66 adds the unused-bits octet.
    const std::string r65 = "0241" + std::string(130, '1');
    const std::string bits65 = "034200" + std::string(130, '1');
    const Row rows[] = {
        {"3006020101020101", Nid_pbeWithSHA1AndSEED_CBC_old, "nid outside both sets"},
        {"3006020101020101", Nid_id_RSAES_OAEP, "OAEP is no signature scheme"},
        {"30060201ff020101", Nid_dsa_with_sha1, "negative r"},
        {"3006020101020180", Nid_dsa_with_sha1, "negative s"},
        {"3006020101", Nid_dsa_with_sha1, "truncated"},
        {"30070302040102 0101", Nid_kcdsa1WithHAS160, "BIT STRING with unused bits"},
        {"300a"
         "0305000102030402 0101",
         Nid_kcdsa1WithSHA1, "fine"},
    };
    for (const Row &r : rows) {
        Bytes b = from_hex(r.der);
        ASNBuf v = view(b);
        PKCryptSignature s;
        // The one accepted row is the control: a 4-octet R in a BIT STRING with no unused bits
        // decodes, so a short R is no reason for refusal.
        int want = std::string(r.why) == "fine" ? 0 : -1;
        EXPECT_EQ(Sig_Decode(&s, &v, r.nid), want) << r.why;
    }
    // r of 65 octets (kcdsa INTEGER, KCDSA1 BIT STRING) does not fit the 64-octet area.
    Bytes b = from_hex("3046" + r65 + "020101");
    ASNBuf v = view(b);
    PKCryptSignature s;
    EXPECT_EQ(Sig_Decode(&s, &v, Nid_kcdsaWithHAS160), -1);
    b = from_hex("3047" + bits65 + "020101");
    v = view(b);
    EXPECT_EQ(Sig_Decode(&s, &v, Nid_kCDSA1), -1);
    // An r area of exactly 64 octets with its sign octet is accepted.
    b = from_hex("3046024100" + std::string(128, 'f') + "020101");
    v = view(b);
    EXPECT_EQ(Sig_Decode(&s, &v, Nid_kCDSA), 0);
    // Integers beyond a MINT.
    Bytes big(521, 0x01);
    ASNBuf bv = view(big);
    EXPECT_EQ(Sig_Decode(&s, &bv, Nid_rsaEncryption), -1);
    EXPECT_EQ(Sig_Decode2(&s, &bv, nullptr, Nid_rsaEncryption), -1);
    Bytes r1 = from_hex("01");
    ASNBuf rv = view(r1);
    EXPECT_EQ(Sig_Decode2(&s, &rv, &bv, Nid_dsa_with_sha1), -1);
    EXPECT_EQ(Sig_Decode2(&s, &bv, &rv, Nid_kcdsaWithSHA1), -1);  // first buffer over 64 octets
    EXPECT_EQ(Sig_Decode2(&s, &rv, &rv, Nid_pbeWithSHA1AndSEED_CBC_old), -1);
    EXPECT_EQ(Sig_Decode(nullptr, &rv, Nid_rsaEncryption), -1);
    EXPECT_EQ(Sig_Decode(&s, nullptr, Nid_rsaEncryption), -1);
}

}  // namespace

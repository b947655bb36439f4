// The modes' own rules, each with the reason it is kept, padding, and every refusal of the
// mode interface. Run over every cipher, so the AES-NI multi-block paths are covered too.
#include <gtest/gtest.h>

#include "bcipher_common.h"

using namespace bct;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

class Modes : public ::testing::TestWithParam<Cipher> {
protected:
    void SetUp() override {
        if (!runnable(GetParam())) GTEST_SKIP() << "no AES instructions";
        const Cipher &c = GetParam();
        d = c.d;
        B = d->blockSize;
        key = make_key(d, pattern(c.keyLen, 0x61));
        ASSERT_TRUE(key);
        iv = pattern(B, 0xa0);
    }
    static Bytes pattern(size_t n, BYTE start) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = (BYTE)(start + 13 * i);
        return b;
    }
    BCipherInfo ctx(int mode, const Bytes &v) const {
        BCipherInfo info;
        EXPECT_EQ(BCIPHER_Initialize(&info, (BYTE)mode, v.data(), d), 0);
        return info;
    }
    Bytes E(Bytes b) const {
        d->EncryptBlock(b.data(), key->roundKey);
        return b;
    }
    Bytes iv_of(const BCipherInfo &i) const { return Bytes(i.iv, i.iv + B); }

    const SymmAlgDesc *d = nullptr;
    BWT B = 0;
    KeyPtr key;
    Bytes iv;
};

// CBC keeps the last ciphertext block: the key manager sends two messages on one context and
// the second continues the chain.
TEST_P(Modes, CbcContinuesAcrossCalls) {
    Bytes pt = pattern(3 * B, 1);
    BCipherInfo one = ctx(2, iv), two = ctx(2, iv);
    Bytes whole = crypt(true, one, key.get(), pt).out;
    Bytes a = crypt(true, two, key.get(), Bytes(pt.begin(), pt.begin() + 2 * B)).out;
    Bytes b = crypt(true, two, key.get(), Bytes(pt.begin() + 2 * B, pt.end())).out;
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, whole);
    EXPECT_EQ(iv_of(two), Bytes(whole.end() - B, whole.end()));
}

// Mode 3 after a partial block: the register becomes its unused bytes followed by the keystream
// bytes just used, in both directions. Stored data was written this way, so it is kept although
// a stream continued after a partial block is then no longer standard CFB.
TEST_P(Modes, CfbRegisterAfterPartialBlock) {
    for (bool enc : {true, false}) {
        BCipherInfo info = ctx(3, iv);
        Bytes in = pattern(5, 7);
        Result r = crypt(enc, info, key.get(), in);
        ASSERT_EQ(r.rc, 0);
        Bytes k = E(iv);
        Bytes expect_iv(iv.begin() + 5, iv.end());
        expect_iv.insert(expect_iv.end(), k.begin(), k.begin() + 5);
        EXPECT_EQ(iv_of(info), expect_iv) << "enc " << enc;
        for (size_t j = 0; j < 5; ++j) EXPECT_EQ(r.out[j], in[j] ^ k[j]);
    }
    // Whole-block calls continue the stream exactly.
    for (bool enc : {true, false}) {
        Bytes in = pattern(2 * B, 3);
        BCipherInfo one = ctx(3, iv), two = ctx(3, iv);
        Bytes whole = crypt(enc, one, key.get(), in).out;
        Bytes a = crypt(enc, two, key.get(), Bytes(in.begin(), in.begin() + B)).out;
        Bytes b = crypt(enc, two, key.get(), Bytes(in.begin() + B, in.end())).out;
        a.insert(a.end(), b.begin(), b.end());
        EXPECT_EQ(a, whole) << "enc " << enc;
    }
}

// OFB (5) and CTR (9) start a fresh keystream block on every call: a partial block's unused
// keystream is dropped and an empty call still advances the register or counter by one block.
// Stored data depends on it.
TEST_P(Modes, OfbAndCtrAdvanceOncePerStartedBlock) {
    Bytes zeros(B, 0);
    // OFB: 5 bytes then B bytes use keystream blocks E(iv) and E(E(iv)).
    BCipherInfo o = ctx(5, iv);
    Bytes a = crypt(true, o, key.get(), Bytes(5, 0)).out;
    Bytes b = crypt(true, o, key.get(), zeros).out;
    Bytes k1 = E(iv), k2 = E(k1);
    EXPECT_EQ(a, Bytes(k1.begin(), k1.begin() + 5));
    EXPECT_EQ(b, k2);
    EXPECT_EQ(iv_of(o), k2);
    // An empty OFB call changes no data and advances the register.
    BCipherInfo e = ctx(5, iv);
    Result r = crypt(true, e, key.get(), Bytes());
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(iv_of(e), k1);

    // CTR: the same with the counter.
    Bytes ctr = iv, ctr2 = iv;
    Model::inc(ctr2);
    BCipherInfo c = ctx(9, ctr);
    a = crypt(true, c, key.get(), Bytes(5, 0)).out;
    b = crypt(true, c, key.get(), zeros).out;
    Bytes c1 = E(ctr), c2 = E(ctr2);
    EXPECT_EQ(a, Bytes(c1.begin(), c1.begin() + 5));
    EXPECT_EQ(b, c2);
    BCipherInfo ce = ctx(9, ctr);
    EXPECT_EQ(crypt(true, ce, key.get(), Bytes()).rc, 0);
    EXPECT_EQ(iv_of(ce), ctr2);
}

// The counter is the whole block as one big-endian number, carrying into every byte.
TEST_P(Modes, CtrCounterCarriesAcrossTheWholeBlock) {
    struct Case {
        Bytes start, after;
    };
    Bytes ff(B, 0xff), zero(B, 0);
    Bytes a(B, 0x12), a1(B, 0x12);
    a[B - 2] = 0x00, a[B - 1] = 0xff, a1[B - 2] = 0x01, a1[B - 1] = 0x00;
    Bytes h(B, 0), h1(B, 0);  // carry through the middle of the block (past 32 and 64 bits)
    h[0] = 0x07;
    for (size_t j = 1; j < B; ++j) h[j] = 0xff;
    h1[0] = 0x08;
    // Low 64 bits 20 short of wrapping: a run of blocks crosses into the high half mid-way.
    Bytes w(B, 0x31);
    for (size_t j = B / 2; j < B; ++j) w[j] = 0xff;
    w[B - 1] = 0xeb;
    for (const Case &cs : {Case{a, a1}, Case{ff, zero}, Case{h, h1}, Case{w, Bytes()}}) {
        BCipherInfo info = ctx(9, cs.start);
        Result r = crypt(true, info, key.get(), Bytes(B, 0));
        if (!cs.after.empty()) {
            EXPECT_EQ(to_hex(iv_of(info)), to_hex(cs.after));
        }
        EXPECT_EQ(r.out, E(cs.start));
        // Many blocks in one call run through the same carries (the multi-block path).
        BCipherInfo m = ctx(9, cs.start);
        Bytes big = crypt(true, m, key.get(), Bytes(40 * B + 3, 0)).out;
        Model model{d, key->roundKey, cs.start};
        EXPECT_EQ(big, model.run(9, Bytes(40 * B + 3, 0), true));
        EXPECT_EQ(iv_of(m), model.iv);
    }
}

// Mode 6 uses one keystream byte per block operation and never writes the context, so every
// call starts again from the IV: output byte i is the first byte of E^(i+1)(iv).
TEST_P(Modes, ByteOfbRestartsEveryCall) {
    BCipherInfo info = ctx(6, iv);
    Bytes in = pattern(2 * B + 3, 9);
    Bytes first = crypt(true, info, key.get(), in).out;
    EXPECT_EQ(crypt(true, info, key.get(), in).out, first);
    EXPECT_EQ(iv_of(info), iv);
    Bytes r = iv;
    for (size_t i = 0; i < in.size(); ++i) {
        r = E(r);
        EXPECT_EQ(first[i], in[i] ^ r[0]);
    }
    EXPECT_EQ(crypt(false, info, key.get(), first).out, in);
}

// Mode 7 always swaps the last two blocks, also for whole-block input, and never writes the
// context. It needs a block before the last, so one block or less is refused.
TEST_P(Modes, CtsAlwaysSwaps) {
    Bytes pt = pattern(2 * B, 5);
    BCipherInfo cbc = ctx(2, iv), cts = ctx(7, iv);
    Bytes c = crypt(true, cbc, key.get(), pt).out;
    Result r = crypt(true, cts, key.get(), pt);
    ASSERT_EQ(r.rc, 0);
    Bytes swapped(c.begin() + B, c.end());
    swapped.insert(swapped.end(), c.begin(), c.begin() + B);
    EXPECT_EQ(r.out, swapped);
    EXPECT_EQ(iv_of(cts), iv);
    EXPECT_EQ(crypt(true, cts, key.get(), pt).out, swapped);
    EXPECT_EQ(crypt(false, cts, key.get(), swapped).out, pt);
    EXPECT_EQ(iv_of(cts), iv);
    for (size_t len : {(size_t)0, (size_t)1, (size_t)B}) {
        for (bool enc : {true, false}) {
            Bytes in = pattern(len, 1);
            Result x = crypt(enc, cts, key.get(), in);
            EXPECT_EQ(x.rc, -1) << "len " << len;
        }
    }
}

// Mode 10 keeps its keystream position in num, so pieces of any length form one stream.
TEST_P(Modes, CfbStreamKeepsPosition) {
    Bytes pt = pattern(B, 2);
    BCipherInfo one = ctx(10, iv), two = ctx(10, iv);
    Bytes whole = crypt(true, one, key.get(), pt).out;
    EXPECT_EQ(one.num, 0);
    Bytes a = crypt(true, two, key.get(), Bytes(pt.begin(), pt.begin() + 5)).out;
    EXPECT_EQ(two.num, 5);
    Bytes b = crypt(true, two, key.get(), Bytes(pt.begin() + 5, pt.end())).out;
    EXPECT_EQ(two.num, 0);
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, whole);
}

TEST_P(Modes, PaddingAddsOneToBBytes) {
    for (int mode : {1, 2}) {
        BCipherInfo info = ctx(mode, iv);
        Result e = crypt(true, info, key.get(), Bytes(), 1);
        ASSERT_EQ(e.rc, 0);
        ASSERT_EQ(e.out.size(), B);
        BCipherInfo dec = ctx(mode, iv);
        Result p = crypt(false, dec, key.get(), e.out, 0);
        EXPECT_EQ(p.out, Bytes(B, (BYTE)B)) << "empty input gains one block of value B";
        info = ctx(mode, iv);
        EXPECT_EQ(crypt(true, info, key.get(), Bytes(B, 1), 1).out.size(), 2 * B);
        info = ctx(mode, iv);
        EXPECT_EQ(crypt(true, info, key.get(), Bytes(B + 3, 1), 1).out.size(), 2 * B);
    }
}

// PKCS #7 unpadding compares every padding byte: n bytes of value n (1..B) are removed; a last
// byte of 0 or above B, or a byte before it that differs from n, is refused with -1001 and the
// deciphered data stays in out. Every writer of the library pads this way.
TEST_P(Modes, UnpaddingChecksEveryPaddingByte) {
    struct Case {
        const char *what;
        std::vector<BYTE> tail;  // the last bytes of a 2B plaintext
        int rc;
        BWT outLen;
    };
    const BYTE b = (BYTE)B;
    std::vector<BYTE> fullBlock(B, b), firstWrong(B, b);
    firstWrong[0] = (BYTE)(b - 1);
    const Case cases[] = {
        {"one byte", {0x01}, 0, 2 * B - 1},
        {"three of three", {0x03, 0x03, 0x03}, 0, 2 * B - 3},
        {"a full block", fullBlock, 0, B},
        {"03 after 05 07", {0x05, 0x07, 0x03}, -1001, 2 * B},
        {"03 after 03 07", {0x03, 0x07, 0x03}, -1001, 2 * B},
        {"02 after 01", {0x01, 0x02}, -1001, 2 * B},
        {"a full block, first byte wrong", firstWrong, -1001, 2 * B},
        {"last byte 0", {0x00}, -1001, 2 * B},
        {"last byte B + 1", {(BYTE)(b + 1)}, -1001, 2 * B},
        {"last byte ff", {0xff}, -1001, 2 * B},
    };
    for (int mode : {1, 2}) {
        for (const Case &cs : cases) {
            Bytes pt = pattern(2 * B, 0x40);
            std::copy(cs.tail.begin(), cs.tail.end(), pt.end() - (long)cs.tail.size());
            BCipherInfo e = ctx(mode, iv), dcx = ctx(mode, iv);
            Bytes ct = crypt(true, e, key.get(), pt, 0).out;
            Bytes buf(ct);
            BWT n = 0;
            int rc =
                BCIPHER_Decrypt(buf.data(), &n, buf.data(), (BWT)buf.size(), &dcx, key.get(), 1);
            EXPECT_EQ(rc, cs.rc) << "mode " << mode << ": " << cs.what;
            EXPECT_EQ(n, cs.outLen) << "mode " << mode << ": " << cs.what;
            EXPECT_EQ(buf, pt) << "deciphered data stays in out";
            if (mode == 2) {
                EXPECT_EQ(iv_of(dcx), Bytes(ct.end() - B, ct.end()));
            }
        }
        // Empty input.
        BCipherInfo info = ctx(mode, iv);
        BYTE buf[1];
        BWT n = 99;
        EXPECT_EQ(BCIPHER_Decrypt(buf, &n, buf, 0, &info, key.get(), 1), -1001);
        EXPECT_EQ(n, 0u);
    }
}

// ECB and CBC on a ragged length: whole blocks are done, the tail stays as given, *outLen is
// set, CBC's iv moves on, and the result is -1, also when decryption was asked to unpad (the
// length, not the padding, is what is wrong).
TEST_P(Modes, RaggedLengthInBlockModes) {
    struct Case {
        bool enc;
        BYTE pad;
    };
    for (int mode : {1, 2}) {
        for (Case k : {Case{true, 0}, Case{false, 0}, Case{false, 1}}) {
            const bool enc = k.enc;
            Bytes in = pattern(B + 4, 0x10);
            BCipherInfo info = ctx(mode, iv), ref = ctx(mode, iv);
            Bytes buf(in);
            BWT n = 0;
            int rc =
                enc ? BCIPHER_Encrypt(buf.data(), &n, buf.data(), B + 4, &info, key.get(), 0)
                    : BCIPHER_Decrypt(buf.data(), &n, buf.data(), B + 4, &info, key.get(), k.pad);
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(n, B + 4);
            Bytes head = crypt(enc, ref, key.get(), Bytes(in.begin(), in.begin() + B)).out;
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + B), head);
            EXPECT_EQ(Bytes(buf.begin() + B, buf.end()), Bytes(in.begin() + B, in.end()));
            EXPECT_EQ(iv_of(info), iv_of(ref));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Modes, ::testing::ValuesIn(ciphers()), cipher_name);

// ---- Refusals of the interface, on one cipher ----

const SymmAlgDesc *const kAes = &rijndael;

TEST(ModeRefusals, Initialize) {
    BCipherInfo info;
    BYTE iv[16] = {1};
    EXPECT_EQ(BCIPHER_Initialize(nullptr, 0, iv, kAes), -1002) << "mode is checked first";
    EXPECT_EQ(BCIPHER_Initialize(nullptr, 13, iv, kAes), -1002);
    EXPECT_EQ(BCIPHER_Initialize(&info, 0, iv, kAes), -1002);
    EXPECT_EQ(BCIPHER_Initialize(nullptr, 2, iv, kAes), -1);
    EXPECT_EQ(BCIPHER_Initialize(&info, 2, iv, nullptr), -1);
    for (int mode = 1; mode <= 12; ++mode)
        EXPECT_EQ(BCIPHER_Initialize(&info, (BYTE)mode, iv, kAes), 0);
    // NULL iv: zeros over blockSize bytes; the rest of the field is left alone.
    memset(info.iv, 0x77, sizeof info.iv);
    info.num = 9;
    ASSERT_EQ(BCIPHER_Initialize(&info, 10, nullptr, &test_tdes), 0);
    EXPECT_EQ(Bytes(info.iv, info.iv + 8), Bytes(8, 0));
    EXPECT_EQ(Bytes(info.iv + 8, info.iv + 16), Bytes(8, 0x77));
    EXPECT_EQ(info.num, 0);
    EXPECT_EQ(info.mode, 10);
    EXPECT_EQ(info.alg, &test_tdes);
}

// Each refusal of the prologue leaves the context as it was.
TEST(ModeRefusals, EncryptDecryptPrologue) {
    Bytes raw(kAes->blockSize == 16 ? 16 : 24, 0x33);
    KeyPtr k = make_key(kAes, raw);
    ASSERT_TRUE(k);
    KeyPtr other = make_key(&test_tdes, Bytes(24, 1));
    BYTE iv[16] = {9, 8, 7};
    for (bool enc : {true, false}) {
        auto call = [&](BYTE *out, BWT *n, const BYTE *in, BWT len, BCipherInfo *info,
                        const BCipherKey *key) {
            return enc ? BCIPHER_Encrypt(out, n, in, len, info, key, 0)
                       : BCIPHER_Decrypt(out, n, in, len, info, key, 0);
        };
        BCipherInfo info;
        BCIPHER_Initialize(&info, 2, iv, kAes);
        const BCipherInfo saved = info;
        Bytes in(32, 0x5a), out(48, 0);
        BWT n = 0;
        EXPECT_EQ(call(out.data(), &n, in.data(), 32, &info, nullptr), -1);
        EXPECT_EQ(call(out.data(), &n, in.data(), 32, nullptr, k.get()), -1);
        EXPECT_EQ(call(out.data(), &n, in.data(), 32, &info, other.get()), -1) << "mismatch";
        EXPECT_EQ(call(nullptr, &n, in.data(), 32, &info, k.get()), -1);
        EXPECT_EQ(call(out.data(), nullptr, in.data(), 32, &info, k.get()), -1);
        EXPECT_EQ(call(out.data(), &n, nullptr, 32, &info, k.get()), -1);
        EXPECT_EQ(memcmp(&info, &saved, sizeof info), 0);
        EXPECT_EQ(out, Bytes(48, 0)) << "nothing copied before the argument checks";
        // Modes 11 and 12 belong to the authenticated functions: refused after the copy.
        for (BYTE mode : {(BYTE)11, (BYTE)12, (BYTE)0, (BYTE)200}) {
            BCipherInfo m = info;
            m.mode = mode;
            std::fill(out.begin(), out.end(), 0);
            EXPECT_EQ(call(out.data(), &n, in.data(), 32, &m, k.get()), -1002);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), in);
            EXPECT_EQ(memcmp(m.iv, info.iv, sizeof m.iv), 0);
        }
    }
}

// A padded length that would not fit the length type is refused before anything is written.
TEST(ModeRefusals, PaddedLengthOverflow) {
    KeyPtr k = make_key(&test_tdes, Bytes(24, 1));
    BCipherInfo info;
    BCIPHER_Initialize(&info, 1, nullptr, &test_tdes);
    BYTE buf[16] = {0};
    BWT n = 0;
    EXPECT_EQ(BCIPHER_Encrypt(buf, &n, buf, 0xfffffffcu, &info, k.get(), 1), -1);
    EXPECT_EQ(Bytes(buf, buf + 16), Bytes(16, 0));
}

// A cipher with its own padding (as one legacy cipher has): its slots replace PKCS #7. Its
// padding may end in a byte 0 for whole-block messages, which its RemovePadding handles, so only
// a last byte above the block size is refused before the slot.
BWT own_add(BYTE *out, const BYTE *in, BWT len) {
    // Zero bytes up to the block, then a full block whose last byte counts the fill; 0 when the
    // message was whole blocks.
    if (out != in) memmove(out, in, len);
    BWT fill = (8 - len % 8) % 8;
    memset(out + len, 0, fill + 8);
    out[len + fill + 7] = (BYTE)fill;
    return len + fill + 8;
}
BWT own_remove(BYTE *, const BYTE *in, BWT len) { return len - 8 - in[len - 1]; }
const SymmAlgDesc own_pad = {8, 24, tdes_make, tdes_enc, tdes_dec, own_add, own_remove};

TEST(OwnPadding, SlotsReplaceTheGenericRule) {
    KeyPtr k = make_key(&own_pad, Bytes(24, 7));
    for (size_t len : {0, 5, 8, 16, 21}) {
        Bytes pt(len, 0x41);
        BCipherInfo e, dcx;
        BCIPHER_Initialize(&e, 2, nullptr, &own_pad);
        BCIPHER_Initialize(&dcx, 2, nullptr, &own_pad);
        Result c = crypt(true, e, k.get(), pt, 1);
        ASSERT_EQ(c.rc, 0);
        Bytes padded(pt);
        padded.resize(len + 16);
        EXPECT_EQ(c.out.size(), own_add(padded.data(), padded.data(), (BWT)len));
        Result p = crypt(false, dcx, k.get(), c.out, 1);
        EXPECT_EQ(p.rc, 0) << "len " << len;
        EXPECT_EQ(p.out, pt);
    }
    // A last byte above the block size is refused: the slot would report more than it got.
    Bytes bad(16, 0);
    bad[15] = 9;
    BCipherInfo e, dcx;
    BCIPHER_Initialize(&e, 1, nullptr, &own_pad);
    BCIPHER_Initialize(&dcx, 1, nullptr, &own_pad);
    Bytes c = crypt(true, e, k.get(), bad, 0).out;
    Result r = crypt(false, dcx, k.get(), c, 1);
    EXPECT_EQ(r.rc, -1001);
}

}  // namespace

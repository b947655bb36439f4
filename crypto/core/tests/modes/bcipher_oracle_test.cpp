// The modes against OpenSSL on random keys, IVs and lengths, in one call and in several calls,
// and against the plain reference model where our modes keep their own rules for partial blocks.
// Under an emulator the random cases are fewer; the fixed lengths and tails run in full.
#include <gtest/gtest.h>

#include <random>

#include "bcipher_common.h"
#include "emulation.h"

using namespace bct;

namespace {

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    size_t below(size_t n) { return n == 0 ? 0 : (size_t)(g() % n); }
    Bytes bytes(size_t n) {
        Bytes b(n);
        for (auto &x : b) x = (BYTE)g();
        return b;
    }
};

// Splits n into pieces; with `whole`, every piece but the last is a whole number of blocks.
std::vector<size_t> split(Rng &rng, size_t n, size_t B, bool whole) {
    std::vector<size_t> p;
    size_t left = n;
    while (left != 0) {
        size_t k = 1 + rng.below(std::min<size_t>(left, 3 * B + 5));
        if (whole && k != left) {
            k = k / B * B;
            if (k == 0) k = B;
            if (k > left) k = left;
        }
        p.push_back(k);
        left -= k;
    }
    if (p.empty()) p.push_back(0);
    return p;
}

krel_test::CipherOptions pad_options() {
    krel_test::CipherOptions o;
    o.pad = true;
    return o;
}

class Oracle : public ::testing::TestWithParam<Cipher> {
protected:
    void SetUp() override {
        if (!runnable(GetParam())) GTEST_SKIP() << "no AES instructions";
        ASSERT_TRUE(krel_test::openssl_load_providers());
    }
};

// The modes with a standard counterpart. Mode 3 matches standard CFB-128 within one call and for
// whole-block calls; mode 5 and 9 match standard OFB and CTR likewise; 10 matches CFB-128 always.
TEST_P(Oracle, StandardModesMatchOpenSSL) {
    const Cipher &c = GetParam();
    const size_t B = c.d->blockSize;
    Rng rng(0x5eed0000 + B + c.keyLen);
    for (int mode : {1, 2, 3, 4, 5, 8, 9, 10}) {
        const bool blockMode = mode == 1 || mode == 2;
        // CFB-8 and CFB-1 cost one and eight block operations per byte.
        const size_t max_len = mode == 8 ? 20 : mode == 4 ? 48 : 128;
        for (int i = 0, n = krel_test::rounds(1000, 150); i < n; ++i) {
            Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B);
            const bool pad = blockMode && rng.below(2) == 1;
            size_t len = rng.below(max_len + 1);
            if (blockMode && !pad) len = len / B * B;
            Bytes pt = rng.bytes(len);
            KeyPtr k = make_key(c.d, key);
            ASSERT_TRUE(k);
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << " case " << i
                                            << " len " << len << " pad " << pad);

            // One call.
            BCipherInfo info;
            ASSERT_EQ(BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d), 0);
            Result ct = crypt(true, info, k.get(), pt, pad ? 1 : 0);
            ASSERT_EQ(ct.rc, 0);
            auto ref = ossl_crypt(c, mode, true, key, iv, pt, pad);
            Bytes expect;
            if (ref.ok) {
                expect = ref.out;
            } else {
                // OpenSSL lacks this cipher in this mode: the model over its ECB stands in.
                Model m{c.d, k->roundKey, iv};
                expect = m.run(mode, pt, true);
            }
            ASSERT_EQ(krel_test::to_hex(ct.out), krel_test::to_hex(expect));
            ASSERT_EQ(BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d), 0);
            Result back = crypt(false, info, k.get(), ct.out, pad ? 1 : 0);
            ASSERT_EQ(back.rc, 0);
            ASSERT_EQ(back.out, pt);

            // Several calls on one context; OpenSSL is fed the same pieces.
            const bool whole = blockMode || mode == 3 || mode == 5 || mode == 9;
            auto pieces = split(rng, len, B, whole);
            Bytes multi = crypt_pieces(true, mode, k.get(), iv, pt, pieces, pad ? 1 : 0);
            ASSERT_EQ(multi, expect);
            if (ref.ok && mode == 10) {
                // OpenSSL's CFB-128 keeps its position in num across updates, as mode 10 does.
                auto ref_pieces = ossl_crypt(c, mode, true, key, iv, pt, false, pieces);
                ASSERT_TRUE(ref_pieces.ok);
                ASSERT_EQ(multi, ref_pieces.out);
            }
            auto cpieces = split(rng, ct.out.size(), B, whole);
            ASSERT_EQ(crypt_pieces(false, mode, k.get(), iv, ct.out, cpieces, pad ? 1 : 0), pt);
        }
    }
}

// Long buffers run the multi-block paths (eight blocks at a time with AES-NI) and their tails.
TEST_P(Oracle, LongBuffersMatchOpenSSL) {
    const Cipher &c = GetParam();
    const size_t B = c.d->blockSize;
    Rng rng(0x10e6 + B + c.keyLen);
    for (int mode : {1, 2, 3, 5, 9, 10}) {
        for (int i = 0, n = krel_test::rounds(40, 8); i < n; ++i) {
            Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B);
            size_t len = 100 * B + rng.below(200 * B);
            if (mode <= 2) len = len / B * B;
            Bytes pt = rng.bytes(len);
            KeyPtr k = make_key(c.d, key);
            auto ref = ossl_crypt(c, mode, true, key, iv, pt, false);
            if (!ref.ok) {
                Model m{c.d, k->roundKey, iv};
                ref.out = m.run(mode, pt, true);
            }
            BCipherInfo info;
            BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d);
            Result ct = crypt(true, info, k.get(), pt);
            ASSERT_EQ(ct.rc, 0);
            ASSERT_EQ(ct.out, ref.out) << c.name << " mode " << mode << " len " << len;
            BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d);
            Result back = crypt(false, info, k.get(), ct.out);
            ASSERT_EQ(back.out, pt) << c.name << " mode " << mode << " len " << len;
        }
    }
}

// Mode 7 is CBC-CS3; OpenSSL has it for AES only.
TEST_P(Oracle, CiphertextStealingMatchesOpenSSLCs3) {
    const Cipher &c = GetParam();
    if (std::string(c.ossl).rfind("AES", 0) != 0) GTEST_SKIP() << "OpenSSL has CS3 for AES only";
    const size_t B = c.d->blockSize;
    std::string name = std::string(c.ossl) + "-CBC-CTS";
    krel_test::CipherOptions cs3;
    cs3.cts_mode = "CS3";
    Rng rng(0xc75);
    for (int i = 0, n = krel_test::rounds(1000, 150); i < n; ++i) {
        Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B);
        Bytes pt = rng.bytes(B + 1 + rng.below(100));
        KeyPtr k = make_key(c.d, key);
        BCipherInfo info;
        BCIPHER_Initialize(&info, 7, iv.data(), c.d);
        Result ct = crypt(true, info, k.get(), pt);
        ASSERT_EQ(ct.rc, 0);

        Bytes ref = krel_test::openssl_cipher(name.c_str(), key, iv, pt, true, cs3);
        ASSERT_EQ(ct.out, ref) << "case " << i << " len " << pt.size();

        Result back = crypt(false, info, k.get(), ct.out);
        ASSERT_EQ(back.rc, 0);
        ASSERT_EQ(back.out, pt);
    }
}

// Every mode against the reference model with pieces of any length on one context, checking the
// chaining value (and num) after each call: this covers what OpenSSL cannot, the partial-block
// rules of modes 3, 5 and 9 and the non-standard modes 6 and 7.
TEST_P(Oracle, PiecesOfAnyLengthMatchModel) {
    const Cipher &c = GetParam();
    const size_t B = c.d->blockSize;
    Rng rng(0x30de1 + B + c.keyLen);
    for (int mode : {3, 5, 6, 7, 9, 4, 8, 10}) {
        for (int i = 0, n = krel_test::rounds(150, 30); i < n; ++i) {
            Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B);
            KeyPtr k = make_key(c.d, key);
            ASSERT_TRUE(k);
            for (bool enc : {true, false}) {
                Model m{c.d, k->roundKey, iv};
                BCipherInfo info;
                BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d);
                int calls = 1 + (int)rng.below(4);
                for (int j = 0; j < calls; ++j) {
                    size_t len = rng.below(mode == 8 ? 20 : 3 * B + 3);
                    if (mode == 7) len += B + 1;  // one block or less is refused
                    Bytes in = rng.bytes(len);
                    Result r = crypt(enc, info, k.get(), in);
                    Bytes expect = m.run(mode, in, enc);
                    ASSERT_EQ(r.rc, 0);
                    ASSERT_EQ(krel_test::to_hex(r.out), krel_test::to_hex(expect))
                        << c.name << " mode " << mode << " enc " << enc << " case " << i << " call "
                        << j << " len " << len;
                    ASSERT_EQ(Bytes(info.iv, info.iv + B), m.iv) << "mode " << mode;
                    if (mode == 10) {
                        ASSERT_EQ(info.num, m.num);
                    }
                }
            }
        }
    }
}

// ECB, CBC and CTR read the input and write the output in one pass: in place and into another
// buffer, at odd offsets, the same as OpenSSL (the block-by-block model where OpenSSL lacks the
// mode) at every length class: empty, short, around the kernels' strides (8 blocks, the 32 of a
// VAES group, the 64 of a GFNI batch), 8 KiB and 64 KiB; padded and not. A ragged length without
// padding is refused with its whole blocks done and its tail left as given.
TEST_P(Oracle, InPlaceAndApartAtEveryLength) {
    const Cipher &c = GetParam();
    const size_t B = c.d->blockSize;
    Rng rng(0x1a9e0000 + B + c.keyLen);
    std::vector<size_t> lens;
    for (size_t i = 0; i < 16; ++i) lens.push_back(i);
    for (size_t n : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 96, 128, 129}) {
        for (size_t d : {B - 1, B, B + 1}) lens.push_back(n * B + d - B);
    }
    lens.push_back(8192);
    if (B == 16) {  // the 8-byte test cipher runs one OpenSSL call per block
        lens.push_back(65536);
        lens.push_back(65536 + 7);
    }
    for (size_t len : lens) {
        const Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B), data = rng.bytes(len);
        KeyPtr k = make_key(c.d, key);
        ASSERT_TRUE(k);
        for (int mode : {1, 2, 9}) {
            for (BYTE pad : {0, 1}) {
                if (mode == 9 && pad == 1) continue;
                for (bool enc : {true, false}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " mode " << mode << " pad " << (int)pad
                                 << (enc ? " enc" : " dec") << " len " << len);
                    Bytes in = data;
                    if (pad == 1 && !enc) {
                        // Deciphers a padded ciphertext of data.
                        BCipherInfo info;
                        BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d);
                        in = crypt(true, info, k.get(), data, 1).out;
                    }
                    const bool ragged = mode != 9 && pad == 0 && len % B != 0;
                    Bytes want;
                    if (pad == 1) {
                        if (!enc) {
                            want = data;
                        } else {
                            bct::Oracle ref = ossl_crypt(c, mode, true, key, iv, in, true);
                            if (!ref.ok) continue;  // a descriptor's own padding
                            want = ref.out;
                        }
                    } else {
                        const size_t whole = ragged ? len / B * B : in.size();
                        bct::Oracle ref =
                            ossl_crypt(c, mode, enc, key, iv,
                                       Bytes(in.begin(), in.begin() + (long)whole), false);
                        if (ref.ok) {
                            want = ref.out;
                            want.insert(want.end(), in.begin() + (long)whole, in.end());
                        } else {
                            want = Model{c.d, k->roundKey, iv}.run(mode, in, enc);
                        }
                    }
                    const int wantRc = ragged ? -1 : 0;
                    for (bool inPlace : {true, false}) {
                        SCOPED_TRACE(inPlace ? "in place" : "apart");
                        BCipherInfo info;
                        BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), c.d);
                        // Odd offsets; room for a padding block.
                        Bytes src(in.size() + 1), dst(in.size() + B + 3, 0xee);
                        std::copy(in.begin(), in.end(), src.begin() + 1);
                        std::copy(in.begin(), in.end(), dst.begin() + 3);
                        const BYTE *from = inPlace ? dst.data() + 3 : src.data() + 1;
                        BWT n = 0;
                        const int rc = enc ? BCIPHER_Encrypt(dst.data() + 3, &n, from,
                                                             (BWT)in.size(), &info, k.get(), pad)
                                           : BCIPHER_Decrypt(dst.data() + 3, &n, from,
                                                             (BWT)in.size(), &info, k.get(), pad);
                        ASSERT_EQ(wantRc, rc);
                        ASSERT_EQ(want.size(), (size_t)n);
                        ASSERT_EQ(krel_test::to_hex(want), krel_test::to_hex(dst.data() + 3, n));
                        EXPECT_EQ(0xee, dst[0]);
                    }
                }
            }
        }
    }
}

// Unpadding against OpenSSL's PKCS #7 check: for every padding length n, the correct tail and
// the tail with each padding byte before the last changed, in ECB and CBC. Both refuse or both
// give the same plaintext. (A changed last byte is another length: the modes test has those.)
TEST_P(Oracle, UnpaddingAgreesOnEveryTail) {
    const Cipher &c = GetParam();
    const size_t B = c.d->blockSize;
    Rng rng(0x9add0000 + B + c.keyLen);
    const Bytes key = rng.bytes(c.keyLen), iv = rng.bytes(B);
    KeyPtr k = make_key(c.d, key);
    ASSERT_TRUE(k);
    size_t refused = 0;
    for (int mode : {1, 2}) {
        for (size_t n = 1; n <= B; ++n) {
            for (size_t wrong = 1; wrong <= n;
                 ++wrong) {  // 1: none; else the wrong-th from the end
                Bytes pt = rng.bytes(2 * B);
                for (size_t i = 1; i <= n; ++i) pt[2 * B - i] = (BYTE)n;
                if (wrong != 1) pt[2 * B - wrong] ^= (BYTE)(1 + rng.below(255));
                SCOPED_TRACE(testing::Message()
                             << c.name << " mode " << mode << " n " << n << " wrong " << wrong);
                BCipherInfo e;
                BCIPHER_Initialize(&e, (BYTE)mode, iv.data(), c.d);
                const Bytes ct = crypt(true, e, k.get(), pt, 0).out;
                Bytes want;
                const bool theirs = krel_test::openssl_cipher_try(
                    (std::string(c.ossl) + ossl_suffix(mode)).c_str(), key,
                    mode == 1 ? Bytes() : iv, ct, false, want, pad_options());
                BCipherInfo d;
                BCIPHER_Initialize(&d, (BYTE)mode, iv.data(), c.d);
                Result ours = crypt(false, d, k.get(), ct, 1);
                EXPECT_EQ(ours.rc, theirs ? 0 : -1001);
                EXPECT_EQ(theirs, wrong == 1);
                if (theirs) {
                    EXPECT_EQ(krel_test::to_hex(ours.out), krel_test::to_hex(want));
                } else {
                    ++refused;
                    EXPECT_EQ(krel_test::to_hex(ours.out), krel_test::to_hex(pt));
                }
            }
        }
    }
    EXPECT_EQ(refused, B * (B - 1));  // two modes, n - 1 wrong tails for each n
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Oracle, ::testing::ValuesIn(ciphers()), cipher_name);

}  // namespace

// The multi-block rows of the block ciphers (SEED, ARIA and AES, with GFNI, VAES or AES-NI where
// the processor has them, else the table code) through the modes: every block count to past
// two 64-block batches against the cipher's own block functions one block at a time, in one
// call and split over several calls; CTR counters carrying across the 32- and 64-bit words and wrapping at
// 2^128 against OpenSSL; published known answers repeated over a batch. The suite runs again
// with the hardware paths off.
#include <gtest/gtest.h>

#include <random>

#include "bcipher_common.h"
#include "vectors.h"

using namespace bct;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

std::vector<Cipher> wide_ciphers() {
    std::vector<Cipher> v;
    for (const Cipher &c : ciphers())
        if (c.d->blockSize == 16) v.push_back(c);
    return v;
}

class Rows : public ::testing::TestWithParam<Cipher> {
protected:
    void SetUp() override {
        if (!runnable(GetParam())) GTEST_SKIP() << "no AES instructions";
        ASSERT_TRUE(krel_test::openssl_load_providers());
    }
};

// Counts around the kernels' groups (4 and 8 blocks), their short-run thresholds and batches
// (64 blocks, 128 for SEED with AVX-512).
std::vector<size_t> counts() {
    std::vector<size_t> n;
    for (size_t i = 0; i <= 140; ++i) n.push_back(i);
    for (size_t i : {191, 192, 193, 255, 256, 257, 300}) n.push_back(i);
    return n;
}

TEST_P(Rows, EveryCountMatchesBlockByBlock) {
    const Cipher &c = GetParam();
    std::mt19937_64 rng(0xb10c + c.keyLen);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b) x = (BYTE)rng();
        return b;
    };
    for (size_t n : counts()) {
        Bytes key = bytes(c.keyLen), iv = bytes(16), data = bytes(16 * n);
        KeyPtr k = make_key(c.d, key);
        ASSERT_TRUE(k);
        for (int mode : {1, 2, 3, 9}) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode << " blocks " << n);
            for (bool enc : {true, false}) {
                Model m{c.d, k->roundKey, iv};
                const Bytes want = m.run(mode, data, enc);
                const Bytes got = crypt_pieces(enc, mode, k.get(), iv, data, {data.size()});
                ASSERT_EQ(to_hex(want), to_hex(got)) << (enc ? "enc" : "dec");
                // The same split into whole-block calls: the chaining value and counter carry over.
                std::vector<size_t> chunks;
                for (size_t left = n; left != 0;) {
                    const size_t p = std::min<size_t>(left, 1 + rng() % 80);
                    chunks.push_back(16 * p);
                    left -= p;
                }
                if (chunks.empty()) chunks.push_back(0);
                ASSERT_EQ(to_hex(want), to_hex(crypt_pieces(enc, mode, k.get(), iv, data, chunks)))
                    << (enc ? "enc" : "dec") << " in " << chunks.size() << " calls";
            }
        }
    }
}

// CTR treats the whole block as one big-endian counter: carries cross the 32- and 64-bit words
// inside a batch, and the all-ones block wraps to zero. OpenSSL has no SEED-CTR: the block-by-block
// model stands in.
TEST_P(Rows, CtrCarriesAcrossWords) {
    const Cipher &c = GetParam();
    uint64_t s = 0xca77 + c.keyLen;
    // ffffff80 and ...ffc0 end a 128- and a 64-block batch exactly on a wrap of the last word;
    // 00fffff0, 0000ffe1 and 000000c8 carry between the bytes of the last word inside a batch
    // without wrapping it.
    const char *tails[] = {"00fffff0",
                           "0000ffe1",
                           "000000c8",
                           "fffffff0",
                           "ffffffff",
                           "ffffff80",
                           "fffffffffffffff3",
                           "ffffffffffffffc0",
                           "ffffffffffffffffffffffe0",
                           "ffffffffffffffffffffffffffffffc9"};
    for (const char *tail : tails) {
        for (size_t len : {16 * 70 + 5, 16 * 200, 16 * 64 + 16}) {
            Bytes t = from_hex(tail);
            Bytes ctr = krel_test::random_bytes(16 - t.size(), s);
            ctr.insert(ctr.end(), t.begin(), t.end());
            Bytes key = krel_test::random_bytes(c.keyLen, s), pt = krel_test::random_bytes(len, s);
            KeyPtr k = make_key(c.d, key);
            SCOPED_TRACE(testing::Message()
                         << c.name << " counter " << to_hex(ctr) << " len " << len);
            auto ref = ossl_crypt(c, 9, true, key, ctr, pt, false);
            if (!ref.ok) ref.out = Model{c.d, k->roundKey, ctr}.run(9, pt, true);
            EXPECT_EQ(to_hex(ref.out), to_hex(crypt_pieces(true, 9, k.get(), ctr, pt, {len})));
            const size_t half = 16 * 33;
            EXPECT_EQ(to_hex(ref.out),
                      to_hex(crypt_pieces(true, 9, k.get(), ctr, pt, {half, len - half})));
        }
    }
}

// Published single-block answers repeated over more than a batch: ECB both ways, and CBC
// decryption of the repeated ciphertext (P for the first block, P ^ C after it, with a zero IV).
TEST_P(Rows, KnownAnswersOverABatch) {
    const Cipher &c = GetParam();
    std::string file;
    if (std::string(c.name).rfind("seed", 0) == 0) {
        file = krel_test::vector_path("ciphers/SEED/rfc-4269.txt");
    } else if (std::string(c.name).rfind("aria", 0) == 0) {
        file = krel_test::source_path("crypto/core/tests/block/data/aria_rfc5794.txt");
    } else {
        file = krel_test::vector_path(c.keyLen == 16 ? "ciphers/AES/ECB/ECBVarTxt128.rsp"
                                                     : "ciphers/AES/ECB/ECBVarTxt256.rsp");
    }
    const size_t copies = 70;
    int checked = 0;
    for (const auto &v : krel_test::read_cavp(file)) {
        if (!v.has("KEY") || from_hex(v.at("KEY")).size() != c.keyLen) continue;
        if (v.sections.count("DECRYPT") != 0) continue;
        const Bytes p = from_hex(v.at("PLAINTEXT")), ct = from_hex(v.at("CIPHERTEXT"));
        KeyPtr k = make_key(c.d, from_hex(v.at("KEY")));
        Bytes pts, cts, cbc;
        for (size_t i = 0; i < copies; ++i) {
            pts.insert(pts.end(), p.begin(), p.end());
            cts.insert(cts.end(), ct.begin(), ct.end());
            for (size_t j = 0; j < 16; ++j) cbc.push_back(i == 0 ? p[j] : (BYTE)(p[j] ^ ct[j]));
        }
        const Bytes zero(16, 0);
        ASSERT_EQ(to_hex(cts), to_hex(crypt_pieces(true, 1, k.get(), zero, pts, {pts.size()})))
            << file << ":" << v.line;
        ASSERT_EQ(to_hex(pts), to_hex(crypt_pieces(false, 1, k.get(), zero, cts, {cts.size()})))
            << file << ":" << v.line;
        ASSERT_EQ(to_hex(cbc), to_hex(crypt_pieces(false, 2, k.get(), zero, cts, {cts.size()})))
            << file << ":" << v.line;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, Rows, ::testing::ValuesIn(wide_ciphers()), cipher_name);

}  // namespace

// CMAC (SP 800-38B) and the zero-IV CBC-MAC (DAC): the SP 800-38B examples for AES and Triple
// DES, OpenSSL's CMAC for SEED and ARIA on random inputs, any split of a message, and DAC against
// a CBC encryption of the zero-filled message.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "block_cipher_check.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/cmac.h"
#include "oxu_cc-3.2/dac.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/seed.h"
#include "vectors.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// The core has no AES-192 descriptor; a test one over OpenSSL keeps its 24 key bytes as round keys.
int aes192_make(void *rk, const BYTE *key, BWT len) {
    if (len != 24) return -1;
    memcpy(rk, key, 24);
    return 0;
}
void aes192_enc(BYTE *b, const void *rk) {
    krel_test::openssl_block("AES-192-ECB", static_cast<const BYTE *>(rk), 24, b);
}
const SymmAlgDesc test_aes192 = {16, 24, aes192_make, aes192_enc, aes192_enc, nullptr, nullptr};

// CMAC in pieces of the given sizes (the rest in one last piece).
Bytes cmac(const SymmAlgDesc *d, const Bytes &key, const Bytes &msg, BWT outLen,
           const std::vector<size_t> &pieces = {}) {
    CMACContext ctx;
    EXPECT_EQ(0, CMAC_Initialize(&ctx, key.data(), (BWT)key.size(), d));
    size_t off = 0;
    for (size_t p : pieces) {
        p = std::min(p, msg.size() - off);
        EXPECT_EQ(0, CMAC_Update(&ctx, msg.data() + off, (BWT)p));
        off += p;
    }
    EXPECT_EQ(0, CMAC_Update(&ctx, msg.data() + off, (BWT)(msg.size() - off)));
    Bytes out(outLen);
    EXPECT_EQ(0, CMAC_Finalize(out.data(), outLen, &ctx));
    return out;
}

}  // namespace

TEST(Cmac, Sp80038bExamples) {
    struct File {
        const char *name;
        const SymmAlgDesc *d;
    } files[] = {
        {"nist-800-38b-aes128.txt", &rijndael},
        {"nist-800-38b-aes192.txt", &test_aes192},
        {"nist-800-38b-aes256.txt", &rijndael256},
        {"nist-800-38b-3des.txt", &tdes},
    };
    size_t n = 0;
    for (const auto &f : files) {
        for (const auto &c :
             krel_test::read_cavp(krel_test::vector_path(std::string("CMAC/") + f.name))) {
            if (!c.has("COUNT")) continue;
            Bytes key = c.has("KEY") ? from_hex(c.at("KEY"))
                                     : from_hex(c.at("KEY1") + c.at("KEY2") + c.at("KEY3"));
            Bytes msg = from_hex(c.at("MESSAGE")), want = from_hex(c.at("OUTPUT"));
            EXPECT_EQ(to_hex(want), to_hex(cmac(f.d, key, msg, (BWT)want.size())))
                << f.name << " " << c.line;
            if (f.d == &rijndael && krel_test::aesni_allowed()) {
                EXPECT_EQ(to_hex(want), to_hex(cmac(&aesni, key, msg, (BWT)want.size())));
            }
            ++n;
        }
    }
    EXPECT_EQ(20u, n);
}

TEST(Cmac, SeedAndAriaMatchOpenSsl) {
    struct C {
        const SymmAlgDesc *d;
        size_t keyLen;
        const char *ossl;
    } cs[] = {{&seed, 16, "SEED-CBC"},
              {&aria, 16, "ARIA-128-CBC"},
              {&aria192, 24, "ARIA-192-CBC"},
              {&aria256, 32, "ARIA-256-CBC"},
              {&des, 8, "DES-CBC"}};
    uint64_t s = 0xc3ac;
    for (const auto &c : cs) {
        for (size_t len : {0, 1, 6, 8, 15, 16, 17, 32, 33, 100}) {
            Bytes key = krel_test::random_bytes(c.keyLen, s), msg = krel_test::random_bytes(len, s);
            Bytes want = krel_test::openssl_cmac(c.ossl, key, msg);
            ASSERT_EQ(to_hex(want), to_hex(cmac(c.d, key, msg, c.d->blockSize)))
                << c.ossl << " " << len;
            // The SEED self-test takes the first 8 bytes.
            ASSERT_EQ(to_hex(want).substr(0, 16), to_hex(cmac(c.d, key, msg, 8)));
        }
    }
}

TEST(Cmac, AnySplitGivesTheSameMac) {
    uint64_t s = 0x51;
    Bytes key = krel_test::random_bytes(16, s), msg = krel_test::random_bytes(70, s);
    const std::string want = to_hex(cmac(&aria, key, msg, 16));
    const std::vector<std::vector<size_t>> splits = {
        {0, 0, 16}, {16, 0, 16}, {1, 15, 16, 0}, {5, 11, 1, 33}, {17, 17, 17}, {64, 6}, {70, 0}};
    for (const auto &sp : splits) EXPECT_EQ(want, to_hex(cmac(&aria, key, msg, 16, sp)));
    for (size_t i = 0; i < msg.size(); ++i) {
        std::vector<size_t> ones(i, 1);
        ASSERT_EQ(want, to_hex(cmac(&aria, key, msg, 16, ones)));
    }
}

TEST(Cmac, ContextLifecycle) {
    Bytes key(16, 0x2b), msg(16, 0x6b);
    CMACContext ctx;
    ASSERT_EQ(0, CMAC_Initialize(&ctx, key.data(), 16, &rijndael));
    ASSERT_EQ(0, CMAC_Update(&ctx, msg.data(), 16));
    // A full block is held back for the finalising step.
    EXPECT_EQ(16u, ctx.count);
    EXPECT_EQ(Bytes(16, 0), Bytes(ctx.chain, ctx.chain + 16));
    Bytes out(17, 0xee);
    EXPECT_EQ(-1, CMAC_Finalize(out.data(), 17, &ctx));  // beyond the block: nothing written
    EXPECT_EQ(Bytes(17, 0xee), out);
    // Spent: subkeys zeroed, key object released; further use is refused.
    EXPECT_EQ(nullptr, ctx.key);
    EXPECT_EQ(Bytes(16, 0), Bytes(ctx.K1, ctx.K1 + 16));
    EXPECT_EQ(Bytes(16, 0), Bytes(ctx.K2, ctx.K2 + 16));
    EXPECT_EQ(-1, CMAC_Update(&ctx, msg.data(), 16));
    EXPECT_EQ(-1, CMAC_Finalize(out.data(), 16, &ctx));
    EXPECT_EQ(-1, CMAC_Initialize(&ctx, key.data(), 16, nullptr));
    EXPECT_EQ(-1, CMAC_Initialize(&ctx, key.data(), 15, &tdes));  // a key the cipher refuses
}

// DAC = the last block of a zero-IV CBC encryption of the message zero-filled to whole blocks.
TEST(Dac, EqualsLastCbcBlockOfZeroFilledMessage) {
    struct C {
        const SymmAlgDesc *d;
        size_t keyLen;
    } cs[] = {{&rijndael, 16}, {&seed, 16}, {&aria256, 32}, {&des, 8}, {&tdes, 24}, {&tdes, 16}};
    uint64_t s = 0xdac;
    for (const auto &c : cs) {
        const size_t B = c.d->blockSize;
        for (size_t len : {1, 7, 8, 15, 16, 20, 31, 32, 33, 100}) {
            Bytes key = krel_test::random_bytes(c.keyLen, s), msg = krel_test::random_bytes(len, s);
            Bytes filled = msg;
            filled.resize((len + B - 1) / B * B, 0);
            // Zero-IV CBC through the modes (themselves checked against OpenSSL).
            BCipherKey *k = BCIPHER_NewKey(c.d);
            ASSERT_EQ(0, BCIPHER_MakeKey(k, key.data(), (BWT)key.size(), c.d));
            BCipherInfo info;
            BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, c.d);
            Bytes cbc(filled.size());
            BWT cbc_len = 0;
            ASSERT_EQ(0, BCIPHER_Encrypt(cbc.data(), &cbc_len, filled.data(), (BWT)filled.size(),
                                         &info, k, 0));
            BCIPHER_DelKey(k);
            Bytes chain(cbc.end() - B, cbc.end());
            for (size_t split : {(size_t)0, len / 2, len}) {
                DACContext ctx;
                ASSERT_EQ(0, DAC_Initialize(&ctx, key.data(), (BWT)key.size(), c.d));
                DAC_Update(&ctx, msg.data(), (BWT)split);
                DAC_Update(&ctx, msg.data() + split, (BWT)(len - split));
                Bytes out(B);
                DAC_Finalize(out.data(), (BWT)B, &ctx);
                ASSERT_EQ(to_hex(chain), to_hex(out)) << len << " split " << split;
                EXPECT_EQ(nullptr, ctx.key);
            }
        }
    }
}

TEST(Dac, BlockEdgesAndEmptyMessage) {
    Bytes key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
    krel_test::RoundKeys rk(&rijndael);
    ASSERT_EQ(0, rk.make(key));
    auto dac = [&](const Bytes &m, BWT outLen) {
        DACContext ctx;
        EXPECT_EQ(0, DAC_Initialize(&ctx, key.data(), 16, &rijndael));
        DAC_Update(&ctx, m.data(), (BWT)m.size());
        Bytes out(outLen);
        DAC_Finalize(out.data(), outLen, &ctx);
        return out;
    };
    uint64_t s = 9;
    Bytes m = krel_test::random_bytes(20, s);
    // 20 bytes: E(E(M1) ^ (M2 || 12 zero bytes)).
    Bytes x(m.begin(), m.begin() + 16);
    RIJNDAEL_EncryptBlock(x.data(), rk.rk());
    for (int i = 0; i < 4; ++i) x[i] ^= m[16 + i];
    RIJNDAEL_EncryptBlock(x.data(), rk.rk());
    EXPECT_EQ(to_hex(x), to_hex(dac(m, 16)));
    // Exactly 16 bytes: E(M1), no further block.
    Bytes y(m.begin(), m.begin() + 16);
    RIJNDAEL_EncryptBlock(y.data(), rk.rk());
    EXPECT_EQ(to_hex(y), to_hex(dac(Bytes(m.begin(), m.begin() + 16), 16)));
    EXPECT_EQ(to_hex(y).substr(0, 8), to_hex(dac(Bytes(m.begin(), m.begin() + 16), 4)));
    // Empty message: one zero block, so the MAC still depends on the key.
    Bytes z(16, 0);
    RIJNDAEL_EncryptBlock(z.data(), rk.rk());
    EXPECT_EQ(to_hex(z), to_hex(dac({}, 16)));

    DACContext ctx;
    EXPECT_EQ(-1, DAC_Initialize(&ctx, key.data(), 16, nullptr));
}

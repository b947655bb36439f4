// HMAC over the hash interface: RFC 2202 / 4231 / 2286 files (python3-cryptography-vectors),
// OpenSSL's HMAC on random keys and messages, the key-block rules and key hygiene.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"
#include "vectors.h"

using namespace krel_test;

namespace {

Bytes hmac(const HashAlgDesc *d, const Bytes &key, const Bytes &msg) {
    HMACContext ctx;
    HMAC_Initialize(&ctx, key.empty() ? nullptr : key.data(), (BWT)key.size(), d);
    __HMAC_Update(&ctx, msg.data(), (BWT)msg.size());
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HMAC_Finalize(out.data(), &n, &ctx);
    out.resize(n);
    return out;
}

Bytes digest(const HashAlgDesc *d, const Bytes &m) {
    HashContext ctx;
    HASH_Initialize(&ctx, d);
    HASH_Update(&ctx, m.data(), (BWT)m.size());
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &ctx);
    out.resize(n);
    return out;
}

Bytes openssl_hmac(const char *md, const Bytes &key, const Bytes &msg) {
    openssl_load_providers();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(md), 0),
        OSSL_PARAM_construct_end()};
    static const unsigned char none = 0;
    Bytes out(EVP_MAX_MD_SIZE);
    size_t n = 0;
    bool ok = EVP_MAC_init(c, key.empty() ? &none : key.data(), key.size(), params) &&
              EVP_MAC_update(c, msg.data(), msg.size()) &&
              EVP_MAC_final(c, out.data(), &n, out.size());
    EVP_MAC_CTX_free(c);
    EVP_MAC_free(mac);
    if (!ok) ADD_FAILURE() << "OpenSSL HMAC-" << md << " failed";
    out.resize(n);
    return out;
}

struct Algo {
    const char *name;
    const HashAlgDesc *d;
    BWT block;          // HMAC key block
    const char *file;   // RFC vector file under HMAC/
    const char *ossl;   // OpenSSL digest name, or null
};

const Algo kAlgos[] = {
    {"SHA1", &sha1, 64, "rfc-2202-sha1.txt", "SHA1"},
    {"SHA224", &sha224, 64, "rfc-4231-sha224.txt", "SHA224"},
    {"SHA256", &sha256, 64, "rfc-4231-sha256.txt", "SHA256"},
    {"SHA384", &sha384, 128, "rfc-4231-sha384.txt", "SHA384"},
    {"SHA512", &sha512, 128, "rfc-4231-sha512.txt", "SHA512"},
};

class Hmac : public ::testing::TestWithParam<Algo> {};

TEST_P(Hmac, RfcVectors) {
    const Algo &a = GetParam();
    if (a.file == nullptr) GTEST_SKIP() << "no RFC file for " << a.name;
    std::string file = std::string("HMAC/") + a.file;
    auto cases = read_cavp(vector_path(file));
    int checked = 0;
    for (const auto &c : cases) {
        if (!c.has("MD")) continue;
        EXPECT_EQ(to_hex(hmac(a.d, from_hex(c.at("Key")), from_hex(c.at("Msg")))), c.at("MD"))
            << file << ":" << c.line;
        ++checked;
    }
    EXPECT_GE(checked, 6) << file;
}

// Keys around both block lengths and messages in random pieces, against OpenSSL.
TEST_P(Hmac, RandomKeysAndPiecesMatchOpenSSL) {
    const Algo &a = GetParam();
    if (a.ossl == nullptr) GTEST_SKIP() << "OpenSSL has no " << a.name;
    uint64_t seed = 0x243f6a8885a308d3ull;
    const size_t keyLens[] = {0, 1, 20, 63, 64, 65, 100, 127, 128, 129, 200, 1000};
    for (size_t kl : keyLens) {
        for (int iter = 0; iter < 20; ++iter) {
            Bytes key = random_bytes(kl, seed);
            size_t len = (size_t)(seed % 400);
            Bytes msg = random_bytes(len, seed);
            HMACContext ctx;
            HMAC_Initialize(&ctx, kl ? key.data() : nullptr, (BWT)kl, a.d);
            size_t pos = 0;
            while (pos < len) {
                size_t step = 1 + (size_t)(seed >> 40) % 150;
                random_bytes(1, seed);
                if (step > len - pos) step = len - pos;
                __HMAC_Update(&ctx, msg.data() + pos, (BWT)step);
                pos += step;
            }
            __HMAC_Update(&ctx, nullptr, 0);
            BYTE out[64];
            BWT n = 0;
            HMAC_Finalize(out, &n, &ctx);
            ASSERT_EQ(n, a.d->digestLen);
            ASSERT_EQ(to_hex(out, n), to_hex(openssl_hmac(a.ossl, key, msg)))
                << "key " << kl << " msg " << len;
        }
    }
}

// The key block: B bytes are used as they are, B + 1 are replaced by their digest, and an
// empty key is B zero bytes. For the 64-byte hashes a 100-byte key is hashed, for the
// 128-byte ones it is not.
TEST_P(Hmac, KeyBlockRules) {
    const Algo &a = GetParam();
    uint64_t seed = 7;
    Bytes msg = bytes_of("key block rules");
    Bytes full = random_bytes(a.block, seed);
    Bytes longer = random_bytes(a.block + 1, seed);
    Bytes hundred = random_bytes(100, seed);
    EXPECT_EQ(to_hex(hmac(a.d, longer, msg)), to_hex(hmac(a.d, digest(a.d, longer), msg)));
    EXPECT_NE(to_hex(hmac(a.d, full, msg)), to_hex(hmac(a.d, digest(a.d, full), msg)));
    EXPECT_EQ(to_hex(hmac(a.d, Bytes(), msg)), to_hex(hmac(a.d, Bytes(a.block, 0), msg)));
    // Trailing zero bytes up to B do not change the key; one past B does.
    Bytes padded = hundred;
    padded.resize(a.block, 0);
    if (a.block == 128) {
        EXPECT_EQ(to_hex(hmac(a.d, hundred, msg)), to_hex(hmac(a.d, padded, msg)));
    } else {
        EXPECT_EQ(to_hex(hmac(a.d, hundred, msg)), to_hex(hmac(a.d, digest(a.d, hundred), msg)));
    }
    // The construction itself, H((K ^ opad) || H((K ^ ipad) || m)), with B-byte pads.
    Bytes ipad(a.block), opad(a.block);
    for (BWT i = 0; i < a.block; ++i) {
        ipad[i] = full[i] ^ 0x36;
        opad[i] = full[i] ^ 0x5c;
    }
    ipad.insert(ipad.end(), msg.begin(), msg.end());
    Bytes in = digest(a.d, ipad);
    opad.insert(opad.end(), in.begin(), in.end());
    EXPECT_EQ(to_hex(hmac(a.d, full, msg)), to_hex(digest(a.d, opad)));
}

TEST_P(Hmac, FinaliseTwiceThenContinue) {
    const Algo &a = GetParam();
    Bytes key = bytes_of("a key of moderate length");
    Bytes m = bytes_of("first part, then the second part that follows the finalisation");
    HMACContext ctx;
    EXPECT_EQ(HMAC_InitializeEx(&ctx, key.data(), (BWT)key.size(), a.d), 0);
    __HMAC_Update(&ctx, m.data(), 11);
    BYTE d1[64], d2[64], d3[64];
    BWT n1 = 0, n2 = 0, n3 = 0;
    HMAC_Finalize(d1, &n1, &ctx);
    HMAC_Finalize(d2, &n2, &ctx);
    EXPECT_EQ(n1, a.d->digestLen);
    EXPECT_EQ(to_hex(d1, n1), to_hex(d2, n2));
    EXPECT_EQ(to_hex(d1, n1), to_hex(hmac(a.d, key, Bytes(m.begin(), m.begin() + 11))));
    __HMAC_Update(&ctx, m.data() + 11, (BWT)m.size() - 11);
    HMAC_Finalize(d3, &n3, &ctx);
    EXPECT_EQ(to_hex(d3, n3), to_hex(hmac(a.d, key, m)));
}

// Neither padded key may stay behind in the context, in either byte order of its words
// (the SHA compressions rewrite their block buffer as native words).
TEST_P(Hmac, ContextHoldsNoCopyOfThePaddedKey) {
    const Algo &a = GetParam();
    uint64_t seed = 99;
    Bytes key = random_bytes(a.block, seed);
    HMACContext ctx;
    memset(&ctx, 0, sizeof ctx);
    HMAC_Initialize(&ctx, key.data(), (BWT)key.size(), a.d);
    __HMAC_Update(&ctx, (const BYTE *)"x", 1);
    const BYTE *raw = reinterpret_cast<const BYTE *>(&ctx);
    std::string mem(reinterpret_cast<const char *>(raw), sizeof ctx);
    for (BYTE x : {0x36, 0x5c}) {
        for (bool swap : {false, true}) {
            std::string probe(16, '\0');
            for (int i = 0; i < 16; ++i) probe[i] = (char)(key[swap ? (i ^ 3) : i] ^ x);
            EXPECT_EQ(mem.find(probe), std::string::npos)
                << "pad " << std::hex << (int)x << (swap ? " (swapped)" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Hmac, ::testing::ValuesIn(kAlgos),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// HMAC over the hash interface: RFC 2202 / 4231 / 2286 files (python3-cryptography-vectors),
// OpenSSL's HMAC on random keys and messages, the key-block rules and key hygiene, and HMAC-MD2
// and HMAC-HAS160 against a reference built on nettle's MD2 and rhash's HAS-160.
#include <gtest/gtest.h>

#if KREL_HAVE_NETTLE
#include <nettle/hmac.h>
#include <nettle/md2.h>
#include <nettle/nettle-meta.h>
#endif

#include <functional>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/ripemd160.h"
#include "oxu_cc-3.2/sha.h"
#include "rhash_oracle.h"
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

struct Algo {
    const char *name;
    const HashAlgDesc *d;
    BWT block;         // HMAC key block
    const char *file;  // RFC vector file under HMAC/
    const char *ossl;  // OpenSSL digest name, or null
};

// clang-format off
const Algo kAlgos[] = {
    {"SHA1", &sha1, 64, "rfc-2202-sha1.txt", "SHA1"},
    {"SHA224", &sha224, 64, "rfc-4231-sha224.txt", "SHA224"},
    {"SHA256", &sha256, 64, "rfc-4231-sha256.txt", "SHA256"},
    {"SHA384", &sha384, 128, "rfc-4231-sha384.txt", "SHA384"},
    {"SHA512", &sha512, 128, "rfc-4231-sha512.txt", "SHA512"},
    {"MD5", &md5, 64, "rfc-2202-md5.txt", "MD5"},
    {"RIPEMD160", &ripemd160, 64, "rfc-2286-ripemd160.txt", "RIPEMD160"},
    {"HAS160", &has160, 64, nullptr, nullptr},  // see Hmac64ByteBlock below
    {"MD2", &md2, 64, nullptr, nullptr},
};
// clang-format on

void PrintTo(const Algo &a, std::ostream *os) { *os << a.name; }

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
    const size_t key_lens[] = {0, 1, 20, 63, 64, 65, 100, 127, 128, 129, 200, 1000};
    for (size_t kl : key_lens) {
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
// (the SHA compressions rewrite their block buffer as native words), nor the tail of a key
// longer than the block, which is hashed in the context's storage.
TEST_P(Hmac, ContextHoldsNoCopyOfTheKey) {
    const Algo &a = GetParam();
    uint64_t seed = 99;
    auto contains = [](const HMACContext &ctx, const std::string &probe) {
        std::string mem(reinterpret_cast<const char *>(&ctx), sizeof ctx);
        return mem.find(probe) != std::string::npos;
    };
    Bytes key = random_bytes(a.block, seed);
    HMACContext ctx;
    memset(&ctx, 0, sizeof ctx);
    HMAC_Initialize(&ctx, key.data(), (BWT)key.size(), a.d);
    __HMAC_Update(&ctx, (const BYTE *)"x", 1);
    for (BYTE x : {0x36, 0x5c}) {
        for (bool swap : {false, true}) {
            std::string probe(16, '\0');
            for (int i = 0; i < 16; ++i) probe[i] = (char)(key[swap ? (i ^ 3) : i] ^ x);
            EXPECT_FALSE(contains(ctx, probe))
                << "pad " << std::hex << (int)x << (swap ? " (swapped)" : "");
        }
    }
    Bytes long_key = random_bytes(a.block + 37, seed);
    memset(&ctx, 0, sizeof ctx);
    HMAC_Initialize(&ctx, long_key.data(), (BWT)long_key.size(), a.d);
    for (bool swap : {false, true}) {
        std::string probe(16, '\0');
        for (int i = 0; i < 16; ++i) probe[i] = (char)long_key[a.block + 21 + (swap ? (i ^ 3) : i)];
        EXPECT_FALSE(contains(ctx, probe)) << "long key tail" << (swap ? " (swapped)" : "");
    }
}

// A live context set up again with another key and hash gives that hash's MACs only.
TEST_P(Hmac, ReinitialisingWithAnotherHashForgetsTheOld) {
    const Algo &a = GetParam();
    Bytes key = bytes_of("second key"), msg = bytes_of("second message");
    for (const HashAlgDesc *before : {&sha512, &md2, &md5}) {
        HMACContext ctx;
        HMAC_Initialize(&ctx, (const BYTE *)"first key", 9, before);
        __HMAC_Update(&ctx, (const BYTE *)"leftover bytes", 14);
        HMAC_Initialize(&ctx, key.data(), (BWT)key.size(), a.d);
        __HMAC_Update(&ctx, msg.data(), (BWT)msg.size());
        BYTE out[64];
        BWT n = 0;
        HMAC_Finalize(out, &n, &ctx);
        EXPECT_EQ(to_hex(out, n), to_hex(hmac(a.d, key, msg)));
    }
}

INSTANTIATE_TEST_SUITE_P(All, Hmac, ::testing::ValuesIn(kAlgos),
                         [](const auto &info) { return std::string(info.param.name); });

// A hash over a batch of messages (rhash runs once per batch).
using BatchHash = std::function<std::vector<Bytes>(const std::vector<Bytes> &)>;

// RFC 2104 written out over an outside hash, with the key block b given explicitly.
std::vector<Bytes> reference_hmac(const BatchHash &h, size_t b, std::vector<Bytes> keys,
                                  const std::vector<Bytes> &msgs) {
    std::vector<Bytes> long_keys;
    for (const auto &k : keys)
        if (k.size() > b) long_keys.push_back(k);
    std::vector<Bytes> hashed = h(long_keys);
    for (size_t i = 0, j = 0; i < keys.size() && j < hashed.size(); ++i)
        if (keys[i].size() > b) keys[i] = hashed[j++];
    std::vector<Bytes> inner, outer;
    for (size_t i = 0; i < keys.size(); ++i) {
        Bytes pad = keys[i];
        pad.resize(b, 0);
        for (auto &x : pad) x ^= 0x36;
        pad.insert(pad.end(), msgs[i].begin(), msgs[i].end());
        inner.push_back(pad);
    }
    std::vector<Bytes> inner_digests = h(inner);
    for (size_t i = 0; i < keys.size() && i < inner_digests.size(); ++i) {
        Bytes pad = keys[i];
        pad.resize(b, 0);
        for (auto &x : pad) x ^= 0x5c;
        pad.insert(pad.end(), inner_digests[i].begin(), inner_digests[i].end());
        outer.push_back(pad);
    }
    return h(outer);
}

// nettle's MD2; where the build has no nettle (i386), our MD2, which the RFC 1319 suite checks.
std::vector<Bytes> ref_md2(const std::vector<Bytes> &msgs) {
    std::vector<Bytes> out;
    for (const auto &m : msgs) {
#if KREL_HAVE_NETTLE
        md2_ctx c;
        md2_init(&c);
        md2_update(&c, m.size(), m.data());
        Bytes d(MD2_DIGEST_SIZE);
        md2_digest(&c, d.size(), d.data());
        out.push_back(d);
#else
        out.push_back(digest(&md2, m));
#endif
    }
    return out;
}

std::vector<Bytes> rhashHas160(const std::vector<Bytes> &msgs) {
    std::vector<Bytes> out;
    if (msgs.empty()) return out;
    for (const auto &hex : rhash_has160(msgs)) out.push_back(from_hex(hex));
    return out;
}

// HMAC-MD2 and HMAC-HAS160 pad the key to 64 bytes like the other non-SHA-512 hashes, even
// though MD2's own block is 16 bytes: existing MACs were made that way.
TEST(Hmac64ByteBlock, Md2AndHas160MatchAReferenceWithA64ByteBlock) {
    struct Case {
        const char *name;
        const HashAlgDesc *d;
        BatchHash h;
    } cases[] = {{"MD2", &md2, ref_md2}, {"HAS160", &has160, rhashHas160}};
    const size_t key_lens[] = {0, 1, 15, 16, 17, 20, 63, 64, 65, 100, 200};
    for (const auto &c : cases) {
        uint64_t seed = 0x13198a2e03707344ull;
        std::vector<Bytes> keys, msgs;
        for (size_t kl : key_lens) {
            for (int rep = 0; rep < 3; ++rep) {
                keys.push_back(random_bytes(kl, seed));
                msgs.push_back(random_bytes((size_t)(seed % 200), seed));
            }
        }
        std::vector<Bytes> want = reference_hmac(c.h, 64, keys, msgs);
        ASSERT_EQ(want.size(), keys.size()) << c.name;
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(to_hex(hmac(c.d, keys[i], msgs[i])), to_hex(want[i]))
                << c.name << " key " << keys[i].size() << " msg " << msgs[i].size();
        }
    }
}

// The same MACs are not what an HMAC over MD2's 16-byte block gives (nettle's generic HMAC
// uses the hash's own block): the 64-byte block is deliberate, kept for compatibility.
TEST(Hmac64ByteBlock, Md2DiffersFromTheSixteenByteBlockForm) {
    uint64_t seed = 17;
    for (size_t kl : {0, 10, 16, 40}) {
        Bytes key = random_bytes(kl, seed), msg = bytes_of("what do ya want for nothing?");
        Bytes sixteen = reference_hmac(ref_md2, 16, {key}, {msg})[0];
#if KREL_HAVE_NETTLE
        ASSERT_EQ(nettle_md2.block_size, 16u);
        struct {
            md2_ctx outer, inner, state;
        } n;
        static const uint8_t none = 0;
        hmac_set_key(&n.outer, &n.inner, &n.state, &nettle_md2, key.size(),
                     key.empty() ? &none : key.data());
        hmac_update(&n.state, &nettle_md2, msg.size(), msg.data());
        Bytes via_nettle(MD2_DIGEST_SIZE);
        hmac_digest(&n.outer, &n.inner, &n.state, &nettle_md2, via_nettle.size(),
                    via_nettle.data());
        EXPECT_EQ(to_hex(via_nettle), to_hex(sixteen));
#endif
        EXPECT_NE(to_hex(hmac(&md2, key, msg)), to_hex(sixteen)) << "key " << kl;
        EXPECT_EQ(to_hex(hmac(&md2, key, msg)),
                  to_hex(reference_hmac(ref_md2, 64, {key}, {msg})[0]));
    }
}

}  // namespace

// MD2, MD5 and RIPEMD-160 through the hash interface: the RFC 1319 suite and nettle for MD2,
// the python3-cryptography-vectors files and OpenSSL on random messages for MD5 and RIPEMD-160.
#include <gtest/gtest.h>
#if KREL_HAVE_NETTLE
#include <nettle/md2.h>
#endif

#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/ripemd160.h"
#include "vectors.h"

using namespace krel_test;

namespace {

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

// The message in random pieces (0-byte updates with null data among them).
Bytes digest_in_pieces(const HashAlgDesc *d, const Bytes &m, uint64_t &seed) {
    HashContext ctx;
    HASH_Initialize(&ctx, d);
    size_t pos = 0;
    while (pos < m.size()) {
        size_t step = (size_t)(random_bytes(1, seed)[0]) % 70;
        if (step > m.size() - pos) step = m.size() - pos;
        HASH_Update_KOXU(&ctx, step ? m.data() + pos : nullptr, (BWT)step);
        pos += step;
    }
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &ctx);
    out.resize(n);
    return out;
}

// MD2's outside reference; without nettle (the i386 build) MD2 rests on the RFC suite and the
// random tests only check that pieces agree with one update.
Bytes md2_reference(const Bytes &m) {
#if KREL_HAVE_NETTLE
    md2_ctx c;
    md2_init(&c);
    md2_update(&c, m.size(), m.data());
    Bytes out(MD2_DIGEST_SIZE);
    md2_digest(&c, out.size(), out.data());
    return out;
#else
    return digest(&md2, m);
#endif
}

struct Algo {
    const char *name;
    const HashAlgDesc *d;
    const char *file;     // published vectors: a python3-cryptography-vectors path or ours
    bool ours;            // file is in this tree
    const char *million;  // digest of a million 'a'
};

// clang-format off
const Algo kAlgos[] = {
    {"MD2", &md2, "crypto/core/tests/hash/data/md2_rfc1319.txt", true, nullptr},
    {"MD5", &md5, "hashes/MD5/rfc-1321.txt", false, "7707d6ae4e027c70eea2a935c2296f21"},
    {"RIPEMD160", &ripemd160, "hashes/ripemd160/ripevectors.txt", false,
     "52783243c1697bdbe16d37f97f68f08325dc1528"},
};
// clang-format on

// The reference for random messages: nettle for MD2, OpenSSL for the others.
Bytes reference(const Algo &a, const Bytes &m) {
    return a.d == &md2 ? md2_reference(m) : openssl_digest(a.name, m);
}

void PrintTo(const Algo &a, std::ostream *os) { *os << a.name; }

class MdHash : public ::testing::TestWithParam<Algo> {};

TEST_P(MdHash, PublishedVectors) {
    const Algo &a = GetParam();
    std::string path = a.ours ? source_path(a.file) : vector_path(a.file);
    auto cases = read_cavp(path);
    ASSERT_GE(cases.size(), 7u) << path;
    for (const auto &c : cases) {
        Bytes msg = from_hex(c.at("Msg"));
        msg.resize(std::stoul(c.at("Len")) / 8);  // Len 0 carries a "00" placeholder
        EXPECT_EQ(to_hex(digest(a.d, msg)), c.at("MD")) << path << ":" << c.line;
    }
    if (a.million != nullptr) {
        EXPECT_EQ(to_hex(digest(a.d, Bytes(1000000, 'a'))), a.million);
    }
}

// Lengths where the padding or the buffering changes (55/56 bytes: one or two final blocks
// of 64; 15/16/17: MD2's blocks), then random lengths, each in random pieces.
TEST_P(MdHash, RandomMessagesMatchReference) {
    const Algo &a = GetParam();
    uint64_t seed = 0x0123456789abcdefull;
    const size_t awkward[] = {0,  1,  15, 16, 17,  31,  32,  33,  55,
                              56, 63, 64, 65, 119, 120, 128, 1000};
    for (size_t len : awkward) {
        Bytes m = random_bytes(len, seed);
        std::string want = to_hex(reference(a, m));
        ASSERT_EQ(to_hex(digest(a.d, m)), want) << "len " << len;
        ASSERT_EQ(to_hex(digest_in_pieces(a.d, m, seed)), want) << "len " << len;
    }
    for (int iter = 0; iter < 300; ++iter) {
        Bytes m = random_bytes((size_t)(seed % 600), seed);
        ASSERT_EQ(to_hex(digest_in_pieces(a.d, m, seed)), to_hex(reference(a, m)))
            << "len " << m.size();
    }
}

TEST_P(MdHash, FinaliseTwiceThenContinue) {
    const Algo &a = GetParam();
    Bytes m = bytes_of("a message that goes on after it was finalised once or twice");
    HashContext ctx;
    HASH_InitializeEx(&ctx, a.d);
    HASH_Update(&ctx, m.data(), 21);
    BYTE d1[64], d2[64], d3[64];
    BWT n1 = 0, n2 = 0, n3 = 0;
    HASH_Finalize(d1, &n1, &ctx);
    HASH_Finalize(d2, &n2, &ctx);
    EXPECT_EQ(n1, a.d->digestLen);
    EXPECT_EQ(to_hex(d1, n1), to_hex(d2, n2));
    EXPECT_EQ(to_hex(d1, n1), to_hex(reference(a, Bytes(m.begin(), m.begin() + 21))));
    HASH_Update(&ctx, m.data() + 21, (BWT)m.size() - 21);
    HASH_Finalize(d3, &n3, &ctx);
    EXPECT_EQ(to_hex(d3, n3), to_hex(reference(a, m)));
}

// Re-initialising a context that held another hash (and MD2's own fields) forgets it.
TEST_P(MdHash, ReinitialisingForgetsTheEarlierMessage) {
    const Algo &a = GetParam();
    for (const HashAlgDesc *before : {&md2, &md5, &ripemd160}) {
        HashContext ctx;
        HASH_Initialize(&ctx, before);
        HASH_Update(&ctx, (const BYTE *)"leftover bytes", 14);
        HASH_Initialize(&ctx, a.d);
        HASH_Update(&ctx, (const BYTE *)"abc", 3);
        BYTE out[64];
        BWT n = 0;
        HASH_Finalize(out, &n, &ctx);
        EXPECT_EQ(to_hex(out, n), to_hex(reference(a, bytes_of("abc"))));
    }
}

INSTANTIATE_TEST_SUITE_P(All, MdHash, ::testing::ValuesIn(kAlgos),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MdSlots, Md5AndRipemd160CompressionsOnlyReadTheBlock) {
    uint64_t seed = 5;
    for (const HashAlgDesc *d : {&md5, &ripemd160}) {
        HashContext ctx;
        HASH_Initialize(&ctx, d);
        Bytes block = random_bytes(64, seed), copy = block;
        d->CompressBlock(ctx.state, block.data());
        EXPECT_EQ(to_hex(block), to_hex(copy));
    }
}

}  // namespace

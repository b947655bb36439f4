// SHA-1 and SHA-2 through the hash interface: NIST CAVP files (python3-cryptography-vectors),
// OpenSSL on random messages fed in pieces, and the interface's buffering and padding edges.
#include <gtest/gtest.h>

#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// One row per hash under test. The name and folder form the vector path, such as
// hashes/SHA2/SHA224ShortMsg.rsp.
struct Algo {
    const char *name;  // CAVP file prefix
    const char *dir;   // vector folder
    const char *ossl;  // OpenSSL name
    const HashAlgDesc *d;
    // Block size in bytes; 128 also tells the tests below to use the context's state512 and
    // byteCount512 instead of state and byteCount.
    BWT block;
};

// clang-format off
const Algo kAlgos[] = {
    {"SHA1", "SHA1", "SHA1", &sha1, 64},       {"SHA224", "SHA2", "SHA224", &sha224, 64},
    {"SHA256", "SHA2", "SHA256", &sha256, 64}, {"SHA384", "SHA2", "SHA384", &sha384, 128},
    {"SHA512", "SHA2", "SHA512", &sha512, 128},
};
// clang-format on

Bytes digest(const HashAlgDesc *d, const Bytes &m) {
    HashContext ctx;
    HASH_Initialize(&ctx, d);
    HASH_Update(&ctx, m.data(), (BWT)m.size());
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT len = 0;
    HASH_Finalize(out.data(), &len, &ctx);
    out.resize(len);
    return out;
}

// Carries no state of its own; each TEST_P below runs once per row of kAlgos.
class Sha : public ::testing::TestWithParam<Algo> {};

TEST_P(Sha, CavpShortAndLongMessages) {
    const Algo &a = GetParam();
    for (const char *kind : {"ShortMsg", "LongMsg"}) {
        std::string file = std::string("hashes/") + a.dir + "/" + a.name + kind + ".rsp";
        auto cases = read_cavp(vector_path(file));
        // A file that parsed to almost nothing would otherwise pass without comparing anything.
        ASSERT_GT(cases.size(), 10u) << file;
        for (const auto &c : cases) {
            if (!c.has("Len")) continue;
            // Len counts bits while Msg is hex, so a Len of 24 keeps 3 bytes.
            Bytes msg = from_hex(c.at("Msg"));
            msg.resize(std::stoul(c.at("Len")) / 8);  // Len 0 carries a "00" placeholder
            EXPECT_EQ(to_hex(digest(a.d, msg)), c.at("MD")) << file << ":" << c.line;
        }
    }
}

// Each checkpoint digest seeds the next round of 1000 hashes, so one wrong digest spoils all that
// follows; hence the ASSERT on each checkpoint.
TEST_P(Sha, CavpMonteCarlo) {
    const Algo &a = GetParam();
    std::string file = std::string("hashes/") + a.dir + "/" + a.name + "Monte.rsp";
    auto cases = read_cavp(vector_path(file));
    Bytes seed;
    int checked = 0;
    for (const auto &c : cases) {
        if (c.has("Seed")) {
            seed = from_hex(c.at("Seed"));
            continue;
        }
        if (!c.has("MD")) continue;
        // A sliding window over the last three digests, all equal to the seed at first. Counting i
        // from 3 to 1002 gives 1000 rounds.
        Bytes md[3] = {seed, seed, seed};
        for (int i = 3; i < 1003; ++i) {
            // The message is the window joined oldest first: 60 bytes for SHA-1, 192 for SHA-512.
            // It must be built before the window shifts.
            Bytes m = md[0];
            m.insert(m.end(), md[1].begin(), md[1].end());
            m.insert(m.end(), md[2].begin(), md[2].end());
            md[0] = md[1];
            md[1] = md[2];
            md[2] = digest(a.d, m);
        }
        seed = md[2];
        ASSERT_EQ(to_hex(seed), c.at("MD")) << file << ":" << c.line;
        ++checked;
    }
    // Proves the checkpoints were really found, since records without an MD are skipped silently.
    EXPECT_EQ(checked, 100);
}

// Pieces at the boundaries where the padding and the buffering change behaviour.
TEST_P(Sha, PiecewiseEqualsOneShotAndOpenSSL) {
    const Algo &a = GetParam();
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    // Padding needs a 0x80 byte and the length field: 55 + 1 + 8 fills a 64-byte block and 111 + 1
    // + 16 a 128-byte one, so 56 and 112 spill into another block.
    const size_t awkward[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 8192};
    for (size_t len : awkward) {
        Bytes m = random_bytes(len, seed);
        Bytes ref = openssl_digest(a.ossl, m);
        ASSERT_EQ(to_hex(digest(a.d, m)), to_hex(ref)) << "len " << len;
        for (size_t split : awkward) {
            // A split beyond the message would read past its end. Splits of 0 and len stay in and
            // make one of the two updates empty.
            if (split > len) continue;
            HashContext ctx;
            HASH_Initialize(&ctx, a.d);
            HASH_Update_KOXU(&ctx, m.data(), (BWT)split);
            HASH_Update_clone(&ctx, nullptr, 0);  // zero bytes, null data: no effect
            HASH_Update(&ctx, m.data() + split, (BWT)(len - split));
            BYTE out[64];
            BWT n = 0;
            HASH_Finalize(out, &n, &ctx);
            ASSERT_EQ(to_hex(out, n), to_hex(ref)) << "len " << len << " split " << split;
        }
    }
    // Random lengths in random pieces.
    for (int iter = 0; iter < 300; ++iter) {
        size_t len = (size_t)(seed % 700);
        Bytes m = random_bytes(len, seed);
        HashContext ctx;
        HASH_Initialize(&ctx, a.d);
        size_t pos = 0;
        while (pos < len) {
            // Steps are 1 to 150 bytes, so the loop always moves on. The size comes from the seed
            // itself, and the discarded random_bytes call below changes it for the next step.
            size_t step = 1 + (size_t)(seed >> 40) % 150;
            random_bytes(1, seed);
            if (step > len - pos) step = len - pos;
            HASH_Update(&ctx, m.data() + pos, (BWT)step);
            pos += step;
        }
        BYTE out[64];
        BWT n = 0;
        HASH_Finalize(out, &n, &ctx);
        ASSERT_EQ(to_hex(out, n), to_hex(openssl_digest(a.ossl, m))) << "len " << len;
    }
}

TEST_P(Sha, FinaliseTwiceThenContinue) {
    const Algo &a = GetParam();
    Bytes m = bytes_of("The quick brown fox jumps over the lazy dog, twice over the fence");
    HashContext ctx;
    HASH_InitializeEx(&ctx, a.d);
    // 20 bytes leave a partial block in every hash. The whole message is 65 bytes, so the later
    // update crosses a block boundary for the 64-byte hashes but not for the 128-byte ones.
    HASH_Update(&ctx, m.data(), 20);
    BYTE d1[64], d2[64], d3[64];
    BWT n1 = 0, n2 = 0, n3 = 0;
    HASH_Finalize(d1, &n1, &ctx);
    HASH_Finalize(d2, &n2, &ctx);
    EXPECT_EQ(n1, a.d->digestLen);
    EXPECT_EQ(to_hex(d1, n1), to_hex(d2, n2));
    // Equal digests alone could both be wrong in the same way, so the first is also compared with
    // a fresh context's.
    EXPECT_EQ(to_hex(d1, n1), to_hex(digest(a.d, Bytes(m.begin(), m.begin() + 20))));
    HASH_Update(&ctx, m.data() + 20, (BWT)m.size() - 20);
    HASH_Finalize(d3, &n3, &ctx);
    EXPECT_EQ(to_hex(d3, n3), to_hex(openssl_digest(a.ossl, m)));
}

TEST_P(Sha, ReinitialisingWithAnotherHashForgetsTheOld) {
    const Algo &a = GetParam();
    HashContext ctx;
    // Leaves 14 bytes pending from a hash with the wide block and state, which must not leak into
    // the next message.
    HASH_Initialize(&ctx, &sha512);
    HASH_Update(&ctx, (const BYTE *)"leftover bytes", 14);
    HASH_Initialize(&ctx, a.d);
    HASH_Update(&ctx, (const BYTE *)"abc", 3);
    BYTE out[64];
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    EXPECT_EQ(to_hex(out, n), to_hex(openssl_digest(a.ossl, bytes_of("abc"))));
}

// The bit count is the byte count times 8 across the whole field; set the count directly
// instead of hashing half a gigabyte, and rebuild the final block from the slots.
TEST_P(Sha, LargeByteCountsReachTheHighWordsOfTheLengthField) {
    const Algo &a = GetParam();
    const bool wide = a.block == 128;
    // Words run from least to most significant. All three counts are multiples of 128, so no
    // partial block is implied and the final block begins with the padding.
    struct Count {
        BT32 w[4];
    } counts[] = {
        {{0x20000000u, 0, 0, 0}}, {{0xffffff80u, 0x12345678u, 0, 0}}, {{0, 0, 0, 0x20000000u}}};
    for (const auto &cnt : counts) {
        // The 64-byte hashes keep a two-word count, so a value in the upper words cannot be
        // expressed there.
        if (!wide && (cnt.w[2] | cnt.w[3])) continue;
        HashContext ctx;
        HASH_Initialize(&ctx, a.d);
        // The count is set after initialisation and no data is fed, so the chaining state is still
        // the initial one, which ref reproduces below.
        BT32 *count = wide ? ctx.byteCount512 : ctx.byteCount;
        for (int i = 0; i < (wide ? 4 : 2); ++i) count[i] = cnt.w[i];
        BYTE got[64];
        BWT n = 0;
        HASH_Finalize(got, &n, &ctx);

        // Expected: one block of 0x80, zeros and the big-endian bit count.
        BYTE block[128] = {0};
        block[0] = 0x80;
        BT32 bits[4];
        int words = wide ? 4 : 2;
        // Times 8 is a shift by 3, with each word taking the top three bits of the one below. For
        // the second count, 0xffffff80 gives 0xfffffc00 and carries 7, making the next word
        // 0x91a2b3c7. In the third count the shift drops the top bit, leaving a zero field.
        for (int i = words - 1; i >= 0; --i)
            bits[i] = (cnt.w[i] << 3) | (i ? cnt.w[i - 1] >> 29 : 0);
        // Writes the most significant word first, ending at the block's last byte: from offset 56
        // in a 64-byte block, 112 in a 128-byte one.
        for (int i = 0; i < words; ++i) {
            BT32 v = bits[words - 1 - i];
            BYTE *p = block + a.block - 4 * words + 4 * i;
            p[0] = (BYTE)(v >> 24);
            p[1] = (BYTE)(v >> 16);
            p[2] = (BYTE)(v >> 8);
            p[3] = (BYTE)v;
        }
        HashContext ref;
        HASH_Initialize(&ref, a.d);
        void *state = wide ? (void *)ref.state512 : (void *)ref.state;
        a.d->CompressBlock(state, block);
        BYTE want[64];
        a.d->DumpDigest(want, state);
        EXPECT_EQ(to_hex(got, n), to_hex(want, a.d->digestLen));
    }
}

// The suffix generator names each case after its hash, so failures read SHA224 rather than an
// index.
INSTANTIATE_TEST_SUITE_P(All, Sha, ::testing::ValuesIn(kAlgos),
                         [](const auto &info) { return std::string(info.param.name); });

// Callers of the slot may rely on the converted words; the hardware paths must leave them too.
TEST(ShaSlots, CompressBlockLeavesTheWordsInProcessorOrder) {
    for (const Algo &a : kAlgos) {
        HashContext ctx;
        HASH_Initialize(&ctx, a.d);
        BYTE block[128];
        // Since 37 is odd, the 128 values are all different, and a misplaced byte shows up.
        for (BWT i = 0; i < a.block; ++i) block[i] = (BYTE)(i * 37 + 1);
        BYTE want[128];
        const BWT word = a.block == 128 ? 8 : 4;
        // Builds each word from big-endian bytes, then stores it in native order. The first four
        // bytes 01 26 4b 70 make 0x01264b70, which a little-endian machine stores as 70 4b 26 01.
        for (BWT i = 0; i < a.block; i += word) {
            uint64_t v = 0;
            for (BWT j = 0; j < word; ++j) v = v << 8 | block[i + j];
            // Narrowed before the copy, because the first four bytes of a 64-bit value are its
            // high half on a big-endian machine.
            if (word == 4) {
                BT32 v32 = (BT32)v;
                memcpy(want + i, &v32, 4);
            } else {
                memcpy(want + i, &v, 8);
            }
        }
        void *state = a.block == 128 ? (void *)ctx.state512 : (void *)ctx.state;
        a.d->CompressBlock(state, block);
        EXPECT_EQ(to_hex(block, a.block), to_hex(want, a.block)) << a.name;
    }
}

TEST(ShaSlots, Sha224AndSha384NeverWritePastTheirDigest) {
    for (const HashAlgDesc *d : {&sha224, &sha384}) {
        HashContext ctx;
        HASH_Initialize(&ctx, d);
        BYTE out[80];
        // These two digests are truncated from 32- and 64-byte states. The 80-byte buffer holds
        // even the full state, so an overrun lands on the 0xa5 fill and is seen.
        memset(out, 0xa5, sizeof out);
        BWT n = 0;
        HASH_Finalize(out, &n, &ctx);
        EXPECT_EQ(n, d->digestLen);
        for (size_t i = n; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xa5) << i;
    }
}

}  // namespace

// SHA-0 through the crypto core's hash interface: the FIPS 180 (1993) examples, a Python model
// (checked against SHA-1 by its own author) over every length from 0 to 200 fed in pieces, the
// padding blocks the interface hands to the slots, and the slot's rewriting of the block.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/sha0.h"
#include "vectors.h"
#include "x509_test_util.h"  // run()

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Digest of msg fed in pieces of the given sizes in turn (repeated; empty: all at once).
Bytes digest(const HashAlgDesc *d, const Bytes &msg, const std::vector<size_t> &pieces = {}) {
    HashContext ctx;
    HASH_Initialize(&ctx, d);
    size_t off = 0;
    for (size_t i = 0; off < msg.size(); ++i) {
        size_t n = pieces.empty() ? msg.size() : pieces[i % pieces.size()];
        if (n > msg.size() - off) n = msg.size() - off;
        HASH_Update(&ctx, msg.data() + off, (BWT)n);
        off += n;
    }
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT len = 0;
    HASH_Finalize(out.data(), &len, &ctx);
    out.resize(len);
    return out;
}

TEST(Sha0, PublishedExamples) {
    std::ifstream in(krel_test::source_path("crypto/engine/tests/alg/data/sha0_vectors.txt"));
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        size_t repeat;
        std::string msgHex, want;
        f >> repeat >> msgHex >> want;
        Bytes unit = from_hex(msgHex), msg;
        for (size_t i = 0; i < repeat; ++i) msg.insert(msg.end(), unit.begin(), unit.end());
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_EQ(to_hex(digest(&sha, msg)), want);
        EXPECT_EQ(to_hex(digest(&sha, msg, {1, 63, 64, 65, 1000})), want);
        ++cases;
    }
    EXPECT_GT(cases, 0);
    // The one rotation SHA-1 added changes every digest.
    EXPECT_NE(digest(&sha, from_hex("616263")), digest(&sha1, from_hex("616263")));
    EXPECT_EQ(sha.digestLen, 20u);
}

TEST(Sha0, ModelOverLengthsUpTo200) {
    std::vector<Bytes> msgs;
    uint64_t seed = 0x5a0;
    for (size_t len = 0; len <= 200; ++len) msgs.push_back(krel_test::random_bytes(len, seed));
    char path[] = "/tmp/sha0_model_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text;
    for (const Bytes &m : msgs) text += to_hex(m) + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    std::string out = x509_test::run(
        std::string(KREL_PYTHON) + " " +
        krel_test::source_path("crypto/engine/tests/alg/sha0_model.py") + " < " + path);
    unlink(path);
    std::istringstream lines(out);
    const std::vector<std::vector<size_t>> feeds = {{}, {1}, {7, 64}, {55, 9}};
    for (const Bytes &m : msgs) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want)) << "model stopped at length " << m.size();
        for (const auto &feed : feeds)
            EXPECT_EQ(to_hex(digest(&sha, m, feed)), want) << "length " << m.size();
    }
}

// A descriptor with sha's slots whose compression records each block it is handed.
std::vector<Bytes> seen;
void recordingCompress(void *state, BYTE *block) {
    seen.push_back(Bytes(block, block + 64));
    SHA_CompressBlock(state, block);
}
const HashAlgDesc recording = {
    20, SHA_Initialize, {recordingCompress}, SHA_PadLength, {SHA_DumpDigest}};

TEST(Sha0, PaddingBlocks) {
    struct Case {
        size_t len;
        size_t blocks;  // compressions in all
    };
    const Case cases[] = {
        {0, 1},  {55, 1},  // 0x80 and the count fit behind the message
        {56, 2},           // they do not: a second block carries only the count
        {63, 2}, {64, 2}, {119, 2}, {120, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        Bytes msg(c.len, 0xa5);
        seen.clear();
        Bytes d = digest(&recording, msg);
        EXPECT_EQ(d, digest(&sha, msg));
        ASSERT_EQ(seen.size(), c.blocks);
        // Octets 56..63 of the last block: the bit count, big-endian (as the interface passed it).
        Bytes count(8);
        uint64_t bits = 8 * (uint64_t)c.len;
        for (int i = 0; i < 8; ++i) count[i] = (BYTE)(bits >> (56 - 8 * i));
        EXPECT_EQ(Bytes(seen.back().begin() + 56, seen.back().end()), count);
    }
    // 56 octets: 0x80 right behind the message, then a block of zeros and 448.
    seen.clear();
    digest(&recording, Bytes(56, 0));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0][56], 0x80);
    EXPECT_EQ(to_hex(seen[1]), std::string(112, '0') + "00000000000001c0");
}

TEST(Sha0, PadLengthWritesBothWords) {
    BYTE block[64];
    memset(block, 0xee, sizeof block);
    const BT32 count[2] = {0x89abcdefu, 0x01234567u};  // low word first
    SHA_PadLength(block, count);
    EXPECT_EQ(to_hex(Bytes(block + 56, block + 64)), "0123456789abcdef");
    EXPECT_EQ(block[55], 0xee);  // nothing before the field
}

TEST(Sha0, CompressionLeavesHostOrderWordsInTheBlock) {
    BYTE block[64], expect[64];
    for (int i = 0; i < 64; ++i) block[i] = (BYTE)i;
    for (int w = 0; w < 16; ++w) {
        BT32 v = (BT32)(4 * w) << 24 | (BT32)(4 * w + 1) << 16 | (BT32)(4 * w + 2) << 8 |
                 (BT32)(4 * w + 3);
        memcpy(expect + 4 * w, &v, 4);  // the word's value as this host stores it
    }
    BT32 state[5];
    SHA_Initialize(state);
    SHA_CompressBlock(state, block);
    EXPECT_EQ(to_hex(Bytes(block, block + 64)), to_hex(Bytes(expect, expect + 64)));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    EXPECT_EQ(to_hex(Bytes(block, block + 8)), "0302010007060504");
#endif
    // Same state as the interface reaches over that one block (before padding).
    HashContext ctx;
    HASH_Initialize(&ctx, &sha);
    Bytes data(64);
    for (int i = 0; i < 64; ++i) data[i] = (BYTE)i;
    HASH_Update(&ctx, data.data(), 64);
    EXPECT_EQ(memcmp(ctx.state, state, sizeof state), 0);
}

}  // namespace

// HAS-160 through the hash interface against `rhash --has160` on a table of padding edges
// and random messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "rhash_oracle.h"

using namespace krel_test;

namespace {

// Hashes a message in one update. The output starts at the maximum digest size and is cut to the
// length HASH_Finalize reports, so a wrong length fails the callers' hex comparison too.
Bytes digest(const Bytes &m) {
    HashContext ctx;
    HASH_Initialize(&ctx, &has160);
    HASH_Update(&ctx, m.data(), (BWT)m.size());
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &ctx);
    out.resize(n);
    return out;
}

TEST(Has160, MatchesRhash) {
    std::vector<Bytes> msgs = {
        Bytes(),
        bytes_of("a"),
        bytes_of("abc"),
        bytes_of("message digest"),
        bytes_of("abcdefghijklmnopqrstuvwxyz"),
        bytes_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
        bytes_of("1234567890123456789012345678901234567890"
                 "1234567890123456789012345678901234567890"),
        Bytes(55, 'x'),  // finished in one block
        Bytes(56, 'x'),  // needs a second block for the length
        Bytes(63, 'x'),
        Bytes(64, 'x'),
        Bytes(65, 'x'),
        Bytes(1000, 'x'),
        Bytes(1000000, 'a'),
    };
    uint64_t seed = 0x5deece66dull;
    // random_bytes advances the seed, so each length gets fresh data. Lengths 0 to 300 pass the
    // one-or-two-final-blocks edge at 55/56, 119/120, 183/184 and 247/248.
    for (size_t len = 0; len <= 300; ++len) msgs.push_back(random_bytes(len, seed));

    // want[i] belongs to msgs[i]; the size check must stop the test before the loop indexes a
    // shorter list.
    std::vector<std::string> want = rhash_has160(msgs);
    ASSERT_EQ(want.size(), msgs.size()) << "rhash (package rhash) must be installed";
    for (size_t i = 0; i < msgs.size(); ++i) {
        ASSERT_EQ(to_hex(digest(msgs[i])), want[i])
            << "message " << i << ", " << msgs[i].size() << " bytes";
    }
    // The letters a, b and c, as the library's known-answer test uses them.
    EXPECT_EQ(to_hex(digest(bytes_of("abc"))), "975e810488cf2a3d49838478124afce4b1c78804");
}

// Random pieces across block boundaries, and finalising mid-way, give the one-shot digest.
TEST(Has160, PiecesAndRepeatedFinalisation) {
    uint64_t seed = 11;
    for (int iter = 0; iter < 200; ++iter) {
        Bytes m = random_bytes((size_t)(seed % 500), seed);
        std::string want = to_hex(digest(m));
        HashContext ctx;
        HASH_InitializeEx(&ctx, &has160);
        size_t pos = 0;
        while (pos < m.size()) {
            // Steps run from 0 to 89 bytes, so one piece can be empty or span a block boundary. An
            // empty step makes no progress, but the next draw differs.
            size_t step = (size_t)random_bytes(1, seed)[0] % 90;
            if (step > m.size() - pos) step = m.size() - pos;
            HASH_Update_clone(&ctx, step ? m.data() + pos : nullptr, (BWT)step);
            pos += step;
            BYTE mid[20];
            BWT n = 0;
            // Finalises the live context, which later pieces go on using. Padding left behind in
            // it would spoil the next prefix's digest.
            HASH_Finalize(mid, &n, &ctx);
            ASSERT_EQ(n, 20u);
            ASSERT_EQ(to_hex(mid, n), to_hex(digest(Bytes(m.begin(), m.begin() + pos))));
        }
        // For an empty message the loop never runs, and this is the only finalisation.
        BYTE out[20];
        BWT n = 0;
        HASH_Finalize(out, &n, &ctx);
        ASSERT_EQ(to_hex(out, n), want);
    }
}

TEST(Has160, CompressionOnlyReadsTheBlock) {
    uint64_t seed = 3;
    HashContext ctx;
    HASH_Initialize(&ctx, &has160);
    Bytes block = random_bytes(64, seed), copy = block;
    // Calls the slot directly, so it must be given a full 64-byte block and an initialised state.
    has160.CompressBlock(ctx.state, block.data());
    EXPECT_EQ(to_hex(block), to_hex(copy));
}

}  // namespace

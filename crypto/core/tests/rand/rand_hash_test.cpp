// The SHA-1 generator: block structure checked against OpenSSL's SHA-1 on replayed time
// readings, output sizes, the state filled from the DRBG at initialisation whatever the storage
// held, and the untouched tail of the context.
#include <gtest/gtest.h>

#include <cstring>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/rand_hash.h"
#include "rand_time_blocks.h"

using namespace krel_test;

namespace {

Bytes sha1cat(const Bytes &a, const Bytes &b, const Bytes &c) {
    Bytes m = a;
    m.insert(m.end(), b.begin(), b.end());
    m.insert(m.end(), c.begin(), c.end());
    return openssl_digest("SHA1", m);
}

TEST(RandHash, BlockStructure) {
    // One time reading per block, replayed: T = SHA-1(reading in host byte order).
    const BT32 readings[] = {0x01020304u, 0u, 0xFFFFFFFFu, 0x80000000u};
    uint64_t seed = 4242;
    Bytes s = random_bytes(20, seed);
    RandHashContext ctx;
    memset(&ctx, 0x5A, sizeof ctx);
    memcpy(ctx.seed, s.data(), 20);
    for (BT32 tv : readings) {
        size_t taken = 0;
        BYTE r[20];
        oxu::sha1_time_block(r, &ctx, [&] {
            ++taken;
            return tv;
        });
        ASSERT_EQ(taken, 1u);
        Bytes tb(4);
        memcpy(tb.data(), &tv, 4);
        Bytes t = sha1cat(tb, {}, {});
        Bytes R = sha1cat(s, t, s);
        EXPECT_EQ(Bytes(r, r + 20), R) << tv;
        s = sha1cat(t, R, t);
        EXPECT_EQ(Bytes(ctx.seed, ctx.seed + 20), s) << tv;
    }
    for (size_t i = 20; i < 64; ++i) EXPECT_EQ(ctx.seed[i], 0x5A) << "tail touched";
}

TEST(RandHash, OutputSizesAndTail) {
    RandHashContext ctx;
    memset(&ctx, 0x77, sizeof ctx);
    ASSERT_EQ(RANDHASH_Initialize(&ctx), 0);
    for (size_t i = 20; i < 64; ++i) ASSERT_EQ(ctx.seed[i], 0x77) << "tail touched";
    for (BT32 len : {0u, 1u, 19u, 20u, 21u, 40u, 41u, 100u}) {
        Bytes out(len + 8, 0xEE);
        Bytes before(ctx.seed, ctx.seed + 20);
        RANDHASH_GetRandomNum(out.data(), len, &ctx);
        EXPECT_EQ(Bytes(out.begin() + len, out.end()), Bytes(8, 0xEE)) << len;
        EXPECT_NE(Bytes(ctx.seed, ctx.seed + 20), before) << "state advances, len " << len;
        // Successive 20-byte blocks differ.
        for (BT32 off = 20; off + 20 <= len; off += 20)
            EXPECT_NE(Bytes(out.begin() + off - 20, out.begin() + off),
                      Bytes(out.begin() + off, out.begin() + off + 20));
    }
    for (size_t i = 20; i < 64; ++i) EXPECT_EQ(ctx.seed[i], 0x77) << "tail touched";
}

TEST(RandHash, InitialisationDoesNotDependOnTheStorage) {
    // Equal starting storage within one time value: the DRBG still separates the two states,
    // and a zeroed context is not left predictable.
    RandHashContext a, b;
    for (int rep = 0; rep < 20; ++rep) {
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        ASSERT_EQ(RANDHASH_Initialize(&a), 0);
        ASSERT_EQ(RANDHASH_Initialize(&b), 0);
        EXPECT_NE(Bytes(a.seed, a.seed + 20), Bytes(b.seed, b.seed + 20));
        BYTE x[32], y[32];
        RANDHASH_GetRandomNum(x, 32, &a);
        RANDHASH_GetRandomNum(y, 32, &b);
        EXPECT_NE(Bytes(x, x + 32), Bytes(y, y + 32));
    }
}

}  // namespace

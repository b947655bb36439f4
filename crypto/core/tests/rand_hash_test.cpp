// The SHA-1 generator: block structure checked against OpenSSL's SHA-1 over the possible time
// values, output sizes, the state filled from the DRBG at initialisation whatever the storage
// held, and the untouched tail of the context.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/rand_hash.h"

using namespace krel_test;

namespace {

Bytes sha1(const Bytes &a, const Bytes &b, const Bytes &c) {
    Bytes m = a;
    m.insert(m.end(), b.begin(), b.end());
    m.insert(m.end(), c.begin(), c.end());
    return openssl_digest("SHA1", m);
}

// Runs one 20-byte request and checks R = SHA-1(S || T || S) and the new state
// SHA-1(T || R || T) for some time value T = SHA-1(time + clock) seen around the call.
void check_one_block(RandHashContext *ctx) {
    Bytes s(ctx->seed, ctx->seed + 20);
    BT32 lo = (BT32)time(nullptr) + (BT32)clock();
    BYTE r[20];
    RANDHASH_GetRandomNum(r, 20, ctx);
    BT32 hi = (BT32)time(nullptr) + (BT32)clock();
    ASSERT_LE(hi - lo, 1000000u) << "clock moved too far to search";
    bool found = false;
    for (BT32 tv = lo; !found && tv != hi + 1; ++tv) {
        Bytes tb(4);
        memcpy(tb.data(), &tv, 4);  // host byte order
        Bytes t = sha1(tb, {}, {});
        Bytes R = sha1(s, t, s);
        if (R == Bytes(r, r + 20)) {
            found = true;
            EXPECT_EQ(Bytes(ctx->seed, ctx->seed + 20), sha1(t, R, t));
        }
    }
    EXPECT_TRUE(found) << "no time value between " << lo << " and " << hi << " explains R";
}

TEST(RandHash, BlockStructure) {
    RandHashContext ctx;
    memset(&ctx, 0x3C, sizeof ctx);
    ASSERT_EQ(RANDHASH_Initialize(&ctx), 0);
    for (int i = 0; i < 3; ++i) check_one_block(&ctx);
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

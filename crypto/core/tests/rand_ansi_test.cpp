// ANSI X9.17 generator: block structure against OpenSSL's Triple DES over the possible time
// values, output sizes, and initialisation that does not depend on the storage.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/rand_ansi.h"

using namespace krel_test;

namespace {

// Replays the generator's arithmetic with OpenSSL, because the time values it read cannot be seen
// from outside. The first test installs a known key and V, brackets one 8-byte request between two
// clock readings and tries time pairs from that window until one explains the output; the same
// pair must then explain the new V. The second test draws requests of several lengths from one
// context, its state carrying over between them.
Bytes ede3(const Bytes &key, const Bytes &in) { return openssl_ecb("DES-EDE3-ECB", key, in, true); }

Bytes xor8(const Bytes &a, const Bytes &b) {
    Bytes r(8);
    for (int i = 0; i < 8; ++i) r[i] = a[i] ^ b[i];
    return r;
}

TEST(RandAnsi, BlockStructure) {
    uint64_t seed = 1917;
    for (int rep = 0; rep < 3; ++rep) {
        Bytes key = random_bytes(24, seed), v = random_bytes(8, seed);
        RandAnsiContext ctx;
        ASSERT_EQ(TDES_MakeRoundKey(ctx.roundKey, key.data(), 24), 0);
        memcpy(ctx.V, v.data(), 8);
        BT32 lo = (BT32)time(nullptr) + (BT32)clock();
        BYTE r[8];
        RANDANSI_GetRandomNum(r, 8, &ctx);
        BT32 hi = (BT32)time(nullptr) + (BT32)clock();
        ASSERT_LE(hi - lo, 2000u) << "clock moved too far to search";
        bool found = false;
        // Stopping on inequality with hi + 1 keeps the search right when the sum wraps past 2^32.
        // b starts at a, so a window of 2000 gives at most 2001 * 2002 / 2 = 2,003,001 pairs.
        for (BT32 a = lo; !found && a != hi + 1; ++a) {
            for (BT32 b = a; !found && b != hi + 1; ++b) {
                BT32 dt[2] = {a, 0u - b};
                Bytes d(8);
                memcpy(d.data(), dt, 8);
                Bytes I = ede3(key, d);
                Bytes R = ede3(key, xor8(v, I));
                if (R != Bytes(r, r + 8)) continue;
                found = true;
                EXPECT_EQ(Bytes(ctx.V, ctx.V + 8), ede3(key, xor8(R, I)));
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST(RandAnsi, SizesAndInitialisation) {
    RandAnsiContext a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    ASSERT_EQ(RANDANSI_Initialize(&a), 0);
    ASSERT_EQ(RANDANSI_Initialize(&b), 0);
    EXPECT_NE(Bytes(a.V, a.V + 8), Bytes(b.V, b.V + 8));
    EXPECT_NE(Bytes(a.roundKey, a.roundKey + 384), Bytes(b.roundKey, b.roundKey + 384));
    for (BT32 len : {0u, 1u, 7u, 8u, 9u, 16u, 33u}) {
        // Four guard bytes after the request show a write past len; a length of 0 must still
        // change V.
        Bytes out(len + 4, 0xEE), before(a.V, a.V + 8);
        RANDANSI_GetRandomNum(out.data(), len, &a);
        EXPECT_EQ(Bytes(out.begin() + len, out.end()), Bytes(4, 0xEE)) << len;
        EXPECT_NE(Bytes(a.V, a.V + 8), before) << len;
        for (BT32 off = 8; off + 8 <= len; off += 8)
            EXPECT_NE(Bytes(out.begin() + off - 8, out.begin() + off),
                      Bytes(out.begin() + off, out.begin() + off + 8));
    }
}

}  // namespace

// ANSI X9.17 generator: block structure against OpenSSL's Triple DES on replayed time readings,
// output sizes, and initialisation that does not depend on the storage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/rand_ansi.h"
#include "rand_time_blocks.h"

using namespace krel_test;

namespace {

Bytes ede3(const Bytes &key, const Bytes &in) { return openssl_ecb("DES-EDE3-ECB", key, in, true); }

Bytes xor8(const Bytes &a, const Bytes &b) {
    Bytes r(8);
    for (int i = 0; i < 8; ++i) r[i] = a[i] ^ b[i];
    return r;
}

// Replays the given time readings, one per call, and counts the calls.
struct Readings {
    std::vector<BT32> values;
    size_t taken = 0;
    BT32 operator()() { return values.at(taken++); }
};

TEST(RandAnsi, BlockStructure) {
    // Each block reads the time twice: DT = first, -second; both ends of the 32-bit range too.
    const std::vector<BT32> readings = {0x01020304u, 0xA0B0C0D0u, 0u,          0xFFFFFFFFu,
                                        0x80000000u, 1u,          0x7FFFFFFFu, 0x7FFFFFFFu};
    uint64_t seed = 1917;
    Bytes key = random_bytes(24, seed), v = random_bytes(8, seed);
    RandAnsiContext ctx;
    ASSERT_EQ(TDES_MakeRoundKey(ctx.roundKey, key.data(), 24), 0);
    memcpy(ctx.V, v.data(), 8);
    Readings now{readings};
    Bytes want;
    for (size_t i = 0; i < readings.size(); i += 2) {
        BYTE r[8];
        oxu::x917_block(r, &ctx, std::ref(now));
        ASSERT_EQ(now.taken, i + 2);
        BT32 dt[2] = {readings[i], 0u - readings[i + 1]};
        Bytes d(8);
        memcpy(d.data(), dt, 8);  // host byte order
        Bytes I = ede3(key, d);
        Bytes R = ede3(key, xor8(v, I));
        EXPECT_EQ(Bytes(r, r + 8), R) << "block " << i / 2;
        v = ede3(key, xor8(R, I));
        EXPECT_EQ(Bytes(ctx.V, ctx.V + 8), v) << "block " << i / 2;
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

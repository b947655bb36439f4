// The BCFPE2 tweakable cipher on 1- to 128-bit blocks, its two table forms and its cycle walking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "fpe_internal.h"
#include "fpe_test_util.h"
#include "hexutil.h"
#include "oxu_ce-3.2/fpe_bcfpe2.h"
#include "vectors.h"

namespace {

using krel_test::from_hex;
using Bytes = std::vector<BYTE>;

Bytes rand_bytes(std::mt19937 &g, size_t n) {
    Bytes b(n);
    for (auto &x : b) x = (BYTE)g();
    return b;
}

// The block as a big-endian 128-bit value with only its low n bits kept.
Bytes low_bits(Bytes b, BWT n) {
    for (BWT bit = n; bit < 128; bit++) b[15 - bit / 8] &= (BYTE) ~(1u << (bit % 8));
    return b;
}

Bytes block_of(uint64_t v) {
    Bytes b(16, 0);
    for (int i = 0; i < 8; i++) b[15 - i] = (BYTE)(v >> (8 * i));
    return b;
}

// The table rounds while it lives (on: through the library's test seam), whatever the processor
// has; the choice comes back on the way out, failed assertions included.
struct TableRounds {
    explicit TableRounds(bool on) { fpe_internal_bcfpe2_tables_only(on); }
    ~TableRounds() { fpe_internal_bcfpe2_tables_only(0); }
};

// One key and tweak in contexts of both forms.
struct Pair {
    Bcfpe2Context c32{}, c64{};
    BWT n;
    Pair(const Bytes &key, const Bytes &tweak, BWT width) : n(width) {
        EXPECT_EQ(BCFPE2_Initialize32(&c32, key.data(), 16, tweak.data(), 16, n), 0);
        EXPECT_EQ(BCFPE2_Initialize64(&c64, key.data(), 16, tweak.data(), 16, n), 0);
    }
    Bytes enc32(Bytes b) const {
        EXPECT_EQ(BCFPE2_Encrypt32(b.data(), &c32, n), 0);
        return b;
    }
    Bytes dec32(Bytes b) const {
        EXPECT_EQ(BCFPE2_Decrypt32(b.data(), &c32, n), 0);
        return b;
    }
    Bytes enc64(Bytes b) const {
        EXPECT_EQ(BCFPE2_Encrypt64(b.data(), &c64, n), 0);
        return b;
    }
    Bytes dec64(Bytes b) const {
        EXPECT_EQ(BCFPE2_Decrypt64(b.data(), &c64, n), 0);
        return b;
    }
};

TEST(Bcfpe2, TablesAreTheGeneratorsOutput) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/engine/gen/gen_bcfpe2_tables.py") + " check " +
                      krel_test::source_path("crypto/engine/gen/bcfpe2_tables.inc");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

TEST(Bcfpe2, WidthParameters) {
    struct {
        BWT n;
        int O, E, R;
    } cases[] = {
        {1, 1, 0, 12},    {2, 1, 1, 12},     {14, 7, 7, 12},    {47, 24, 23, 12},  {48, 24, 24, 14},
        {64, 32, 32, 14}, {121, 61, 60, 14}, {127, 64, 63, 14}, {128, 64, 64, 12},
    };
    Bytes key(16, 0x5A), tweak(16, 0xA5);
    for (const auto &c : cases) {
        ASSERT_EQ(setparams64(c.n), 0);
        EXPECT_EQ(nBits, (int)c.n);
        EXPECT_EQ(nBits_O, c.O) << c.n;
        EXPECT_EQ(nBits_E, c.E) << c.n;
        EXPECT_EQ(nRounds, c.R) << c.n;
        EXPECT_EQ(nTwk, 128 - (int)c.n) << c.n;
        EXPECT_EQ(nTwk_O, 64 - c.O) << c.n;
        EXPECT_EQ(nTwk_E, 64 - c.E) << c.n;
        Pair p(key, tweak, c.n);
        EXPECT_EQ(p.c32.rounds, c.R) << c.n;
        EXPECT_EQ(p.c64.rounds, c.R) << c.n;
    }
    // Refused widths leave the parameters alone.
    ASSERT_EQ(setparams(64), 0);
    for (BWT n : {0u, 129u, 0xFFFFFFFFu}) {
        EXPECT_EQ(setparams(n), FPE_ERR_ENCRYPT_LENGTH) << n;
        EXPECT_EQ(nBits, 64);
    }
}

// Vectors frozen from the model: blocks at every width, then digit strings; the same file must
// come out of the x86-64 and the i386 builds.
// Both ways of running the rounds: the processor's choice, then the tables.
TEST(Bcfpe2, ModelVectors) {
    auto cases = krel_test::read_cavp(krel_test::vector_path("fpe/bcfpe2-model.txt"));
    ASSERT_GT(cases.size(), 128u);
    for (bool tables : {false, true}) {
        TableRounds only(tables);
        for (const auto &v : cases) {
            SCOPED_TRACE((tables ? "table rounds, line " : "line ") + std::to_string(v.line));
            Bytes key = from_hex(v.at("Key")), tweak = from_hex(v.at("Tweak"));
            Bytes pt = from_hex(v.at("PT")), ct = from_hex(v.at("CT"));
            if (v.has("N")) {
                BWT n = (BWT)std::stoul(v.at("N"));
                Pair p(key, tweak, n);
                EXPECT_EQ(p.enc32(pt), ct);
                EXPECT_EQ(p.enc64(pt), ct);
                EXPECT_EQ(p.dec32(ct), pt);
                EXPECT_EQ(p.dec64(ct), pt);
                // The bare block functions take the tweak unmasked.
                uint32_t rk32[BCFPE2_MAX_ROUNDS * 4], tw32[4];
                uint64_t rk64[BCFPE2_MAX_ROUNDS * 2], tw64[2];
                for (int i = 0; i < 4; i++) {
                    tw32[i] = (uint32_t)tweak[4 * i] << 24 | (uint32_t)tweak[4 * i + 1] << 16 |
                              (uint32_t)tweak[4 * i + 2] << 8 | tweak[4 * i + 3];
                }
                tw64[0] = (uint64_t)tw32[0] << 32 | tw32[1];
                tw64[1] = (uint64_t)tw32[2] << 32 | tw32[3];
                BWT R = p.c32.rounds;
                ASSERT_EQ(keyschedule32(rk32, key.data(), R), 0);
                ASSERT_EQ(keyschedule64(rk64, key.data(), R), 0);
                Bytes out(16);
                ASSERT_EQ(encrypt32(rk32, tw32, pt.data(), out.data(), n, R), 0);
                EXPECT_EQ(out, ct);
                ASSERT_EQ(encrypt64(rk64, tw64, pt.data(), out.data(), n, R), 0);
                EXPECT_EQ(out, ct);
                ASSERT_EQ(decrypt32(rk32, tw32, ct.data(), out.data(), n, R), 0);
                EXPECT_EQ(out, pt);
                ASSERT_EQ(decrypt64(rk64, tw64, ct.data(), out.data(), n, R), 0);
                EXPECT_EQ(out, pt);
            } else {
                BWT radix = (BWT)std::stoul(v.at("Radix")), len = (BWT)pt.size();
                for (int form : {32, 64}) {
                    Bcfpe2Context c{};
                    auto init = form == 32 ? BCFPE2_CW_Initialize32 : BCFPE2_CW_Initialize64;
                    auto enc = form == 32 ? BCFPE2_CW_Encrypt32 : BCFPE2_CW_Encrypt64;
                    auto dec = form == 32 ? BCFPE2_CW_Decrypt32 : BCFPE2_CW_Decrypt64;
                    ASSERT_EQ(init(&c, key.data(), 16, tweak.data(), 16, radix, len), 0);
                    Bytes out(len);
                    BWT outLen = 0;
                    ASSERT_EQ(enc(out.data(), &outLen, pt.data(), len, &c), 0);
                    EXPECT_EQ(outLen, len);
                    EXPECT_EQ(out, ct) << form;
                    ASSERT_EQ(dec(out.data(), &outLen, ct.data(), len, &c), 0);
                    EXPECT_EQ(out, pt) << form;
                }
            }
        }
    }
}

TEST(Bcfpe2, ModelFileMatchesModel) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/engine/tests/fpe/bcfpe2_model.py") +
                      " check " +
                      krel_test::source_path("testsupport/vectors/fpe/bcfpe2-model.txt");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

// Every width: both forms agree, bits above n are ignored on input and zero on output, and
// decryption returns the n-bit value.
TEST(Bcfpe2, FormsAgreeAndRoundTripAtEveryWidth) {
    std::mt19937 g(7);
    for (BWT n = 1; n <= 128; n++) {
        for (int t = 0; t < 6; t++) {
            Pair p(rand_bytes(g, 16), rand_bytes(g, 16), n);
            Bytes in = rand_bytes(g, 16), clean = low_bits(in, n);
            Bytes c = p.enc32(in);
            ASSERT_EQ(p.enc64(in), c) << n;
            EXPECT_EQ(p.enc32(clean), c) << n;
            EXPECT_EQ(low_bits(c, n), c) << n;
            EXPECT_EQ(p.dec32(c), clean) << n;
            EXPECT_EQ(p.dec64(c), clean) << n;
            // decryption ignores the high bits too
            Bytes dirty = c;
            dirty[0] ^= 0x80;
            if (n < 128) {
                EXPECT_EQ(p.dec64(dirty), clean) << n;
            }
        }
    }
}

// The 32-bit form runs on the 64-bit form's instruction rounds with its key words paired: the
// two schedules must be the same values, split in halves.
TEST(Bcfpe2, KeySchedulesAreTheSameWordsInHalves) {
    std::mt19937 g(23);
    for (int t = 0; t < 50; t++) {
        Bytes key = rand_bytes(g, 16);
        uint32_t rk32[BCFPE2_MAX_ROUNDS * 4];
        uint64_t rk64[BCFPE2_MAX_ROUNDS * 2];
        ASSERT_EQ(keyschedule32(rk32, key.data(), BCFPE2_MAX_ROUNDS), 0);
        ASSERT_EQ(keyschedule64(rk64, key.data(), BCFPE2_MAX_ROUNDS), 0);
        for (int i = 0; i < BCFPE2_MAX_ROUNDS * 2; i++) {
            ASSERT_EQ(rk64[i], (uint64_t)rk32[2 * i] << 32 | rk32[2 * i + 1]) << i;
        }
    }
}

// Where the processor has GFNI and AVX-512, both forms run their rounds on them; the table
// rounds (forced through the seam) are the reference. At every width and every round count the
// bare block functions take, all four agree on random keys, tweaks and blocks both ways (blocks
// with bits above n set included), and so do contexts at the width's own round count.
TEST(Bcfpe2, InstructionAndTableRoundsAgreeAtEveryWidthAndRoundCount) {
    const char *off = getenv("OXU_CC_NO_HWACCEL");
    bool hw = sizeof(void *) == 8 && (off == nullptr || *off == '\0' || strcmp(off, "0") == 0) &&
              __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
              __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512dq");
    RecordProperty("rounds", hw ? "GFNI" : "tables");
    printf("rounds on %s\n", hw ? "GFNI and AVX-512" : "the tables");
    std::mt19937 g(17);
    for (BWT n = 1; n <= 128; n++) {
        for (BWT R = 1; R <= BCFPE2_MAX_ROUNDS; R++) {
            for (int t = 0; t < 2; t++) {
                Bytes key = rand_bytes(g, 16), in = rand_bytes(g, 16);
                uint32_t rk32[BCFPE2_MAX_ROUNDS * 4], tw32[4];
                uint64_t rk64[BCFPE2_MAX_ROUNDS * 2], tw64[2];
                for (auto &w : tw32) w = (uint32_t)g();
                tw64[0] = (uint64_t)tw32[0] << 32 | tw32[1];
                tw64[1] = (uint64_t)tw32[2] << 32 | tw32[3];
                ASSERT_EQ(keyschedule32(rk32, key.data(), R), 0);
                ASSERT_EQ(keyschedule64(rk64, key.data(), R), 0);
                // [tables][form 32, 64][encrypt, decrypt]
                Bytes out[2][2][2];
                for (int tables = 0; tables < 2; tables++) {
                    TableRounds only(tables);
                    for (auto &form : out[tables]) {
                        for (auto &b : form) b.assign(16, 0);
                    }
                    Bytes(&o)[2][2] = out[tables];
                    ASSERT_EQ(encrypt32(rk32, tw32, in.data(), o[0][0].data(), n, R), 0);
                    ASSERT_EQ(decrypt32(rk32, tw32, in.data(), o[0][1].data(), n, R), 0);
                    ASSERT_EQ(encrypt64(rk64, tw64, in.data(), o[1][0].data(), n, R), 0);
                    ASSERT_EQ(decrypt64(rk64, tw64, in.data(), o[1][1].data(), n, R), 0);
                }
                for (int way = 0; way < 2; way++) {
                    const Bytes &ref = out[1][0][way];
                    ASSERT_EQ(out[1][1][way], ref) << "tables, 64-bit, n " << n << " R " << R;
                    ASSERT_EQ(out[0][0][way], ref) << "32-bit, n " << n << " R " << R;
                    ASSERT_EQ(out[0][1][way], ref) << "64-bit, n " << n << " R " << R;
                }
                Bytes back(16);
                ASSERT_EQ(decrypt64(rk64, tw64, out[0][1][0].data(), back.data(), n, R), 0);
                ASSERT_EQ(back, low_bits(in, n)) << "round trip n " << n << " R " << R;
            }
        }
        Pair p(rand_bytes(g, 16), rand_bytes(g, 16), n);
        Bytes in = rand_bytes(g, 16), c32 = p.enc32(in), c64 = p.enc64(in), d32 = p.dec32(in);
        TableRounds only(true);
        EXPECT_EQ(p.enc32(in), c32) << n;
        EXPECT_EQ(p.enc64(in), c64) << n;
        EXPECT_EQ(p.dec64(in), d32) << n;
    }
}

TEST(Bcfpe2, SmallWidthsArePermutations) {
    std::mt19937 g(11);
    for (BWT n = 1; n <= 16; n++) {
        Pair p(rand_bytes(g, 16), rand_bytes(g, 16), n);
        std::set<Bytes> seen;
        for (uint64_t v = 0; v < (1u << n); v++) {
            Bytes c = p.enc64(block_of(v));
            ASSERT_EQ(low_bits(c, n), c) << n;
            seen.insert(c);
            ASSERT_EQ(p.dec64(c), block_of(v)) << n << " " << v;
        }
        EXPECT_EQ(seen.size(), (size_t)1 << n) << n;
    }
}

// Tweak bit i (0 = the top bit of byte 0) is used when it falls below lane A's data (bits
// ceil(n/2)..63) or lane B's (64 + floor(n/2)..127): only those change the output.
TEST(Bcfpe2, OnlyTheFreeTweakBitsMatter) {
    std::mt19937 g(13);
    for (BWT n : {8u, 9u, 33u, 64u, 100u, 127u, 128u}) {
        Bytes key = rand_bytes(g, 16), tweak = rand_bytes(g, 16);
        std::vector<Bytes> blocks;
        for (int j = 0; j < 8; j++) blocks.push_back(low_bits(rand_bytes(g, 16), n));
        Pair base(key, tweak, n);
        BWT O = (n + 1) / 2, E = n / 2;
        for (BWT bit = 0; bit < 128; bit++) {
            Bytes t2 = tweak;
            t2[bit / 8] ^= (BYTE)(0x80 >> (bit % 8));
            Pair q(key, t2, n);
            bool used = bit < 64 ? bit >= O : bit - 64 >= E;
            bool changed = false;
            for (const auto &b : blocks) {
                Bytes c = q.enc32(b);
                EXPECT_EQ(q.enc64(b), c);
                changed = changed || c != base.enc32(b);
            }
            EXPECT_EQ(changed, used) << "n " << n << " tweak bit " << bit;
        }
    }
}

TEST(Bcfpe2, Refusals) {
    Bytes key(16, 1), tweak(16, 2);
    struct {
        const BYTE *key;
        BWT keyLen;
        const BYTE *tweak;
        BWT tweakLen, n;
        int rc;
    } inits[] = {
        {key.data(), 16, tweak.data(), 16, 0, FPE_ERR_ENCRYPT_LENGTH},
        {key.data(), 16, tweak.data(), 16, 129, FPE_ERR_ENCRYPT_LENGTH},
        {key.data(), 15, tweak.data(), 16, 64, -1},
        {key.data(), 17, tweak.data(), 16, 64, -1},
        {key.data(), 32, tweak.data(), 16, 64, -1},
        {key.data(), 16, tweak.data(), 8, 64, -1},
        {nullptr, 16, tweak.data(), 16, 64, -1},
        {key.data(), 16, nullptr, 16, 64, -1},
    };
    for (const auto &c : inits) {
        for (auto init : {BCFPE2_Initialize32, BCFPE2_Initialize64}) {
            Bcfpe2Context ctx;
            memset(&ctx, 0x77, sizeof ctx);
            EXPECT_EQ(init(&ctx, c.key, c.keyLen, c.tweak, c.tweakLen, c.n), c.rc) << c.n;
            Bcfpe2Context zero{};
            EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0) << "a failed initialisation is wiped";
            BYTE b[16] = {0};
            EXPECT_EQ(BCFPE2_Encrypt32(b, &ctx, 64), FPE_ERR_ALGORITHM);
            EXPECT_EQ(BCFPE2_Decrypt64(b, &ctx, 64), FPE_ERR_ALGORITHM);
        }
    }
    EXPECT_EQ(BCFPE2_Initialize32(nullptr, key.data(), 16, tweak.data(), 16, 8), FPE_ERR_NULL_SET);

    Pair p(key, tweak, 40);
    Bytes b(16, 0x33), before = b;
    EXPECT_EQ(BCFPE2_Encrypt32(b.data(), &p.c32, 41), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_Decrypt32(b.data(), &p.c32, 39), FPE_ERR_DECRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_Encrypt64(b.data(), &p.c64, 0), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(b, before);
    // A context of one form is not read as the other's layout.
    EXPECT_EQ(BCFPE2_Encrypt64(b.data(), &p.c32, 40), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_Decrypt32(b.data(), &p.c64, 40), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_Encrypt32(b.data(), nullptr, 40), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_Encrypt32(nullptr, &p.c32, 40), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(b, before);

    uint32_t rk32[BCFPE2_MAX_ROUNDS * 4] = {0}, tw32[4] = {0};
    uint64_t rk64[BCFPE2_MAX_ROUNDS * 2] = {0}, tw64[2] = {0};
    EXPECT_EQ(keyschedule32(rk32, key.data(), 0), -1);
    EXPECT_EQ(keyschedule32(rk32, key.data(), 15), -1);
    EXPECT_EQ(keyschedule64(rk64, key.data(), 15), -1);
    EXPECT_EQ(encrypt32(rk32, tw32, b.data(), b.data(), 0, 12), -1);
    EXPECT_EQ(decrypt32(rk32, tw32, b.data(), b.data(), 129, 12), -1);
    EXPECT_EQ(encrypt64(rk64, tw64, b.data(), b.data(), 64, 15), -1);
    EXPECT_EQ(decrypt64(rk64, tw64, b.data(), b.data(), 64, 0), -1);
    EXPECT_EQ(b, before);
}

// ---- Cycle walking ----

using InitFn = int (*)(void *, const BYTE *, BWT, const BYTE *, BWT, BWT, BWT);
using OpFn = int (*)(BYTE *, BWT *, const BYTE *, BWT, void *);
struct Form {
    int bits;
    InitFn init;
    OpFn enc, dec;
};
const Form kForms[] = {
    {32, BCFPE2_CW_Initialize32, BCFPE2_CW_Encrypt32, BCFPE2_CW_Decrypt32},
    {64, BCFPE2_CW_Initialize64, BCFPE2_CW_Encrypt64, BCFPE2_CW_Decrypt64},
};

TEST(Bcfpe2Walk, InitializationLimits) {
    struct {
        BWT radix, length, keyLen, tweakLen;
        int rc;
        BWT width, rounds;
    } cases[] = {
        {10, 4, 16, 16, 0, 14, 12},
        {10, 38, 16, 16, 0, 127, 14},
        {256, 15, 16, 16, 0, 121, 14},
        {2, 8, 16, 16, 0, 9, 12},
        {2, 127, 16, 16, 0, 128, 12},
        {255, 16, 16, 16, 0, 128, 12},
        {3, 1, 16, 16, 0, 2, 12},
        {2, 1, 16, 16, 0, 2, 12},
        {256, 16, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0, 0},
        {2, 128, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0, 0},
        {10, 39, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0, 0},
        {10, 0, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0, 0},
        {10, 0xFFFFFFFFu, 16, 16, FPE_ERR_ENCRYPT_LENGTH, 0, 0},
        {1, 5, 16, 16, FPE_ERR_RADIX, 0, 0},
        {0, 5, 16, 16, FPE_ERR_RADIX, 0, 0},
        {257, 2, 16, 16, FPE_ERR_RADIX, 0, 0},
        {10, 8, 15, 16, -1, 0, 0},
        {10, 8, 24, 16, -1, 0, 0},
        {10, 8, 16, 17, -1, 0, 0},
        {10, 8, 16, 0, -1, 0, 0},
    };
    Bytes key(32, 0x2B), tweak(32, 0x11);
    for (const auto &f : kForms) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(f.bits) + ": " + std::to_string(c.radix) + "^" +
                         std::to_string(c.length));
            Bcfpe2Context ctx{};
            EXPECT_EQ(
                f.init(&ctx, key.data(), c.keyLen, tweak.data(), c.tweakLen, c.radix, c.length),
                c.rc);
            EXPECT_EQ(ctx.width, c.width);
            EXPECT_EQ(ctx.rounds, c.rounds);
            if (c.rc != 0) {
                Bytes d(8, 0), out(8);
                BWT outLen = 0;
                EXPECT_EQ(f.enc(out.data(), &outLen, d.data(), 8, &ctx), FPE_ERR_ALGORITHM);
            }
        }
        EXPECT_EQ(f.init(nullptr, key.data(), 16, tweak.data(), 16, 10, 4), FPE_ERR_NULL_SET);
    }
}

TEST(Bcfpe2Walk, CallErrors) {
    Bytes key(16, 3), tweak(16, 4);
    Bcfpe2Context c32{}, c64{}, raw{};
    ASSERT_EQ(BCFPE2_CW_Initialize32(&c32, key.data(), 16, tweak.data(), 16, 10, 6), 0);
    ASSERT_EQ(BCFPE2_CW_Initialize64(&c64, key.data(), 16, tweak.data(), 16, 10, 6), 0);
    ASSERT_EQ(BCFPE2_Initialize32(&raw, key.data(), 16, tweak.data(), 16, 20), 0);
    Bytes in = {1, 2, 3, 4, 5, 6, 7}, out(7, 0xEE);
    BWT outLen = 99;
    EXPECT_EQ(BCFPE2_CW_Encrypt32(out.data(), &outLen, in.data(), 5, &c32), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_CW_Decrypt32(out.data(), &outLen, in.data(), 7, &c32), FPE_ERR_DECRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_CW_Encrypt64(nullptr, &outLen, in.data(), 6, &c64), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_CW_Encrypt64(out.data(), nullptr, in.data(), 6, &c64), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(BCFPE2_CW_Decrypt64(out.data(), &outLen, nullptr, 6, &c64), FPE_ERR_DECRYPT_LENGTH);
    Bytes bad = {1, 2, 3, 10, 5, 6};
    EXPECT_EQ(BCFPE2_CW_Encrypt32(out.data(), &outLen, bad.data(), 6, &c32), FPE_ERR_DIGIT);
    EXPECT_EQ(BCFPE2_CW_Decrypt64(out.data(), &outLen, bad.data(), 6, &c64), FPE_ERR_DIGIT);
    EXPECT_EQ(BCFPE2_CW_Encrypt64(out.data(), &outLen, in.data(), 6, &c32), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_CW_Decrypt32(out.data(), &outLen, in.data(), 6, &c64), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_CW_Encrypt32(out.data(), &outLen, in.data(), 6, &raw), FPE_ERR_ALGORITHM);
    EXPECT_EQ(BCFPE2_CW_Encrypt32(out.data(), &outLen, in.data(), 6, nullptr), FPE_ERR_ALGORITHM);
    EXPECT_EQ(out, Bytes(7, 0xEE)) << "nothing written on a refusal";
    EXPECT_EQ(outLen, 99u);
}

// Whole small domains: every output is a distinct in-range string that decrypts back, the
// forms agree, and out may be in.
TEST(Bcfpe2Walk, WholeDomains) {
    struct {
        BWT radix, length;
    } cases[] = {{10, 4}, {2, 8}, {256, 1}, {3, 1}, {7, 5}};
    Bytes key = from_hex("000102030405060708090a0b0c0d0e0f"), tweak(16, 0x9C);
    for (const auto &c : cases) {
        Bcfpe2Context c32{}, c64{};
        ASSERT_EQ(BCFPE2_CW_Initialize32(&c32, key.data(), 16, tweak.data(), 16, c.radix, c.length),
                  0);
        ASSERT_EQ(BCFPE2_CW_Initialize64(&c64, key.data(), 16, tweak.data(), 16, c.radix, c.length),
                  0);
        uint64_t M = 1;
        for (BWT j = 0; j < c.length; j++) M *= c.radix;
        std::set<Bytes> seen;
        for (uint64_t v = 0; v < M; v++) {
            Bytes in(c.length);
            uint64_t x = v;
            for (BWT j = c.length; j-- > 0;) in[j] = (BYTE)(x % c.radix), x /= c.radix;
            Bytes a(c.length), b = in;
            BWT la = 0, lb = 0;
            ASSERT_EQ(BCFPE2_CW_Encrypt32(a.data(), &la, in.data(), c.length, &c32), 0);
            ASSERT_EQ(BCFPE2_CW_Encrypt64(b.data(), &lb, b.data(), c.length, &c64), 0);
            ASSERT_EQ(a, b) << c.radix << "^" << c.length << " " << v;
            ASSERT_EQ(la, c.length);
            for (BYTE d : a) ASSERT_LT(d, c.radix);
            seen.insert(a);
            ASSERT_EQ(BCFPE2_CW_Decrypt32(a.data(), &la, a.data(), c.length, &c32), 0);
            ASSERT_EQ(a, in);
        }
        EXPECT_EQ(seen.size(), M) << c.radix << "^" << c.length;
    }
}

TEST(Bcfpe2Walk, WalkOnBlocks) {
    Bytes key(16, 0x42), tweak(16, 0x24);
    // A raw context of width 9 walked below 256, as radix 2 with 8 digits does.
    Bcfpe2Context raw32{}, raw64{}, cw32{};
    ASSERT_EQ(BCFPE2_Initialize32(&raw32, key.data(), 16, tweak.data(), 16, 9), 0);
    ASSERT_EQ(BCFPE2_Initialize64(&raw64, key.data(), 16, tweak.data(), 16, 9), 0);
    ASSERT_EQ(BCFPE2_CW_Initialize32(&cw32, key.data(), 16, tweak.data(), 16, 2, 8), 0);
    MINT M, M2;
    MINT_SetByInteger(&M, 256);
    MINT_SetByInteger(&M2, 512);
    int walked = 0;
    for (uint64_t v = 0; v < 256; v++) {
        Bytes b = block_of(v), once = b;
        ASSERT_EQ(BCFPE2_Encrypt32(once.data(), &raw32, 9), 0);
        walked += once[14] != 0;
        Bytes b64 = b;
        ASSERT_EQ(CycleWalking32_Encrypt(b.data(), 16, &M, &raw32), 0);
        ASSERT_EQ(CycleWalking64_Encrypt(b64.data(), 16, &M, &raw64), 0);
        ASSERT_EQ(b, b64);
        ASSERT_EQ(b[14], 0) << "below 256";
        // the digit-string layer walks the same way
        Bytes digits(8), out(8);
        for (int j = 0; j < 8; j++) digits[j] = (BYTE)(v >> (7 - j) & 1);
        BWT outLen;
        ASSERT_EQ(BCFPE2_CW_Encrypt32(out.data(), &outLen, digits.data(), 8, &cw32), 0);
        BYTE value = 0;
        for (int j = 0; j < 8; j++) value = (BYTE)(value << 1 | out[j]);
        ASSERT_EQ(value, b[15]);
        ASSERT_EQ(CycleWalking64_Decrypt(b.data(), 16, &M, &raw64), 0);
        ASSERT_EQ(b, block_of(v));
    }
    // Width 9 puts about half of the first encipherments at 256 or above.
    EXPECT_GT(walked, 64);
    EXPECT_LT(walked, 192);

    Bytes b = block_of(256), before = b;
    EXPECT_EQ(CycleWalking32_Encrypt(b.data(), 16, &M, &raw32), FPE_ERR_DIGIT);
    EXPECT_EQ(CycleWalking64_Decrypt(b.data(), 16, &M, &raw64), FPE_ERR_DIGIT);
    b = block_of(5);
    before = b;
    EXPECT_EQ(CycleWalking32_Encrypt(b.data(), 16, &M2, &raw32), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(CycleWalking64_Decrypt(b.data(), 16, &M2, &raw64), FPE_ERR_DECRYPT_LENGTH);
    EXPECT_EQ(CycleWalking32_Encrypt(b.data(), 15, &M, &raw32), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(CycleWalking32_Encrypt(b.data(), 16, nullptr, &raw32), FPE_ERR_ENCRYPT_LENGTH);
    EXPECT_EQ(CycleWalking64_Encrypt(b.data(), 16, &M, &raw32), FPE_ERR_ALGORITHM);
    EXPECT_EQ(b, before);
}

// ---- Through the front end ----

TEST(Bcfpe2Front, DescriptorsRoundTrip) {
    struct {
        BWT radix, length;
    } cases[] = {{10, 4}, {10, 38}, {2, 8}, {256, 15}};
    std::mt19937 g(17);
    Bytes key = rand_bytes(g, 16), tweak = rand_bytes(g, 16);
    for (const auto &c : cases) {
        Bytes in(c.length);
        for (auto &d : in) d = (BYTE)(g() % c.radix);
        std::vector<Bytes> results;
        for (const FpeAlgorithm *alg : {&vexobcfpe2_32, &vexobcfpe2_64}) {
            SCOPED_TRACE(std::to_string(c.radix) + "^" + std::to_string(c.length));
            Bcfpe2Context ctx{};
            FPEParameterSet ps{};
            ASSERT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, c.radix, key.data(), 16, tweak.data(), 16,
                                           c.length, alg, nullptr, nullptr),
                      0);
            Bytes ct(c.length), back(c.length);
            BWT outLen = 0;
            ASSERT_EQ(VEXOFPE_EncryptEx(ct.data(), &outLen, in.data(), c.length, &ps, &ctx, nullptr,
                                        0, nullptr),
                      0);
            EXPECT_EQ(outLen, c.length);
            ASSERT_EQ(VEXOFPE_DecryptEx(back.data(), &outLen, ct.data(), c.length, &ps, &ctx,
                                        nullptr, 0, nullptr),
                      0);
            EXPECT_EQ(back, in);
            results.push_back(ct);
            // a length other than the initialised one
            EXPECT_EQ(VEXOFPE_EncryptEx(ct.data(), &outLen, in.data(), c.length - 1, &ps, &ctx,
                                        nullptr, 0, nullptr),
                      FPE_ERR_ENCRYPT_LENGTH);
            EXPECT_EQ(VEXOFPE_DecryptEx(ct.data(), &outLen, in.data(), c.length, &ps, nullptr,
                                        nullptr, 0, nullptr),
                      FPE_ERR_NULL_KEY);
            FPEParameterSet_Free(&ps);
        }
        EXPECT_EQ(results[0], results[1]);
        // the same as the cycle-walking call itself
        Bcfpe2Context direct{};
        ASSERT_EQ(
            BCFPE2_CW_Initialize64(&direct, key.data(), 16, tweak.data(), 16, c.radix, c.length),
            0);
        Bytes out(c.length);
        BWT outLen;
        ASSERT_EQ(BCFPE2_CW_Encrypt64(out.data(), &outLen, in.data(), c.length, &direct), 0);
        EXPECT_EQ(out, results[0]);
    }
}

TEST(Bcfpe2Front, InitializationRefusals) {
    Bytes key(16, 1), tweak(16, 2);
    struct {
        BWT radix, length, keyLen, tweakLen;
        int rc;
    } cases[] = {
        {300, 4, 16, 16, FPE_ERR_RADIX},
        {1, 4, 16, 16, FPE_ERR_RADIX},
        {10, 39, 16, 16, FPE_ERR_ENCRYPT_LENGTH},
        {256, 16, 16, 16, FPE_ERR_ENCRYPT_LENGTH},
        {10, 4, 32, 16, -1},
        {10, 4, 16, 12, -1},
    };
    for (const FpeAlgorithm *alg : {&vexobcfpe2_32, &vexobcfpe2_64}) {
        for (const auto &c : cases) {
            Bcfpe2Context ctx{};
            FPEParameterSet ps{};
            EXPECT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, c.radix, key.data(), c.keyLen, tweak.data(),
                                           c.tweakLen, c.length, alg, nullptr, nullptr),
                      c.rc)
                << c.radix << "^" << c.length;
            EXPECT_EQ(ps.fpeAlg, nullptr);
        }
        FPEParameterSet ps{};
        Bcfpe2Context ctx{};
        ASSERT_EQ(VEXOFPE_InitializeEx(&ps, &ctx, 10, key.data(), 16, tweak.data(), 16, 4, alg,
                                       nullptr, nullptr),
                  0);
        Bytes bad = {1, 2, 11, 3}, out(4);
        BWT outLen;
        EXPECT_EQ(
            VEXOFPE_EncryptEx(out.data(), &outLen, bad.data(), 4, &ps, &ctx, nullptr, 0, nullptr),
            FPE_ERR_DIGIT);
        FPEParameterSet_Free(&ps);
    }
}

// Four threads interleave contexts of three widths, shared and their own, while initialising
// more: a context keeps its own width whatever the others do.
TEST(Bcfpe2Threads, ThreeWidthsFourThreads) {
    Bytes key(16, 0x61), tweak(16, 0x16);
    struct Shape {
        BWT radix, length;
    } shapes[] = {{10, 4}, {10, 16}, {256, 15}};
    Bcfpe2Context shared[3];
    std::vector<Bytes> inputs, expected;
    for (int s = 0; s < 3; s++) {
        const Form &f = kForms[s % 2];
        ASSERT_EQ(
            f.init(&shared[s], key.data(), 16, tweak.data(), 16, shapes[s].radix, shapes[s].length),
            0);
        Bytes in(shapes[s].length), out(shapes[s].length);
        for (BWT j = 0; j < shapes[s].length; j++) in[j] = (BYTE)((j * 7 + s) % shapes[s].radix);
        BWT outLen;
        ASSERT_EQ(f.enc(out.data(), &outLen, in.data(), shapes[s].length, &shared[s]), 0);
        inputs.push_back(in);
        expected.push_back(out);
    }
    int bad[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                int s = (t + i) % 3;
                const Form &f = kForms[s % 2];
                // a private context of another width, initialised now
                int o = (s + 1) % 3;
                Bcfpe2Context own;
                if (kForms[o % 2].init(&own, key.data(), 16, tweak.data(), 16, shapes[o].radix,
                                       shapes[o].length) != 0) {
                    bad[t]++;
                }
                BWT len = shapes[s].length, outLen;
                Bytes out(len), back(len);
                if (f.enc(out.data(), &outLen, inputs[s].data(), len, &shared[s]) != 0 ||
                    out != expected[s]) {
                    bad[t]++;
                }
                Bytes mine(shapes[o].length);
                if (kForms[o % 2].enc(mine.data(), &outLen, inputs[o].data(), shapes[o].length,
                                      &own) != 0 ||
                    mine != expected[o]) {
                    bad[t]++;
                }
                if (f.dec(back.data(), &outLen, out.data(), len, &shared[s]) != 0 ||
                    back != inputs[s]) {
                    bad[t]++;
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(bad[t], 0) << t;
}

}  // namespace

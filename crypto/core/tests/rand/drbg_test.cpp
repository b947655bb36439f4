// Hash_DRBG and HMAC_DRBG beyond the model comparison: NIST CAVP vectors, the result codes,
// state bookkeeping, one-shots and their repeated-output test, the generator self-tests, and the
// entropy buffer and seeds they draw from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "oxu_cc-3.2/selftest_rng.h"
#include "oxu_cc-3.2/sha.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// Checks rules that both generators share by writing each test once: HashKind and HmacKind put the
// two sets of library functions behind the same static names, and the typed suite runs its tests
// for both. Tests mostly start from a state built with fixed entropy, then look at the result
// code, the state fields and the bytes around the output. inst and reseed take system entropy, so
// their results are compared for difference and not for value, while the _ent forms take it from
// the caller and repeat exactly. Plain tests cover published vectors, details of one generator,
// the self-tests and the entropy buffer.
const BYTE *ptr(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// The two generators behind one set of names, so the shared rules are tested once.
struct HashKind {
    using State = HashDRBGState;
    static constexpr const char *name = "Hash_DRBG";
    // Empty Bytes arrive as a null pointer with length 0, so the default nonce and personalisation
    // mean none.
    static int inst_ent(State *s, int h, BT32 str, int pr, const Bytes &e, const Bytes &n = {},
                        const Bytes &p = {}) {
        return HASHDRBG_InstantiateEntIn(s, h, str, pr, ptr(e), (BT32)e.size(), ptr(n),
                                         (BT32)n.size(), ptr(p), (BT32)p.size());
    }
    // Strength 128 without prediction resistance, nonce or personalisation. It matches the default
    // strength of gen below.
    static int inst(State *s, int h) { return HASHDRBG_Instantiate(s, h, 128, 0, 0, 0, 0, 0); }
    // Entropy is a raw pointer and length, not Bytes, so a test can pass combinations that Bytes
    // cannot express, such as null with length 32.
    static int reseed_ent(State *s, const BYTE *e, BT32 el, const Bytes &a = {}) {
        return HASHDRBG_ReseedEntIn(s, e, el, ptr(a), (BT32)a.size());
    }
    static int reseed(State *s) { return HASHDRBG_Reseed(s, nullptr, 0); }
    static int gen_ent(BYTE *o, State *s, BT32 bits, BT32 str, const BYTE *e, BT32 el,
                       const Bytes &a, int pr) {
        return HASHDRBG_GenerateRandEntIn(o, s, bits, str, e, el, ptr(a), (BT32)a.size(), pr);
    }
    // Draws system entropy only when a reseed is due, that is for pr 1 or once the counter has
    // reached the interval. Otherwise the output follows from the state alone.
    static int gen(BYTE *o, State *s, BT32 bits, BT32 str = 128, int pr = 0) {
        return HASHDRBG_GenerateRand(o, s, bits, str, nullptr, 0, pr);
    }
    static int get_rand_num(BYTE *o, BT32 bits) { return HASHDRBG_GetRandNum(o, bits); }
    static int rng(BYTE *o, BT32 bits, const BYTE *e, BT32 el) {
        return HASHDRBG_RNG(o, bits, e, el);
    }
    // Returns 0 when the first n bytes differ somewhere and -1 when they are equal.
    static int selftest(const BYTE *a, const BYTE *b, BT32 n) {
        return CONDITIONAL_SELFTEST_HASHDRBG(a, b, n);
    }
};

// Has to offer the same names, parameters and defaults as HashKind, because the typed tests reach
// both through TypeParam.
struct HmacKind {
    using State = HMACDRBGState;
    static constexpr const char *name = "HMAC_DRBG";
    static int inst_ent(State *s, int h, BT32 str, int pr, const Bytes &e, const Bytes &n = {},
                        const Bytes &p = {}) {
        return HMACDRBG_InstantiateEntIn(s, h, str, pr, ptr(e), (BT32)e.size(), ptr(n),
                                         (BT32)n.size(), ptr(p), (BT32)p.size());
    }
    static int inst(State *s, int h) { return HMACDRBG_Instantiate(s, h, 128, 0, 0, 0, 0, 0); }
    static int reseed_ent(State *s, const BYTE *e, BT32 el, const Bytes &a = {}) {
        return HMACDRBG_ReseedEntIn(s, e, el, ptr(a), (BT32)a.size());
    }
    static int reseed(State *s) { return HMACDRBG_Reseed(s, nullptr, 0); }
    static int gen_ent(BYTE *o, State *s, BT32 bits, BT32 str, const BYTE *e, BT32 el,
                       const Bytes &a, int pr) {
        return HMACDRBG_GenerateRandEntIn(o, s, bits, str, e, el, ptr(a), (BT32)a.size(), pr);
    }
    static int gen(BYTE *o, State *s, BT32 bits, BT32 str = 128, int pr = 0) {
        return HMACDRBG_GenerateRand(o, s, bits, str, nullptr, 0, pr);
    }
    static int get_rand_num(BYTE *o, BT32 bits) { return HMACDRBG_GetRandNum(o, bits); }
    static int rng(BYTE *o, BT32 bits, const BYTE *e, BT32 el) {
        return HMACDRBG_RNG(o, bits, e, el);
    }
    static int selftest(const BYTE *a, const BYTE *b, BT32 n) {
        return CONDITIONAL_SELFTEST_HMACDRBG(a, b, n);
    }
};

template <class K>
class Drbg : public ::testing::Test {};
using Kinds = ::testing::Types<HashKind, HmacKind>;
// Puts the generator's name into the test names where googletest would otherwise print an index.
struct KindName {
    template <class K>
    static std::string GetName(int) {
        return K::name;
    }
};
TYPED_TEST_SUITE(Drbg, Kinds, KindName);

// 32 fixed bytes, 00 to 1f, so that two states built from them the same way give the same output.
const Bytes kEntropy = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Compares raw memory, so a change in any field shows, including array bytes beyond the length the
// hash uses.
template <class S>
bool same_bytes(const S &a, const S &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

// --- Published vectors ---------------------------------------------------------------------

TEST(DrbgCavp, ReseedThenTwoRequestsWithAdditionalInput) {
    auto cases = read_cavp(source_path("crypto/core/tests/rand/data/drbg_cavp.txt"));
    // An exact count, so that a data file with lost or unread cases fails instead of passing with
    // fewer checks.
    ASSERT_EQ(cases.size(), 4u);
    for (const auto &c : cases) {
        const std::string h = c.at("Hash");
        // Maps the name to the library's hash index 0 to 3. A name other than the first three
        // falls through to 3, SHA-512.
        int idx = h == "SHA-224" ? 0 : h == "SHA-256" ? 1 : h == "SHA-384" ? 2 : 3;
        Bytes want = from_hex(c.at("ReturnedBits"));
        Bytes e = from_hex(c.at("EntropyInput")), n = from_hex(c.at("Nonce")),
              p = from_hex(c.at("PersonalizationString")),
              er = from_hex(c.at("EntropyInputReseed")),
              ar = from_hex(c.at("AdditionalInputReseed")), a1 = from_hex(c.at("AdditionalInput1")),
              a2 = from_hex(c.at("AdditionalInput2"));
        Bytes out(want.size());
        BT32 bits = (BT32)want.size() * 8;
        if (c.at("DRBG") == "Hash_DRBG") {
            HashKind::State st;
            ASSERT_EQ(HashKind::inst_ent(&st, idx, 256, 0, e, n, p), 0);
            ASSERT_EQ(HashKind::reseed_ent(&st, er.data(), (BT32)er.size(), ar), 0);
            ASSERT_EQ(HashKind::gen_ent(out.data(), &st, bits, 256, nullptr, 0, a1, 0), 0);
            // Overwrites the first request's output. The published bits belong to the second
            // request, and the first one matters because it advances the state with its own
            // additional input.
            ASSERT_EQ(HashKind::gen_ent(out.data(), &st, bits, 256, nullptr, 0, a2, 0), 0);
        } else {
            HmacKind::State st;
            ASSERT_EQ(HmacKind::inst_ent(&st, idx, 256, 0, e, n, p), 0);
            ASSERT_EQ(HmacKind::reseed_ent(&st, er.data(), (BT32)er.size(), ar), 0);
            ASSERT_EQ(HmacKind::gen_ent(out.data(), &st, bits, 256, nullptr, 0, a1, 0), 0);
            ASSERT_EQ(HmacKind::gen_ent(out.data(), &st, bits, 256, nullptr, 0, a2, 0), 0);
        }
        EXPECT_EQ(to_hex(out), to_hex(want)) << c.at("DRBG") << " " << h << " line " << c.line;
    }
}

// --- Result codes and state rules, both generators -------------------------------------------

TYPED_TEST(Drbg, BadHashIndexStoresNothing) {
    // Valid indexes are 0 to 3, so -1 and 4 sit just outside each end.
    for (int idx : {-1, 4, 1000}) {
        typename TypeParam::State st, before;
        // A fill that is neither zero nor a likely field value, so that even a stored zero would
        // show up in the comparison.
        memset(&st, 0xcc, sizeof st);
        before = st;
        EXPECT_EQ(TypeParam::inst_ent(&st, idx, 128, 0, kEntropy), RNG_ERR_HASH) << idx;
        EXPECT_TRUE(same_bytes(st, before)) << idx;
        EXPECT_EQ(TypeParam::inst(&st, idx), RNG_ERR_HASH) << idx;
        EXPECT_TRUE(same_bytes(st, before)) << idx;
    }
}

TYPED_TEST(Drbg, MissingEntropyIsRefused) {
    typename TypeParam::State st;
    // Zeroed first so that the counter check below proves something: a successful instantiation
    // would have set it to 1.
    memset(&st, 0, sizeof st);
    EXPECT_EQ(TypeParam::inst_ent(&st, 2, 128, 0, Bytes()), RNG_ERR_NO_ENTROPY);
    EXPECT_EQ(st.hash, (AlgDesc)&sha384);  // the hash is stored before the check, nothing else
    EXPECT_EQ(st.reseedCounter, 0u);
    EXPECT_EQ(TypeParam::rng(nullptr, 128, nullptr, 0), RNG_ERR_NO_ENTROPY);
    BYTE out[16] = {0};
    // A valid pointer with length 0 counts as missing entropy, just like a null pointer.
    EXPECT_EQ(TypeParam::rng(out, 128, kEntropy.data(), 0), RNG_ERR_NO_ENTROPY);

    // Made with prediction resistance on. Without it the request further down would stop at
    // RNG_ERR_STRENGTH and never reach the entropy check.
    ASSERT_EQ(TypeParam::inst_ent(&st, 1, 128, 1, kEntropy), 0);
    const auto before = st;
    EXPECT_EQ(TypeParam::reseed_ent(&st, nullptr, 32), RNG_ERR_NO_ENTROPY);
    EXPECT_EQ(TypeParam::reseed_ent(&st, kEntropy.data(), 0), RNG_ERR_NO_ENTROPY);
    // A prediction-resistance request reseeds with the caller's entropy: a NULL pointer with a
    // length is refused, nothing is written and the state stays as it was.
    BYTE buf[40];
    memset(buf, 0x5a, sizeof buf);
    EXPECT_EQ(TypeParam::gen_ent(buf, &st, 256, 128, nullptr, 32, Bytes(), 1), RNG_ERR_NO_ENTROPY);
    for (BYTE b : buf) ASSERT_EQ(b, 0x5a);
    EXPECT_TRUE(same_bytes(st, before));
}

TYPED_TEST(Drbg, StrengthIsRoundedUpAndEnforced) {
    // clang-format off
    const struct { BT32 asked, stored; } table[] = {
        {0, 80},    {80, 80},   {81, 112},  {100, 112}, {112, 112}, {113, 128},         {128, 128},
        {129, 192}, {192, 192}, {193, 256}, {256, 256}, {300, 256}, {0xffffffffu, 256},
    };
    // clang-format on
    for (const auto &t : table) {
        typename TypeParam::State st;
        ASSERT_EQ(TypeParam::inst_ent(&st, 0, t.asked, 0, kEntropy), 0);
        // The request moves up to the next of 80, 112, 128, 192 and 256: 81 is stored as 112.
        // Above 256 it is held at 256, so 300 is accepted, not refused.
        EXPECT_EQ(st.securityStrength, t.stored) << t.asked;
    }
    typename TypeParam::State st;
    ASSERT_EQ(TypeParam::inst_ent(&st, 3, 128, 0, kEntropy), 0);
    const auto before = st;
    BYTE out[64];
    EXPECT_EQ(TypeParam::gen(out, &st, 256, 192), RNG_ERR_STRENGTH);
    // One above the stored 128 is already too much, so a request is not rounded down to fit.
    EXPECT_EQ(TypeParam::gen(out, &st, 256, 129), RNG_ERR_STRENGTH);
    // Prediction resistance from an instance without it.
    EXPECT_EQ(TypeParam::gen(out, &st, 256, 128, 1), RNG_ERR_STRENGTH);
    // Refused requests must leave no trace, not even a step of the reseed counter.
    EXPECT_TRUE(same_bytes(st, before));
    EXPECT_EQ(TypeParam::gen(out, &st, 256, 128), 0);
    EXPECT_EQ(TypeParam::gen(out, &st, 256, 0, 7), 0);  // any value but 1: no prediction resistance
}

TYPED_TEST(Drbg, CountersAndInterval) {
    typename TypeParam::State st;
    ASSERT_EQ(TypeParam::inst_ent(&st, 1, 128, 0, kEntropy), 0);
    // The counter starts at 1, not 0, and goes up once per request: the three requests below take
    // it to 4.
    EXPECT_EQ(st.reseedCounter, 1u);
    EXPECT_EQ(st.reseedInterval, RNG_RESEED_INTERVAL);
    BYTE out[32];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(TypeParam::gen(out, &st, 0), 0);  // 0 bits counts too
    EXPECT_EQ(st.reseedCounter, 4u);
    ASSERT_EQ(TypeParam::reseed_ent(&st, kEntropy.data(), 16), 0);
    EXPECT_EQ(st.reseedCounter, 1u);
    // System-entropy reseed: counter back to 1 and a different future.
    typename TypeParam::State a = st, b = st;
    // a and b are equal copies until here, so any difference in their outputs below comes from the
    // system entropy mixed into b.
    ASSERT_EQ(TypeParam::reseed(&b), 0);
    EXPECT_EQ(b.reseedCounter, 1u);
    BYTE oa[32], ob[32];
    ASSERT_EQ(TypeParam::gen(oa, &a, 256), 0);
    ASSERT_EQ(TypeParam::gen(ob, &b, 256), 0);
    EXPECT_NE(to_hex(oa, 32), to_hex(ob, 32));
    // A request that reaches the interval reseeds first, here from system entropy.
    st.reseedInterval = 3;
    ASSERT_EQ(TypeParam::gen(out, &st, 256), 0);
    ASSERT_EQ(TypeParam::gen(out, &st, 256), 0);
    EXPECT_EQ(st.reseedCounter, 3u);
    // With interval 3, the two requests above took the counter from 1 to 3. This one finds 3,
    // reseeds back to 1, then generates and leaves 2.
    ASSERT_EQ(TypeParam::gen(out, &st, 256), 0);
    EXPECT_EQ(st.reseedCounter, 2u);
}

TYPED_TEST(Drbg, UnknownHashInAStateIsRefused) {
    typename TypeParam::State st;
    ASSERT_EQ(TypeParam::inst_ent(&st, 0, 128, 0, kEntropy), 0);
    BYTE out[32];
    for (AlgDesc bad : {(AlgDesc)&sha1, (AlgDesc) nullptr}) {
        // sha1 is a real descriptor of the library but not one of the four hashes the generators
        // accept. Null has to end in the same result code, not in a read through it.
        st.hash = bad;
        EXPECT_EQ(TypeParam::gen(out, &st, 256), RNG_ERR_HASH);
        EXPECT_EQ(TypeParam::reseed_ent(&st, kEntropy.data(), 32), RNG_ERR_HASH);
        EXPECT_EQ(TypeParam::reseed(&st), RNG_ERR_HASH);
    }
}

TYPED_TEST(Drbg, OutputLengthsAndTrailingBits) {
    const BT32 sizes[] = {1, 7, 8, 9, 225, 300, 4096, 4097};
    for (BT32 bits : sizes) {
        typename TypeParam::State st;
        ASSERT_EQ(TypeParam::inst_ent(&st, 1, 128, 0, kEntropy), 0);
        // Eight bytes beyond the output act as a guard, checked at the end of the loop.
        Bytes out((bits + 7) / 8 + 8, 0xee);
        ASSERT_EQ(TypeParam::gen(out.data(), &st, bits), 0);
        size_t n = (bits + 7) / 8;
        if (bits % 8) {
            // Output bits fill a byte from the top, and the unused low ones must be zero. For 300
            // bits, 300 % 8 is 4 and the mask 0x0f, so the last byte keeps only its upper half.
            EXPECT_EQ(out[n - 1] & (0xff >> (bits % 8)), 0) << bits;
        }
        for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xee) << bits;
    }
}

TYPED_TEST(Drbg, OneShots) {
    // Zero bits: nothing written, the empty comparison counts as a repeat.
    BYTE guard = 0x77;
    EXPECT_EQ(TypeParam::get_rand_num(&guard, 0), RNG_ERR_REPEATED_OUTPUT);
    EXPECT_EQ(guard, 0x77);
    // Below 8 bits there is no whole byte to compare either; the output is zeroed.
    BYTE small = 0xff;
    EXPECT_EQ(TypeParam::get_rand_num(&small, 7), RNG_ERR_REPEATED_OUTPUT);
    EXPECT_EQ(small, 0);
    // Cap: SP 800-90A's maximum per request is accepted, one bit more is not and writes nothing.
    Bytes big(RNG_MAX_REQUEST_BITS / 8 + 1, 0x3c);
    EXPECT_EQ(TypeParam::get_rand_num(big.data(), RNG_MAX_REQUEST_BITS + 1),
              RNG_ERR_REQUEST_TOO_LONG);
    // Adding 7 to this value in 32 bits wraps to 6, which rounds to 0 bytes, so the limit has to
    // be tested on the bit count itself.
    EXPECT_EQ(TypeParam::get_rand_num(big.data(), 0xffffffffu), RNG_ERR_REQUEST_TOO_LONG);
    EXPECT_EQ(TypeParam::rng(big.data(), RNG_MAX_REQUEST_BITS + 1, kEntropy.data(), 32),
              RNG_ERR_REQUEST_TOO_LONG);
    // Both entry points have refused by now, so the whole buffer must still hold its fill before
    // the accepted request writes to it.
    for (BYTE b : big) ASSERT_EQ(b, 0x3c);
    ASSERT_EQ(TypeParam::get_rand_num(big.data(), RNG_MAX_REQUEST_BITS), 0);
    // The buffer is one byte longer than the largest request, and that last byte must survive.
    EXPECT_EQ(big.back(), 0x3c);
    // 225 bits: 29 bytes, the last with only its top bit possibly set; nothing past them.
    Bytes out(40, 0xa5);
    ASSERT_EQ(TypeParam::get_rand_num(out.data(), 225), 0);
    EXPECT_EQ(out[28] & 0x7f, 0);
    for (size_t i = 29; i < out.size(); ++i) EXPECT_EQ(out[i], 0xa5);
    // Fresh entropy every call: many 128-bit draws, no repeats.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        BYTE k[16];
        ASSERT_EQ(TypeParam::get_rand_num(k, 128), 0);
        // insert reports false for a value already present. Among 200 random 128-bit values a
        // chance repeat is negligible, so one would point to the seeding.
        EXPECT_TRUE(seen.insert(to_hex(k, 16)).second);
    }
    // With caller entropy the one-shot is deterministic: the first of the two requests.
    BYTE r1[32], r2[32], ref[32];
    ASSERT_EQ(TypeParam::rng(r1, 256, kEntropy.data(), 32), 0);
    ASSERT_EQ(TypeParam::rng(r2, 256, kEntropy.data(), 32), 0);
    typename TypeParam::State st;
    // Fixes how the one-shot seeds itself: hash index 0, strength 128, no nonce and no
    // personalisation. Changing the hash or adding input there would change the bytes and break
    // this comparison.
    ASSERT_EQ(TypeParam::inst_ent(&st, 0, 128, 0, kEntropy), 0);
    ASSERT_EQ(TypeParam::gen(ref, &st, 256), 0);
    EXPECT_EQ(to_hex(r1, 32), to_hex(ref, 32));
    EXPECT_EQ(to_hex(r2, 32), to_hex(ref, 32));
}

TYPED_TEST(Drbg, RepeatedOutputTest) {
    const BYTE a[] = {1, 2, 3, 4}, b[] = {1, 2, 3, 5};
    EXPECT_EQ(TypeParam::selftest(a, b, 4), 0);
    EXPECT_EQ(TypeParam::selftest(a, a, 4), -1);
    EXPECT_EQ(TypeParam::selftest(a, b, 3), -1);  // differs only past len
    // With nothing to compare the buffers count as equal. That is why one-shots of 0 and 7 bits,
    // which hold no whole byte, report a repeat.
    EXPECT_EQ(TypeParam::selftest(a, b, 0), -1);
}

// --- Hash_DRBG specifics ---------------------------------------------------------------------

// Hash_df computed independently with OpenSSL: Hash(counter || bits || input) blocks.
TEST(HashDrbg, DerivationFunctionAgainstOpenSSL) {
    // clang-format off
    const struct { const HashAlgDesc *d; const char *name; } hashes[] = {
        {&sha224, "SHA224"}, {&sha256, "SHA256"}, {&sha384, "SHA384"}, {&sha512, "SHA512"}};
    uint64_t seed = 42;
    for (const auto &h : hashes) {
        // 8 bits need part of one block, 440 and 888 are the two seed lengths, and 1000 is a
        // length that no seed uses.
        for (BT32 bits : {8u, 440u, 888u, 1000u}) {
            Bytes in = random_bytes(77, seed);
            Bytes want;
            // Blocks are appended until there are enough bytes, then cut. With SHA-224, 440 bits
            // are 55 bytes, so two blocks of 28 give 56 and one byte is dropped.
            for (BYTE counter = 1; want.size() < bits / 8; ++counter) {
                // The prefix is the counter, from 1, and the requested bit count as four bytes,
                // high byte first: 440 gives 01 00 00 01 b8. The count is part of the hash input,
                // so a shorter result is not a prefix of a longer one.
                Bytes m = {counter, (BYTE)(bits >> 24), (BYTE)(bits >> 16), (BYTE)(bits >> 8),
                           (BYTE)bits};
                m.insert(m.end(), in.begin(), in.end());
                Bytes d = openssl_digest(h.name, m);
                want.insert(want.end(), d.begin(), d.end());
            }
            want.resize(bits / 8);
            Bytes got(bits / 8 + 4, 0xaa);
            ASSERT_EQ(HASHDRBG_DerivateFunction(got.data(), in.data(), (BT32)in.size(), bits, h.d),
                      0);
            EXPECT_EQ(to_hex(got.data(), bits / 8), to_hex(want)) << h.name << " " << bits;
            EXPECT_EQ(got[bits / 8], 0xaa);
        }
    }
    BYTE out[64];
    EXPECT_EQ(HASHDRBG_DerivateFunction(out, out, 1, 440, &sha1), RNG_ERR_HASH);
    // The 1-byte counter allows at most 255 blocks.
    EXPECT_EQ(HASHDRBG_DerivateFunction(out, out, 1, 255 * 224 + 8, &sha224), -1);
}

TEST(HashDrbg, SeedLengthFollowsTheHash) {
    // Seed lengths in bits by hash index: 440 for SHA-224 and SHA-256, 888 for SHA-384 and
    // SHA-512.
    const BT32 want[] = {440, 440, 888, 888};
    for (int i = 0; i < 4; ++i) {
        HashDRBGState st;
        ASSERT_EQ(HashKind::inst_ent(&st, i, 128, 0, kEntropy), 0);
        EXPECT_EQ(st.seedLen, want[i]);
    }
}

// V + H + C + counter with V all ones and C zero: the sum wraps and keeps the low bits.
TEST(HashDrbg, AdditionWrapsModuloTheSeedLength) {
    // Index 0 pairs a 28-byte digest with a 55-byte V, index 3 a 64-byte digest with a 111-byte V,
    // so both seed lengths are carried through.
    for (int idx : {0, 3}) {
        HashDRBGState st;
        ASSERT_EQ(HashKind::inst_ent(&st, idx, 128, 0, kEntropy), 0);
        const size_t n = st.seedLen / 8;
        memset(st.V, 0xff, n);
        memset(st.C, 0, n);
        // The sum comes out as exactly H only with counter 1, which cancels the -1 that an
        // all-ones V stands for.
        st.reseedCounter = 1;
        // The hashed message is the byte 0x03 followed by V, which is all 0xff here.
        Bytes m(1 + n, 0xff);
        m[0] = 0x03;
        Bytes h = openssl_digest(idx == 0 ? "SHA224" : "SHA512", m);
        // A zero-bit request writes no output, so the null buffer is fine, yet it still performs
        // the state update under test.
        ASSERT_EQ(HashKind::gen(nullptr, &st, 0), 0);
        // The digest is shorter than V, so it lands in the low bytes behind zeros: 27 of them for
        // SHA-224 and 47 for SHA-512. A lost carry would leave 0xff bytes there.
        Bytes want(n - h.size(), 0);  // (2^seedLen - 1) + H + 1 = H mod 2^seedLen
        want.insert(want.end(), h.begin(), h.end());
        EXPECT_EQ(to_hex(st.V, n), to_hex(want));
    }
}

TEST(HashDrbg, HashgenAloneLeavesTheStateAlone) {
    HashDRBGState st;
    ASSERT_EQ(HashKind::inst_ent(&st, 1, 128, 0, kEntropy), 0);
    const HashDRBGState before = st;
    BYTE a[100], b[100];
    // 100 bytes take four SHA-256 blocks, so V has to be stepped between them. The steps must
    // happen on a copy, as the next check shows.
    ASSERT_EQ(HASHDRBG_GenerateRandBit(a, 800, &st), 0);
    EXPECT_TRUE(same_bytes(st, before));
    // Has to run after the bare call, because a full request replaces V once its output is made.
    ASSERT_EQ(HashKind::gen(b, &st, 800), 0);  // no additional input: Hashgen of the same V
    EXPECT_EQ(to_hex(a, 100), to_hex(b, 100));
    st.hash = &sha1;
    EXPECT_EQ(HASHDRBG_GenerateRandBit(a, 8, &st), RNG_ERR_HASH);
}

// --- HMAC_DRBG specifics ---------------------------------------------------------------------

TEST(HmacDrbg, KeyAndValueUseTheDigestLength) {
    const BT32 want[] = {224, 256, 384, 512};
    for (int i = 0; i < 4; ++i) {
        HMACDRBGState st;
        // The fill marks the bytes that instantiation leaves alone, which the loop below looks
        // for.
        memset(&st, 0xcc, sizeof st);
        ASSERT_EQ(HmacKind::inst_ent(&st, i, 128, 0, kEntropy), 0);
        EXPECT_EQ(st.outLen, want[i]);
        // For SHA-224, bytes 28 to 63 of V must keep the fill. For SHA-512 the digest uses all 64
        // bytes and the loop does not run.
        for (size_t j = want[i] / 8; j < 64; ++j) ASSERT_EQ(st.V[j], 0xcc) << i;
    }
}

TEST(HmacDrbg, UpdateWithAndWithoutData) {
    HMACDRBGState a, b;
    ASSERT_EQ(HmacKind::inst_ent(&a, 1, 128, 0, kEntropy), 0);
    // Keeps the Key and V from before the update, from which the expected values are computed.
    b = a;
    ASSERT_EQ(HMACDRBG_Update(&a, nullptr, 0), 0);
    // Empty data: one round, K = HMAC(K, V || 0x00), V = HMAC(K, V).
    Bytes key(b.Key, b.Key + 32), v(b.V, b.V + 32);
    Bytes m = v;
    m.push_back(0);
    // The order matters: the new V is computed under the new key k2, not under the old one.
    Bytes k2 = openssl_hmac("SHA256", key, m), v2 = openssl_hmac("SHA256", k2, v);
    EXPECT_EQ(to_hex(a.Key, 32), to_hex(k2));
    EXPECT_EQ(to_hex(a.V, 32), to_hex(v2));
    a.hash = &sha1;
    EXPECT_EQ(HMACDRBG_Update(&a, nullptr, 0), RNG_ERR_HASH);
}

// --- Generator self-tests --------------------------------------------------------------------

TEST(RngSelfTests, AllPass) {
    // drbg_nodev_test.cpp runs this test and the next with the entropy device out of reach and
    // expects negative codes, so a 0 here also depends on the device being readable.
    EXPECT_EQ(SELFTEST_EntropyHeathTest(), 0);
    EXPECT_EQ(SELFTEST_SequentialRNGTest(), 0);
    int (*const each[])(void) = {SELFTEST_HASH_DRBG224, SELFTEST_HASH_DRBG256,
                                 SELFTEST_HASH_DRBG384, SELFTEST_HASH_DRBG512,
                                 SELFTEST_HMAC_DRBG224, SELFTEST_HMAC_DRBG256,
                                 SELFTEST_HMAC_DRBG384, SELFTEST_HMAC_DRBG512};
    for (auto t : each) EXPECT_EQ(t(), 0);
}

// --- Entropy buffer and seeds ----------------------------------------------------------------

TEST(RngSeed, EntropyBufferLayout) {
    // 32 bytes more than the library should fill, so that a write past the constant lands in the
    // guard.
    Bytes buf(RNGSEED_ENTROPY_BUF_SIZE + 32, 0xee);
    BT32 len = 0, mark = 0;
    // Taken before and after the call, so that the stored time must lie between the two even if a
    // second ticks over meanwhile.
    BT32 t0 = (BT32)time(nullptr);
    ASSERT_EQ(RNGSEED_GetEntropyData(buf.data(), &len, &mark), 0);
    BT32 t1 = (BT32)time(nullptr);
    // The constant is exact for this build and the library wrote nothing past it.
    const size_t stat_at = 256 + 28, host_at = stat_at + sizeof(struct stat), uname_at = host_at + 32;
    // The parts in order: 256 bytes from the device, seven 4-byte words at 256 to 280, struct stat
    // at 284, 32 bytes for the host name, and struct utsname at the end.
    EXPECT_EQ(len, uname_at + sizeof(struct utsname));
    // Callers size their buffers with this constant, while the two system structures vary by
    // platform, so the constant has to follow their sizes.
    EXPECT_EQ(len, (BT32)RNGSEED_ENTROPY_BUF_SIZE);
    EXPECT_EQ(mark, 269u);
    for (size_t i = RNGSEED_ENTROPY_BUF_SIZE; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xee);
    // Copies the four bytes out instead of casting the pointer, which avoids alignment and
    // aliasing trouble. The value is read in the machine's own byte order.
    auto u32 = [&](size_t at) {
        BT32 v;
        memcpy(&v, &buf[at], 4);
        return v;
    };
    // clang-format on
    EXPECT_GE(u32(256), t0);
    EXPECT_LE(u32(256), t1);
    EXPECT_EQ(u32(260), (BT32)getpid());
    EXPECT_EQ(u32(268), (BT32)getuid());
    EXPECT_EQ(u32(272), (BT32)getgid());
    EXPECT_EQ(u32(276), (BT32)getsid(0));
    EXPECT_LT(u32(280), 1000000u);  // microseconds
    struct stat root, copy;
    ASSERT_EQ(stat("/", &root), 0);
    memcpy(&copy, &buf[stat_at], sizeof copy);
    // Only inode and device are compared, as fields such as the timestamps of "/" may change
    // between the two stat calls.
    EXPECT_EQ(copy.st_ino, root.st_ino);
    EXPECT_EQ(copy.st_dev, root.st_dev);
    // One byte more than gethostname is told about, so the name stays terminated even if it fills
    // all 32.
    char host[33] = {0};
    gethostname(host, 32);
    EXPECT_EQ(0, memcmp(&buf[host_at], host, strlen(host)));
    struct utsname un, ucopy;
    ASSERT_EQ(uname(&un), 0);
    memcpy(&ucopy, &buf[uname_at], sizeof ucopy);
    EXPECT_STREQ(ucopy.sysname, un.sysname);
    EXPECT_STREQ(ucopy.release, un.release);
    // The device part changes from call to call.
    Bytes again(RNGSEED_ENTROPY_BUF_SIZE);
    ASSERT_EQ(RNGSEED_GetEntropyData(again.data(), &len, &mark), 0);
    // Only the first 256 bytes are compared. Later parts hold the time, which could differ by
    // itself and hide a device part that did not change.
    EXPECT_NE(to_hex(buf.data(), 256), to_hex(again.data(), 256));
}

TEST(RngSeed, SeedLengths) {
    const struct {
        BT32 bits, bytes;
    } table[] = {{0, 0},    {1, 1},    {12, 2},     {160, 20},  {224, 28},
                 {225, 29}, {512, 64}, {1024, 128}, {4000, 500}};
    std::set<std::string> seen;
    for (auto fn : {RNGSEED_GetSeed, RNGSEED_GetSeedKey}) {
        for (const auto &t : table) {
            Bytes out(t.bytes + 16, 0x99);
            // A value no row expects, so the function must store the length itself, even 0 for a
            // zero-bit seed.
            BT32 n = 12345;
            ASSERT_EQ(fn(out.data(), &n, t.bits), 0);
            // Lengths round up to whole bytes: 12 bits give 2 and 225 give 29.
            EXPECT_EQ(n, t.bytes) << t.bits;
            for (size_t i = t.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x99) << t.bits;
            // Short seeds may repeat by chance, so only those of 16 bytes or more are compared, by
            // their first 16. The set is shared by both functions, so their seeds must differ from
            // each other too.
            if (t.bytes >= 16) {
                EXPECT_TRUE(seen.insert(to_hex(out.data(), 16)).second) << t.bits;
            }
        }
    }
    // The buffer is mixed between digests, so the first blocks of a long seed differ. Only the
    // first three are compared: the mix repeats bytes 1-79 every third step, so later blocks
    // differ from earlier ones only through buffer bytes 0, 40 and 80, which may be zero.
    const struct {
        decltype(&RNGSEED_GetSeed) fn;
        // Bytes that one digest adds to the seed, 28 for GetSeed and 20 for GetSeedKey, used to
        // cut the seed into blocks below.
        size_t digest;
    } kinds[] = {{RNGSEED_GetSeed, 28}, {RNGSEED_GetSeedKey, 20}};
    for (const auto &k : kinds) {
        Bytes s(128);
        BT32 n = 0;
        ASSERT_EQ(k.fn(s.data(), &n, 1024), 0);
        std::set<std::string> blocks;
        // Three blocks take 84 or 60 bytes, which fit in the 128 requested.
        for (size_t i = 0; i < 3; ++i) blocks.insert(to_hex(s.data() + i * k.digest, k.digest));
        EXPECT_EQ(blocks.size(), 3u);
    }
}

TEST(RngSeed, HeapAddressValueVaries) {
    std::set<BT32> seen;
    // The arguments wrap past 255, for example i = 37 gives 260 and so 4, but the 64 values stay
    // distinct and none is 0.
    for (int i = 0; i < 64; ++i) seen.insert(RNGSEED_GetRandomMemoryAddr((BYTE)(i * 7 + 1)));
    // Asks only for some variation, since a heap may hand out the same address again after it is
    // freed.
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace

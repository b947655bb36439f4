// Every compression path of the SHA family against OpenSSL's one-block transform, started from
// random chaining states, over many block counts and misaligned data; and the hash interface
// over message lengths that exercise its multi-block path with a partial block on either side.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA*_Transform: the plain block function we compare with
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <string.h>

#include <ostream>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "sha_common.h"

// The hardware paths are hidden inside the library. Compiled into this test, each one can be
// called directly, whatever the library's dispatch would choose in this run.
#include "sha1_ni.cpp"
#include "sha256_ni.cpp"
#include "sha512_avx2.cpp"
#include "sha512_avx512.cpp"

using namespace krel_test;

namespace {

enum Kind { K1, K256, K512 };

// OpenSSL's block function applied block by block from the given state.
void reference(Kind kind, void *state, const BYTE *data, size_t n) {
    if (kind == K1) {
        BT32 *s = static_cast<BT32 *>(state);
        SHA_CTX c;
        memset(&c, 0, sizeof c);
        c.h0 = s[0];
        c.h1 = s[1];
        c.h2 = s[2];
        c.h3 = s[3];
        c.h4 = s[4];
        for (size_t i = 0; i < n; ++i) SHA1_Transform(&c, data + 64 * i);
        s[0] = c.h0;
        s[1] = c.h1;
        s[2] = c.h2;
        s[3] = c.h3;
        s[4] = c.h4;
    } else if (kind == K256) {
        SHA256_CTX c;
        memset(&c, 0, sizeof c);
        memcpy(c.h, state, 32);
        for (size_t i = 0; i < n; ++i) SHA256_Transform(&c, data + 64 * i);
        memcpy(state, c.h, 32);
    } else {
        SHA512_CTX c;
        memset(&c, 0, sizeof c);
        memcpy(c.h, state, 64);
        for (size_t i = 0; i < n; ++i) SHA512_Transform(&c, data + 128 * i);
        memcpy(state, c.h, 64);
    }
}

// The descriptor's slot, one block at a time through a scratch buffer (the slot rewrites it):
// the portable code when OXU_CC_NO_HWACCEL is set, the hardware one otherwise.
template <const HashAlgDesc *D, size_t B>
void slot_blocks(void *state, const BYTE *data, size_t n) {
    BYTE buf[128];
    for (size_t i = 0; i < n; ++i) {
        memcpy(buf, data + B * i, B);
        D->CompressBlock(state, buf);
    }
}

void sha1_ni(void *s, const BYTE *d, size_t n) { sha1_blocks_shani(static_cast<BT32 *>(s), d, n); }
void sha256_ni(void *s, const BYTE *d, size_t n) {
    sha256_blocks_shani(static_cast<BT32 *>(s), d, n);
}
// Two streams: the test's message first; second, the same blocks in reverse order from another
// state, checked here against the one-stream kernel (itself checked against OpenSSL).
void sha256_ni2(void *s, const BYTE *d, size_t n) {
    BT32 other[8], want[8];
    for (int i = 0; i < 8; ++i)
        other[i] = static_cast<BT32 *>(s)[i] ^ (0x9e3779b9u * (BT32)(i + 1));
    std::vector<BYTE> rev(64 * n + 1);
    for (size_t i = 0; i < n; ++i) memcpy(&rev[64 * (n - 1 - i)], d + 64 * i, 64);
    memcpy(want, other, sizeof want);
    sha256_blocks_shani(want, rev.data(), n);
    sha256_blocks_shani_x2(static_cast<BT32 *>(s), d, other, rev.data(), n);
    EXPECT_EQ(to_hex((const BYTE *)other, 32), to_hex((const BYTE *)want, 32))
        << "second stream, blocks " << n;
}
#if defined(__x86_64__)
void sha512_avx2(void *s, const BYTE *d, size_t n) {
    sha512_blocks_avx2(static_cast<uint64_t *>(s), d, n);
}
bool have_avx2_bmi2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"); }
void sha512_avx512(void *s, const BYTE *d, size_t n) {
    sha512_blocks_avx512(static_cast<uint64_t *>(s), d, n);
}
bool have_avx512vl() {
    return have_avx2_bmi2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
}
#endif

bool have_sha_ni() {
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("ssse3");
}
bool always() { return true; }

struct Path {
    const char *name;
    Kind kind;
    void (*blocks)(void *state, const BYTE *data, size_t n);
    bool (*available)();
};

// clang-format off
const Path kPaths[] = {
    {"sha1_slot", K1, slot_blocks<&sha1, 64>, always},
    {"sha256_slot", K256, slot_blocks<&sha256, 64>, always},
    {"sha512_slot", K512, slot_blocks<&sha512, 128>, always},
    {"sha1_shani", K1, sha1_ni, have_sha_ni},
    {"sha256_shani", K256, sha256_ni, have_sha_ni},
    {"sha256_shani_x2", K256, sha256_ni2, have_sha_ni},
#if defined(__x86_64__)
    {"sha512_avx2", K512, sha512_avx2, have_avx2_bmi2},
    {"sha512_avx512", K512, sha512_avx512, have_avx512vl},
#endif
};
// clang-format on

void PrintTo(const Path &p, std::ostream *os) { *os << p.name; }

class ShaBlocks : public ::testing::TestWithParam<Path> {};

TEST_P(ShaBlocks, MatchOpenSSLFromRandomStatesOverManyBlockCounts) {
    const Path &p = GetParam();
    if (!p.available()) GTEST_SKIP() << "processor lacks the instructions";
    const size_t block = p.kind == K512 ? 128 : 64;
    const size_t state_bytes = p.kind == K1 ? 20 : p.kind == K256 ? 32 : 64;
    uint64_t seed = 0x5eed0000ull + (uint64_t)p.kind;
    // Odd and even counts matter to the two-block SHA-512 path; 64 and 127 run long loops.
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 33; ++n) counts.push_back(n);
    counts.push_back(64);
    counts.push_back(127);
    for (size_t n : counts) {
        for (size_t offset : {0, 1, 7, 13}) {
            Bytes buf = random_bytes(offset + n * block, seed);
            const Bytes original = buf;
            Bytes s = random_bytes(state_bytes, seed);
            uint64_t want[8], got[8];
            memcpy(want, s.data(), state_bytes);
            memcpy(got, s.data(), state_bytes);
            reference(p.kind, want, buf.data() + offset, n);
            p.blocks(got, buf.data() + offset, n);
            ASSERT_EQ(to_hex((const BYTE *)got, state_bytes),
                      to_hex((const BYTE *)want, state_bytes))
                << p.name << " blocks " << n << " offset " << offset;
            ASSERT_TRUE(buf == original) << p.name << " changed its input, blocks " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, ShaBlocks, ::testing::ValuesIn(kPaths),
                         [](const auto &info) { return std::string(info.param.name); });

// Through the interface: a partial block before the run of whole blocks (taken straight from
// the caller's data by the multi-block path) and another after it, at odd addresses.
TEST(ShaInterfaceBlocks, LongRunsOfWholeBlocksBetweenPartialOnes) {
    struct H {
        const HashAlgDesc *d;
        const char *ossl;
        size_t block;
    };
    const H hashes[] = {{&sha1, "SHA1", 64},
                        {&sha224, "SHA224", 64},
                        {&sha256, "SHA256", 64},
                        {&sha384, "SHA384", 128},
                        {&sha512, "SHA512", 128}};
    uint64_t seed = 42;
    for (const H &h : hashes) {
        for (size_t n = 0; n <= 40; n += (n < 10 ? 1 : 7)) {
            for (size_t head : {(size_t)0, (size_t)1, h.block - 1}) {
                for (size_t tail : {(size_t)0, (size_t)5}) {
                    const size_t len = head + n * h.block + tail;
                    Bytes buf = random_bytes(len + 3, seed);
                    Bytes m(buf.begin() + 3, buf.end());
                    HashContext ctx;
                    HASH_Initialize(&ctx, h.d);
                    HASH_Update(&ctx, buf.data() + 3, (BWT)head);
                    HASH_Update(&ctx, buf.data() + 3 + head, (BWT)(len - head));
                    BYTE out[64];
                    BWT outLen = 0;
                    HASH_Finalize(out, &outLen, &ctx);
                    ASSERT_EQ(to_hex(out, outLen), to_hex(openssl_digest(h.ossl, m)))
                        << h.ossl << " head " << head << " blocks " << n << " tail " << tail;
                }
            }
        }
    }
}

}  // namespace

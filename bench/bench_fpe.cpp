// Format-preserving encryption: ours beside two references written here from SP 800-38G.
//  - ff1_ex_r10_16: the EX API (header P enciphered once per parameter set) against a compact
//    FF1 on the AES instructions with 64-bit halves, which likewise enciphers P once per set
//    (prepare) and runs only the rounds per message.
//  - ff1_plain_r10_16: the plain API against a generic FF1 on OpenSSL's EVP AES-128-ECB, one
//    EVP call per block, halves as 128-bit integers, P enciphered every round.
//  - bps_r10_16: BPS's BC cipher (eight blocks a message) against 16 dependent single-block
//    EVP AES-128-ECB calls: a ratio of at least 1 means one op costs no more than 16 calls.
//  - bcfpe1_block_*, bcfpe2_*_block_*: one small-block cipher block against one block of the
//    core's table AES.
// Both FF1 references are checked against SP 800-38G samples 1 and 2 before timing. Longer strings
// and the ms, ml and VAES3 forms are timed alone (no reference exists).
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <wmmintrin.h>

#include <vector>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/fpe.h"
#include "oxu_ce-3.2/fpe_bcfpe2.h"
#include "ratio.h"

namespace {

const BYTE kKey[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                       0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const BYTE kTweak[10] = {0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x30};

using u128 = unsigned __int128;

// ---- compact FF1 on the AES instructions, 64-bit halves (radix^ceil(n/2) < 2^64) ----
__attribute__((target("aes,sse2"))) __m128i expand_step(__m128i k, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
    return _mm_xor_si128(k, assist);
}

struct CompactFf1 {
    __m128i rk[11];
    __attribute__((target("aes,sse2"))) void set_key(const BYTE *key) {
        rk[0] = _mm_loadu_si128((const __m128i *)key);
#define KREL_STEP(i, rcon) \
    rk[i] = expand_step(rk[i - 1], _mm_aeskeygenassist_si128(rk[i - 1], rcon))
        KREL_STEP(1, 0x01);
        KREL_STEP(2, 0x02);
        KREL_STEP(3, 0x04);
        KREL_STEP(4, 0x08);
        KREL_STEP(5, 0x10);
        KREL_STEP(6, 0x20);
        KREL_STEP(7, 0x40);
        KREL_STEP(8, 0x80);
        KREL_STEP(9, 0x1b);
        KREL_STEP(10, 0x36);
#undef KREL_STEP
    }
    __attribute__((target("aes,sse2"))) __m128i enc(__m128i b) const {
        b = _mm_xor_si128(b, rk[0]);
        for (int i = 1; i < 10; i++) b = _mm_aesenc_si128(b, rk[i]);
        return _mm_aesenclast_si128(b, rk[10]);
    }
    // What depends on the lengths alone (SP 800-38G Algorithm 7 steps 1-5, with E_K(P) as the
    // CBC-MAC's state after P), for n <= 38 digits of a radix small enough for 64-bit halves and
    // b <= 8 bytes, so that S is the first d <= 12 bytes of R.
    unsigned n = 0, radix = 0, t = 0, u = 0, b = 0, d = 0, qLen = 0;
    uint64_t pu = 1, pv = 1;
    __m128i y0;
    __attribute__((target("aes,sse2"))) void prepare(unsigned n_, unsigned radix_, unsigned t_) {
        n = n_, radix = radix_, t = t_, u = n / 2;
        const unsigned v = n - u;
        pu = pv = 1;
        for (unsigned j = 0; j < u; j++) pu *= radix;
        for (unsigned j = 0; j < v; j++) pv *= radix;
        unsigned bits = 0;
        for (uint64_t x = pv - 1; x; x >>= 1) bits++;
        b = (bits + 7) / 8, d = 4 * ((b + 3) / 4) + 4;
        BYTE P[16] = {
            1, 2, 1, 0,      (BYTE)(radix >> 8), (BYTE)radix, 10, (BYTE)u, 0, 0, 0, (BYTE)n,
            0, 0, 0, (BYTE)t};
        y0 = enc(_mm_loadu_si128((const __m128i *)P));
        qLen = t + (16 - (t + b + 1) % 16) % 16 + 1 + b;
    }
    // The ten rounds on one message of the prepared length, tweak T of the prepared length.
    __attribute__((target("aes,sse2"))) void encrypt(BYTE *out, const BYTE *in,
                                                     const BYTE *T) const {
        BYTE Q[64] = {};
        memcpy(Q, T, t);
        uint64_t A = 0, B = 0;
        for (unsigned j = 0; j < u; j++) A = A * radix + in[j];
        for (unsigned j = u; j < n; j++) B = B * radix + in[j];
        for (unsigned i = 0; i < 10; i++) {
            Q[qLen - b - 1] = (BYTE)i;
            for (unsigned j = 0; j < b; j++) Q[qLen - 1 - j] = (BYTE)(B >> (8 * j));
            __m128i R = y0;
            for (unsigned off = 0; off < qLen; off += 16)
                R = enc(_mm_xor_si128(R, _mm_loadu_si128((const __m128i *)(Q + off))));
            BYTE S[16];
            _mm_storeu_si128((__m128i *)S, R);
            u128 y = 0;
            for (unsigned j = 0; j < d; j++) y = (y << 8) | S[j];
            uint64_t M = i % 2 == 0 ? pu : pv;
            uint64_t C = (uint64_t)(((u128)A + y % M) % M);
            A = B;
            B = C;
        }
        for (unsigned j = u; j-- > 0;) out[j] = (BYTE)(A % radix), A /= radix;
        for (unsigned j = n; j-- > u;) out[j] = (BYTE)(B % radix), B /= radix;
    }
};

// ---- generic FF1 on OpenSSL EVP AES-128-ECB, 128-bit halves ----
struct EvpFf1 {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    explicit EvpFf1(const BYTE *key) {
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~EvpFf1() { EVP_CIPHER_CTX_free(ctx); }
    void block(BYTE *b) const {
        int len = 0;
        EVP_EncryptUpdate(ctx, b, &len, b, 16);
    }
    void encrypt(BYTE *out, const BYTE *in, unsigned n, unsigned radix, const BYTE *T,
                 unsigned t) const {
        unsigned u = n / 2, v = n - u;
        u128 pu = 1, pv = 1;
        for (unsigned j = 0; j < u; j++) pu *= radix;
        for (unsigned j = 0; j < v; j++) pv *= radix;
        unsigned bits = 0;
        for (u128 x = pv - 1; x; x >>= 1) bits++;
        unsigned b = (bits + 7) / 8, d = 4 * ((b + 3) / 4) + 4;
        unsigned pad = (16 - (t + b + 1) % 16) % 16, len = 16 + t + pad + 1 + b;
        std::vector<BYTE> PQ(len, 0);
        BYTE P[16] = {
            1, 2, 1, 0,      (BYTE)(radix >> 8), (BYTE)radix, 10, (BYTE)u, 0, 0, 0, (BYTE)n,
            0, 0, 0, (BYTE)t};
        memcpy(PQ.data(), P, 16);
        memcpy(PQ.data() + 16, T, t);
        u128 A = 0, B = 0;
        for (unsigned j = 0; j < u; j++) A = A * radix + in[j];
        for (unsigned j = u; j < n; j++) B = B * radix + in[j];
        for (unsigned i = 0; i < 10; i++) {
            PQ[len - b - 1] = (BYTE)i;
            for (unsigned j = 0; j < b; j++) PQ[len - 1 - j] = (BYTE)(B >> (8 * j));
            BYTE R[16] = {};
            for (unsigned off = 0; off < len; off += 16) {
                for (int j = 0; j < 16; j++) R[j] ^= PQ[off + j];
                block(R);
            }
            std::vector<BYTE> S(R, R + 16);
            for (unsigned c = 1; S.size() < d; c++) {
                BYTE x[16];
                memcpy(x, R, 16);
                for (int j = 0; j < 4; j++) x[15 - j] ^= (BYTE)(c >> (8 * j));
                block(x);
                S.insert(S.end(), x, x + 16);
            }
            u128 y = 0, M = i % 2 == 0 ? pu : pv;
            for (unsigned j = 0; j < d; j++) y = ((y << 8) | S[j]) % M;
            u128 C = (A + y) % M;
            A = B;
            B = C;
        }
        for (unsigned j = u; j-- > 0;) out[j] = (BYTE)(A % radix), A /= radix;
        for (unsigned j = n; j-- > u;) out[j] = (BYTE)(B % radix), B /= radix;
    }
};

// The references must be FF1 before their times mean anything.
bool references_checked() {
    static const bool ok = [] {
        const BYTE pt[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        const BYTE ct1[10] = {2, 4, 3, 3, 4, 7, 7, 4, 8, 4},
                   ct2[10] = {6, 1, 2, 4, 2, 0, 0, 7, 7, 3};
        BYTE a[10], b[10], c[10], d[10];
        CompactFf1 fast;
        fast.set_key(kKey);
        EvpFf1 evp(kKey);
        fast.prepare(10, 10, 0);
        fast.encrypt(a, pt, nullptr);
        fast.prepare(10, 10, 10);
        fast.encrypt(b, pt, kTweak);
        evp.encrypt(c, pt, 10, 10, nullptr, 0);
        evp.encrypt(d, pt, 10, 10, kTweak, 10);
        bool good = !memcmp(a, ct1, 10) && !memcmp(b, ct2, 10) && !memcmp(c, ct1, 10) &&
                    !memcmp(d, ct2, 10);
        if (!good) fprintf(stderr, "bench_fpe: a reference FF1 fails the SP 800-38G samples\n");
        return good;
    }();
    return ok;
}

std::vector<BYTE> message(unsigned n, unsigned radix) {
    std::vector<BYTE> m(n);
    for (unsigned j = 0; j < n; j++) m[j] = (BYTE)((j * 7 + 3) % radix);
    return m;
}

bool need_aesni(benchmark::State &st) {
    if (Check_CPU_support_AES() != 0 && references_checked()) return true;
    st.SkipWithError("no AES instructions, or a reference failed its samples");
    return false;
}

void ex_ours(benchmark::State &st, const FpeAlgorithm *alg, unsigned n, unsigned radix) {
    if (!need_aesni(st)) return;
    BCipherKey *key = BCIPHER_NewKey(&aesni);
    BCIPHER_MakeKey(key, kKey, 16, &aesni);
    FPEParameterSet ps = {};
    // VAES3 tweaks are base-16 digits
    BYTE tweak[10];
    for (int j = 0; j < 10; j++) tweak[j] = alg == &vexovaes3 ? kTweak[j] & 15 : kTweak[j];
    if (VEXOFPE_InitializeEx(&ps, key, radix, nullptr, 0, tweak, 10, n, alg, &aesni, &sha256)) {
        st.SkipWithError("initialisation failed");
        return;
    }
    std::vector<BYTE> buf = message(n, radix);
    BWT outLen;
    for (auto _ : st) {
        VEXOFPE_EncryptEx(buf.data(), &outLen, buf.data(), n, &ps, key, tweak, 10, nullptr);
        benchmark::DoNotOptimize(buf.data());
    }
    FPEParameterSet_Free(&ps);
    BCIPHER_DelKey(key);
}

void plain_ours(benchmark::State &st, const FpeAlgorithm *alg, unsigned n, unsigned radix) {
    if (!need_aesni(st)) return;
    BCipherKey *key = BCIPHER_NewKey(&aesni);
    BCIPHER_MakeKey(key, kKey, 16, &aesni);
    FPEParameterSet ps = {};
    VEXOFPE_Initialize(&ps, radix, alg, &aesni, &sha256);
    std::vector<BYTE> buf = message(n, radix);
    BWT outLen;
    for (auto _ : st) {
        VEXOFPE_Encrypt(buf.data(), &outLen, buf.data(), n, &ps, key, kTweak, 10, nullptr);
        benchmark::DoNotOptimize(buf.data());
    }
    FPEParameterSet_Free(&ps);
    BCIPHER_DelKey(key);
}

void compact_ref(benchmark::State &st) {
    if (!need_aesni(st)) return;
    CompactFf1 f;
    f.set_key(kKey);
    f.prepare(16, 10, 10);
    std::vector<BYTE> buf = message(16, 10);
    for (auto _ : st) {
        f.encrypt(buf.data(), buf.data(), kTweak);
        benchmark::DoNotOptimize(buf.data());
    }
}

void evp_ref(benchmark::State &st) {
    if (!need_aesni(st)) return;
    EvpFf1 f(kKey);
    std::vector<BYTE> buf = message(16, 10);
    for (auto _ : st) {
        f.encrypt(buf.data(), buf.data(), 16, 10, kTweak, 10);
        benchmark::DoNotOptimize(buf.data());
    }
}

// The small-block cipher on one block, beside the core's table AES on one block.
void bcfpe1_block(benchmark::State &st, BWT n) {
    Bcfpe1Context ctx = {};
    BYTE tweak[16] = {0};
    if (BCFPE1_Initialize(&ctx, kKey, 16, tweak, 16, n) != 0) {
        st.SkipWithError("initialisation failed");
        return;
    }
    BYTE block[16] = {0};
    for (auto _ : st) {
        BCFPE1_EncryptWord(block, &ctx, n);
        benchmark::DoNotOptimize(block);
    }
}

void table_aes_block(benchmark::State &st) {
    BCipherKey *key = BCIPHER_NewKey(&rijndael);
    BCIPHER_MakeKey(key, kKey, 16, &rijndael);
    BYTE block[16] = {0};
    for (auto _ : st) {
        RIJNDAEL_EncryptBlock(block, key->roundKey);
        benchmark::DoNotOptimize(block);
    }
    BCIPHER_DelKey(key);
}

// First use of a width builds its tables: each iteration takes a width not built yet.
void bcfpe1_first_use(benchmark::State &st) {
    BWT n = 9;
    for (auto _ : st) {
        if (n > 127) {
            st.SkipWithError("ran out of fresh widths");
            break;
        }
        if (n % 8 == 0) n++;
        benchmark::DoNotOptimize(GenTables(n++));
    }
}

void bcfpe1_walk(benchmark::State &st) {
    Bcfpe1Context ctx = {};
    BYTE tweak[16] = {0};
    if (BCFPE1_CW_Initialize(&ctx, kKey, 16, tweak, 16, 10, 16) != 0) {
        st.SkipWithError("initialisation failed");
        return;
    }
    std::vector<BYTE> buf = message(16, 10);
    BWT outLen;
    for (auto _ : st) {
        BCFPE1_CW_Encrypt(buf.data(), &outLen, buf.data(), 16, &ctx);
        benchmark::DoNotOptimize(buf.data());
    }
}

// BCFPE2 on one block in either form, beside the same table AES block as BCFPE1. Both forms run
// their rounds on GFNI where the processor has it (else on their tables). The block is fed back,
// so each call waits on the one before: this times a block's latency, 12 or 14 dependent rounds.
void bcfpe2_block(benchmark::State &st, BWT n, int form) {
    Bcfpe2Context ctx = {};
    BYTE tweak[16] = {0};
    auto init = form == 32 ? BCFPE2_Initialize32 : BCFPE2_Initialize64;
    auto enc = form == 32 ? BCFPE2_Encrypt32 : BCFPE2_Encrypt64;
    if (init(&ctx, kKey, 16, tweak, 16, n) != 0) {
        st.SkipWithError("initialisation failed");
        return;
    }
    BYTE block[16] = {0};
    for (auto _ : st) {
        enc(block, &ctx, n);
        benchmark::DoNotOptimize(block);
    }
}

void bcfpe2_walk(benchmark::State &st, int form) {
    Bcfpe2Context ctx = {};
    BYTE tweak[16] = {0};
    auto init = form == 32 ? BCFPE2_CW_Initialize32 : BCFPE2_CW_Initialize64;
    auto enc = form == 32 ? BCFPE2_CW_Encrypt32 : BCFPE2_CW_Encrypt64;
    if (init(&ctx, kKey, 16, tweak, 16, 10, 16) != 0) {
        st.SkipWithError("initialisation failed");
        return;
    }
    std::vector<BYTE> buf = message(16, 10);
    BWT outLen;
    for (auto _ : st) {
        enc(buf.data(), &outLen, buf.data(), 16, &ctx);
        benchmark::DoNotOptimize(buf.data());
    }
}

void bps_ours(benchmark::State &st) {
    if (!need_aesni(st)) return;
    BCipherKey *key = BCIPHER_NewKey(&aesni);
    BCIPHER_MakeKey(key, kKey, 16, &aesni);
    FPEParameterSet ps = {};
    VEXOFPE_InitializeEx(&ps, key, 10, nullptr, 0, nullptr, 0, 0, &vexobps, &aesni, nullptr);
    std::vector<BYTE> buf = message(16, 10);
    BWT outLen;
    for (auto _ : st) {
        if (VEXOFPE_EncryptEx(buf.data(), &outLen, buf.data(), 16, &ps, key, kTweak, 8, nullptr)) {
            st.SkipWithError("BPS refused the message");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    FPEParameterSet_Free(&ps);
    BCIPHER_DelKey(key);
}

// Each block is the previous one's output, so no call overlaps the next.
void evp_16_blocks(benchmark::State &st) {
    if (!need_aesni(st)) return;
    EvpFf1 f(kKey);
    BYTE b[16] = {0};
    for (auto _ : st) {
        for (int j = 0; j < 16; j++) f.block(b);
        benchmark::DoNotOptimize(b);
    }
}

}  // namespace

BENCHMARK_CAPTURE(bcfpe1_block, n128, 128)->Name("bcfpe1_block_n128/ours");
BENCHMARK(table_aes_block)->Name("bcfpe1_block_n128/ref");
BENCHMARK_CAPTURE(bcfpe1_block, n64, 64)->Name("bcfpe1_block_n64/ours");
BENCHMARK(table_aes_block)->Name("bcfpe1_block_n64/ref");
BENCHMARK_CAPTURE(bcfpe1_block, n8, 8)->Name("bcfpe1_block_n8/ours");
BENCHMARK(table_aes_block)->Name("bcfpe1_block_n8/ref");
BENCHMARK(bcfpe1_first_use)->Name("bcfpe1_first_use_per_width")->Iterations(100);
BENCHMARK(bcfpe1_walk)->Name("bcfpe1_walk_r10_16");
BENCHMARK_CAPTURE(bcfpe2_block, n128_64, 128, 64)->Name("bcfpe2_64_block_n128/ours");
BENCHMARK(table_aes_block)->Name("bcfpe2_64_block_n128/ref");
BENCHMARK_CAPTURE(bcfpe2_block, n64_64, 64, 64)->Name("bcfpe2_64_block_n64/ours");
BENCHMARK(table_aes_block)->Name("bcfpe2_64_block_n64/ref");
BENCHMARK_CAPTURE(bcfpe2_block, n128_32, 128, 32)->Name("bcfpe2_32_block_n128/ours");
BENCHMARK(table_aes_block)->Name("bcfpe2_32_block_n128/ref");
BENCHMARK_CAPTURE(bcfpe2_block, n64_32, 64, 32)->Name("bcfpe2_32_block_n64/ours");
BENCHMARK(table_aes_block)->Name("bcfpe2_32_block_n64/ref");
BENCHMARK_CAPTURE(bcfpe2_walk, w64, 64)->Name("bcfpe2_64_walk_r10_16");
BENCHMARK_CAPTURE(bcfpe2_walk, w32, 32)->Name("bcfpe2_32_walk_r10_16");
BENCHMARK_CAPTURE(ex_ours, ff1, &vexoffxex, 16, 10)->Name("ff1_ex_r10_16/ours");
BENCHMARK(compact_ref)->Name("ff1_ex_r10_16/ref");
BENCHMARK_CAPTURE(plain_ours, ff1, &vexoffx, 16, 10)->Name("ff1_plain_r10_16/ours");
BENCHMARK(evp_ref)->Name("ff1_plain_r10_16/ref");
BENCHMARK_CAPTURE(ex_ours, ff1, &vexoffxex, 100, 10)->Name("ff1_ex_r10_100");
BENCHMARK_CAPTURE(plain_ours, ff1, &vexoffx, 100, 10)->Name("ff1_plain_r10_100");
BENCHMARK_CAPTURE(ex_ours, ff1, &vexoffxex, 1000, 10)->Name("ff1_ex_r10_1000");
BENCHMARK_CAPTURE(plain_ours, ff1, &vexoffx, 1000, 10)->Name("ff1_plain_r10_1000");
BENCHMARK_CAPTURE(ex_ours, ms, &vexoffxmsex, 16, 10)->Name("ms_ex_r10_16");
BENCHMARK_CAPTURE(plain_ours, ms, &vexoffxms, 16, 10)->Name("ms_plain_r10_16");
BENCHMARK_CAPTURE(ex_ours, ml, &vexoffxmlex, 16, 10)->Name("ml_ex_r10_16");
BENCHMARK_CAPTURE(plain_ours, ml, &vexoffxml, 16, 10)->Name("ml_plain_r10_16");
BENCHMARK_CAPTURE(ex_ours, vaes3, &vexovaes3, 16, 10)->Name("vaes3_r10_16");
BENCHMARK(bps_ours)->Name("bps_r10_16/ours");
BENCHMARK(evp_16_blocks)->Name("bps_r10_16/ref");

KREL_BENCH_MAIN()

// 2048-bit modular exponentiation: ours (Montgomery and windowed classic) beside OpenSSL's
// BN_mod_exp_mont and GMP's mpz_powm, on the same random odd modulus, base and full exponent.
#include <gmp.h>
#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <vector>

#include "oxu_cc-3.2/mint.h"
#include "ratio.h"

namespace {

// Times one 2048-bit modular power on fixed operands, converted to each library's number type
// before the loop. During static initialisation agree() computes the power with our two methods
// and with OpenSSL and stores whether they match; each registered case passes through guard(),
// which skips it if they don't. The registrations pair both of our methods with OpenSSL and with
// GMP.
const int kBytes = 256;

struct Operands {
    std::vector<unsigned char> base, exp, mod;
    Operands() : base(kBytes), exp(kBytes), mod(kBytes) {
        // The fixed seed gives the same operands on every run, so timings can be compared between
        // runs.
        std::mt19937 rng(2048);
        for (int i = 0; i < kBytes; ++i) {
            base[i] = (unsigned char)rng();
            exp[i] = (unsigned char)rng();
            mod[i] = (unsigned char)rng();
        }
        // Byte 0 is the most significant. Setting its top bit makes the modulus a full 2048 bits,
        // and since the base's first byte is at most 0x7F, the base is smaller whatever the other
        // bytes are.
        mod[0] |= 0x80;
        // Montgomery reduction needs an odd modulus, one that has an inverse modulo a power of
        // two.
        mod[kBytes - 1] |= 1;
        base[0] &= 0x7F;  // below the modulus
        // Keeps the exponent at its full 2048 bits.
        exp[0] |= 0x80;
    }
};

const Operands &ops() {
    // Built on first use, so it is ready even when agree() asks for it during static
    // initialisation.
    static Operands o;
    return o;
}

void to_mint(MINT *m, const std::vector<unsigned char> &b) {
    MINT_SetByByteArray(m, b.data(), (BWT)b.size());
}

void ours_mont(benchmark::State &st) {
    MINT b, e, m, r;
    to_mint(&b, ops().base);
    to_mint(&e, ops().exp);
    to_mint(&m, ops().mod);
    for (auto _ : st) {
        MINT_mont_exp_mod(&r, &b, &e, &m);
        benchmark::DoNotOptimize(r);
    }
}

void ours_win(benchmark::State &st) {
    MINT b, e, m, r;
    to_mint(&b, ops().base);
    to_mint(&e, ops().exp);
    to_mint(&m, ops().mod);
    for (auto _ : st) {
        // agree() passes the same 4, so the setting timed is the one checked.
        MINT_ExpWin(&r, &b, &e, &m, 4);
        benchmark::DoNotOptimize(r);
    }
}

void ref_openssl(benchmark::State &st) {
    BIGNUM *b = BN_bin2bn(ops().base.data(), kBytes, nullptr);
    BIGNUM *e = BN_bin2bn(ops().exp.data(), kBytes, nullptr);
    BIGNUM *m = BN_bin2bn(ops().mod.data(), kBytes, nullptr);
    BIGNUM *r = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    for (auto _ : st) {
        // No cached Montgomery context: ours also sets its context up on every call.
        BN_mod_exp_mont(r, b, e, m, ctx, nullptr);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(r);
    BN_free(m);
    BN_free(e);
    BN_free(b);
}

void ref_gmp(benchmark::State &st) {
    mpz_t b, e, m, r;
    mpz_inits(b, e, m, r, nullptr);
    // Reads 256 one-byte words, most significant first, with no unused bits: the same number
    // BN_bin2bn makes from these bytes.
    mpz_import(b, kBytes, 1, 1, 1, 0, ops().base.data());
    mpz_import(e, kBytes, 1, 1, 1, 0, ops().exp.data());
    mpz_import(m, kBytes, 1, 1, 1, 0, ops().mod.data());
    for (auto _ : st) {
        mpz_powm(r, b, e, m);
        benchmark::DoNotOptimize(r);
    }
    mpz_clears(b, e, m, r, nullptr);
}

// Check once that all four agree before timing anything.
bool agree() {
    MINT b, e, m, r1, r2;
    to_mint(&b, ops().base);
    to_mint(&e, ops().exp);
    to_mint(&m, ops().mod);
    MINT_mont_exp_mod(&r1, &b, &e, &m);
    MINT_ExpWin(&r2, &b, &e, &m, 4);
    std::vector<unsigned char> o1(kBytes), o2(kBytes), o3(kBytes);
    MINT_WriteLSNByteInByteArray(o1.data(), kBytes, &r1);
    MINT_WriteLSNByteInByteArray(o2.data(), kBytes, &r2);
    BIGNUM *bb = BN_bin2bn(ops().base.data(), kBytes, nullptr);
    BIGNUM *be = BN_bin2bn(ops().exp.data(), kBytes, nullptr);
    BIGNUM *bm = BN_bin2bn(ops().mod.data(), kBytes, nullptr);
    BIGNUM *br = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_mod_exp_mont(br, bb, be, bm, ctx, nullptr);
    // Padded to 256 bytes so that a result with leading zero bytes still lines up in the
    // comparison.
    BN_bn2binpad(br, o3.data(), kBytes);
    BN_CTX_free(ctx);
    BN_free(br);
    BN_free(bm);
    BN_free(be);
    BN_free(bb);
    return o1 == o3 && o2 == o3;
}

const bool kAgree = agree();

void guard(benchmark::State &st) {
    // This does not return from the calling case. The case goes on to its setup, but its timing
    // loop then runs no iterations.
    if (!kAgree) st.SkipWithError("results differ from OpenSSL");
}

void mont_ours(benchmark::State &st) {
    guard(st);
    ours_mont(st);
}
void win_ours(benchmark::State &st) {
    guard(st);
    ours_win(st);
}
void openssl_ref(benchmark::State &st) {
    guard(st);
    ref_openssl(st);
}
void gmp_ref(benchmark::State &st) {
    guard(st);
    ref_gmp(st);
}

BENCHMARK(mont_ours)->Name("mont_exp_2048/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_ref)->Name("mont_exp_2048/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(win_ours)->Name("expwin_2048/ours")->Unit(benchmark::kMillisecond);
// The reference is registered again under a second name, so each pair has its own measurement
// beside it.
BENCHMARK(openssl_ref)->Name("expwin_2048/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(mont_ours)->Name("mont_exp_2048_vs_gmp/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(gmp_ref)->Name("mont_exp_2048_vs_gmp/ref")->Unit(benchmark::kMillisecond);
BENCHMARK(win_ours)->Name("expwin_2048_vs_gmp/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(gmp_ref)->Name("expwin_2048_vs_gmp/ref")->Unit(benchmark::kMillisecond);

}  // namespace

KREL_BENCH_MAIN()

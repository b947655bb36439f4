// MINT <-> OpenSSL BIGNUM and small process helpers for the prime and generator tests.
#pragma once
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "openssl_keys.h"
#include "oxu_cc-3.2/mint.h"
#include "process.h"
#include "vectors.h"

namespace prime_test {

inline BIGNUM *to_bn(const MINT &x) {
    std::vector<BYTE> b(4 * MINT_MAX_WORDS + 4);
    BWT n = 0;
    MINT t = x;
    while (t.count > 0 && t.words[t.count - 1] == 0) --t.count;
    MINT_WriteInByteArray(b.data(), &n, &t);
    return BN_bin2bn(b.data(), (int)n, nullptr);
}

inline MINT from_bn(const BIGNUM *bn) {
    std::vector<BYTE> b(BN_num_bytes(bn) + 1);
    int n = BN_bn2bin(bn, b.data());
    MINT x;
    EXPECT_EQ(MINT_SetByByteArray(&x, b.data(), (BWT)n), 0);
    while (x.count > 0 && x.words[x.count - 1] == 0) --x.count;
    return x;
}

inline std::string dec(const MINT &x) {
    BIGNUM *bn = to_bn(x);
    char *s = BN_bn2dec(bn);
    std::string r(s);
    OPENSSL_free(s);
    BN_free(bn);
    return r;
}

// OpenSSL's own primality test (its default rounds for the size).
inline bool ossl_prime(const MINT &x) {
    BIGNUM *bn = to_bn(x);
    bool r = krel_test::openssl_is_prime(bn);
    BN_free(bn);
    return r;
}

// The key or parameters of the type (OpenSSL's name) built from what was pushed to b; frees b.
inline EVP_PKEY *pkey_from_params(const char *type, OSSL_PARAM_BLD *b, int selection) {
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *pkey = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &pkey, selection, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    return pkey;
}

// Runs a command and returns its standard output; a failed command fails the test.
inline std::string run(const std::string &cmd) { return krel_test::run_ok(cmd); }

// Sends every request line to one run of a Python model in this source tree (its path given
// from the tree's top); one answer line per request.
inline std::vector<std::string> run_model(const std::string &script,
                                          const std::vector<std::string> &requests) {
    std::string all;
    for (const auto &r : requests) all += r + "\n";
    std::string out =
        krel_test::run_ok(std::string(KREL_PYTHON) + " " + krel_test::source_path(script), all);
    std::vector<std::string> lines = krel_test::split_lines(out);
    EXPECT_EQ(lines.size(), requests.size()) << out;
    return lines;
}

// `openssl prime` on decimal numbers, one verdict per number (the command-line oracle; a sample
// goes through it, the bulk through BN_check_prime in-process).
inline std::vector<bool> cli_prime(const std::vector<std::string> &decs) {
    std::vector<bool> v;
    std::string cmd = "openssl prime";
    for (const auto &d : decs) cmd += " " + d;
    std::string out = run(cmd);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        if (e == std::string::npos) e = out.size();
        std::string line = out.substr(pos, e - pos);
        if (!line.empty()) v.push_back(line.find("is not prime") == std::string::npos);
        pos = e + 1;
    }
    EXPECT_EQ(v.size(), decs.size()) << out;
    return v;
}

}  // namespace prime_test

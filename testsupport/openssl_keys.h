// OpenSSL's keys and primes for tests that only need them as inputs, and OpenSSL's checks of
// keys, parameters and primes as an oracle. Natively all of it runs in the process. Under an
// emulator (emulation.h) the i386 libcrypto takes seconds to minutes for one key or one check of
// a large prime, so the host's own openssl command, which runs natively, does that work: it makes
// the keys (the test reads their PEM) and runs the same checks. Each call makes a new random key.
#pragma once
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace krel_test {

// Owners of what the functions below make.
struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// An RSA key of `bits` bits with public exponent e; type "RSA", or "RSA-PSS" without parameter
// restrictions. Null, and a failed test, when none was made (as for the two below).
EVP_PKEY *openssl_rsa_keygen(const char *type, int bits, unsigned long e = 65537);

// DSA parameters of pBits/qBits, made with SHA-1 for a 160-bit q and SHA-256 otherwise, then a
// key on them.
EVP_PKEY *openssl_dsa_keygen(int pBits, int qBits);

// A random prime of exactly `bits` bits (its top two bits set), as BN_generate_prime_ex makes.
BIGNUM *openssl_prime(int bits);

// BN_check_prime's verdict (the rounds OpenSSL takes for the size).
bool openssl_is_prime(const BIGNUM *n);

// EVP_PKEY_param_check, EVP_PKEY_check (key, parameters and pair) or EVP_PKEY_public_check of a
// key pair.
enum class PkeyCheck { Params, Key, Public };
bool openssl_pkey_check(EVP_PKEY *k, PkeyCheck what);

}  // namespace krel_test

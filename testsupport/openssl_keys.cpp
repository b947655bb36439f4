// See openssl_keys.h.
#include "openssl_keys.h"

#include <openssl/dsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>

#include "emulation.h"
#include "failure.h"
#include "process.h"

namespace krel_test {

namespace {

// Below this size the in-process test of a prime is quicker than starting the command.
const int kHostPrimeBits = 1024;

// The command's standard output; empty, and the test failed, when it did not succeed.
std::string host_openssl(const std::string &cmd) {
    RunResult r = run_shell(cmd);
    // A command that exits with 0 but prints nothing counts as failed too, so callers need to test
    // only for an empty string.
    if (!r.ok() || r.out.empty()) {
        KREL_TEST_FAILURE(cmd << ": status " << r.status << "\n" << r.err);
        return std::string();
    }
    return r.out;
}

// Empty text returns null without a new failure, because host_openssl has already recorded one.
// The caller owns the key.
EVP_PKEY *read_pem_key(const std::string &pem) {
    if (pem.empty()) return nullptr;
    // The BIO reads pem's own bytes without copying them, so pem has to outlive it.
    BIO *b = BIO_new_mem_buf(pem.data(), (int)pem.size());
    EVP_PKEY *k = b ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    if (k == nullptr) KREL_TEST_FAILURE("no private key in the openssl command's PEM");
    return k;
}

// The key pair or its parameters alone as PEM; empty when it cannot be written. The pair goes in
// its type's own form, which carries the public value as given (PKCS #8 has only the private one
// for DSA, and the reader would derive the public value, passing a wrong one unseen).
std::string pem_of(EVP_PKEY *k, bool params) {
    BIO *b = BIO_new(BIO_s_mem());
    int ok = b == nullptr ? 0
             : params     ? PEM_write_bio_Parameters(b, k)
                          : PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr,
                                                                 nullptr);
    char *data = nullptr;
    // BIO_get_mem_data points into the BIO's own memory, so the text is copied into pem before
    // BIO_free releases it.
    long n = ok == 1 ? BIO_get_mem_data(b, &data) : 0;
    std::string pem = n > 0 ? std::string(data, (size_t)n) : std::string();
    BIO_free(b);
    return pem;
}

// Passes v through, so that a null result is recorded as a test failure at the point of return.
template <class T>
T *made(T *v, const char *what) {
    if (v == nullptr) KREL_TEST_FAILURE("OpenSSL made no " << what);
    return v;
}

}  // namespace

EVP_PKEY *openssl_rsa_keygen(const char *type, int bits, unsigned long e) {
    if (emulated())
        return read_pem_key(host_openssl(std::string("openssl genpkey -quiet -algorithm ") + type +
                                         " -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                                         " -pkeyopt rsa_keygen_pubexp:" + std::to_string(e)));
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    BIGNUM *pubexp = BN_new();
    EVP_PKEY *k = nullptr;
    // The chain stops at the first step that fails and leaves k null, which made() then reports.
    // The set1 call copies pubexp, so the BN_free below is still due.
    if (c && pubexp && BN_set_word(pubexp, e) && EVP_PKEY_keygen_init(c) > 0 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(c, bits) > 0 &&
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(c, pubexp) > 0)
        EVP_PKEY_keygen(c, &k);
    BN_free(pubexp);
    EVP_PKEY_CTX_free(c);
    return made(k, "RSA key");
}

// The parameter context outlives the key generation: the parameters refer to its digest name.
EVP_PKEY *openssl_dsa_keygen(int pBits, int qBits) {
    // The first command writes the parameters and the second reads them through the pipe. The
    // shell reports the status of the last command, so a failed first step shows up as a second
    // one with no parameters to read.
    if (emulated())
        return read_pem_key(host_openssl(
            "openssl genpkey -quiet -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" +
            std::to_string(pBits) + " -pkeyopt dsa_paramgen_q_bits:" + std::to_string(qBits) +
            " -pkeyopt dsa_paramgen_md:" + (qBits == 160 ? "SHA1" : "SHA256") +
            " | openssl genpkey -quiet -paramfile /dev/stdin"));
    EVP_PKEY_CTX *pc = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY *params = nullptr, *key = nullptr;
    if (pc && EVP_PKEY_paramgen_init(pc) > 0 && EVP_PKEY_CTX_set_dsa_paramgen_bits(pc, pBits) > 0 &&
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pc, qBits) > 0 &&
        EVP_PKEY_CTX_set_dsa_paramgen_md(pc, qBits == 160 ? EVP_sha1() : EVP_sha256()) > 0)
        EVP_PKEY_paramgen(pc, &params);
    if (params != nullptr) {
        // Key generation needs a second context, built from the finished parameters; pc can only
        // generate parameters.
        EVP_PKEY_CTX *kc = EVP_PKEY_CTX_new(params, nullptr);
        if (kc && EVP_PKEY_keygen_init(kc) > 0) EVP_PKEY_keygen(kc, &key);
        EVP_PKEY_CTX_free(kc);
        EVP_PKEY_free(params);
    }
    EVP_PKEY_CTX_free(pc);
    return made(key, "DSA key");
}

BIGNUM *openssl_prime(int bits) {
    BIGNUM *p = nullptr;
    if (emulated()) {
        std::string dec = host_openssl("openssl prime -generate -bits " + std::to_string(bits));
        while (!dec.empty() && (dec.back() == '\n' || dec.back() == '\r')) dec.pop_back();
        // BN_dec2bn returns how many characters it took, so comparing with the length rejects
        // trailing text: "13" gives 2 of 2, while "13 x" gives 2 of 4 and is dropped.
        if (!dec.empty() && BN_dec2bn(&p, dec.c_str()) != (int)dec.size()) {
            BN_free(p);
            p = nullptr;
        }
        // Empty text has already been reported by host_openssl, so made() is left out to avoid a
        // second failure for the same cause.
        return dec.empty() ? nullptr : made(p, "prime");
    }
    p = BN_new();
    if (p && BN_generate_prime_ex(p, bits, 0, nullptr, nullptr, nullptr) != 1) {
        BN_free(p);
        p = nullptr;
    }
    return made(p, "prime");
}

bool openssl_is_prime(const BIGNUM *n) {
    // A 1023-bit number is still tested in the process, a 1024-bit one by the command. Negative
    // numbers stay here as well, since their leading minus sign would be read as a command option.
    if (emulated() && BN_num_bits(n) >= kHostPrimeBits && !BN_is_negative(n)) {
        char *dec = BN_bn2dec(n);
        std::string out = host_openssl(std::string("openssl prime ") + dec);
        OPENSSL_free(dec);
        // The verdict is read from the printed text. Empty output means the command failed, and
        // gives false beside the recorded failure.
        return !out.empty() && out.find("is not prime") == std::string::npos;
    }
    BN_CTX *ctx = BN_CTX_new();
    // The result is 1 for a prime, 0 for a composite and -1 for an error; the last two both come
    // back as false.
    int r = BN_check_prime(n, ctx, nullptr);
    BN_CTX_free(ctx);
    return r == 1;
}

bool openssl_pkey_check(EVP_PKEY *k, PkeyCheck what) {
    if (emulated()) {
        std::string pem = pem_of(k, what == PkeyCheck::Params);
        if (pem.empty()) {
            KREL_TEST_FAILURE("cannot write the key as PEM");
            return false;
        }
        // run_shell is used here rather than host_openssl because a rejected key is a legitimate
        // answer: it returns false without failing the test.
        return run_shell(what == PkeyCheck::Params ? "openssl pkeyparam -check -noout"
                         : what == PkeyCheck::Key  ? "openssl pkey -check -noout"
                                                   : "openssl pkey -pubcheck -noout",
                         pem)
            .ok();
    }
    EVP_PKEY_CTX *c = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    int r = c == nullptr                ? 0
            : what == PkeyCheck::Params ? EVP_PKEY_param_check(c)
            : what == PkeyCheck::Key    ? EVP_PKEY_check(c)
                                        : EVP_PKEY_public_check(c);
    EVP_PKEY_CTX_free(c);
    // Negative results, such as for a check the key type does not support, count as not passed.
    return r == 1;
}

}  // namespace krel_test

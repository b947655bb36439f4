// OpenSSL as a test oracle: digests, MACs, ciphers, AEAD modes and public-key operations by
// OpenSSL's names, with the default and legacy providers loaded once. A failure inside OpenSSL is a test failure, except
// through openssl_cipher_try, whose callers have another reference for what OpenSSL lacks.
#pragma once
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hexutil.h"

namespace krel_test {

// DER of an OpenSSL object through its i2d_ function; empty when encoding fails.
template <class T, class I2d>
Bytes openssl_i2d(T *obj, I2d i2d) {
    unsigned char *out = nullptr;
    int n = i2d(obj, &out);
    Bytes b(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return b;
}

// Loads "default" and "legacy" (SEED, DES, Blowfish, CAST5, RC2, RC4, MD4...); false if absent.
bool openssl_load_providers();

// One-shot digest through EVP by name ("SHA256", "MD5", "RIPEMD160"...).
Bytes openssl_digest(const char *name, const Bytes &msg);

// HMAC over the named digest ("SHA256", "MD5"...).
Bytes openssl_hmac(const char *digest, const Bytes &key, const Bytes &msg);

// CMAC over the named cipher ("AES-128-CBC", "SEED-CBC", "DES-EDE3-CBC"), computed by the
// openssl command in a child process: libcrypto's CMAC provider calls its own exported
// CMAC_Update, which the crypto core's CMAC_Update interposes once both are loaded here.
Bytes openssl_cmac(const char *cipher, const Bytes &key, const Bytes &msg);

struct CipherOptions {
    bool pad = false;                // PKCS #7 padding
    std::vector<size_t> pieces;      // update lengths in turn; empty: the whole input at once
    int rc2_bits = 0;                // RC2's effective key bits, when not 0
    const char *cts_mode = nullptr;  // ciphertext stealing variant of a CBC-CTS cipher ("CS3")
};

// The named cipher ("AES-128-CTR", "SEED-CFB8"...) over in, with iv unless it is empty and a key
// of any length the cipher accepts. False, with out empty, when OpenSSL lacks the cipher or a
// step fails (a wrong padding on decryption too).
bool openssl_cipher_try(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in,
                        bool enc, Bytes &out, const CipherOptions &opt = CipherOptions());
// The same, with any failure reported as a test failure.
Bytes openssl_cipher(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc,
                     const CipherOptions &opt = CipherOptions());
// ECB without padding ("AES-128-ECB", "SEED-ECB", "DES-EDE3-ECB").
Bytes openssl_ecb(const char *name, const Bytes &key, const Bytes &in, bool enc);

// One block in place through the named ECB cipher. The context of the last key used is kept
// per thread, name and direction, so block-at-a-time reference models stay fast.
void openssl_block(const char *name, const uint8_t *key, size_t keyLen, uint8_t *block,
                   bool enc = true);

// GCM or CCM by name ("AES-128-GCM", "ARIA-256-CCM"): ct || tag of tagLen bytes.
Bytes openssl_aead_seal(const char *name, const Bytes &key, const Bytes &nonce, const Bytes &aad,
                        const Bytes &pt, size_t tagLen);
// Opens ct || tag; false when the tag does not verify (pt is then empty).
bool openssl_aead_open(const char *name, const Bytes &key, const Bytes &nonce, const Bytes &aad,
                       const Bytes &sealed, size_t tagLen, Bytes &pt);

// Signature over msg with the named digest ("SHA256", "MD5") through EVP_DigestSign. rsaPadding
// 0 keeps the key type's default; RSA_PKCS1_PSS_PADDING takes pssSalt (RSA_PSS_SALTLEN_DIGEST,
// _MAX or a length) and MGF1 over the same digest.
Bytes openssl_digest_sign(EVP_PKEY *pkey, const char *hash, const Bytes &msg, int rsaPadding = 0,
                          int pssSalt = 0);
// Whether sig verifies over msg, with the options of openssl_digest_sign.
bool openssl_digest_verify(EVP_PKEY *pkey, const char *hash, const Bytes &msg, const Bytes &sig,
                           int rsaPadding = 0, int pssSalt = 0);

// The EVP_PKEY operations over octets the caller prepared.
enum class PkeyOp { Encrypt, Decrypt, Sign, VerifyRecover };

// One operation over in with the given RSA padding. With RSA_PKCS1_OAEP_PADDING, oaepHash names
// the hash of the label and of MGF1, and label is the OAEP label (empty: none).
Bytes openssl_pkey(EVP_PKEY *pkey, PkeyOp op, const Bytes &in, int rsaPadding,
                   const char *oaepHash = nullptr, const Bytes &label = {});

}  // namespace krel_test

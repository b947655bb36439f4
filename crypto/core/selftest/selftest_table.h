// The self-tests as data: every known-answer and built-in-key test is one Entry, run by one
// runner (selftest_runner.cpp); the exported tests and the battery only name entries.
#ifndef OXU_CC_SELFTEST_TABLE_H
#define OXU_CC_SELFTEST_TABLE_H

#include <stddef.h>

#include "oxu_cc-3.2/cc_define.h"

namespace oxu {
namespace selftest {

enum class Kind { Cipher, Hash, Hmac, Cmac, Gcm, Ccm, Kcdsa, RsaPkcs1, RsaPss, RsaOaep, Call };

// Cipher modes in the order they run; Entry::expect of a Cipher entry follows it.
const int kCipherModes = 6;

// Key material as big-endian hex text.
struct RsaKeyText {
    const char *n, *e, *d, *p, *q, *dP, *dQ, *qInv;
};
struct KcdsaKeyText {
    const char *p, *q, *g, *x, *y;
};

typedef int (*RsaSign)(void *sig, const BYTE *msg, BWT len, const void *pri, const void *param,
                       AlgDesc hash);
typedef int (*RsaVerify)(const void *sig, const BYTE *msg, BWT len, const void *pub,
                         const void *param, AlgDesc hash);
typedef int (*RsaEncrypt)(BYTE *out, BWT *outLen, const BYTE *msg, BWT len, const void *pub,
                          const void *param, AlgDesc hash, const void *reserved);

// Hex fields are null where the kind has no such input. Byte strings: key, iv (chaining modes;
// CTR's counter block is ctr, null meaning zeros), msg, aad, nonce; expected output in expect[0]
// (a Cipher entry: one ciphertext per mode). Every field a kind does not use stays null: the
// constexpr helpers that build entries set only the fields they name.
struct Entry {
    int code = 0;
    Kind kind{};
    AlgDesc alg = nullptr;  // cipher or hash descriptor
    const char *key = nullptr;
    const char *iv = nullptr;
    const char *ctr = nullptr;
    const char *msg = nullptr;
    const char *aad = nullptr;
    const char *nonce = nullptr;
    const char *expect[kCipherModes] = {};
    // Public-key entries: the hashes to run in turn, the key and the scheme operations.
    AlgDesc hashes[2] = {};
    const RsaKeyText *rsaKey = nullptr;
    const KcdsaKeyText *kcdsa_key = nullptr;
    RsaSign sign = nullptr;
    RsaVerify verify = nullptr;
    RsaEncrypt encrypt = nullptr;
    RsaEncrypt decrypt = nullptr;  // same shape: private key in place of public
    int (*call)(void) = nullptr;   // Call: a test of its own, its result taken as it is
};

// 0, or the entry's code when anything differs or fails.
int run(const Entry &e);
// Runs the entries in order; the first non-zero result, or 0.
int run_all(const Entry *const *list, size_t n);

extern const Entry kAria128, kAria192, kAria256, kSeed;
extern const Entry kHas160, kSha1, kSha224, kSha256, kSha384, kSha512;
extern const Entry kHmacHas160, kHmacSha1, kHmacSha224, kHmacSha256, kHmacSha384, kHmacSha512;
extern const Entry kCmacAria128, kCmacAria192, kCmacAria256, kCmacSeed;
extern const Entry kGcmAria128, kGcmAria192, kGcmAria256, kGcmSeed;
extern const Entry kCcmAria128, kCcmAria192, kCcmAria256, kCcmSeed;
extern const Entry kKcdsa, kRsaPkcs1, kRsaPss, kRsaOaep;
extern const Entry kEntropy, kDrbg;

extern const KcdsaKeyText kKcdsa1024;
extern const RsaKeyText kRsa1024e17, kRsa2048;

// The approved-algorithm battery in its order.
extern const Entry *const kBattery[];
extern const size_t kBatteryLength;

}  // namespace selftest
}  // namespace oxu

#endif

// Pair-wise consistency tests of a fresh RSA key pair.
#include <string.h>

#include "oxu_cc-3.2/sha.h"
#include "pk_internal.h"
#include "util.h"

namespace {

// The messages include their terminating zero octet.
const char kSigMessage[] = "This is a test message.";
// Fifteen characters and the zero make the 16 octets that kMinPairwiseBits reckons with.
const char kOaepMessage[] = "This is a test.";

// The shape shared by the PKCS #1 v1.5 and PSS message functions, so that one routine can test
// both.
typedef int (*SignOp)(void *, const BYTE *, BWT, const void *, const void *, AlgDesc);
typedef int (*VerifyOp)(const void *, const BYTE *, BWT, const void *, const void *, AlgDesc);

// Signs with the private key and verifies with the public one, which succeeds only if the two
// belong together. The cause of a failure is not kept: every nonzero result becomes the caller's
// code.
int sign_and_verify(const void *pri, const void *pub, SignOp s, VerifyOp v, AlgDesc hash,
                    int code) {
    MINT sig;
    const BYTE *msg = reinterpret_cast<const BYTE *>(kSigMessage);
    int rc = s(&sig, msg, sizeof kSigMessage, pri, nullptr, hash);
    if (rc == 0) rc = v(&sig, msg, sizeof kSigMessage, pub, nullptr, hash);
    return rc == 0 ? 0 : code;
}

}  // namespace

extern "C" {

OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSAES_OAEP(const void *pri, const void *pub) {
    const BYTE *msg = reinterpret_cast<const BYTE *>(kOaepMessage);
    const BWT len = sizeof kOaepMessage;
    BYTE cipher[oxu::pk::kMaxModBytes], plain[oxu::pk::kMaxModBytes];
    BWT cipherLen = 0, plain_len = 0;
    // The 28-octet digest of SHA-224 keeps the smallest usable modulus at 16 + 56 + 2 = 74 octets.
    int rc = RSAES_OAEP_ENCRYPT21(cipher, &cipherLen, msg, len, pub, nullptr, &sha224, nullptr);
    // A ciphertext that repeats the message means the encryption did not happen.
    if (rc == 0 && (cipherLen < len || memcmp(cipher, msg, len) == 0)) rc = -1;
    if (rc == 0)
        rc = RSAES_OAEP_DECRYPT21(plain, &plain_len, cipher, cipherLen, pri, nullptr, &sha224,
                                  nullptr);
    // The length is compared first, so memcmp reads only octets that the decryption wrote.
    if (rc == 0 && (plain_len != len || memcmp(plain, msg, len) != 0)) rc = -1;
    oxu::wipe(plain, sizeof plain);
    return rc == 0 ? 0 : RSA_ERR_SELFTEST_OAEP;
}

OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PSS(const void *pri, const void *pub) {
    return sign_and_verify(pri, pub, RSA_SSA_PSS_S, RSA_SSA_PSS_V, &sha224, RSA_ERR_SELFTEST_PSS);
}

// RSA_GenKeyEx does not run this test; a caller who wants it calls it on the finished pair.
OXU_API int CONDITIONAL_SELFTEST_KEYPAIR_RSASSA_PKCS1_V15(const void *pri, const void *pub) {
    return sign_and_verify(pri, pub, RSA_SSA_S, RSA_SSA_V, &sha1, RSA_ERR_SELFTEST_PKCS1_V15);
}

}  // extern "C"

// KCDSA signatures over a message, a caller's hash value or a stream, with the z value from the
// caller (kcdsa) or from the public key (p_kcdsa1); see oxu_cc-3.2/kcdsa.h.
#include <string.h>

#include "kcdsa_internal.h"
#include "oxu_cc-3.2/sha.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::pk;

namespace {

// Turns a message, a stream or a ready hash value into H and passes it to the KCDSA arithmetic.
// Each exported function wraps its source in an Input; the helpers for z then take it from the
// caller or from y, and sign or verify checks the arguments, computes H and calls
// kcdsa_sign_digest or kcdsa_verify_digest. A null z is the signal that the input already is H.
// Signer and verifier must arrive at the same z, or their hash values differ.
const BWT kMaxZ = 128;

// z comes without a length, so the caller's buffer must hold at least the count returned here.
// Hashes not named below, SHA-224 among them, use 20 octets.
BWT caller_z_len(AlgDesc hash) {
    if (hash == &sha256) return 32;
    if (hash == &sha384) return 48;
    if (hash == &sha512) return 64;
    return 20;
}

// The zLen least significant octets of y; false for an unreadable y.
bool z_of_public(BYTE *z, BWT *zLen, AlgDesc hash, const void *y) {
    MINT yv;
    if (!kcdsa_copy(&yv, y)) return false;
    *zLen = (hash == &sha384 || hash == &sha512) ? 128 : 64;
    // zLen is the block length of the hash: with SHA-256 and a 1024-bit y, the low 64 of its 128
    // octets are used. The largest case, 128, is what kMaxZ provides for.
    MINT_WriteLSNByteInByteArray(z, *zLen, &yv);
    return true;
}

// Where the hash value comes from: a message, a stream, or the caller.
struct Input {
    // One of msg and fp is set and the other is null; a set fp selects the stream. Neither pointer
    // is owned. For a stream, a len of 0xFFFFFFFF means up to its end.
    const BYTE *msg;
    FILE *fp;
    BWT len;
};

// H = Hash(z || input), or the caller's hash value when z is null.
int hash_value(BYTE *H, BWT *hLen, const Input &in, const BYTE *z, BWT zLen, AlgDesc hash) {
    if (z == nullptr) {
        // The length must equal the digest length before the copy, which also keeps it within H.
        // For SHA-256 only 32 is accepted.
        if (in.len != digest_len(hash)) return -1;
        memcpy(H, in.msg, in.len);
        *hLen = in.len;
        return 0;
    }
    // Reading starts at the current position and is not undone, so a caller who signs and then
    // verifies the same stream has to reposition it in between.
    if (in.fp != nullptr) return hash_file_after(H, hLen, z, zLen, in.fp, in.len, hash);
    *hLen = digest2(H, hash, z, zLen, in.msg, in.len);
    return 0;
}

int sign(void *sig, const Input &in, const void *x, const void *param, AlgDesc hash, const BYTE *z,
         BWT zLen) {
    KcdsaDomain d;
    // A hash without a known digest length is turned away here, before any hashing is done with
    // it.
    if (sig == nullptr || x == nullptr || digest_len(hash) == 0 || kcdsa_domain(&d, param) != 0)
        return -1;
    BYTE H[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    int rc = hash_value(H, &hLen, in, z, zLen, hash);
    if (rc == 0)
        rc = kcdsa_sign_digest(static_cast<KCDSASignature *>(sig), H, hLen, x, d, hash,
                               kKcdsaRandom);
    return rc;
}

int verify(const void *sig, const Input &in, const void *y, const void *param, AlgDesc hash,
           const BYTE *z, BWT zLen) {
    KcdsaDomain d;
    if (sig == nullptr || y == nullptr || digest_len(hash) == 0 || kcdsa_domain(&d, param) != 0)
        return -1;
    BYTE H[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    int rc = hash_value(H, &hLen, in, z, zLen, hash);
    // The result can be KCDSA_ERR_SIG_RANGE as well as -1, so callers should compare with 0 rather
    // than with -1.
    if (rc == 0)
        rc = kcdsa_verify_digest(static_cast<const KCDSASignature *>(sig), H, hLen, y, d, hash);
    return rc;
}

// kcdsa: the caller's z.
int sign_z(void *sig, const Input &in, const void *x, const void *param, AlgDesc hash,
           const void *z) {
    // This test does more than guard a read: a null z passed on would make hash_value take the
    // message for a finished hash value.
    if (z == nullptr) return -1;
    return sign(sig, in, x, param, hash, static_cast<const BYTE *>(z), caller_z_len(hash));
}
int verify_z(const void *sig, const Input &in, const void *y, const void *param, AlgDesc hash,
             const void *z) {
    if (z == nullptr) return -1;
    return verify(sig, in, y, param, hash, static_cast<const BYTE *>(z), caller_z_len(hash));
}

// p_kcdsa1: z from y.
int sign_y(void *sig, const Input &in, const void *x, const void *param, AlgDesc hash,
           const void *y) {
    BYTE z[kMaxZ];
    BWT zLen = 0;
    // y is not compared with x. Signing with a y from another pair still returns 0, but z then
    // differs from the one the right key gives, and the signature does not verify.
    if (y == nullptr || !z_of_public(z, &zLen, hash, y)) return -1;
    return sign(sig, in, x, param, hash, z, zLen);
}
// y serves twice, as the source of z and as the verification key, so no separate z is needed.
int verify_y(const void *sig, const Input &in, const void *y, const void *param, AlgDesc hash) {
    BYTE z[kMaxZ];
    BWT zLen = 0;
    if (y == nullptr || !z_of_public(z, &zLen, hash, y)) return -1;
    return verify(sig, in, y, param, hash, z, zLen);
}

// Also carries the caller's hash value in the hash variants, where len is the digest length.
Input message(const BYTE *msg, BWT len) { return Input{msg, nullptr, len}; }
Input stream(FILE *fp, BWT len) { return Input{nullptr, fp, len}; }

}  // namespace

extern "C" {

OXU_API int KCDSA_SSA_S0(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                         AlgDesc hash, const void *z) {
    // An empty message still needs a non-null pointer, even with msgLen 0.
    if (msg == nullptr) return -1;
    return sign_z(sig, message(msg, msgLen), x, param, hash, z);
}
OXU_API int KCDSA_SSA_V0(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                         const void *param, AlgDesc hash, const void *z) {
    if (msg == nullptr) return -1;
    return verify_z(sig, message(msg, msgLen), y, param, hash, z);
}
OXU_API int KCDSA_SSA_S0_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                              AlgDesc hash, const void *z) {
    // A null fp must stop here, since hash_value would otherwise treat the Input as a message
    // whose msg is null.
    if (fp == nullptr) return -1;
    return sign_z(sig, stream(fp, len), x, param, hash, z);
}
OXU_API int KCDSA_SSA_V0_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                              AlgDesc hash, const void *z) {
    if (fp == nullptr) return -1;
    return verify_z(sig, stream(fp, len), y, param, hash, z);
}

OXU_API int KCDSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *x, const void *param,
                        AlgDesc hash, const void *y) {
    if (msg == nullptr) return -1;
    return sign_y(sig, message(msg, msgLen), x, param, hash, y);
}
OXU_API int KCDSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *y,
                        const void *param, AlgDesc hash) {
    if (msg == nullptr) return -1;
    return verify_y(sig, message(msg, msgLen), y, param, hash);
}
OXU_API int KCDSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *x, const void *param,
                             AlgDesc hash, const void *y) {
    if (fp == nullptr) return -1;
    return sign_y(sig, stream(fp, len), x, param, hash, y);
}
OXU_API int KCDSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *y, const void *param,
                             AlgDesc hash) {
    if (fp == nullptr) return -1;
    return verify_y(sig, stream(fp, len), y, param, hash);
}

// The hash variants take H as given; y is required for signing although H already holds z.
OXU_API int KCDSA_SSA_S_Hash(void *sig, const BYTE *hv, BWT hv_len, const void *x,
                             const void *param, AlgDesc hash, const void *y) {
    // Only the presence of y is tested; its value does not enter the signature here.
    if (hv == nullptr || y == nullptr) return -1;
    return sign(sig, message(hv, hv_len), x, param, hash, nullptr, 0);
}
OXU_API int KCDSA_SSA_V_Hash(const void *sig, const BYTE *hv, BWT hv_len, const void *y,
                             const void *param, AlgDesc hash) {
    // y is the verification key only and verify refuses a null one. The caller must have hashed z
    // in front of the message, because no z is added here.
    if (hv == nullptr) return -1;
    return verify(sig, message(hv, hv_len), y, param, hash, nullptr, 0);
}

}  // extern "C"

// RSA signatures: PKCS #1 v1.5 (rsa over k octets, rsa20 over k - 1, the same integer) and
// PSS (rsa21), each for a message, a caller's hash value or a stream.
#include <string.h>

#include "mint_internal.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace pk {

namespace {

// Signs and verifies a digest with RSA, where the digest comes from a message, a stream or the
// caller. The message, hash and file helpers all end in sign_digest or verify_digest, and the
// exported functions only fix the Scheme. Signing encodes the digest, reads the encoding as an
// integer and applies RSA_SP1. Verifying applies the public operation first; PSS then examines the
// recovered encoding, while PKCS #1 v1.5 builds the expected one again and compares. A signature
// is a MINT record, not an octet string.
enum Scheme { kPkcs1, kPkcs1V20, kPss };

// Encoded message of a scheme for a modulus of modBits bits; its length in *em_len.
int encode(BYTE *em, BWT *em_len, Scheme s, BWT modBits, const BYTE *h, BWT hLen, AlgDesc hash) {
    if (s == kPss) {
        BWT dl = digest_len(hash);
        BWT sLen = pss_salt_len(modBits, dl);
        BYTE salt[HASH_MAX_DIGEST_LEN];
        // Stands before the salt is drawn: an unknown hash gives dl = 0, and PSS takes a hash
        // value only at the full digest length.
        if (dl == 0 || hLen != dl) return -1;
        *em_len = (modBits - 1 + 7) / 8;
        // The encoding must hold digest, salt and two fixed octets: a 32-octet digest with a
        // 32-octet salt needs 66, and a 1024-bit modulus offers 128.
        if (*em_len < dl + sLen + 2) return RSA_ERR_PSS_ENCODE;
        int rc = rand_octets(salt, sLen);
        // The salt is fresh for each signature, so signing one message twice normally gives two
        // different PSS values.
        if (rc == 0) rc = pss_encode(em, modBits, h, hash, salt);
        wipe(salt, sizeof salt);
        return rc;
    }
    *em_len = (modBits + 7) / 8;
    // Both v1.5 schemes are encoded over k octets, since a leading zero octet does not change the
    // integer; only the code for a failed encoding differs.
    return emsa_pkcs1_encode(em, *em_len, h, hLen, hash, s == kPkcs1 ? RSA_ERR_PKCS1_ENCODE : -1);
}

// Common end of all signing paths. The key is checked before anything is encoded, and sig is
// written only when every step has succeeded.
int sign_digest(void *sig, const BYTE *h, BWT hLen, const void *pri, AlgDesc hash, Scheme s) {
    const RsaPri *k = pri_view(pri);
    if (sig == nullptr || k == nullptr) return -1;
    BYTE em[kMaxModBytes];
    BWT em_len = 0;
    MINT x, out;
    int rc = encode(em, &em_len, s, MINT_GetBitLength(&k->n), h, hLen, hash);
    if (rc == 0) {
        MINT_SetByByteArray(&x, em, em_len);
        // RSA_SP1 takes the raw pointer and makes its own view of the key, so pri is passed and
        // not k.
        rc = RSA_SP1(&out, &x, pri);
    }
    if (rc == 0) set_record(static_cast<MINT *>(sig), &out);
    // There is no early return once the encoding has begun, so these buffers are wiped after a
    // failure too.
    wipe(em, sizeof em);
    wipe(&x, sizeof x);
    wipe(&out, sizeof out);
    return rc;
}

// Common end of all verifying paths: 0 for a valid signature, nonzero for an invalid one and for
// bad arguments alike.
int verify_digest(const void *sig, const BYTE *h, BWT hLen, const void *pub, AlgDesc hash,
                  Scheme s) {
    const RsaPub *k = pub_view(pub);
    if (sig == nullptr || k == nullptr) return -1;
    MINT m;
    // A value not below n is refused with RSA_ERR_SIG_RANGE. Otherwise s + n, which has the same
    // power modulo n, would pass as a second signature beside s.
    int rc = rsa_public(&m, static_cast<const MINT *>(sig), &k->n, &k->e);
    if (rc != 0) return rc;
    BWT modBits = MINT_GetBitLength(&k->n);
    BYTE em[kMaxModBytes];
    if (s == kPss) {
        if (digest_len(hash) == 0 || hLen != digest_len(hash)) return -1;
        // RFC 8017 8.1.2 step 2c: when modBits - 1 is a multiple of 8, EM is one octet shorter
        // than n and m must fit it: a nonzero leading octet is an invalid signature, not
        // something to cut off.
        BWT em_len = (modBits - 1 + 7) / 8;
        // With modBits = 1025, em_len = 1031 / 8 = 128 while n takes 129 octets, so an m of 1025
        // bits exceeds 1024 and is refused. With modBits = 1024, em_len is 128, the same as for n.
        if (MINT_GetBitLength(&m) > 8 * em_len) return RSA_ERR_PSS_VERIFY;
        MINT_WriteLSNByteInByteArray(em, em_len, &m);
        return pss_verify(em, modBits, h, hash);
    }
    BWT em_len = 0;
    // The v1.5 encoding has no random part, so it is rebuilt from the digest and compared whole;
    // no padding received from outside is parsed. If the digest cannot be encoded for this
    // modulus, that error is the result.
    rc = encode(em, &em_len, s, modBits, h, hLen, hash);
    if (rc != 0) return rc;
    MINT x;
    MINT_SetByByteArray(&x, em, em_len);
    // Compared as integers, so the leading zero octet of em plays no part.
    return MINT_Compare(&x, &m) == 0 ? 0 : -1;
}

int sign_msg(void *sig, const BYTE *msg, BWT msgLen, const void *pri, AlgDesc hash, Scheme s) {
    // An empty message still needs a non-null pointer. The hash is checked here because the digest
    // is computed before sign_digest sees any argument.
    if (msg == nullptr || digest_len(hash) == 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    // digest2 is given the message as its first part and an empty second part.
    BWT hLen = digest2(h, hash, msg, msgLen, nullptr, 0);
    return sign_digest(sig, h, hLen, pri, hash, s);
}

int verify_msg(const void *sig, const BYTE *msg, BWT msgLen, const void *pub, AlgDesc hash,
               Scheme s) {
    if (msg == nullptr || digest_len(hash) == 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    BWT hLen = digest2(h, hash, msg, msgLen, nullptr, 0);
    return verify_digest(sig, h, hLen, pub, hash, s);
}

int sign_hash(void *sig, const BYTE *hv, BWT hv_len, const void *pri, AlgDesc hash, Scheme s) {
    // Only the range is checked here. For PSS, encode also demands the exact digest length; for
    // v1.5 the length goes on to emsa_pkcs1_encode together with the hash.
    if (hv == nullptr || hv_len < 1 || hv_len > HASH_MAX_DIGEST_LEN) return -1;
    return sign_digest(sig, hv, hv_len, pri, hash, s);
}

int verify_hash(const void *sig, const BYTE *hv, BWT hv_len, const void *pub, AlgDesc hash,
                Scheme s) {
    // The same range as in sign_hash, so a value refused for signing on its length is refused here
    // too.
    if (hv == nullptr || hv_len < 1 || hv_len > HASH_MAX_DIGEST_LEN) return -1;
    return verify_digest(sig, hv, hv_len, pub, hash, s);
}

int sign_file(void *sig, FILE *fp, BWT len, const void *pri, AlgDesc hash, Scheme s) {
    // Null arguments are refused before the stream is touched; a key that is present but unusable
    // is found only after the hashing.
    if (fp == nullptr || sig == nullptr || pri == nullptr || digest_len(hash) == 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    if (hash_file(h, &hLen, fp, len, hash) != 0) return -1;
    return sign_digest(sig, h, hLen, pri, hash, s);
}

int verify_file(const void *sig, FILE *fp, BWT len, const void *pub, AlgDesc hash, Scheme s) {
    if (fp == nullptr || sig == nullptr || pub == nullptr || digest_len(hash) == 0) return -1;
    BYTE h[HASH_MAX_DIGEST_LEN];
    BWT hLen = 0;
    // A stream that cannot be hashed gives -1, the same code as a v1.5 mismatch, so the caller
    // cannot tell the two apart.
    if (hash_file(h, &hLen, fp, len, hash) != 0) return -1;
    return verify_digest(sig, h, hLen, pub, hash, s);
}

}  // namespace
}  // namespace pk
}  // namespace oxu

using namespace oxu::pk;

extern "C" {

// The unnamed pointer is ignored; it keeps the parameter list in the shape that SignOp and the
// descriptor adapters expect.
OXU_API int RSA_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *,
                      AlgDesc hash) {
    return sign_msg(sig, msg, msgLen, pri, hash, kPkcs1);
}
OXU_API int RSA_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub, const void *,
                      AlgDesc hash) {
    return verify_msg(sig, msg, msgLen, pub, hash, kPkcs1);
}
OXU_API int RSA_SSA_S_Hash(void *sig, const BYTE *hv, BWT hv_len, const void *pri, const void *,
                           AlgDesc hash) {
    return sign_hash(sig, hv, hv_len, pri, hash, kPkcs1);
}
OXU_API int RSA_SSA_V_Hash(const void *sig, const BYTE *hv, BWT hv_len, const void *pub,
                           const void *, AlgDesc hash) {
    return verify_hash(sig, hv, hv_len, pub, hash, kPkcs1);
}
OXU_API int RSA_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *,
                           AlgDesc hash) {
    return sign_file(sig, fp, len, pri, hash, kPkcs1);
}
OXU_API int RSA_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *,
                           AlgDesc hash) {
    return verify_file(sig, fp, len, pub, hash, kPkcs1);
}

OXU_API int RSA_SSA_PSS_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *,
                          AlgDesc hash) {
    return sign_msg(sig, msg, msgLen, pri, hash, kPss);
}
OXU_API int RSA_SSA_PSS_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub,
                          const void *, AlgDesc hash) {
    return verify_msg(sig, msg, msgLen, pub, hash, kPss);
}
// hv_len must equal the digest length of hash, or encode returns -1.
OXU_API int RSA_SSA_PSS_S_Hash(void *sig, const BYTE *hv, BWT hv_len, const void *pri, const void *,
                               AlgDesc hash) {
    return sign_hash(sig, hv, hv_len, pri, hash, kPss);
}
OXU_API int RSA_SSA_PSS_V_Hash(const void *sig, const BYTE *hv, BWT hv_len, const void *pub,
                               const void *, AlgDesc hash) {
    return verify_hash(sig, hv, hv_len, pub, hash, kPss);
}
OXU_API int RSA_SSA_PSS_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *,
                               AlgDesc hash, const void *) {
    return sign_file(sig, fp, len, pri, hash, kPss);
}
OXU_API int RSA_SSA_PSS_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *,
                               AlgDesc hash, const void *) {
    return verify_file(sig, fp, len, pub, hash, kPss);
}

// Produces the same integer as RSA_SSA_S for the same key, message and hash, so either verifier
// accepts the signature of the other scheme.
OXU_API int RSA20_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *,
                        AlgDesc hash) {
    return sign_msg(sig, msg, msgLen, pri, hash, kPkcs1V20);
}
OXU_API int RSA20_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub, const void *,
                        AlgDesc hash) {
    return verify_msg(sig, msg, msgLen, pub, hash, kPkcs1V20);
}
OXU_API int RSA20_SSA_S_Hash(void *sig, const BYTE *hv, BWT hv_len, const void *pri, const void *,
                             AlgDesc hash) {
    return sign_hash(sig, hv, hv_len, pri, hash, kPkcs1V20);
}
// Differs from RSA_SSA_V_Hash only in the result for a digest that cannot be encoded: -1 in place
// of RSA_ERR_PKCS1_ENCODE.
OXU_API int RSA20_SSA_V_Hash(const void *sig, const BYTE *hv, BWT hv_len, const void *pub,
                             const void *, AlgDesc hash) {
    return verify_hash(sig, hv, hv_len, pub, hash, kPkcs1V20);
}
OXU_API int RSA20_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *,
                             AlgDesc hash) {
    return sign_file(sig, fp, len, pri, hash, kPkcs1V20);
}
OXU_API int RSA20_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *,
                             AlgDesc hash) {
    return verify_file(sig, fp, len, pub, hash, kPkcs1V20);
}

}  // extern "C"

// The engine's RSA scheme: see rsa0.h. Every computation is the crypto core's rsa20; this unit
// narrows the signature hashes and translates the core's result codes into this scheme's.
#include "oxu_ce-3.2/rsa0.h"

#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"

// clang-format off
extern "C" OXU_API const BYTE RSA0_SHA1[9] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00};
extern "C" OXU_API const BYTE RSA0_MD5[12] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00};
extern "C" OXU_API const BYTE RSA0_MD2[12] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00};
// clang-format on

namespace {

// The signature hashes of this scheme; rsa20 takes more.
const AlgDesc kSignatureHashes[] = {&md2, &md5, &sha1};

// Compares descriptor addresses, so just the library's own md2, md5 and sha1 objects pass; a null
// or any other descriptor is refused.
bool signature_hash(AlgDesc hash) {
    for (AlgDesc h : kSignatureHashes)
        if (h == hash) return true;
    return false;
}

// The core's codes with a meaning here; every other failure is -1.
int code(int rc) {
    switch (rc) {
    case 0: return 0;
    case RSA_ERR_SIG_RANGE: return RSA0_ERR_RANGE;
    case RSA_ERR_MSG_TOO_LONG: return RSA0_ERR_MSG_TOO_LONG;
    case RSA_ERR_CIPHER_LEN: return RSA0_ERR_CIPHER_LEN;
    default: return -1;
    }
}

// In is the input type, const BYTE * for a message or digest in memory and FILE * for a file, so
// one sign helper serves the three signing calls.
template <class In>
using SignOp = int (*)(void *, In, BWT, const void *, const void *, AlgDesc);
template <class In>
using VerifyOp = int (*)(const void *, In, BWT, const void *, const void *, AlgDesc);

template <class In>
int sign(SignOp<In> op, void *sig, In in, BWT len, const void *pri, AlgDesc hash) {
    // Checked before the core runs, because rsa20 would accept further hashes; a refused hash
    // leaves sig untouched and gives the general failure -1.
    if (!signature_hash(hash)) return -1;
    // The parameter block goes to the core as null, whatever the caller passed to the public
    // function.
    return code(op(sig, in, len, pri, nullptr, hash));
}
// Takes the same path as sign, so a hash refused for signing is refused here too, with -1 and
// without a look at the signature.
template <class In>
int verify(VerifyOp<In> op, const void *sig, In in, BWT len, const void *pub, AlgDesc hash) {
    if (!signature_hash(hash)) return -1;
    return code(op(sig, in, len, pub, nullptr, hash));
}

// Slot adapters: the descriptor's slots carry a seventh argument and a parameter block this
// scheme ignores.
template <int (*F)(void *, const BYTE *, BWT, const void *, const void *, AlgDesc)>
int sign_slot(void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
              const void *) {
    // F is a template argument, not a runtime one, so each instantiation is a plain function whose
    // address fits a descriptor slot. p is handed on, but the RSA0 functions used as F ignore it.
    return F(s, m, n, k, p, h);
}
template <int (*F)(const void *, const BYTE *, BWT, const void *, const void *, AlgDesc)>
int verify_slot(const void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
                const void *) {
    return F(s, m, n, k, p, h);
}
int sign_file_slot(void *s, FILE *f, BWT n, const void *k, const void *p, AlgDesc h, const void *) {
    return RSA0_SSA_S_File(s, f, n, k, p, h);
}
int verify_file_slot(const void *s, FILE *f, BWT n, const void *k, const void *p, AlgDesc h,
                     const void *) {
    return RSA0_SSA_V_File(s, f, n, k, p, h);
}
// The unnamed argument is the parameter block, dropped because RSA0_GenKey has no place for it;
// the two check adapters below do the same.
int gen_key_slot(void *pri, void *pub, const void *, BWT bits) {
    return RSA0_GenKey(pri, pub, bits);
}
int check_key_slot(const void *pri, const void *pub, const void *) {
    return RSA0_CheckKey(pri, pub);
}
int check_pair_slot(const void *pri, const void *pub, const void *) {
    return RSA0_CheckKeyPair(pri, pub);
}

}  // namespace

extern "C" {

OXU_API int RSA0_GenKey(void *pri, void *pub, BWT bits) {
    return code(RSA20_GenKey(pri, pub, bits));
}
OXU_API int RSA0_CheckKey(const void *pri, const void *pub) {
    return code(RSA20_CheckKey(pri, pub));
}
OXU_API int RSA0_CheckKeyPair(const void *pri, const void *pub) {
    return code(RSA20_CheckKeyPair(pri, pub));
}
OXU_API int RSA0_I2OSP(BYTE *out, BWT *outLen, const MINT *x) {
    return code(RSA20_I2OSP(out, outLen, x));
}

OXU_API int RSA0_SSA_S(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *,
                       AlgDesc hash) {
    return sign<const BYTE *>(RSA20_SSA_S, sig, msg, msgLen, pri, hash);
}
OXU_API int RSA0_SSA_V(const void *sig, const BYTE *msg, BWT msgLen, const void *pub, const void *,
                       AlgDesc hash) {
    return verify<const BYTE *>(RSA20_SSA_V, sig, msg, msgLen, pub, hash);
}
// hash is still required with a ready digest: sign tests it against the scheme's list and then
// hands it to the core. digestLen is passed on without a check here.
OXU_API int RSA0_SSA_S_Hash(void *sig, const BYTE *digest, BWT digestLen, const void *pri,
                            const void *, AlgDesc hash) {
    return sign<const BYTE *>(RSA20_SSA_S_Hash, sig, digest, digestLen, pri, hash);
}
OXU_API int RSA0_SSA_V_Hash(const void *sig, const BYTE *digest, BWT digestLen, const void *pub,
                            const void *, AlgDesc hash) {
    return verify<const BYTE *>(RSA20_SSA_V_Hash, sig, digest, digestLen, pub, hash);
}
OXU_API int RSA0_SSA_S_File(void *sig, FILE *fp, BWT len, const void *pri, const void *,
                            AlgDesc hash) {
    return sign<FILE *>(RSA20_SSA_S_File, sig, fp, len, pri, hash);
}
OXU_API int RSA0_SSA_V_File(const void *sig, FILE *fp, BWT len, const void *pub, const void *,
                            AlgDesc hash) {
    return verify<FILE *>(RSA20_SSA_V_File, sig, fp, len, pub, hash);
}

// Encryption does not go through signature_hash: hash, P and extra reach the core unchanged, so
// the three-hash limit of the signatures does not apply here or in RSA0_ES_D.
OXU_API int RSA0_ES_E(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, const void *pub,
                      const void *P, AlgDesc hash, const void *extra) {
    return code(RSA20_ES_E(out, outLen, msg, msgLen, pub, P, hash, extra));
}
OXU_API int RSA0_ES_D(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen, const void *pri,
                      const void *P, AlgDesc hash, const void *extra) {
    return code(RSA20_ES_D(out, outLen, cipher, cipherLen, pri, P, hash, extra));
}

}  // extern "C"

// The entries are positional, so their order must follow PKAlgDesc. RSA0_ES_E and RSA0_ES_D
// already have their slots' signatures and need no adapter; two slots are left null. The key
// sizes, 8 and 2 MINTs, match the numbers n, e, d, p, q, dP, dQ, qInv of a private key and n, e of
// a public one.
extern "C" OXU_API const PKAlgDesc rsa0 = {
    sign_slot<RSA0_SSA_S>,
    verify_slot<RSA0_SSA_V>,
    sign_file_slot,
    verify_file_slot,
    RSA0_ES_E,
    RSA0_ES_D,
    nullptr,
    gen_key_slot,
    nullptr,
    check_key_slot,
    check_pair_slot,
    8 * sizeof(MINT),
    2 * sizeof(MINT),
    0,
    sizeof(MINT),
    0,
    sign_slot<RSA0_SSA_S_Hash>,
    verify_slot<RSA0_SSA_V_Hash>,
};

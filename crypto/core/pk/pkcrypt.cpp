// The public-key interface: objects and the dispatcher; see oxu_cc-3.2/pkcrypt.h.
#include "oxu_cc-3.2/pkcrypt.h"

#include <stdlib.h>

#include "oxu_cc-3.2/rsa.h"
#include "util.h"

namespace {

// Turns an opaque algorithm descriptor into the table of sizes and operation slots that drives
// everything here. Objects pair such a descriptor with a data buffer sized from it. Each call
// checks its objects, takes the slot from the key's descriptor and passes on the raw data
// pointers, returning the slot's result unchanged. A missing slot gives -1, the same code as a
// rejected argument.
const PKAlgDesc *desc(AlgDesc a) { return static_cast<const PKAlgDesc *>(a); }

// Descriptors are compared by address, so a copy of one of these tables would not be recognised.
bool is_rsa21_family(AlgDesc a) { return a == &rsa || a == &rsa21; }

// Keys and parameters made for rsa and rsa21 may be mixed; any other scheme needs the identical
// descriptor.
bool compatible(AlgDesc a, AlgDesc b) {
    return a == b || (is_rsa21_family(a) && is_rsa21_family(b));
}

// Also false for an object whose descriptor size was zero, because new_object leaves its data
// null.
bool complete(const PKCryptKey *k) {
    return k != nullptr && k->alg != nullptr && k->data != nullptr;
}

// A given parameter object must be compatible with the key's scheme and have its data; a
// scheme without parameters (RSA) makes objects without data, whose data may then be a label.
bool param_ok(const PKCryptKey *param, AlgDesc key_alg) {
    // An absent parameter passes even for a scheme that has parameters; the slot then receives a
    // null pointer for it.
    if (param == nullptr) return true;
    if (param->alg == nullptr || !compatible(param->alg, key_alg)) return false;
    return param->data != nullptr || desc(param->alg)->paramSize == 0;
}

const void *data_of(const PKCryptKey *k) { return k != nullptr ? k->data : nullptr; }

// The member pointer selects which size of the descriptor applies, so one function builds private
// keys, public keys and parameters. The data starts zeroed, and a failure leaves nothing
// allocated.
PKCryptKey *new_object(AlgDesc alg, BWT PKAlgDesc::*size) {
    if (alg == nullptr) return nullptr;
    BWT n = desc(alg)->*size;
    if (n >= 0x80000000u) return nullptr;
    PKCryptKey *k = static_cast<PKCryptKey *>(calloc(1, sizeof *k));
    if (k == nullptr) return nullptr;
    k->alg = alg;
    // A zero size is not an error: the object is returned with null data, as calloc left it.
    if (n > 0) {
        k->data = calloc(1, n);
        if (k->data == nullptr) {
            free(k);
            return nullptr;
        }
    }
    return k;
}

// Frees the data and then the object, so both must come from new_object. Null is accepted.
void del_object(PKCryptKey *k, bool wipe) {
    if (k == nullptr) return;
    // The size used is priKeySize, so wipe may be true only for private keys. Without a descriptor
    // the length is unknown and the data is freed unwiped. The parameter hides the function name,
    // hence the qualified call.
    if (wipe && k->alg != nullptr) oxu::wipe(k->data, desc(k->alg)->priKeySize);
    free(k->data);
    free(k);
}

// The seventh argument of a signing operation.
const void *sign_extra(AlgDesc alg, const void *extra) {
    // argKind tells how to read extra: 1 passes the pointer through, 2 treats it as a PKCryptKey
    // and passes its data, and any other value drops it. For 2 the cast is unchecked, so the
    // caller must really supply such an object or null.
    switch (desc(alg)->argKind) {
    case 1: return extra;
    case 2: return data_of(static_cast<const PKCryptKey *>(extra));
    default: return nullptr;
    }
}

// Only kind 1 reaches verification. The key object that kind 2 supplies is used for signing alone,
// so verifiers get null.
const void *verify_extra(AlgDesc alg, const void *extra) {
    return desc(alg)->argKind == 1 ? extra : nullptr;
}

// Signing and verifying, for an input in memory (In = const BYTE *) or a stream (FILE *).
template <class In>
using SignSlot = int (*)(void *, In, BWT, const void *, const void *, AlgDesc, const void *);
template <class In>
using VerifySlot = int (*)(const void *, In, BWT, const void *, const void *, AlgDesc,
                           const void *);

// The slot argument is a pointer to a descriptor member, which lets message, hash and file signing
// share these checks. In is deduced from it and from the input.
template <class In>
int sign(SignSlot<In> PKAlgDesc::*slot, PKCryptSignature *sig, In in, BWT len,
         const PKCryptKey *key, const PKCryptKey *param, AlgDesc hash, const void *extra) {
    // A null input is refused even when len is 0, so an empty message still needs a valid pointer.
    if (sig == nullptr || in == nullptr || hash == nullptr || !complete(key)) return -1;
    if (!param_ok(param, key->alg)) return -1;
    // Written before the operation is looked up: callers see the scheme even on -1.
    sig->alg = key->alg;
    SignSlot<In> f = desc(key->alg)->*slot;
    if (f == nullptr) return -1;
    // The operation sees bare data, never the wrapping objects. sign_extra runs last because it
    // depends on the key's scheme.
    return f(sig->data, in, len, key->data, data_of(param), hash, sign_extra(key->alg, extra));
}

// Mirrors sign, except that the signature is read-only, so its alg field is left alone, and extra
// goes through verify_extra.
template <class In>
int verify(VerifySlot<In> PKAlgDesc::*slot, const PKCryptSignature *sig, In in, BWT len,
           const PKCryptKey *key, const PKCryptKey *param, AlgDesc hash, const void *extra) {
    if (sig == nullptr || in == nullptr || hash == nullptr || !complete(key)) return -1;
    if (!param_ok(param, key->alg)) return -1;
    VerifySlot<In> f = desc(key->alg)->*slot;
    if (f == nullptr) return -1;
    return f(sig->data, in, len, key->data, data_of(param), hash, verify_extra(key->alg, extra));
}

typedef int (*CryptSlot)(BYTE *, BWT *, const BYTE *, BWT, const void *, const void *, AlgDesc,
                         const void *);

// Shared by encryption and decryption. Unlike sign and verify, it lets a null hash through to the
// slot and passes extra on without consulting argKind.
int crypt(CryptSlot PKAlgDesc::*slot, BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
          const PKCryptKey *key, const PKCryptKey *param, AlgDesc hash, const void *extra) {
    if (out == nullptr || in == nullptr || !complete(key) || !param_ok(param, key->alg)) return -1;
    CryptSlot f = desc(key->alg)->*slot;
    if (f == nullptr) return -1;
    return f(out, outLen, in, inLen, key->data, data_of(param), hash, extra);
}

// The private key's scheme is the reference: the public key and any parameter must both be
// compatible with it.
bool key_pair_ok(const PKCryptKey *pri, const PKCryptKey *pub, const PKCryptKey *param) {
    return complete(pri) && complete(pub) && compatible(pri->alg, pub->alg) &&
           param_ok(param, pri->alg);
}

}  // namespace

extern "C" {

// The new key holds only zeros until PKCRYPT_GenKey or the caller fills it. Release it with
// PKCRYPT_DelPriKey, which wipes the data first.
OXU_API PKCryptKey *PKCRYPT_NewPriKey(AlgDesc alg) {
    return new_object(alg, &PKAlgDesc::priKeySize);
}
OXU_API PKCryptKey *PKCRYPT_NewPubKey(AlgDesc alg) {
    return new_object(alg, &PKAlgDesc::pubKeySize);
}
OXU_API PKCryptKey *PKCRYPT_NewParam(AlgDesc alg) { return new_object(alg, &PKAlgDesc::paramSize); }
OXU_API void PKCRYPT_DelPriKey(PKCryptKey *key) { del_object(key, true); }
OXU_API void PKCRYPT_DelPubKey(PKCryptKey *key) { del_object(key, false); }
OXU_API void PKCRYPT_DelParam(PKCryptKey *param) { del_object(param, false); }

// Clears the key material but keeps the object and its buffer allocated, so the key can be filled
// again and must still be deleted.
OXU_API void PKCRYPT_WipePriKey(PKCryptKey *key) {
    if (key == nullptr || key->alg == nullptr) return;
    oxu::wipe(key->data, desc(key->alg)->priKeySize);
}

// A parameter object of a scheme with paramSize 0 has no data, so it is refused here before its
// slot is looked at.
OXU_API int PKCRYPT_GenParam(PKCryptKey *param, BWT a, BWT b) {
    if (!complete(param) || desc(param->alg)->GenParam == nullptr) return -1;
    return desc(param->alg)->GenParam(param->data, a, b);
}

OXU_API int PKCRYPT_CheckParam(const PKCryptKey *param) {
    if (!complete(param) || desc(param->alg)->CheckParam == nullptr) return -1;
    return desc(param->alg)->CheckParam(param->data);
}

// There are two exclusive modes: with a parameter object the bits argument is ignored and the slot
// gets 0; without one, bits must be non-zero and the scheme must have no parameters.
OXU_API int PKCRYPT_GenKey(PKCryptKey *priKey, PKCryptKey *pubKey, const PKCryptKey *param,
                           BWT bits) {
    if (!complete(priKey) || !complete(pubKey) || !compatible(priKey->alg, pubKey->alg)) return -1;
    const PKAlgDesc *d = desc(priKey->alg);
    if (d->GenKey == nullptr) return -1;
    if (param != nullptr) {
        // Parameters only for a scheme that has them, made for the very same descriptor.
        if (!complete(param) || param->alg != priKey->alg || d->paramSize == 0) return -1;
        return d->GenKey(priKey->data, pubKey->data, param->data, 0);
    }
    // A scheme that has parameters cannot generate a key without them, whatever bits says. A call
    // with bits = 2048 and no parameter therefore succeeds only if paramSize is 0 and the slot
    // accepts that size.
    if (bits == 0 || d->paramSize != 0) return -1;
    return d->GenKey(priKey->data, pubKey->data, nullptr, bits);
}

// The slot is taken from the private key's descriptor, also when the public key carries the other
// RSA descriptor.
OXU_API int PKCRYPT_CheckKey(const PKCryptKey *priKey, const PKCryptKey *pubKey,
                             const PKCryptKey *param) {
    if (!key_pair_ok(priKey, pubKey, param) || desc(priKey->alg)->CheckKey == nullptr) return -1;
    return desc(priKey->alg)->CheckKey(priKey->data, pubKey->data, data_of(param));
}

OXU_API int PKCRYPT_CheckKeyPair(const PKCryptKey *priKey, const PKCryptKey *pubKey,
                                 const PKCryptKey *param) {
    if (!key_pair_ok(priKey, pubKey, param) || desc(priKey->alg)->CheckKeyPair == nullptr)
        return -1;
    return desc(priKey->alg)->CheckKeyPair(priKey->data, pubKey->data, data_of(param));
}

OXU_API int PKCRYPT_Sign(PKCryptSignature *sig, const BYTE *msg, BWT msgLen,
                         const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                         const void *extra) {
    return sign(&PKAlgDesc::Sign, sig, msg, msgLen, priKey, param, hash, extra);
}

// The caller has already hashed the message, but hash must still be given: sign refuses null and
// hands the descriptor to the slot.
OXU_API int PKCRYPT_SignHash(PKCryptSignature *sig, const BYTE *hashValue, BWT hashLen,
                             const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                             const void *extra) {
    return sign(&PKAlgDesc::SignHash, sig, hashValue, hashLen, priKey, param, hash, extra);
}

// The stream goes to the slot as it is; nothing here rewinds or closes it, so reading position and
// closing are the caller's concern.
OXU_API int PKCRYPT_SignFile(PKCryptSignature *sig, FILE *fp, BWT len, const PKCryptKey *priKey,
                             const PKCryptKey *param, AlgDesc hash, const void *extra) {
    return sign(&PKAlgDesc::SignFile, sig, fp, len, priKey, param, hash, extra);
}

OXU_API int PKCRYPT_Verify(const PKCryptSignature *sig, const BYTE *msg, BWT msgLen,
                           const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                           const void *extra) {
    return verify(&PKAlgDesc::Verify, sig, msg, msgLen, pubKey, param, hash, extra);
}

OXU_API int PKCRYPT_VerifyHash(const PKCryptSignature *sig, const BYTE *hashValue, BWT hashLen,
                               const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                               const void *extra) {
    return verify(&PKAlgDesc::VerifyHash, sig, hashValue, hashLen, pubKey, param, hash, extra);
}

// Takes the stream under the same terms as PKCRYPT_SignFile. len and hash are not stored in the
// signature by this layer, so the caller must supply them again.
OXU_API int PKCRYPT_VerifyFile(const PKCryptSignature *sig, FILE *fp, BWT len,
                               const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                               const void *extra) {
    return verify(&PKAlgDesc::VerifyFile, sig, fp, len, pubKey, param, hash, extra);
}

OXU_API int PKCRYPT_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                            const PKCryptKey *pubKey, const PKCryptKey *param, AlgDesc hash,
                            const void *extra) {
    return crypt(&PKAlgDesc::Encrypt, out, outLen, in, inLen, pubKey, param, hash, extra);
}

// Follows the same path as PKCRYPT_Encrypt with the private key in the key position. out carries
// no capacity, so the caller must size it for the scheme.
OXU_API int PKCRYPT_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                            const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
                            const void *extra) {
    return crypt(&PKAlgDesc::Decrypt, out, outLen, in, inLen, priKey, param, hash, extra);
}

}  // extern "C"

// Block-cipher key objects and the entry points of the modes: see bcipher_op.h.
#include "oxu_cc-3.2/bcipher_op.h"

#include <stdlib.h>
#include <string.h>

#include "key_object.h"
#include "mode_internal.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "util.h"

namespace {

inline const SymmAlgDesc *desc(AlgDesc a) { return static_cast<const SymmAlgDesc *>(a); }

// Bytes of the round-key buffer of alg (one at least, so that it has an address of its own).
size_t round_key_bytes(AlgDesc alg) {
    BWT n = desc(alg)->roundKeySize;
    return n != 0 ? n : 1;
}

// Wipes and frees a buffer that held key material.
void release(void *p, size_t n) {
    if (p == nullptr) return;
    oxu::wipe(p, n);
    free(p);
}

enum Direction { ENCRYPT, DECRYPT };

int run(Direction dir, BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, BCipherInfo *info,
        const BCipherKey *key, BYTE padFlag) {
    if (key == nullptr || info == nullptr) return -1;
    if (key->alg != info->alg || key->alg == nullptr || key->roundKey == nullptr) return -1;
    if (outLen == nullptr || out == nullptr || (in == nullptr && inLen != 0)) return -1;
    // ECB, CBC and CTR read in and write out in one pass; the other modes work in place on a
    // copy. in and out are the same buffer or do not overlap.
    const bool direct = info->mode == BCIPHER_MODE_ECB || info->mode == BCIPHER_MODE_CBC ||
                        info->mode == BCIPHER_MODE_CTR;
    if (!direct && in != out && inLen != 0) memcpy(out, in, inLen);
    // Modes 11 and 12 belong to the authenticated-encryption functions.
    if (info->mode < BCIPHER_MODE_ECB || info->mode > BCIPHER_MODE_CFB_STREAM) return -1002;

    oxu::ModeCipher c;
    c.d = desc(key->alg);
    c.alg = key->alg;
    c.rk = key->roundKey;
    c.B = c.d->blockSize;
    c.paths = oxu::block_paths_for(key->alg);
    const bool enc = dir == ENCRYPT;

    switch (info->mode) {
    case BCIPHER_MODE_ECB: return oxu::mode_ecb(c, in, out, inLen, enc, padFlag, outLen);
    case BCIPHER_MODE_CBC: return oxu::mode_cbc(c, in, out, inLen, enc, padFlag, outLen, info->iv);
    default: break;
    }
    *outLen = inLen;
    switch (info->mode) {
    case BCIPHER_MODE_CFB: return oxu::mode_cfb(c, out, inLen, enc, info->iv);
    case BCIPHER_MODE_CFB8: return oxu::mode_cfb8(c, out, inLen, enc, info->iv);
    case BCIPHER_MODE_OFB: return oxu::BCIPHER_EncryptOFB(c, out, inLen, info->iv);
    case BCIPHER_MODE_OFB8: return oxu::mode_ofb8(c, out, inLen, info->iv);
    case BCIPHER_MODE_CBC_CTS: return oxu::mode_cts(c, out, inLen, enc, info->iv);
    case BCIPHER_MODE_CFB1: return oxu::mode_cfb1(c, out, inLen, enc, info->iv);
    case BCIPHER_MODE_CTR: return oxu::BCIPHER_EncryptCTR(c, in, out, inLen, info->iv);
    default:  // BCIPHER_MODE_CFB_STREAM
        return oxu::mode_cfb_stream(c, out, inLen, enc, info->iv, &info->num);
    }
}

}  // namespace

extern "C" {

OXU_API BCipherKey *BCIPHER_NewKey(AlgDesc alg) {
    if (alg == nullptr) return nullptr;
    // One block laid out as key_object.h says; cleared, so an object used before keying never
    // runs on stale heap contents and its GCM part starts empty.
    BYTE *block = static_cast<BYTE *>(calloc(1, oxu::KEY_ROUND_KEYS_AT + round_key_bytes(alg)));
    if (block == nullptr) return nullptr;
    BCipherKey *key = reinterpret_cast<BCipherKey *>(block);
    key->roundKey = block + oxu::KEY_ROUND_KEYS_AT;
    key->alg = alg;
    key->keyMatLen = 0;
    return key;
}

OXU_API int BCIPHER_MakeKey(BCipherKey *key, const BYTE *raw, BWT len, AlgDesc alg) {
    if (key == nullptr || raw == nullptr || alg == nullptr || alg != key->alg) return -1;
    if (key->roundKey == nullptr) return -1;
    // keyMat holds 32 bytes; no key of the system is longer.
    if (len > BCIPHER_MAX_KEY_LEN) return -1;
    const SymmAlgDesc *d = desc(alg);
    // Expand into a scratch buffer first, so a refused key leaves the object as it was.
    size_t n = d->roundKeySize != 0 ? d->roundKeySize : 1;
    BYTE *tmp = static_cast<BYTE *>(malloc(n));
    if (tmp == nullptr) return -1;
    if (d->MakeRoundKey(tmp, raw, len) != 0) {
        release(tmp, n);
        return -1;
    }
    memcpy(key->roundKey, tmp, d->roundKeySize);
    release(tmp, n);
    memcpy(key->keyMat, raw, len);
    key->keyMatLen = len;
    if (oxu::KeyBlock *b = oxu::key_block(key)) oxu::key_forget_gcm(b);
    return 0;
}

OXU_API int BCIPHER_GenKey(BYTE *out, BWT len) {
    // The generator takes bits; a byte count above 2^29 - 1 would wrap.
    if (out == nullptr || len > 0x1fffffffu || HASHDRBG_GetRandNum(out, len * 8) != 0) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return -1;
    }
    return 0;
}

OXU_API BCipherKey *BCIPHER_DupKey(const BCipherKey *src) {
    if (src == nullptr || src->roundKey == nullptr) return nullptr;
    BCipherKey *key = BCIPHER_NewKey(src->alg);
    if (key == nullptr) return nullptr;
    memcpy(key->roundKey, src->roundKey, desc(src->alg)->roundKeySize);
    BWT n = src->keyMatLen <= BCIPHER_MAX_KEY_LEN ? src->keyMatLen : BCIPHER_MAX_KEY_LEN;
    memcpy(key->keyMat, src->keyMat, n);
    key->keyMatLen = src->keyMatLen;
    // The copy takes its own GCM part when the source has one made; otherwise it makes its own
    // on first use.
    const oxu::KeyBlock *from = oxu::key_block(src);
    if (from != nullptr &&
        __atomic_load_n(&from->gcm_state, __ATOMIC_ACQUIRE) == oxu::GCM_KEY_READY) {
        oxu::KeyBlock *to = oxu::key_block(key);
        to->gcm = from->gcm;
        __atomic_store_n(&to->gcm_state, (unsigned)oxu::GCM_KEY_READY, __ATOMIC_RELEASE);
    }
    return key;
}

OXU_API void BCIPHER_WipeKey(BCipherKey *key) {
    if (key == nullptr || key->roundKey == nullptr) return;
    oxu::wipe(key->roundKey, desc(key->alg)->roundKeySize);
    BWT n = key->keyMatLen <= BCIPHER_MAX_KEY_LEN ? key->keyMatLen : BCIPHER_MAX_KEY_LEN;
    oxu::wipe(key->keyMat, n);
    if (oxu::KeyBlock *b = oxu::key_block(key)) oxu::key_forget_gcm(b);
}

OXU_API void BCIPHER_DelKey(BCipherKey *key) {
    if (key == nullptr) return;
    // Released key objects never leave key material behind in the heap.
    if (oxu::key_block(key) != nullptr) {
        release(key, oxu::KEY_ROUND_KEYS_AT + round_key_bytes(key->alg));
        return;
    }
    if (key->roundKey != nullptr) release(key->roundKey, desc(key->alg)->roundKeySize);
    release(key, sizeof(BCipherKey));
}

OXU_API int BCIPHER_Initialize(BCipherInfo *info, BYTE mode, const BYTE *iv, AlgDesc alg) {
    if (mode < BCIPHER_MODE_ECB || mode > BCIPHER_MODE_CCM) return -1002;
    if (info == nullptr || alg == nullptr) return -1;
    BWT B = desc(alg)->blockSize;
    if (B > BCIPHER_MAX_BLOCK_SIZE) B = BCIPHER_MAX_BLOCK_SIZE;
    info->mode = mode;
    info->alg = alg;
    if (iv != nullptr) {
        memcpy(info->iv, iv, B);
    } else {
        memset(info->iv, 0, B);
    }
    info->num = 0;
    return 0;
}

OXU_API int BCIPHER_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, BCipherInfo *info,
                            const BCipherKey *key, BYTE padFlag) {
    return run(ENCRYPT, out, outLen, in, inLen, info, key, padFlag);
}

OXU_API int BCIPHER_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, BCipherInfo *info,
                            const BCipherKey *key, BYTE padFlag) {
    return run(DECRYPT, out, outLen, in, inLen, info, key, padFlag);
}

}  // extern "C"

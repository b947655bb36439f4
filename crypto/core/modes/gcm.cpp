// GCM (SP 800-38D) over any 16-byte block cipher; see gmac.h.
#include "oxu_cc-3.2/gmac.h"

#include "auth_internal.h"
#include "ghash_internal.h"
#include "key_object.h"

namespace {

using oxu::AuthCipher;
using oxu::GHashKey;

// Absorbs a byte string into a GHASH state as whole blocks, the tail zero-filled (7.1 step 5).
void ghash_padded(const GHashKey *k, BYTE y[16], const BYTE *x, size_t len) {
    oxu::ghash_blocks(k, y, x, len / 16);
    if (len % 16 != 0) {
        BYTE last[16] = {0};
        memcpy(last, x + (len & ~(size_t)15), len % 16);
        oxu::ghash_blocks(k, y, last, 1);
        oxu::wipe(last, sizeof last);
    }
}

// H = E(0^128) and its powers (7.1 step 1): the key's part of GCM.
void gcm_hash_key(const AuthCipher &c, GHashKey *k) {
    BYTE h[16] = {0};
    c.block(h);
    oxu::ghash_init(k, h);
    oxu::wipe(h, sizeof h);
}

// The pre-counter block J0 (7.1 step 2).
void gcm_j0(const GHashKey *k, BYTE j0[16], const BYTE *iv, BWT ivLen) {
    if (ivLen == 12) {
        memcpy(j0, iv, 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    memset(j0, 0, 16);
    ghash_padded(k, j0, iv, ivLen);
    BYTE lens[16] = {0};
    oxu::store_be64(lens + 8, (uint64_t)ivLen * 8);
    oxu::ghash_blocks(k, j0, lens, 1);
}

// One message under a ready GHASH key: the payload and the tag in one pass, the counter
// keystream and GHASH taking the buffer in batches, GHASH always over the ciphertext (the input
// when deciphering, the output when enciphering).
void gcm_message(bool encrypt, const AuthCipher &c, const GHashKey *k, const BYTE *in, BYTE *buf,
                 BWT len, BYTE *tag, const BYTE *aad, BWT aadLen, const BYTE *iv, BWT ivLen) {
    BYTE j0[16], ctr[16], s[16] = {0};
    gcm_j0(k, j0, iv, ivLen);
    ghash_padded(k, s, aad, aadLen);

    memcpy(ctr, j0, 16);
    oxu::inc_tail(ctr, 4);
    // The one-pass path takes what it can; the rest goes in two passes over chunks small
    // enough to stay in the first-level cache between them, large enough that the per-call
    // setup of the multi-block paths stays small.
    size_t start = 0;
    if (c.paths.gcm != nullptr)
        start = 16 * c.paths.gcm(c.paths.rounds, c.rk, k, s, in, buf, len / 16, ctr, encrypt);
    const size_t step = 4096;
    for (size_t off = start; off < len; off += step) {
        const size_t n = len - off < step ? len - off : step;
        if (!encrypt) ghash_padded(k, s, in + off, n);
        oxu::ctr_xor(c, in + off, buf + off, n, ctr, 4);
        if (encrypt) ghash_padded(k, s, buf + off, n);
    }
    BYTE lens[16];
    oxu::store_be64(lens, (uint64_t)aadLen * 8);
    oxu::store_be64(lens + 8, (uint64_t)len * 8);
    oxu::ghash_blocks(k, s, lens, 1);

    c.block(j0);  // E(J0)
    for (int i = 0; i < 16; ++i) tag[i] = (BYTE)(s[i] ^ j0[i]);
    oxu::wipe(j0, sizeof j0);
    oxu::wipe(ctr, sizeof ctr);
    oxu::wipe(s, sizeof s);
}

// With a GHASH key made for this call alone, wiped after it.
void gcm_with_own_key(bool encrypt, const AuthCipher &c, const BYTE *in, BYTE *buf, BWT len,
                      BYTE *tag, const BYTE *aad, BWT aadLen, const BYTE *iv, BWT ivLen) {
    GHashKey k;
    gcm_hash_key(c, &k);
    gcm_message(encrypt, c, &k, in, buf, len, tag, aad, aadLen, iv, ivLen);
    oxu::ghash_wipe(&k);
}

bool gcm_args_ok(const BYTE *in, const BYTE *buf, BWT len, const BYTE *tag, const BYTE *aad,
                 BWT aadLen, const BYTE *iv, BWT ivLen) {
    return tag != nullptr && ((buf != nullptr && in != nullptr) || len == 0) &&
           (aad != nullptr || aadLen == 0) && iv != nullptr && ivLen != 0;
}

}  // namespace

namespace oxu {

int gcm_crypt(bool encrypt, const BYTE *in, BYTE *buf, BWT len, BYTE *tag, const BYTE *aad,
              BWT aadLen, const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
              BCipherBlockFn encryptBlock) {
    if (blockSize != 16 || roundKey == nullptr || encryptBlock == nullptr ||
        !gcm_args_ok(in, buf, len, tag, aad, aadLen, iv, ivLen))
        return -1;
    gcm_with_own_key(encrypt, AuthCipher(roundKey, encryptBlock), in, buf, len, tag, aad, aadLen,
                     iv, ivLen);
    return 0;
}

int gcm_keyed(bool encrypt, const BCipherKey *key, const BYTE *in, BYTE *out, BWT len, BYTE *tag,
              const BYTE *aad, BWT aadLen, const BYTE *iv, BWT ivLen) {
    const SymmAlgDesc *d = static_cast<const SymmAlgDesc *>(key->alg);
    if (d->blockSize != 16 || key->roundKey == nullptr ||
        !gcm_args_ok(in, out, len, tag, aad, aadLen, iv, ivLen))
        return -1;
    const AuthCipher c(key->roundKey, d->EncryptBlock);
    // The key object's own GHASH key: the first call to find it empty claims it and makes it;
    // a call that finds it being made by another thread, or an object without room for it,
    // makes one of its own for the call.
    KeyBlock *b = key_block(key);
    if (b != nullptr && __atomic_load_n(&b->gcm_state, __ATOMIC_ACQUIRE) != GCM_KEY_READY) {
        unsigned empty = GCM_KEY_EMPTY;
        if (__atomic_compare_exchange_n(&b->gcm_state, &empty, (unsigned)GCM_KEY_FILLING, false,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            gcm_hash_key(c, &b->gcm);
            __atomic_store_n(&b->gcm_state, (unsigned)GCM_KEY_READY, __ATOMIC_RELEASE);
        } else {
            b = nullptr;
        }
    }
    if (b != nullptr) {
        gcm_message(encrypt, c, &b->gcm, in, out, len, tag, aad, aadLen, iv, ivLen);
    } else {
        gcm_with_own_key(encrypt, c, in, out, len, tag, aad, aadLen, iv, ivLen);
    }
    return 0;
}

}  // namespace oxu

namespace {

int gcm(bool encrypt, BYTE *buf, BWT len, BYTE *tag, const BYTE *aad, BWT aadLen,
        const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
        BCipherBlockFn encryptBlock) {
    return oxu::gcm_crypt(encrypt, buf, buf, len, tag, aad, aadLen, roundKey, iv, ivLen, blockSize,
                          encryptBlock);
}

}  // namespace

OXU_API int GMAC_Encrypt(BYTE *buf, BWT len, BYTE *tag, const BYTE *aad, BWT aadLen,
                         const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
                         BCipherBlockFn encryptBlock) {
    return gcm(true, buf, len, tag, aad, aadLen, roundKey, iv, ivLen, blockSize, encryptBlock);
}

OXU_API int GMAC_Decrypt(BYTE *buf, BWT len, BYTE *tag, const BYTE *aad, BWT aadLen,
                         const void *roundKey, const BYTE *iv, BWT ivLen, BWT blockSize,
                         BCipherBlockFn encryptBlock) {
    return gcm(false, buf, len, tag, aad, aadLen, roundKey, iv, ivLen, blockSize, encryptBlock);
}

OXU_API int GMAC_Mult(BYTE *z, const BYTE *x, const BYTE *y, BWT len) {
    if (len != 16 || z == nullptr || x == nullptr || y == nullptr) return -1;
    oxu::gf128_mul(z, x, y);
    return 0;
}

OXU_API int GMAC_GHash(BYTE *y, const BYTE *x, BWT len, const BYTE *h, BWT blockSize) {
    if (blockSize != 16 || y == nullptr || h == nullptr || (x == nullptr && len >= 16)) return -1;
    GHashKey k;
    oxu::ghash_init(&k, h);
    memset(y, 0, 16);
    oxu::ghash_blocks(&k, y, x, len / 16);
    oxu::ghash_wipe(&k);
    return 0;
}

OXU_API int GMAC_Inc(BYTE *block, BWT blockSize, BWT n) {
    if (block == nullptr || n > blockSize || blockSize > 16) return -1;
    for (BWT i = blockSize; i > blockSize - n;) {
        --i;
        if (++block[i] != 0) break;
    }
    return 0;
}

OXU_API int GMAC_GCTR(BYTE *out, BYTE *counterBlock, const BYTE *in, BWT len, BWT blockSize,
                      const void *roundKey, BCipherBlockFn encryptBlock) {
    if (blockSize != 16 || len == 0 || out == nullptr || in == nullptr || counterBlock == nullptr ||
        roundKey == nullptr || encryptBlock == nullptr)
        return -1;
    // The counter path reads in and writes out in one pass when they are the same buffer or
    // apart; overlapping ones are moved first.
    const uintptr_t o = (uintptr_t)out, i = (uintptr_t)in;
    const bool apart = o + len <= i || i + len <= o;
    if (out != in && !apart) {
        memmove(out, in, len);
        in = out;
    }
    const AuthCipher c(roundKey, encryptBlock);
    oxu::ctr_xor(c, in, out, len, counterBlock, 4);
    return 0;
}

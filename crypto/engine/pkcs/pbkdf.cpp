// Password-based key derivation: see pbkdf.h.
#include "oxu_ce-3.2/pbkdf.h"

#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/sha.h"
#include "pkcs_internal.h"

using pkcs_internal::wipe;

namespace {

int (*g_deriveHook)(BWT) = nullptr;

BWT digest_len(AlgDesc hash) { return static_cast<const HashAlgDesc *>(hash)->digestLen; }

// RFC 8018 5.2 for both PBKDF2 forms. skipFirst leaves U1 out of each block's sum, as the legacy
// files were written; blocks is how many digest-sized blocks are produced.
int pbkdf2_core(BYTE *out, BWT outLen, BWT blocks, bool skipFirst, const char *password,
                const BYTE *salt, BWT saltLen, BWT iterations, AlgDesc hash) {
    const BWT hLen = digest_len(hash);
    if (hLen == 0 || hLen > HASH_MAX_DIGEST_LEN) return -1;
    // Done in size_t: a huge outLen must not wrap the buffer size.
    size_t total = (size_t)blocks * hLen;
    if ((blocks != 0 && total / blocks != hLen) || total < outLen) return -1;
    BYTE *t = static_cast<BYTE *>(calloc(total ? total : 1, 1));
    if (t == nullptr) return -1;

    // The key's padded states are prepared once; each HMAC starts from a copy of them.
    HMACContext keyed;
    HMAC_Initialize(&keyed, (const BYTE *)password, (BWT)strlen(password), hash);
    HMACContext c;
    BYTE u[HASH_MAX_DIGEST_LEN];
    BWT n;
    for (BWT i = 1; i <= blocks; ++i) {
        const BYTE be[4] = {(BYTE)(i >> 24), (BYTE)(i >> 16), (BYTE)(i >> 8), (BYTE)i};
        c = keyed;
        __HMAC_Update(&c, salt, saltLen);
        __HMAC_Update(&c, be, 4);
        HMAC_Finalize(u, &n, &c);
        BYTE *ti = t + (size_t)(i - 1) * hLen;
        if (!skipFirst) memcpy(ti, u, hLen);
        for (BWT j = 1; j < iterations; ++j) {
            c = keyed;
            __HMAC_Update(&c, u, hLen);
            HMAC_Finalize(u, &n, &c);
            for (BWT k = 0; k < hLen; ++k) ti[k] ^= u[k];
        }
    }
    memcpy(out, t, outLen);
    wipe(t, total);
    free(t);
    wipe(u, sizeof u);
    wipe(&keyed, sizeof keyed);
    wipe(&c, sizeof c);
    return 0;
}

// Argument checks and block count of both PBKDF2 forms. The legacy form computes one block
// more than needed when outLen is a whole number of blocks: stored files were made this way,
// and the extra block costs time only.
int pbkdf2(BYTE *out, BWT outLen, bool legacy, const char *password, const BYTE *salt, BWT saltLen,
           BWT iterations, AlgDesc hash) {
    if (out == nullptr || password == nullptr || salt == nullptr || iterations == 0 ||
        hash == nullptr || saltLen > PBKDF_PKCS5_2_MAX_SALT)
        return -1;
    const BWT hLen = digest_len(hash);
    if (hLen == 0) return -1;
    const BWT blocks = outLen / hLen + (legacy ? 1 : (outLen % hLen != 0));
    if (!pkcs_internal::derive_starts(iterations)) return -1;
    return pbkdf2_core(out, outLen, blocks, legacy, password, salt, saltLen, iterations, hash);
}

// u and v of RFC 7292 B.2 by hash; the 128-byte block hashes are told apart by address, as the
// core's HMAC does.
void pkcs12_sizes(AlgDesc hash, BWT *u, BWT *v) {
    if (hash == &sha256) {
        *u = 32, *v = 64;
    } else if (hash == &sha384) {
        *u = 48, *v = 128;
    } else if (hash == &sha512) {
        *u = 64, *v = 128;
    } else {
        *u = 20, *v = 64;
    }
}

// Copies of src repeated to fill dst (dstLen a multiple of v, possibly 0).
void fill_repeated(BYTE *dst, size_t dstLen, const BYTE *src, BWT srcLen) {
    for (size_t k = 0; k < dstLen; ++k) dst[k] = src[k % srcLen];
}

}  // namespace

bool pkcs_internal::derive_starts(BWT iterations) {
    int (*hook)(BWT) = __atomic_load_n(&g_deriveHook, __ATOMIC_ACQUIRE);
    return hook == nullptr || hook(iterations) == 0;
}

extern "C" {

OXU_API void pkcs_internal_set_derive_hook(int (*hook)(BWT iterations)) {
    __atomic_store_n(&g_deriveHook, hook, __ATOMIC_RELEASE);
}

OXU_API int PBKDF_PKCS5_1(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                          BWT saltLen, BWT iterations, AlgDesc hash) {
    if (out == nullptr || password == nullptr || salt == nullptr || iterations == 0 ||
        hash == nullptr)
        return -1;
    const BWT hLen = digest_len(hash);
    const size_t pLen = strlen(password);
    if (outLen > hLen || hLen > HASH_MAX_DIGEST_LEN || pLen > PBKDF_PKCS5_1_MAX_INPUT ||
        saltLen > PBKDF_PKCS5_1_MAX_INPUT - pLen)
        return -1;
    if (!pkcs_internal::derive_starts(iterations)) return -1;
    // RFC 8018 5.1: T1 = H(P || S), T(i) = H(T(i-1)).
    HashContext ctx;
    BYTE t[HASH_MAX_DIGEST_LEN];
    BWT n;
    HASH_Initialize(&ctx, hash);
    HASH_Update_clone(&ctx, (const BYTE *)password, (BWT)pLen);
    HASH_Update_clone(&ctx, salt, saltLen);
    HASH_Finalize(t, &n, &ctx);
    for (BWT i = 1; i < iterations; ++i) {
        HASH_Initialize(&ctx, hash);
        HASH_Update_clone(&ctx, t, hLen);
        HASH_Finalize(t, &n, &ctx);
    }
    memcpy(out, t, outLen);
    wipe(t, sizeof t);
    wipe(&ctx, sizeof ctx);
    return 0;
}

OXU_API int PBKDF_PKCS5_2(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                          BWT saltLen, BWT iterations, AlgDesc hash) {
    return pbkdf2(out, outLen, false, password, salt, saltLen, iterations, hash);
}

OXU_API int PBKDF_PKCS5_2_old(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                              BWT saltLen, BWT iterations, AlgDesc hash) {
    return pbkdf2(out, outLen, true, password, salt, saltLen, iterations, hash);
}

OXU_API int PBKDF_PKCS12_UniCode(BYTE *out, BWT outLen, BYTE id, const BYTE *password,
                                 BWT passwordLen, const BYTE *salt, BWT saltLen, BWT iterations,
                                 AlgDesc hash) {
    if (out == nullptr || password == nullptr || salt == nullptr || iterations == 0 ||
        hash == nullptr || id > 3)
        return -1;
    if (outLen == 0) return 0;
    if (!pkcs_internal::derive_starts(iterations)) return -1;
    BWT u, v;
    pkcs12_sizes(hash, &u, &v);
    if (digest_len(hash) < u) return -1;

    // RFC 7292 B.2 steps 1-4: D, then I = S || P, each filled to a multiple of v.
    const size_t sLen = (size_t)v * ((saltLen + (size_t)v - 1) / v);
    const size_t pLen = (size_t)v * ((passwordLen + (size_t)v - 1) / v);
    const size_t iLen = sLen + pLen;
    if (iLen > 0x7FFFFFFFu) return -1;
    BYTE *buf = static_cast<BYTE *>(malloc(v + iLen + v));
    if (buf == nullptr) return -1;
    BYTE *d = buf, *I = buf + v, *b = buf + v + iLen;
    memset(d, id, v);
    fill_repeated(I, sLen, salt, saltLen);
    fill_repeated(I + sLen, pLen, password, passwordLen);

    HashContext ctx;
    BYTE a[HASH_MAX_DIGEST_LEN];
    BWT n;
    MINT ij, bb, sum;
    const BWT c = outLen / u + (outLen % u != 0);
    for (BWT i = 0; i < c; ++i) {
        HASH_Initialize(&ctx, hash);
        HASH_Update_clone(&ctx, d, v);
        HASH_Update_clone(&ctx, I, (BWT)iLen);
        HASH_Finalize(a, &n, &ctx);
        for (BWT r = 1; r < iterations; ++r) {
            HASH_Initialize(&ctx, hash);
            HASH_Update_clone(&ctx, a, u);
            HASH_Finalize(a, &n, &ctx);
        }
        const BWT take = (i + 1 == c) ? outLen - i * u : u;
        memcpy(out + (size_t)i * u, a, take);
        if (i + 1 == c) break;
        // Step 6: I(j) = (I(j) + B + 1) mod 2^(8v).
        fill_repeated(b, v, a, u);
        MINT_SetByByteArray(&bb, b, v);
        for (size_t off = 0; off < iLen; off += v) {
            MINT_SetByByteArray(&ij, I + off, v);
            MINT_Add(&sum, &ij, &bb);
            MINT_AddInteger(&sum, &sum, 1);
            MINT_WriteLSNByteInByteArray(I + off, v, &sum);
        }
    }
    wipe(buf, v + iLen + v);
    free(buf);
    wipe(a, sizeof a);
    wipe(&ctx, sizeof ctx);
    wipe(&ij, sizeof ij);
    wipe(&bb, sizeof bb);
    wipe(&sum, sizeof sum);
    return 0;
}

OXU_API int PBKDF_PKCS12(BYTE *out, BWT outLen, BYTE id, const char *password, const BYTE *salt,
                         BWT saltLen, BWT iterations, AlgDesc hash) {
    if (password == nullptr) return -1;
    const size_t len = strlen(password);
    const size_t bmpLen = 2 * len + 2;
    if (bmpLen > 0xFFFFFFFFu) return -1;
    BYTE *bmp = static_cast<BYTE *>(calloc(bmpLen, 1));
    if (bmp == nullptr) return -1;
    // No code page: byte b is U+00b, so bytes above 0x7F are Latin-1 characters.
    for (size_t k = 0; k < len; ++k) bmp[2 * k + 1] = (BYTE)password[k];
    int rc =
        PBKDF_PKCS12_UniCode(out, outLen, id, bmp, (BWT)bmpLen, salt, saltLen, iterations, hash);
    wipe(bmp, bmpLen);
    free(bmp);
    return rc;
}

}  // extern "C"

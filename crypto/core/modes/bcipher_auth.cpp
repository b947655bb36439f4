// Authenticated encryption through the key objects (modes 11 and 12); see bcipher_auth.h.
#include "oxu_cc-3.2/bcipher_auth.h"

#include <string.h>

#include "auth_internal.h"
#include "util.h"

namespace {

const SymmAlgDesc *desc(const BCipherKey *key) {
    return static_cast<const SymmAlgDesc *>(key->alg);
}

// Everything that can be refused is refused here, before out is written.
int precheck(bool decrypt, const BYTE *out, const BWT *outLen, const BYTE *in, BWT inLen,
             const BYTE *aad, BWT aadLen, const BYTE *nonce, BWT nonceLen, const BCipherInfo *info,
             const BCipherKey *key, BWT tagLen) {
    if (key == nullptr || info == nullptr || key->alg == nullptr || key->alg != info->alg ||
        key->roundKey == nullptr)
        return -1;
    if (out == nullptr || outLen == nullptr || (in == nullptr && inLen != 0) ||
        (aad == nullptr && aadLen != 0) || (nonce == nullptr && nonceLen != 0))
        return -1;
    if (info->mode != BCIPHER_MODE_GCM && info->mode != BCIPHER_MODE_CCM) return 0;  // -1002 later
    // Both modes format 16-byte units.
    if (desc(key)->blockSize != 16) return -1;
    if (info->mode == BCIPHER_MODE_GCM) {
        // An empty IV makes J0 = GHASH(H, 0^128) = 0 for every message (SP 800-38D 5.2.1.1
        // asks for at least one bit).
        if (tagLen < 1 || tagLen > 16 || nonceLen == 0) return -1;
        // Keeps inLen - tagLen in BCIPHER_DecryptAuth from wrapping below zero.
        if (decrypt && inLen < tagLen) return -1;
    } else {
        if (tagLen < 4 || tagLen > 16 || (tagLen & 1) != 0 || nonceLen < 7 || nonceLen > 13)
            return -1;
        // CCM stores the message length in q bytes, so a longer nonce allows only shorter
        // messages: a 13-byte nonce leaves q = 2 and at most 65535 bytes. The q < 4 test below
        // also keeps the shift at 24 bits or less.
        const BWT q = 15 - nonceLen;
        const BWT plen = decrypt ? (inLen > tagLen ? inLen - tagLen : 0) : inLen;
        if (q < 4 && (plen >> (8 * q)) != 0) return -1;
    }
    // The output length inLen + tagLen must fit in 32 bits; with a 16-byte tag, inLen may reach
    // 4294967279.
    if (!decrypt && inLen > 0xFFFFFFFFu - tagLen) return -1;
    return 0;
}

}  // namespace

// For GCM the tag is appended to the ciphertext, so out needs inLen + tagLen bytes. A nonzero
// result from the mode code is turned into -1.
OXU_API int BCIPHER_EncryptAuth(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const BYTE *aad,
                                BWT aadLen, const BYTE *nonce, BWT nonceLen, BCipherInfo *info,
                                const BCipherKey *key, BWT tagLen) {
    int r =
        precheck(false, out, outLen, in, inLen, aad, aadLen, nonce, nonceLen, info, key, tagLen);
    if (r != 0) return r;
    const SymmAlgDesc *d = desc(key);
    // GCM reads in and writes out in one pass; CCM works in place on a copy.
    if (info->mode != BCIPHER_MODE_GCM && in != out && inLen != 0) memcpy(out, in, inLen);
    if (info->mode == BCIPHER_MODE_GCM) {
        BYTE tag[16];
        r = oxu::gcm_keyed(true, key, in, out, inLen, tag, aad, aadLen, nonce, nonceLen);
        // The tag is computed in full, but only its first tagLen bytes are stored, and none when
        // encryption failed.
        if (r == 0) memcpy(out + inLen, tag, tagLen);
        oxu::wipe(tag, sizeof tag);
    } else if (info->mode == BCIPHER_MODE_CCM) {
        r = BCIPHER_EncryptCCM(out, inLen, tagLen, nonce, nonceLen, aad, aadLen, key->roundKey,
                               d->blockSize, d->EncryptBlock);
    } else {
        return -1002;
    }
    *outLen = inLen + tagLen;
    return r == 0 ? 0 : -1;
}

// out needs room for inLen bytes, not just for the plaintext: CCM gets the whole input copied
// there, and a GCM call that fails after the prechecks wipes that many. For GCM, -10 means the tag
// did not match, and outLen is set only on success.
OXU_API int BCIPHER_DecryptAuth(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const BYTE *aad,
                                BWT aadLen, const BYTE *nonce, BWT nonceLen, BCipherInfo *info,
                                const BCipherKey *key, BWT tagLen) {
    int r = precheck(true, out, outLen, in, inLen, aad, aadLen, nonce, nonceLen, info, key, tagLen);
    if (r != 0) return r;
    const SymmAlgDesc *d = desc(key);
    if (info->mode != BCIPHER_MODE_GCM && in != out && inLen != 0) memcpy(out, in, inLen);
    if (info->mode == BCIPHER_MODE_GCM) {
        // The input is ciphertext followed by tag: inLen 20 with tagLen 16 gives 4 bytes of text
        // and the tag at in + 4.
        const BWT plen = inLen - tagLen;
        BYTE received[16], computed[16];
        memcpy(received, in + plen, tagLen);
        r = oxu::gcm_keyed(false, key, in, out, plen, computed, aad, aadLen, nonce, nonceLen);
        // The comparison comes before the check of r so that both tag buffers are wiped on each
        // path; diff counts only when r is 0.
        const int diff = oxu::ct_diff(received, computed, tagLen);
        oxu::wipe(received, sizeof received);
        oxu::wipe(computed, sizeof computed);
        if (r != 0) {
            oxu::wipe(out, inLen);
            return -1;
        }
        if (diff != 0) {
            // No unauthenticated plaintext is left for a caller that ignores the result.
            oxu::wipe(out, inLen);
            return -10;
        }
        *outLen = plen;
        return 0;
    }
    if (info->mode == BCIPHER_MODE_CCM) {
        r = BCIPHER_DecryptCCM(out, inLen, tagLen, nonce, nonceLen, aad, aadLen, key->roundKey,
                               d->blockSize, d->EncryptBlock);
        // A result of -10 is passed on unchanged and leaves outLen unset; other failures become
        // -1.
        if (r == -10) return -10;
        *outLen = inLen - tagLen;
        return r == 0 ? 0 : -1;
    }
    return -1002;
}

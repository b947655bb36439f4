// See proto_common.h.
#include "proto_common.h"

#include <string.h>

#include "oxu_cc-3.2/hash_drbg.h"

namespace proto {

// Shared helpers for the key establishment code: random bits, strict token decoding and encoding,
// HMAC input, MAC comparison, key filling and wiping. They keep no state of their own, and tokens
// returned by decode_token belong to the caller.
bool draw(BYTE *out, BT32 bits) { return HASHDRBG_GetRandNum(out, bits) == 0; }

// Gathers all differences without an early exit, so the time does not show where the first one
// lies.
bool ct_equal(const BYTE *a, const BYTE *b, size_t n) {
    volatile BYTE diff = 0;
    for (size_t i = 0; i < n; i++) diff = (BYTE)(diff | (a[i] ^ b[i]));
    return diff == 0;
}

bool mac_matches(const BYTE *ours, BWT oursLen, const ASNStr *received) {
    BYTE theirs[64];
    int32_t n = ASNStr_Get(theirs, (int32_t)sizeof theirs, received);
    // Lengths must agree before any octet is compared.
    bool ok =
        n >= 0 && oursLen <= sizeof theirs && (BWT)n == oursLen && ct_equal(ours, theirs, oursLen);
    wipe(theirs, sizeof theirs);
    return ok;
}

ASN *decode_token(const ASNDescriptor *d, const ASNBuf *in) {
    if (in == nullptr || in->data == nullptr || in->len <= 0) return nullptr;
    // A private cursor leaves the caller's index untouched; trailing octets make the token
    // invalid.
    ASNBuf b = {in->data, in->len, 0};
    ASN *v = ((ASNNewFunc)d[0].type)(d, &b, 0);
    if (v != nullptr && b.index != b.len) {
        ASN_Delete(v);
        return nullptr;
    }
    return v;
}

bool emit(ASNBuf **out, ASN *token) {
    // No output wanted counts as success.
    if (out == nullptr) return true;
    *out = ASN_EncodeDER(token);
    return *out != nullptr;
}

// Repeats the digest: 48 octets from a 32-octet digest are all of it plus its first 16. dLen must
// not be zero.
void repeat_fill(BYTE *key, size_t keyLen, const BYTE *d, size_t dLen) {
    for (size_t i = 0; i < keyLen; i += dLen)
        memcpy(key + i, d, keyLen - i < dLen ? keyLen - i : dLen);
}

void hmac_text(HMACContext *h, const char *s) { __HMAC_Update(h, (const BYTE *)s, (BWT)strlen(s)); }

void hmac_data(HMACContext *h, const BYTE *data, BT32 dataLen) {
    if (data != nullptr && dataLen != 0) __HMAC_Update(h, data, dataLen);
}

void wipe(void *p, size_t n) {
    // Volatile writes keep the compiler from dropping the clearing as dead stores.
    volatile BYTE *v = (volatile BYTE *)p;
    while (n--) *v++ = 0;
}

}  // namespace proto

// Digests, HMAC and the administrator password check; see k3_policy.h.
#include <string.h>

#include "internal.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/sha.h"

namespace {
// Selectors 1 SHA-1, 2 SHA-256, 3 SHA-512, 4 HAS-160.
const HashAlgDesc *hashOf(int alg) {
    switch (alg) {
    case 1: return &sha1;
    case 2: return &sha256;
    case 3: return &sha512;
    case 4: return &has160;
    default: return nullptr;
    }
}
}  // namespace

extern "C" {

// Returns 0 or -1. *outLen is cleared before the arguments are checked, so after a refusal it
// reads 0. out carries no size of its own: the caller must leave room for the chosen digest, up to
// 64 bytes for selector 3.
int krelHashBinary(unsigned char *out, int *outLen, const unsigned char *in, int inLen, int alg) {
    if (outLen) *outLen = 0;
    const HashAlgDesc *h = hashOf(alg);
    if (!h || !out || inLen < 0 || (!in && inLen > 0)) return -1;
    HashContext ctx;
    HASH_Initialize(&ctx, h);
    // An empty input skips the update, so in may be null and the result is the digest of the empty
    // message.
    if (inLen) HASH_Update(&ctx, in, (BWT)inLen);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    krel::wipe(&ctx, sizeof ctx);
    if (outLen) *outLen = (int)n;
    return 0;
}

int K3_HashBinary(unsigned char *out, int *outLen, const unsigned char *in, int inLen, int alg) {
    return krelHashBinary(out, outLen, in, inLen, alg);
}

int krelHmacBinary(unsigned char *mac, int *macLen, const unsigned char *in, int inLen, int alg,
                   const K3EncPolicyInfo *row) {
    if (macLen) *macLen = 0;
    const HashAlgDesc *h = hashOf(alg);
    // keyLength comes from the policy row; the bound by sizeof columnKey keeps HMAC_Initialize
    // from reading past the key field.
    if (!h || !mac || !row || inLen < 0 || (!in && inLen > 0) || row->keyLength <= 0 ||
        row->keyLength > (int)sizeof row->columnKey)
        return -1;
    HMACContext ctx;
    HMAC_Initialize(&ctx, row->columnKey, (BWT)row->keyLength, h);
    if (inLen) __HMAC_Update(&ctx, in, (BWT)inLen);
    BWT n = 0;
    HMAC_Finalize(mac, &n, &ctx);
    krel::wipe(&ctx, sizeof ctx);
    if (macLen) *macLen = (int)n;
    return 0;
}

int checkPasswd(const char *id, const char *passwd) {
    if (!id || !passwd) return -1;
    unsigned char d[64];
    int n = 0;
    if (krelHashBinary(d, &n, reinterpret_cast<const unsigned char *>(passwd), (int)strlen(passwd),
                       2) != 0)
        return -1;
    char hex[129];
    // Selector 2 gives n = 32, so hex holds 64 digits; bin2hex's return value is the index where
    // the terminator goes.
    hex[bin2hex(d, hex, n, 0)] = '\0';
    int result = -1;
    for (int i = 0; i < g_numberOfUserInfo && i < K3_MAX_USERS; ++i) {
        if (strcmp(g_userInfo[i].id, id) != 0) continue;
        const char *stored = g_userInfo[i].passwd;
        const int size = (int)sizeof g_userInfo[i].passwd;
        // A wrong length already sets diff, and the loop then runs over all digits instead of
        // stopping at the first mismatch. strnlen and the size - 1 bound keep reads inside the
        // field even without a terminator.
        unsigned diff = (unsigned)(strnlen(stored, size) != (size_t)2 * n);
        for (int k = 0; k < 2 * n && k < size - 1; ++k) diff |= (unsigned)(stored[k] ^ hex[k]);
        result = diff ? -1 : 0;
        // The first row with this id decides; an unknown id gives the same -1 as a wrong password.
        break;
    }
    krel::wipe(d, sizeof d);
    krel::wipe(hex, sizeof hex);
    return result;
}

}  // extern "C"

// MGF1 (PKCS #1 v2.1 B.2.1): Hash(seed || C) for a big-endian 32-bit counter C, concatenated.
#include "pk_internal.h"
#include "util.h"

namespace oxu {
namespace pk {

void mgf1_xor(BYTE *buf, BWT len, const BYTE *seed, BWT seedLen, AlgDesc hash) {
    HashContext base;
    HASH_Initialize(&base, hash);
    HASH_Update(&base, seed, seedLen);
    BYTE block[HASH_MAX_DIGEST_LEN];
    for (BT32 counter = 0; len > 0; ++counter) {
        HashContext ctx = base;
        BYTE c[4];
        store_be32(c, counter);
        HASH_Update(&ctx, c, 4);
        BWT n = 0;
        HASH_Finalize(block, &n, &ctx);
        BWT take = n < len ? n : len;
        for (BWT i = 0; i < take; ++i) buf[i] ^= block[i];
        buf += take;
        len -= take;
        wipe(&ctx, sizeof ctx);
    }
    wipe(block, sizeof block);
    wipe(&base, sizeof base);
}

}  // namespace pk
}  // namespace oxu

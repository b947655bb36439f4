// SHA-0 (FIPS 180, 1993): see sha0.h. The hash interface of the crypto core drives the slots.
#include "oxu_ce-3.2/sha0.h"

#include <string.h>

namespace {

inline BT32 load_be32(const BYTE *p) {
    return (BT32)p[0] << 24 | (BT32)p[1] << 16 | (BT32)p[2] << 8 | (BT32)p[3];
}
inline void store_be32(BYTE *p, BT32 v) {
    p[0] = (BYTE)(v >> 24);
    p[1] = (BYTE)(v >> 16);
    p[2] = (BYTE)(v >> 8);
    p[3] = (BYTE)v;
}
inline BT32 rotl(BT32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

extern "C" {

OXU_API void SHA_Initialize(void *state) {
    static const BT32 iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    memcpy(state, iv, sizeof iv);
}

OXU_API void SHA_CompressBlock(void *state, BYTE *block) {
    BT32 w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(block + 4 * t);
    // The block is left as host-order words: callers of this slot have always seen it so.
    memcpy(block, w, 64);
    // FIPS 180 (1993) 7: the schedule has no rotation; that one bit is all SHA-1 changed.
    for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    BT32 *h = static_cast<BT32 *>(state);
    BT32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        BT32 f, k;
        if (t < 20) {
            f = d ^ (b & (c ^ d)), k = 0x5a827999u;
        } else if (t < 40) {
            f = b ^ c ^ d, k = 0x6ed9eba1u;
        } else if (t < 60) {
            f = (b & c) | (d & (b | c)), k = 0x8f1bbcdcu;
        } else {
            f = b ^ c ^ d, k = 0xca62c1d6u;
        }
        BT32 tmp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

OXU_API void SHA_PadLength(BYTE *block, const BT32 *bitCount) {
    store_be32(block + 56, bitCount[1]);
    store_be32(block + 60, bitCount[0]);
}

OXU_API void SHA_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, h[i]);
}

}  // extern "C"

extern "C" OXU_API const HashAlgDesc sha = {
    20, SHA_Initialize, {SHA_CompressBlock}, SHA_PadLength, {SHA_DumpDigest}};

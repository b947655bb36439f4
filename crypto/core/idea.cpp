// IDEA (see oxu_cc-3.2/idea.h): key schedule, block functions and descriptor.
#include <stdint.h>

#include "oxu_cc-3.2/idea.h"
#include "util.h"

namespace {

// Multiplication modulo 65537 with 0 standing for 65536, without a data-dependent branch:
// low half minus high half of the product (plus 1 on a borrow), or 1 - x - y when it is 0.
inline BT32 mul(BT32 x, BT32 y) {
    BT32 p = x * y;
    BT32 lo = p & 0xffff, hi = p >> 16;
    BT32 nz = lo - hi + (lo < hi);
    BT32 z = 1 - x - y;
    BT32 mask = (BT32)0 - (BT32)(p == 0);
    return ((nz & ~mask) | (z & mask)) & 0xffff;
}

// Inverse under multiplication modulo 65537 (0 = 65536 and 1 are their own inverses), by
// the extended Euclidean algorithm on 65537 and x.
uint16_t mul_inv(uint16_t x) {
    if (x <= 1) return x;
    BT32 t1 = 0x10001u / x, y = 0x10001u % x;
    if (y == 1) return (uint16_t)(1 - t1);
    BT32 t0 = 1;
    BT32 xx = x;
    for (;;) {
        BT32 q = xx / y;
        xx %= y;
        t0 += q * t1;
        if (xx == 1) return (uint16_t)t0;
        q = y / xx;
        y %= xx;
        t1 += q * t0;
        if (y == 1) return (uint16_t)(1 - t1);
    }
}

// The block operation of the IDEA definition with 52 subkeys.
void idea_crypt(BYTE *block, const uint16_t *Z) {
    BT32 x1 = (BT32)block[0] << 8 | block[1], x2 = (BT32)block[2] << 8 | block[3];
    BT32 x3 = (BT32)block[4] << 8 | block[5], x4 = (BT32)block[6] << 8 | block[7];
    for (int r = 0; r < 8; ++r, Z += 6) {
        x1 = mul(x1, Z[0]);
        x2 = (x2 + Z[1]) & 0xffff;
        x3 = (x3 + Z[2]) & 0xffff;
        x4 = mul(x4, Z[3]);
        BT32 t0 = mul(x1 ^ x3, Z[4]);
        BT32 t1 = mul((t0 + (x2 ^ x4)) & 0xffff, Z[5]);
        t0 = (t0 + t1) & 0xffff;
        x1 ^= t1;
        x4 ^= t0;
        BT32 a = x2 ^ t0;
        x2 = x3 ^ t1;  // the middle words trade places
        x3 = a;
    }
    // The last round does not exchange the middle words: undo the exchange made above.
    BT32 y1 = mul(x1, Z[0]), y2 = (x3 + Z[1]) & 0xffff, y3 = (x2 + Z[2]) & 0xffff,
         y4 = mul(x4, Z[3]);
    block[0] = (BYTE)(y1 >> 8); block[1] = (BYTE)y1;
    block[2] = (BYTE)(y2 >> 8); block[3] = (BYTE)y2;
    block[4] = (BYTE)(y3 >> 8); block[5] = (BYTE)y3;
    block[6] = (BYTE)(y4 >> 8); block[7] = (BYTE)y4;
}

}  // namespace

int IDEA_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    uint16_t *E = static_cast<uint16_t *>(roundKey), *D = E + 56;
    if (keyLen < 16) {
        oxu::wipe(roundKey, 224);
        return -1;
    }
    // Encryption subkeys: the 128-bit key's eight words, then the key rotated left by 25
    // bits for each further eight (the 53rd to 56th words come from the same generator).
    for (int i = 0; i < 8; ++i) E[i] = (uint16_t)(key[2 * i] << 8 | key[2 * i + 1]);
    for (int i = 8; i < 56; ++i) {
        int b = i & ~7;  // start of this group of eight
        int j = i - b;
        E[i] = (uint16_t)(E[b - 8 + ((j + 1) & 7)] << 9 | E[b - 8 + ((j + 2) & 7)] >> 7);
    }
    // Decryption subkeys in the order the same block operation uses them.
    D[0] = mul_inv(E[48]);
    D[1] = (uint16_t)-E[49];
    D[2] = (uint16_t)-E[50];
    D[3] = mul_inv(E[51]);
    D[4] = E[46];
    D[5] = E[47];
    for (int r = 2; r <= 8; ++r) {
        uint16_t *d = D + 6 * (r - 1);
        const uint16_t *e = E + 6 * (9 - r);
        d[0] = mul_inv(e[0]);
        d[1] = (uint16_t)-e[2];
        d[2] = (uint16_t)-e[1];
        d[3] = mul_inv(e[3]);
        d[4] = E[6 * (8 - r) + 4];
        d[5] = E[6 * (8 - r) + 5];
    }
    D[48] = mul_inv(E[0]);
    D[49] = (uint16_t)-E[1];
    D[50] = (uint16_t)-E[2];
    D[51] = mul_inv(E[3]);
    D[52] = D[53] = D[54] = D[55] = 0;
    return 0;
}

void IDEA_EncryptBlock(BYTE *block, const void *roundKey) {
    idea_crypt(block, static_cast<const uint16_t *>(roundKey));
}

void IDEA_DecryptBlock(BYTE *block, const void *roundKey) {
    idea_crypt(block, static_cast<const uint16_t *>(roundKey) + 56);
}

const SymmAlgDesc idea = {8, 224, IDEA_MakeRoundKey, IDEA_EncryptBlock, IDEA_DecryptBlock,
                          nullptr, nullptr};

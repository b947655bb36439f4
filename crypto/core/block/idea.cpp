// IDEA (see oxu_cc-3.2/idea.h): key schedule, block functions and descriptor.
#include <stdint.h>

#include "oxu_cc-3.2/idea.h"
#include "be_words.h"
#include "util.h"

namespace {

// Multiplication modulo 65537 with 0 standing for 65536, without a data-dependent branch:
// low half minus high half of the product, plus 1 on a borrow (t >> 16 is 0xffff then), or
// 1 - x - y when the product is 0 (one factor was 65536).
inline BT32 mul(BT32 x, BT32 y) {
    BT32 p = x * y;
    BT32 t = (p & 0xffff) - (p >> 16);
    t -= t >> 16;
    BT32 zero = (BT32)0 - (BT32)(p == 0);
    return (t | ((1 - x - y) & zero)) & 0xffff;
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

// One round with subkeys Z[6r..6r+5]. The round's second output word is c ^ t1 and its third
// b ^ t0: instead of moving them, the next round takes its middle arguments in swapped order.
#define IDEA_ROUND(r, a, b, c, d)                               \
    do {                                                        \
        a = mul(a, Z[6 * (r)]);                                 \
        b = (b + Z[6 * (r) + 1]) & 0xffff;                      \
        c = (c + Z[6 * (r) + 2]) & 0xffff;                      \
        d = mul(d, Z[6 * (r) + 3]);                             \
        BT32 t0 = mul(a ^ c, Z[6 * (r) + 4]);                   \
        BT32 t1 = mul((t0 + (b ^ d)) & 0xffff, Z[6 * (r) + 5]); \
        t0 = (t0 + t1) & 0xffff;                                \
        a ^= t1;                                                \
        d ^= t0;                                                \
        b ^= t0;                                                \
        c ^= t1;                                                \
    } while (0)

// The block operation of the IDEA definition with 52 subkeys.
void idea_crypt(BYTE *block, const uint16_t *Z) {
    uint64_t in = oxu::be64_in(block);
    BT32 x1 = (BT32)(in >> 48), x2 = (BT32)(in >> 32) & 0xffff, x3 = (BT32)(in >> 16) & 0xffff,
         x4 = (BT32)in & 0xffff;
    IDEA_ROUND(0, x1, x2, x3, x4);
    IDEA_ROUND(1, x1, x3, x2, x4);
    IDEA_ROUND(2, x1, x2, x3, x4);
    IDEA_ROUND(3, x1, x3, x2, x4);
    IDEA_ROUND(4, x1, x2, x3, x4);
    IDEA_ROUND(5, x1, x3, x2, x4);
    IDEA_ROUND(6, x1, x2, x3, x4);
    IDEA_ROUND(7, x1, x3, x2, x4);
    // The last round's exchange is undone: its third output word (in x3) comes second.
    BT32 y1 = mul(x1, Z[48]), y2 = (x3 + Z[49]) & 0xffff, y3 = (x2 + Z[50]) & 0xffff,
         y4 = mul(x4, Z[51]);
    oxu::be64_out(block, (uint64_t)y1 << 48 | (uint64_t)y2 << 32 | (uint64_t)y3 << 16 | y4);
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

const SymmAlgDesc idea = {8,       224,    IDEA_MakeRoundKey, IDEA_EncryptBlock, IDEA_DecryptBlock,
                          nullptr, nullptr};

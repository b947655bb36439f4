// HAS-160 (TTAS.KO-12.0011/R2): descriptor and compression. Little-endian throughout; the
// block is only read.
#include "oxu_cc-3.2/has160.h"

#include <string.h>

#include "util.h"

using oxu::rotl32;

namespace {

// Bitwise select: where a bit of x is 1 the result takes y's bit, where it is 0 it takes z's. With
// x=1, y=1, z=0 it gives 0 ^ (1 & 1) = 1, which is y.
#define F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Plain parity of the three words; rounds 2 and 4 both use it and differ in constant, message
// order and rotation of b.
#define F2(x, y, z) ((x) ^ (y) ^ (z))
// Where z is 0 the OR is all ones and the result is the complement of y; where z is 1 it is x ^ y.
#define F3(x, y, z) ((y) ^ ((x) | ~(z)))
// One step: e takes the new value, b is rotated by the round's amount; the five working
// variables rotate by renaming in the calls.
#define HAS_STEP(f, a, b, c, d, e, xk, k, s1, s2)     \
    do {                                              \
        e += rotl32(a, s1) + f(b, c, d) + (xk) + (k); \
        b = rotl32(b, s2);                            \
    } while (0)

// The initial values are SHA-1's; kept here so the two units stay independent.
void HAS160_Initialize(void *state) {
    // The order matters: the compression loads these as a to e, and the digest is written out in
    // the same order.
    static const BT32 iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    memcpy(state, iv, sizeof iv);
}

// Folds one 64-byte block into the five state words. The state is both input and output, so it
// must hold the initial values or the result of the previous block. Nothing is counted or padded
// here; a final block has to arrive complete.
void HAS160_CompressBlock(void *state, BYTE *block) {
    BT32 *h = static_cast<BT32 *>(state);
    // Words 16..19 are formed anew for each round from four message words each.
    BT32 x[20];
    // Bytes 01 02 03 04 load as 0x04030201. Words 0..15 stay unchanged through all four rounds;
    // only words 16..19 are overwritten.
    for (int i = 0; i < 16; ++i) x[i] = oxu::load_le32(block + 4 * i);
    BT32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // round 1
    x[16] = x[0] ^ x[1] ^ x[2] ^ x[3];
    x[17] = x[4] ^ x[5] ^ x[6] ^ x[7];
    x[18] = x[8] ^ x[9] ^ x[10] ^ x[11];
    x[19] = x[12] ^ x[13] ^ x[14] ^ x[15];
    // Each round has 20 steps: four groups of four message words, each group preceded by one
    // derived word, in the order 18, 19, 16, 17. Words 16 to 19 are the XORs of groups one to
    // four, so a derived word enters two groups away from the words it was made of: here x[18],
    // from words 8..11, precedes words 0..3.
    HAS_STEP(F1, a, b, c, d, e, x[18], 0x00000000u, 5, 10);
    // The e just updated is passed as a here. The names come back to their first positions after
    // five steps, so every round of 20 ends with them aligned again.
    HAS_STEP(F1, e, a, b, c, d, x[0], 0x00000000u, 11, 10);
    HAS_STEP(F1, d, e, a, b, c, x[1], 0x00000000u, 7, 10);
    HAS_STEP(F1, c, d, e, a, b, x[2], 0x00000000u, 15, 10);
    HAS_STEP(F1, b, c, d, e, a, x[3], 0x00000000u, 6, 10);
    HAS_STEP(F1, a, b, c, d, e, x[19], 0x00000000u, 13, 10);
    HAS_STEP(F1, e, a, b, c, d, x[4], 0x00000000u, 8, 10);
    HAS_STEP(F1, d, e, a, b, c, x[5], 0x00000000u, 14, 10);
    HAS_STEP(F1, c, d, e, a, b, x[6], 0x00000000u, 7, 10);
    HAS_STEP(F1, b, c, d, e, a, x[7], 0x00000000u, 12, 10);
    HAS_STEP(F1, a, b, c, d, e, x[16], 0x00000000u, 9, 10);
    HAS_STEP(F1, e, a, b, c, d, x[8], 0x00000000u, 11, 10);
    HAS_STEP(F1, d, e, a, b, c, x[9], 0x00000000u, 8, 10);
    HAS_STEP(F1, c, d, e, a, b, x[10], 0x00000000u, 15, 10);
    HAS_STEP(F1, b, c, d, e, a, x[11], 0x00000000u, 6, 10);
    HAS_STEP(F1, a, b, c, d, e, x[17], 0x00000000u, 12, 10);
    HAS_STEP(F1, e, a, b, c, d, x[12], 0x00000000u, 9, 10);
    HAS_STEP(F1, d, e, a, b, c, x[13], 0x00000000u, 14, 10);
    HAS_STEP(F1, c, d, e, a, b, x[14], 0x00000000u, 5, 10);
    HAS_STEP(F1, b, c, d, e, a, x[15], 0x00000000u, 13, 10);
    // round 2
    x[16] = x[3] ^ x[6] ^ x[9] ^ x[12];
    x[17] = x[15] ^ x[2] ^ x[5] ^ x[8];
    x[18] = x[11] ^ x[14] ^ x[1] ^ x[4];
    x[19] = x[7] ^ x[10] ^ x[13] ^ x[0];
    // The message index now advances by 3 modulo 16 from 3: 3, 6, 9, 12, 15, 2 and so on. The
    // rotations of a repeat round 1's sequence; b's changes from 10 to 17.
    HAS_STEP(F2, a, b, c, d, e, x[18], 0x5a827999u, 5, 17);
    HAS_STEP(F2, e, a, b, c, d, x[3], 0x5a827999u, 11, 17);
    HAS_STEP(F2, d, e, a, b, c, x[6], 0x5a827999u, 7, 17);
    HAS_STEP(F2, c, d, e, a, b, x[9], 0x5a827999u, 15, 17);
    HAS_STEP(F2, b, c, d, e, a, x[12], 0x5a827999u, 6, 17);
    HAS_STEP(F2, a, b, c, d, e, x[19], 0x5a827999u, 13, 17);
    HAS_STEP(F2, e, a, b, c, d, x[15], 0x5a827999u, 8, 17);
    HAS_STEP(F2, d, e, a, b, c, x[2], 0x5a827999u, 14, 17);
    HAS_STEP(F2, c, d, e, a, b, x[5], 0x5a827999u, 7, 17);
    HAS_STEP(F2, b, c, d, e, a, x[8], 0x5a827999u, 12, 17);
    HAS_STEP(F2, a, b, c, d, e, x[16], 0x5a827999u, 9, 17);
    HAS_STEP(F2, e, a, b, c, d, x[11], 0x5a827999u, 11, 17);
    HAS_STEP(F2, d, e, a, b, c, x[14], 0x5a827999u, 8, 17);
    HAS_STEP(F2, c, d, e, a, b, x[1], 0x5a827999u, 15, 17);
    HAS_STEP(F2, b, c, d, e, a, x[4], 0x5a827999u, 6, 17);
    HAS_STEP(F2, a, b, c, d, e, x[17], 0x5a827999u, 12, 17);
    HAS_STEP(F2, e, a, b, c, d, x[7], 0x5a827999u, 9, 17);
    HAS_STEP(F2, d, e, a, b, c, x[10], 0x5a827999u, 14, 17);
    HAS_STEP(F2, c, d, e, a, b, x[13], 0x5a827999u, 5, 17);
    HAS_STEP(F2, b, c, d, e, a, x[0], 0x5a827999u, 13, 17);
    // round 3
    x[16] = x[12] ^ x[5] ^ x[14] ^ x[7];
    x[17] = x[0] ^ x[9] ^ x[2] ^ x[11];
    x[18] = x[4] ^ x[13] ^ x[6] ^ x[15];
    x[19] = x[8] ^ x[1] ^ x[10] ^ x[3];
    // Here the index advances by 9 modulo 16 from 12: 12, 5, 14, 7, 0 and so on.
    HAS_STEP(F3, a, b, c, d, e, x[18], 0x6ed9eba1u, 5, 25);
    HAS_STEP(F3, e, a, b, c, d, x[12], 0x6ed9eba1u, 11, 25);
    HAS_STEP(F3, d, e, a, b, c, x[5], 0x6ed9eba1u, 7, 25);
    HAS_STEP(F3, c, d, e, a, b, x[14], 0x6ed9eba1u, 15, 25);
    HAS_STEP(F3, b, c, d, e, a, x[7], 0x6ed9eba1u, 6, 25);
    HAS_STEP(F3, a, b, c, d, e, x[19], 0x6ed9eba1u, 13, 25);
    HAS_STEP(F3, e, a, b, c, d, x[0], 0x6ed9eba1u, 8, 25);
    HAS_STEP(F3, d, e, a, b, c, x[9], 0x6ed9eba1u, 14, 25);
    HAS_STEP(F3, c, d, e, a, b, x[2], 0x6ed9eba1u, 7, 25);
    HAS_STEP(F3, b, c, d, e, a, x[11], 0x6ed9eba1u, 12, 25);
    HAS_STEP(F3, a, b, c, d, e, x[16], 0x6ed9eba1u, 9, 25);
    HAS_STEP(F3, e, a, b, c, d, x[4], 0x6ed9eba1u, 11, 25);
    HAS_STEP(F3, d, e, a, b, c, x[13], 0x6ed9eba1u, 8, 25);
    HAS_STEP(F3, c, d, e, a, b, x[6], 0x6ed9eba1u, 15, 25);
    HAS_STEP(F3, b, c, d, e, a, x[15], 0x6ed9eba1u, 6, 25);
    HAS_STEP(F3, a, b, c, d, e, x[17], 0x6ed9eba1u, 12, 25);
    HAS_STEP(F3, e, a, b, c, d, x[8], 0x6ed9eba1u, 9, 25);
    HAS_STEP(F3, d, e, a, b, c, x[1], 0x6ed9eba1u, 14, 25);
    HAS_STEP(F3, c, d, e, a, b, x[10], 0x6ed9eba1u, 5, 25);
    HAS_STEP(F3, b, c, d, e, a, x[3], 0x6ed9eba1u, 13, 25);
    // round 4
    x[16] = x[7] ^ x[2] ^ x[13] ^ x[8];
    x[17] = x[3] ^ x[14] ^ x[9] ^ x[4];
    x[18] = x[15] ^ x[10] ^ x[5] ^ x[0];
    x[19] = x[11] ^ x[6] ^ x[1] ^ x[12];
    // The index advances by 11 modulo 16 from 7: 7, 2, 13, 8, 3 and so on.
    HAS_STEP(F2, a, b, c, d, e, x[18], 0x8f1bbcdcu, 5, 30);
    HAS_STEP(F2, e, a, b, c, d, x[7], 0x8f1bbcdcu, 11, 30);
    HAS_STEP(F2, d, e, a, b, c, x[2], 0x8f1bbcdcu, 7, 30);
    HAS_STEP(F2, c, d, e, a, b, x[13], 0x8f1bbcdcu, 15, 30);
    HAS_STEP(F2, b, c, d, e, a, x[8], 0x8f1bbcdcu, 6, 30);
    HAS_STEP(F2, a, b, c, d, e, x[19], 0x8f1bbcdcu, 13, 30);
    HAS_STEP(F2, e, a, b, c, d, x[3], 0x8f1bbcdcu, 8, 30);
    HAS_STEP(F2, d, e, a, b, c, x[14], 0x8f1bbcdcu, 14, 30);
    HAS_STEP(F2, c, d, e, a, b, x[9], 0x8f1bbcdcu, 7, 30);
    HAS_STEP(F2, b, c, d, e, a, x[4], 0x8f1bbcdcu, 12, 30);
    HAS_STEP(F2, a, b, c, d, e, x[16], 0x8f1bbcdcu, 9, 30);
    HAS_STEP(F2, e, a, b, c, d, x[15], 0x8f1bbcdcu, 11, 30);
    HAS_STEP(F2, d, e, a, b, c, x[10], 0x8f1bbcdcu, 8, 30);
    HAS_STEP(F2, c, d, e, a, b, x[5], 0x8f1bbcdcu, 15, 30);
    HAS_STEP(F2, b, c, d, e, a, x[0], 0x8f1bbcdcu, 6, 30);
    HAS_STEP(F2, a, b, c, d, e, x[17], 0x8f1bbcdcu, 12, 30);
    HAS_STEP(F2, e, a, b, c, d, x[11], 0x8f1bbcdcu, 9, 30);
    HAS_STEP(F2, d, e, a, b, c, x[6], 0x8f1bbcdcu, 14, 30);
    HAS_STEP(F2, c, d, e, a, b, x[1], 0x8f1bbcdcu, 5, 30);
    HAS_STEP(F2, b, c, d, e, a, x[12], 0x8f1bbcdcu, 13, 30);
    // Adding the incoming state, modulo 2^32, keeps the block step from being simply run
    // backwards. The 80 steps are a multiple of five, so a to e line up with h[0] to h[4] without
    // reordering.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// The bit count, low word first, as little-endian bytes 56..63.
void HAS160_PadLength(BYTE *block, const BT32 *bitCount) {
    // Only the last eight bytes are written, so the rest of the block's padding is not set here.
    // For a 3-byte message the count is 24: byte 56 becomes 0x18 and bytes 57..63 become 0.
    oxu::store_le32(block + 56, bitCount[0]);
    oxu::store_le32(block + 60, bitCount[1]);
}

// Writes 20 bytes and leaves the state as it was. A word 0x67452301 comes out as 01 23 45 67.
void HAS160_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 5; ++i) oxu::store_le32(out + 4 * i, h[i]);
}

}  // namespace

// The functions above have internal linkage, so other units reach them through this table. The 20
// must match the five 4-byte words that the digest writer stores.
extern "C" OXU_API const HashAlgDesc has160 = {
    20, HAS160_Initialize, {HAS160_CompressBlock}, HAS160_PadLength, {HAS160_DumpDigest}};

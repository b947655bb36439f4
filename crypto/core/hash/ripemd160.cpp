// RIPEMD-160 (ISO/IEC 10118-3): descriptor and compression. Little-endian throughout; the
// block is only read.
#include "oxu_cc-3.2/ripemd160.h"

#include <string.h>

#include "util.h"

using oxu::rotl32;

namespace {

// F1 to F5 work bit by bit. The left line uses them in this order over its five rounds and the
// right line in reverse, so round 3 is the one where both use the same function.
#define F1(x, y, z) ((x) ^ (y) ^ (z))
// A choice: where x is 1 the result is y, where x is 0 it is z. With x = 0xC, y = 0xA and z = 0x5,
// y ^ z is 0xF, the mask leaves 0xC, and ^ 0x5 gives 0x9: the top two bits of y and the low two of
// z.
#define F2(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Where y is 1 the result is x ^ z; where y is 0 the OR yields 1 and the result is ~z.
#define F3(x, y, z) (((x) | ~(y)) ^ (z))
// The choice again, now with z selecting: x where z is 1, y where it is 0. F4(x, y, z) equals
// F2(z, x, y).
#define F4(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
// F3 with its arguments turned: F5(x, y, z) equals F3(y, z, x).
#define F5(x, y, z) ((x) ^ ((y) | ~(z)))
// One step; the five working variables rotate by renaming in the calls. The two lines are
// independent, so their steps alternate to give the processor two chains to overlap.
#define RMD_STEP(f, a, b, c, d, e, xk, k, s) \
    do {                                     \
        a += f(b, c, d) + (xk) + (k);        \
        a = rotl32(a, s) + (e);              \
        c = rotl32(c, 10);                   \
    } while (0)

// Five chaining words, the first four with the same starting values as MD5.
void RIPEMD160_Initialize(void *state) {
    static const BT32 iv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    memcpy(state, iv, sizeof iv);
}

// Runs the block through two separate 80-step lines that start from the same chaining state and
// joins them at the end. h must stay untouched until then, because the closing sums need its old
// values.
void RIPEMD160_CompressBlock(void *state, BYTE *block) {
    BT32 *h = static_cast<BT32 *>(state);
    BT32 x[16];
    // Block bytes 0 to 3 form x[0], byte 0 lowest. Both lines then read these sixteen words, each
    // in its own order.
    for (int i = 0; i < 16; ++i) x[i] = oxu::load_le32(block + 4 * i);
    BT32 la = h[0], lb = h[1], lc = h[2], ld = h[3], le = h[4];
    // The lines start equal and part through their word orders, rotation amounts, constants and
    // functions.
    BT32 ra = la, rb = lb, rc = lc, rd = ld, re = le;
    // round 1, left and right lines interleaved
    RMD_STEP(F1, la, lb, lc, ld, le, x[0], 0x00000000u, 11);
    // The right line's round 1 takes word (9i + 5) mod 16 at step i, counting from 0: 5, 14, then
    // 23 mod 16 = 7, then 32 mod 16 = 0. The left line takes the words in order.
    RMD_STEP(F5, ra, rb, rc, rd, re, x[5], 0x50a28be6u, 8);
    // The names move by one place: la, just rewritten, is now passed as b, and le is the next to
    // be rewritten. This saves copying the variables at each step, but a call with its names out
    // of turn still compiles and gives a wrong digest.
    RMD_STEP(F1, le, la, lb, lc, ld, x[1], 0x00000000u, 14);
    RMD_STEP(F5, re, ra, rb, rc, rd, x[14], 0x50a28be6u, 9);
    RMD_STEP(F1, ld, le, la, lb, lc, x[2], 0x00000000u, 15);
    RMD_STEP(F5, rd, re, ra, rb, rc, x[7], 0x50a28be6u, 9);
    RMD_STEP(F1, lc, ld, le, la, lb, x[3], 0x00000000u, 12);
    RMD_STEP(F5, rc, rd, re, ra, rb, x[0], 0x50a28be6u, 11);
    RMD_STEP(F1, lb, lc, ld, le, la, x[4], 0x00000000u, 5);
    RMD_STEP(F5, rb, rc, rd, re, ra, x[9], 0x50a28be6u, 13);
    RMD_STEP(F1, la, lb, lc, ld, le, x[5], 0x00000000u, 8);
    RMD_STEP(F5, ra, rb, rc, rd, re, x[2], 0x50a28be6u, 15);
    RMD_STEP(F1, le, la, lb, lc, ld, x[6], 0x00000000u, 7);
    RMD_STEP(F5, re, ra, rb, rc, rd, x[11], 0x50a28be6u, 15);
    RMD_STEP(F1, ld, le, la, lb, lc, x[7], 0x00000000u, 9);
    RMD_STEP(F5, rd, re, ra, rb, rc, x[4], 0x50a28be6u, 5);
    RMD_STEP(F1, lc, ld, le, la, lb, x[8], 0x00000000u, 11);
    RMD_STEP(F5, rc, rd, re, ra, rb, x[13], 0x50a28be6u, 7);
    RMD_STEP(F1, lb, lc, ld, le, la, x[9], 0x00000000u, 13);
    RMD_STEP(F5, rb, rc, rd, re, ra, x[6], 0x50a28be6u, 7);
    RMD_STEP(F1, la, lb, lc, ld, le, x[10], 0x00000000u, 14);
    RMD_STEP(F5, ra, rb, rc, rd, re, x[15], 0x50a28be6u, 8);
    RMD_STEP(F1, le, la, lb, lc, ld, x[11], 0x00000000u, 15);
    RMD_STEP(F5, re, ra, rb, rc, rd, x[8], 0x50a28be6u, 11);
    RMD_STEP(F1, ld, le, la, lb, lc, x[12], 0x00000000u, 6);
    RMD_STEP(F5, rd, re, ra, rb, rc, x[1], 0x50a28be6u, 14);
    RMD_STEP(F1, lc, ld, le, la, lb, x[13], 0x00000000u, 7);
    RMD_STEP(F5, rc, rd, re, ra, rb, x[10], 0x50a28be6u, 14);
    RMD_STEP(F1, lb, lc, ld, le, la, x[14], 0x00000000u, 9);
    RMD_STEP(F5, rb, rc, rd, re, ra, x[3], 0x50a28be6u, 12);
    RMD_STEP(F1, la, lb, lc, ld, le, x[15], 0x00000000u, 8);
    // Sixteen steps are three full turns of the five names plus one, so round 2 starts at le and
    // re, and each later round starts one name further back.
    RMD_STEP(F5, ra, rb, rc, rd, re, x[12], 0x50a28be6u, 6);
    // round 2, left and right lines interleaved
    RMD_STEP(F2, le, la, lb, lc, ld, x[7], 0x5a827999u, 7);
    // Word orders now follow one table, which maps words 0 to 15 to 7, 4, 13, 1, 10, 6, 15, 3, 12,
    // 0, 9, 5, 2, 14, 11, 8. The left line's round 2 is that list itself. The right line looks up
    // its round 1 order in it: 5 becomes 6, 14 becomes 11, 7 becomes 3.
    RMD_STEP(F4, re, ra, rb, rc, rd, x[6], 0x5c4dd124u, 9);
    RMD_STEP(F2, ld, le, la, lb, lc, x[4], 0x5a827999u, 6);
    RMD_STEP(F4, rd, re, ra, rb, rc, x[11], 0x5c4dd124u, 13);
    RMD_STEP(F2, lc, ld, le, la, lb, x[13], 0x5a827999u, 8);
    RMD_STEP(F4, rc, rd, re, ra, rb, x[3], 0x5c4dd124u, 15);
    RMD_STEP(F2, lb, lc, ld, le, la, x[1], 0x5a827999u, 13);
    RMD_STEP(F4, rb, rc, rd, re, ra, x[7], 0x5c4dd124u, 7);
    RMD_STEP(F2, la, lb, lc, ld, le, x[10], 0x5a827999u, 11);
    RMD_STEP(F4, ra, rb, rc, rd, re, x[0], 0x5c4dd124u, 12);
    RMD_STEP(F2, le, la, lb, lc, ld, x[6], 0x5a827999u, 9);
    RMD_STEP(F4, re, ra, rb, rc, rd, x[13], 0x5c4dd124u, 8);
    RMD_STEP(F2, ld, le, la, lb, lc, x[15], 0x5a827999u, 7);
    RMD_STEP(F4, rd, re, ra, rb, rc, x[5], 0x5c4dd124u, 9);
    RMD_STEP(F2, lc, ld, le, la, lb, x[3], 0x5a827999u, 15);
    RMD_STEP(F4, rc, rd, re, ra, rb, x[10], 0x5c4dd124u, 11);
    RMD_STEP(F2, lb, lc, ld, le, la, x[12], 0x5a827999u, 7);
    RMD_STEP(F4, rb, rc, rd, re, ra, x[14], 0x5c4dd124u, 7);
    RMD_STEP(F2, la, lb, lc, ld, le, x[0], 0x5a827999u, 12);
    RMD_STEP(F4, ra, rb, rc, rd, re, x[15], 0x5c4dd124u, 7);
    RMD_STEP(F2, le, la, lb, lc, ld, x[9], 0x5a827999u, 15);
    RMD_STEP(F4, re, ra, rb, rc, rd, x[8], 0x5c4dd124u, 12);
    RMD_STEP(F2, ld, le, la, lb, lc, x[5], 0x5a827999u, 9);
    RMD_STEP(F4, rd, re, ra, rb, rc, x[12], 0x5c4dd124u, 7);
    RMD_STEP(F2, lc, ld, le, la, lb, x[2], 0x5a827999u, 11);
    RMD_STEP(F4, rc, rd, re, ra, rb, x[4], 0x5c4dd124u, 6);
    RMD_STEP(F2, lb, lc, ld, le, la, x[14], 0x5a827999u, 7);
    RMD_STEP(F4, rb, rc, rd, re, ra, x[9], 0x5c4dd124u, 15);
    RMD_STEP(F2, la, lb, lc, ld, le, x[11], 0x5a827999u, 13);
    RMD_STEP(F4, ra, rb, rc, rd, re, x[1], 0x5c4dd124u, 13);
    RMD_STEP(F2, le, la, lb, lc, ld, x[8], 0x5a827999u, 12);
    RMD_STEP(F4, re, ra, rb, rc, rd, x[2], 0x5c4dd124u, 11);
    // round 3, left and right lines interleaved
    RMD_STEP(F3, ld, le, la, lb, lc, x[3], 0x6ed9eba1u, 11);
    // The table is applied to the round 2 orders: on the left 7 becomes 3 and 4 becomes 10, on the
    // right 6 becomes 15 and 11 becomes 5. With F3 on both sides, the constants, words and
    // rotations keep the lines apart.
    RMD_STEP(F3, rd, re, ra, rb, rc, x[15], 0x6d703ef3u, 9);
    RMD_STEP(F3, lc, ld, le, la, lb, x[10], 0x6ed9eba1u, 13);
    RMD_STEP(F3, rc, rd, re, ra, rb, x[5], 0x6d703ef3u, 7);
    RMD_STEP(F3, lb, lc, ld, le, la, x[14], 0x6ed9eba1u, 6);
    RMD_STEP(F3, rb, rc, rd, re, ra, x[1], 0x6d703ef3u, 15);
    RMD_STEP(F3, la, lb, lc, ld, le, x[4], 0x6ed9eba1u, 7);
    RMD_STEP(F3, ra, rb, rc, rd, re, x[3], 0x6d703ef3u, 11);
    RMD_STEP(F3, le, la, lb, lc, ld, x[9], 0x6ed9eba1u, 14);
    RMD_STEP(F3, re, ra, rb, rc, rd, x[7], 0x6d703ef3u, 8);
    RMD_STEP(F3, ld, le, la, lb, lc, x[15], 0x6ed9eba1u, 9);
    RMD_STEP(F3, rd, re, ra, rb, rc, x[14], 0x6d703ef3u, 6);
    RMD_STEP(F3, lc, ld, le, la, lb, x[8], 0x6ed9eba1u, 13);
    RMD_STEP(F3, rc, rd, re, ra, rb, x[6], 0x6d703ef3u, 6);
    RMD_STEP(F3, lb, lc, ld, le, la, x[1], 0x6ed9eba1u, 15);
    RMD_STEP(F3, rb, rc, rd, re, ra, x[9], 0x6d703ef3u, 14);
    RMD_STEP(F3, la, lb, lc, ld, le, x[2], 0x6ed9eba1u, 14);
    RMD_STEP(F3, ra, rb, rc, rd, re, x[11], 0x6d703ef3u, 12);
    RMD_STEP(F3, le, la, lb, lc, ld, x[7], 0x6ed9eba1u, 8);
    RMD_STEP(F3, re, ra, rb, rc, rd, x[8], 0x6d703ef3u, 13);
    RMD_STEP(F3, ld, le, la, lb, lc, x[0], 0x6ed9eba1u, 13);
    RMD_STEP(F3, rd, re, ra, rb, rc, x[12], 0x6d703ef3u, 5);
    RMD_STEP(F3, lc, ld, le, la, lb, x[6], 0x6ed9eba1u, 6);
    RMD_STEP(F3, rc, rd, re, ra, rb, x[2], 0x6d703ef3u, 14);
    RMD_STEP(F3, lb, lc, ld, le, la, x[13], 0x6ed9eba1u, 5);
    RMD_STEP(F3, rb, rc, rd, re, ra, x[10], 0x6d703ef3u, 13);
    RMD_STEP(F3, la, lb, lc, ld, le, x[11], 0x6ed9eba1u, 12);
    RMD_STEP(F3, ra, rb, rc, rd, re, x[0], 0x6d703ef3u, 13);
    RMD_STEP(F3, le, la, lb, lc, ld, x[5], 0x6ed9eba1u, 7);
    RMD_STEP(F3, re, ra, rb, rc, rd, x[4], 0x6d703ef3u, 7);
    RMD_STEP(F3, ld, le, la, lb, lc, x[12], 0x6ed9eba1u, 5);
    RMD_STEP(F3, rd, re, ra, rb, rc, x[13], 0x6d703ef3u, 5);
    // round 4, left and right lines interleaved
    RMD_STEP(F4, lc, ld, le, la, lb, x[1], 0x8f1bbcdcu, 11);
    // The functions have crossed over: F4 is now on the left and F2 on the right, the reverse of
    // round 2. The table turns the right line's 15 into 8 and its 5 into 6.
    RMD_STEP(F2, rc, rd, re, ra, rb, x[8], 0x7a6d76e9u, 15);
    RMD_STEP(F4, lb, lc, ld, le, la, x[9], 0x8f1bbcdcu, 12);
    RMD_STEP(F2, rb, rc, rd, re, ra, x[6], 0x7a6d76e9u, 5);
    RMD_STEP(F4, la, lb, lc, ld, le, x[11], 0x8f1bbcdcu, 14);
    RMD_STEP(F2, ra, rb, rc, rd, re, x[4], 0x7a6d76e9u, 8);
    RMD_STEP(F4, le, la, lb, lc, ld, x[10], 0x8f1bbcdcu, 15);
    RMD_STEP(F2, re, ra, rb, rc, rd, x[1], 0x7a6d76e9u, 11);
    RMD_STEP(F4, ld, le, la, lb, lc, x[0], 0x8f1bbcdcu, 14);
    RMD_STEP(F2, rd, re, ra, rb, rc, x[3], 0x7a6d76e9u, 14);
    RMD_STEP(F4, lc, ld, le, la, lb, x[8], 0x8f1bbcdcu, 15);
    RMD_STEP(F2, rc, rd, re, ra, rb, x[11], 0x7a6d76e9u, 14);
    RMD_STEP(F4, lb, lc, ld, le, la, x[12], 0x8f1bbcdcu, 9);
    RMD_STEP(F2, rb, rc, rd, re, ra, x[15], 0x7a6d76e9u, 6);
    RMD_STEP(F4, la, lb, lc, ld, le, x[4], 0x8f1bbcdcu, 8);
    RMD_STEP(F2, ra, rb, rc, rd, re, x[0], 0x7a6d76e9u, 14);
    RMD_STEP(F4, le, la, lb, lc, ld, x[13], 0x8f1bbcdcu, 9);
    RMD_STEP(F2, re, ra, rb, rc, rd, x[5], 0x7a6d76e9u, 6);
    RMD_STEP(F4, ld, le, la, lb, lc, x[3], 0x8f1bbcdcu, 14);
    RMD_STEP(F2, rd, re, ra, rb, rc, x[12], 0x7a6d76e9u, 9);
    RMD_STEP(F4, lc, ld, le, la, lb, x[7], 0x8f1bbcdcu, 5);
    RMD_STEP(F2, rc, rd, re, ra, rb, x[2], 0x7a6d76e9u, 12);
    RMD_STEP(F4, lb, lc, ld, le, la, x[15], 0x8f1bbcdcu, 6);
    RMD_STEP(F2, rb, rc, rd, re, ra, x[13], 0x7a6d76e9u, 9);
    RMD_STEP(F4, la, lb, lc, ld, le, x[14], 0x8f1bbcdcu, 8);
    RMD_STEP(F2, ra, rb, rc, rd, re, x[9], 0x7a6d76e9u, 12);
    RMD_STEP(F4, le, la, lb, lc, ld, x[5], 0x8f1bbcdcu, 6);
    RMD_STEP(F2, re, ra, rb, rc, rd, x[7], 0x7a6d76e9u, 5);
    RMD_STEP(F4, ld, le, la, lb, lc, x[6], 0x8f1bbcdcu, 5);
    RMD_STEP(F2, rd, re, ra, rb, rc, x[10], 0x7a6d76e9u, 15);
    RMD_STEP(F4, lc, ld, le, la, lb, x[2], 0x8f1bbcdcu, 12);
    RMD_STEP(F2, rc, rd, re, ra, rb, x[14], 0x7a6d76e9u, 8);
    // round 5, left and right lines interleaved
    RMD_STEP(F5, lb, lc, ld, le, la, x[4], 0xa953fd4eu, 9);
    // The right line ends as the left line began, with F1 and a zero constant. The zero adds
    // nothing and is passed so that one macro serves all rounds.
    RMD_STEP(F1, rb, rc, rd, re, ra, x[12], 0x00000000u, 8);
    RMD_STEP(F5, la, lb, lc, ld, le, x[0], 0xa953fd4eu, 15);
    RMD_STEP(F1, ra, rb, rc, rd, re, x[15], 0x00000000u, 5);
    RMD_STEP(F5, le, la, lb, lc, ld, x[5], 0xa953fd4eu, 5);
    RMD_STEP(F1, re, ra, rb, rc, rd, x[10], 0x00000000u, 12);
    RMD_STEP(F5, ld, le, la, lb, lc, x[9], 0xa953fd4eu, 11);
    RMD_STEP(F1, rd, re, ra, rb, rc, x[4], 0x00000000u, 9);
    RMD_STEP(F5, lc, ld, le, la, lb, x[7], 0xa953fd4eu, 6);
    RMD_STEP(F1, rc, rd, re, ra, rb, x[1], 0x00000000u, 12);
    RMD_STEP(F5, lb, lc, ld, le, la, x[12], 0xa953fd4eu, 8);
    RMD_STEP(F1, rb, rc, rd, re, ra, x[5], 0x00000000u, 5);
    RMD_STEP(F5, la, lb, lc, ld, le, x[2], 0xa953fd4eu, 13);
    RMD_STEP(F1, ra, rb, rc, rd, re, x[8], 0x00000000u, 14);
    RMD_STEP(F5, le, la, lb, lc, ld, x[10], 0xa953fd4eu, 12);
    RMD_STEP(F1, re, ra, rb, rc, rd, x[7], 0x00000000u, 6);
    RMD_STEP(F5, ld, le, la, lb, lc, x[14], 0xa953fd4eu, 5);
    RMD_STEP(F1, rd, re, ra, rb, rc, x[6], 0x00000000u, 8);
    RMD_STEP(F5, lc, ld, le, la, lb, x[1], 0xa953fd4eu, 12);
    RMD_STEP(F1, rc, rd, re, ra, rb, x[2], 0x00000000u, 13);
    RMD_STEP(F5, lb, lc, ld, le, la, x[3], 0xa953fd4eu, 13);
    RMD_STEP(F1, rb, rc, rd, re, ra, x[13], 0x00000000u, 6);
    RMD_STEP(F5, la, lb, lc, ld, le, x[8], 0xa953fd4eu, 14);
    RMD_STEP(F1, ra, rb, rc, rd, re, x[14], 0x00000000u, 5);
    RMD_STEP(F5, le, la, lb, lc, ld, x[11], 0xa953fd4eu, 11);
    RMD_STEP(F1, re, ra, rb, rc, rd, x[0], 0x00000000u, 15);
    RMD_STEP(F5, ld, le, la, lb, lc, x[6], 0xa953fd4eu, 8);
    RMD_STEP(F1, rd, re, ra, rb, rc, x[3], 0x00000000u, 13);
    RMD_STEP(F5, lc, ld, le, la, lb, x[15], 0xa953fd4eu, 5);
    RMD_STEP(F1, rc, rd, re, ra, rb, x[9], 0x00000000u, 11);
    RMD_STEP(F5, lb, lc, ld, le, la, x[13], 0xa953fd4eu, 6);
    // The last step. 80 is a multiple of 5, which is why the sums below can use the names
    // unshifted.
    RMD_STEP(F1, rb, rc, rd, re, ra, x[11], 0x00000000u, 11);
    // After 80 steps the names are back in place: combine the two lines.
    BT32 t = h[1] + lc + rd;
    // Each sum joins one old chaining word, one left and one right variable, all at different
    // positions: h[1] takes old h[2], ld and re. Going upwards, each line reads the next old word
    // before it is overwritten.
    h[1] = h[2] + ld + re;
    h[2] = h[3] + le + ra;
    h[3] = h[4] + la + rb;
    h[4] = h[0] + lb + rc;
    // Stored last because the line above still needs the old h[0]; t was computed first because it
    // needs the old h[1].
    h[0] = t;
}

// The bit count, low word first, as little-endian bytes 56..63.
void RIPEMD160_PadLength(BYTE *block, const BT32 *bitCount) {
    // A 64-byte message has 512 bits, or 0x200, so byte 57 becomes 0x02 and the other seven become
    // zero.
    oxu::store_le32(block + 56, bitCount[0]);
    // The high word matters from 2^29 bytes on: that is 2^32 bits, so the low word is 0 and this
    // one is 1.
    oxu::store_le32(block + 60, bitCount[1]);
}

void RIPEMD160_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    // Five words make 20 bytes, so out must have room for that many.
    for (int i = 0; i < 5; ++i) oxu::store_le32(out + 4 * i, h[i]);
}

}  // namespace

// HASH_Finalize reports the 20 given here as the output length, so it must match what
// RIPEMD160_DumpDigest writes. The address of this object is what callers pass as the algorithm.
extern "C" OXU_API const HashAlgDesc ripemd160 = {20,
                                                  RIPEMD160_Initialize,
                                                  {RIPEMD160_CompressBlock},
                                                  RIPEMD160_PadLength,
                                                  {RIPEMD160_DumpDigest}};

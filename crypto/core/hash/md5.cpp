// MD5 (RFC 1321): descriptor and compression. Little-endian throughout; the block is only read.
#include "oxu_cc-3.2/md5.h"

#include <string.h>

#include "util.h"

using oxu::rotl32;

namespace {

// Each step's function is arranged so that as little as possible waits for b, the value the
// previous step just produced: G's two terms never share a bit, so they are added separately
// and the one without b joins the sum early.
#define F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define H(b, c, d) ((b) ^ (c) ^ (d))
// Where d is 1 the OR yields b, so the result is c ^ b; where d is 0 it yields 1, so the result is
// ~c.
#define I(b, c, d) ((c) ^ ((b) | ~(d)))
// The result lands in a and no other variable changes, so the next call must pass the names moved
// by one place. a and b are evaluated more than once: pass plain variables.
#define MD5_STEP(f, a, b, c, d, xk, t, s) \
    do {                                  \
        a += (xk) + (t);                  \
        a += f(b, c, d);                  \
        a = rotl32(a, s) + (b);           \
    } while (0)
// On one byte, d = 0xF0, b = 0xAA and c = 0x55 give the terms 0x05 and 0xA0. Their sum 0xA5 equals
// their OR, as no bit carries.
#define MD5_STEP_G(a, b, c, d, xk, t, s) \
    do {                                 \
        a += (xk) + (t) + (~(d) & (c));  \
        a += (d) & (b);                  \
        a = rotl32(a, s) + (b);          \
    } while (0)

void MD5_Initialize(void *state) {
    static const BT32 iv[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    memcpy(state, iv, sizeof iv);
}

// Mixes one 64-byte block into the four chaining words: 64 steps run on working copies, and the
// old state stays in h for the sums at the end.
void MD5_CompressBlock(void *state, BYTE *block) {
    BT32 *h = static_cast<BT32 *>(state);
    BT32 x[16];
    for (int i = 0; i < 16; ++i) x[i] = oxu::load_le32(block + 4 * i);
    BT32 a = h[0], b = h[1], c = h[2], d = h[3];
    // Round 1 takes the message words in order. Four steps update a, d, c and b once each, and
    // then the names are back in place.
    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821u, 22);
    // Round 2 takes word (5i + 1) mod 16 at step i, counting from 0: 1, 6, 11, then 16 mod 16 = 0.
    MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP_G(d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP_G(a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP_G(b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8au, 20);
    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665u, 23);
    // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391u, 21);
    // The old state is added back modulo 2^32. Without this the steps could be undone one by one
    // by anyone who knows the block.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

// The bit count, low word first, as little-endian bytes 56..63.
void MD5_PadLength(BYTE *block, const BT32 *bitCount) {
    // A 3-byte message has 24 bits, so byte 56 becomes 0x18 and bytes 57 to 63 become zero. Both
    // words must be written, because final_blocks leaves these eight bytes unset.
    oxu::store_le32(block + 56, bitCount[0]);
    oxu::store_le32(block + 60, bitCount[1]);
}

// Low byte first: the word 0x67452301 comes out as 01 23 45 67.
void MD5_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 4; ++i) oxu::store_le32(out + 4 * i, h[i]);
}

}  // namespace

// The non-null PadLength sends this descriptor down the block-buffered path of hash_op.cpp, with
// 64-byte blocks and an 8-byte length field.
extern "C" OXU_API const HashAlgDesc md5 = {
    16, MD5_Initialize, {MD5_CompressBlock}, MD5_PadLength, {MD5_DumpDigest}};

// CAST-128 with a 128-bit key (RFC 2144): key schedule, block functions and descriptor.
#include "cast128_internal.h"
#include "oxu_cc-3.2/cast128.h"
#include "be_words.h"
#include "util.h"

using oxu::cast128_sbox;
using oxu::load_be32;
using oxu::rotl32;
using oxu::store_be32;

namespace {

// The names count from 1 as in the RFC, so S5 is index 4 of the table.
#define S1 cast128_sbox[0]
#define S2 cast128_sbox[1]
#define S3 cast128_sbox[2]
#define S4 cast128_sbox[3]
#define S5 cast128_sbox[4]
#define S6 cast128_sbox[5]
#define S7 cast128_sbox[6]
#define S8 cast128_sbox[7]

// RFC 2144 section 2.4: x0..xF and z0..zF are the working key bytes.
void z_from_x(BYTE *z, const BYTE *x) {
    // The four stores must stay in this order: each later one looks up bytes of z that an earlier
    // one has just written, such as z[0..3] in the second. For the same reason x and z must be
    // separate buffers.
    store_be32(z + 0, load_be32(x + 0) ^ S5[x[13]] ^ S6[x[15]] ^ S7[x[12]] ^ S8[x[14]] ^ S7[x[8]]);
    store_be32(z + 4, load_be32(x + 8) ^ S5[z[0]] ^ S6[z[2]] ^ S7[z[1]] ^ S8[z[3]] ^ S8[x[10]]);
    store_be32(z + 8, load_be32(x + 12) ^ S5[z[7]] ^ S6[z[6]] ^ S7[z[5]] ^ S8[z[4]] ^ S5[x[9]]);
    store_be32(z + 12, load_be32(x + 4) ^ S5[z[10]] ^ S6[z[9]] ^ S7[z[11]] ^ S8[z[8]] ^ S6[x[11]]);
}

// The way back has the same dependency: x[0..3] must be replaced before the second store reads
// them. The old contents of x play no part.
void x_from_z(BYTE *x, const BYTE *z) {
    store_be32(x + 0, load_be32(z + 8) ^ S5[z[5]] ^ S6[z[7]] ^ S7[z[4]] ^ S8[z[6]] ^ S7[z[0]]);
    store_be32(x + 4, load_be32(z + 0) ^ S5[x[0]] ^ S6[x[2]] ^ S7[x[1]] ^ S8[x[3]] ^ S8[z[2]]);
    store_be32(x + 8, load_be32(z + 4) ^ S5[x[7]] ^ S6[x[6]] ^ S7[x[5]] ^ S8[x[4]] ^ S5[z[1]]);
    store_be32(x + 12, load_be32(z + 12) ^ S5[x[10]] ^ S6[x[9]] ^ S7[x[11]] ^ S8[x[8]] ^ S6[z[3]]);
}

// Sixteen subkeys from the working bytes x (one run of the RFC's schedule).
void sixteen_keys(BT32 *K, BYTE *x, BYTE *z) {
    // Each of the four transforms replaces one working buffer from the other and yields four
    // subkeys. The last one leaves x changed, and that is the state a following run starts from.
    z_from_x(z, x);
    K[0] = S5[z[8]] ^ S6[z[9]] ^ S7[z[7]] ^ S8[z[6]] ^ S5[z[2]];
    K[1] = S5[z[10]] ^ S6[z[11]] ^ S7[z[5]] ^ S8[z[4]] ^ S6[z[6]];
    K[2] = S5[z[12]] ^ S6[z[13]] ^ S7[z[3]] ^ S8[z[2]] ^ S7[z[9]];
    K[3] = S5[z[14]] ^ S6[z[15]] ^ S7[z[1]] ^ S8[z[0]] ^ S8[z[12]];
    x_from_z(x, z);
    K[4] = S5[x[3]] ^ S6[x[2]] ^ S7[x[12]] ^ S8[x[13]] ^ S5[x[8]];
    K[5] = S5[x[1]] ^ S6[x[0]] ^ S7[x[14]] ^ S8[x[15]] ^ S6[x[13]];
    K[6] = S5[x[7]] ^ S6[x[6]] ^ S7[x[8]] ^ S8[x[9]] ^ S7[x[3]];
    K[7] = S5[x[5]] ^ S6[x[4]] ^ S7[x[10]] ^ S8[x[11]] ^ S8[x[7]];
    z_from_x(z, x);
    K[8] = S5[z[3]] ^ S6[z[2]] ^ S7[z[12]] ^ S8[z[13]] ^ S5[z[9]];
    K[9] = S5[z[1]] ^ S6[z[0]] ^ S7[z[14]] ^ S8[z[15]] ^ S6[z[12]];
    K[10] = S5[z[7]] ^ S6[z[6]] ^ S7[z[8]] ^ S8[z[9]] ^ S7[z[2]];
    K[11] = S5[z[5]] ^ S6[z[4]] ^ S7[z[10]] ^ S8[z[11]] ^ S8[z[6]];
    x_from_z(x, z);
    K[12] = S5[x[8]] ^ S6[x[9]] ^ S7[x[7]] ^ S8[x[6]] ^ S5[x[3]];
    K[13] = S5[x[10]] ^ S6[x[11]] ^ S7[x[5]] ^ S8[x[4]] ^ S6[x[7]];
    K[14] = S5[x[12]] ^ S6[x[13]] ^ S7[x[3]] ^ S8[x[2]] ^ S7[x[8]];
    K[15] = S5[x[14]] ^ S6[x[15]] ^ S7[x[1]] ^ S8[x[0]] ^ S8[x[13]];
}

// The three round-function types of RFC 2144 section 2.2.
#define CAST_F1(i)                 \
    (I = rotl32(Km[i] + r, Kr[i]), \
     ((S1[I >> 24] ^ S2[I >> 16 & 0xff]) - S3[I >> 8 & 0xff]) + S4[I & 0xff])
// The types differ in how the masking key meets r (add, XOR, subtract) and in the order of the
// operators joining the four lookups. Sums and differences wrap modulo 2^32.
#define CAST_F2(i)                 \
    (I = rotl32(Km[i] ^ r, Kr[i]), \
     ((S1[I >> 24] - S2[I >> 16 & 0xff]) + S3[I >> 8 & 0xff]) ^ S4[I & 0xff])
#define CAST_F3(i)                 \
    (I = rotl32(Km[i] - r, Kr[i]), \
     ((S1[I >> 24] + S2[I >> 16 & 0xff]) ^ S3[I >> 8 & 0xff]) - S4[I & 0xff])
// One Feistel step including the swap. It works on the caller's l, r, t, I, Km and Kr, and t keeps
// the old r because the next line overwrites it.
#define CAST_ROUND(F, i) \
    t = r;               \
    r = l ^ F(i);        \
    l = t

}  // namespace

// Only the first 16 key bytes are used; a longer key is accepted and its remainder ignored. A
// shorter one clears all 32 subkey words and returns -1.
int CAST128_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    BT32 *K = static_cast<BT32 *>(roundKey);
    if (keyLen < 16) {
        oxu::wipe(roundKey, 128);
        return -1;
    }
    BYTE x[16], z[16];
    for (int i = 0; i < 16; ++i) x[i] = key[i];
    sixteen_keys(K, x, z);
    // This run must continue from the x left by the first. Starting again from the key would make
    // the rotation keys repeat the masking keys.
    sixteen_keys(K + 16, x, z);
    // Only the low five bits of a rotation key count, so 0x25 becomes a rotation by 5. Masking
    // here keeps each amount within 0 to 31 for the rounds.
    for (int i = 16; i < 32; ++i) K[i] &= 31;
    oxu::wipe(x, sizeof x);
    oxu::wipe(z, sizeof z);
    return 0;
}

void CAST128_EncryptBlock(BYTE *block, const void *roundKey) {
    // The schedule's first 16 words are the masking keys and the next 16 the rotation keys, one of
    // each per round.
    const BT32 *Km = static_cast<const BT32 *>(roundKey), *Kr = Km + 16;
    BT32 l, r, t, I;
    oxu::be_block_in(block, l, r);
    // The function type follows the round index modulo 3, so round 15 is F1 again.
    CAST_ROUND(CAST_F1, 0);
    CAST_ROUND(CAST_F2, 1);
    CAST_ROUND(CAST_F3, 2);
    CAST_ROUND(CAST_F1, 3);
    CAST_ROUND(CAST_F2, 4);
    CAST_ROUND(CAST_F3, 5);
    CAST_ROUND(CAST_F1, 6);
    CAST_ROUND(CAST_F2, 7);
    CAST_ROUND(CAST_F3, 8);
    CAST_ROUND(CAST_F1, 9);
    CAST_ROUND(CAST_F2, 10);
    CAST_ROUND(CAST_F3, 11);
    CAST_ROUND(CAST_F1, 12);
    CAST_ROUND(CAST_F2, 13);
    CAST_ROUND(CAST_F3, 14);
    CAST_ROUND(CAST_F1, 15);
    // The halves go out as r, l to undo the swap made by the last round, which lets decryption run
    // the same steps.
    oxu::be_block_out(block, r, l);
}

void CAST128_DecryptBlock(BYTE *block, const void *roundKey) {
    const BT32 *Km = static_cast<const BT32 *>(roundKey), *Kr = Km + 16;
    BT32 l, r, t, I;
    oxu::be_block_in(block, l, r);
    // Each index keeps the type it had in encryption. Going down from 15, the types therefore run
    // F1, F3, F2, and pairing an index with another type would break the inverse.
    CAST_ROUND(CAST_F1, 15);
    CAST_ROUND(CAST_F3, 14);
    CAST_ROUND(CAST_F2, 13);
    CAST_ROUND(CAST_F1, 12);
    CAST_ROUND(CAST_F3, 11);
    CAST_ROUND(CAST_F2, 10);
    CAST_ROUND(CAST_F1, 9);
    CAST_ROUND(CAST_F3, 8);
    CAST_ROUND(CAST_F2, 7);
    CAST_ROUND(CAST_F1, 6);
    CAST_ROUND(CAST_F3, 5);
    CAST_ROUND(CAST_F2, 4);
    CAST_ROUND(CAST_F1, 3);
    CAST_ROUND(CAST_F3, 2);
    CAST_ROUND(CAST_F2, 1);
    CAST_ROUND(CAST_F1, 0);
    oxu::be_block_out(block, r, l);
}

const SymmAlgDesc cast128 = {
    8, 128, CAST128_MakeRoundKey, CAST128_EncryptBlock, CAST128_DecryptBlock, nullptr, nullptr};

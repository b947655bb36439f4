// Blowfish (see oxu_cc-3.2/blowfish.h): key schedule, block functions and descriptor.
#include <string.h>

#include "blowfish_internal.h"
#include "oxu_cc-3.2/blowfish.h"
#include "be_words.h"
#include "util.h"

namespace {

// One table holds the 18 P words and then four S-boxes of 256 words: 1042 words, or the 4168 bytes
// the descriptor asks for.
const BWT kWords = 18 + 4 * 256;

#define BF_F(x)                                                                    \
    (((S[(x) >> 24] + S[256 + ((x) >> 16 & 0xff)]) ^ S[512 + ((x) >> 8 & 0xff)]) + \
     S[768 + ((x)&0xff)])
// Two rounds without the swap: the halves trade roles instead.
#define BF_R2(i)     \
    l ^= P[i];       \
    r ^= BF_F(l);    \
    r ^= P[(i) + 1]; \
    l ^= BF_F(r)

// P must point at the whole table, because the S-boxes are read from right behind its 18 words.
// The halves are written back crosswise to cancel the last round's swap, with P[16] and P[17] as
// final whitening.
inline void encrypt_words(BT32 &L, BT32 &R, const BT32 *P) {
    const BT32 *S = P + 18;
    BT32 l = L, r = R;
    BF_R2(0);
    BF_R2(2);
    BF_R2(4);
    BF_R2(6);
    BF_R2(8);
    BF_R2(10);
    BF_R2(12);
    BF_R2(14);
    L = r ^ P[17];
    R = l ^ P[16];
}

#define BF_D2(i)   \
    l ^= P[i];     \
    r ^= BF_F(l);  \
    r ^= P[(i)-1]; \
    l ^= BF_F(r)

// The same network with P walked backwards: the rounds use P[17] down to P[2], then P[1] and P[0]
// whiten the result.
inline void decrypt_words(BT32 &L, BT32 &R, const BT32 *P) {
    const BT32 *S = P + 18;
    BT32 l = L, r = R;
    BF_D2(17);
    BF_D2(15);
    BF_D2(13);
    BF_D2(11);
    BF_D2(9);
    BF_D2(7);
    BF_D2(5);
    BF_D2(3);
    L = r ^ P[0];
    R = l ^ P[1];
}

}  // namespace

int BLOWFISH_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    BT32 *P = static_cast<BT32 *>(roundKey);
    // Under one whole key word the schedule has nothing to cycle; over 448 bits is beyond
    // Blowfish's definition and the working buffer.
    if (keyLen < 4 || keyLen > 56) {
        oxu::wipe(roundKey, kWords * 4);
        return -1;
    }
    BWT n = keyLen / 4;
    BYTE buf[56];
    memcpy(buf, key, keyLen);
    BT32 K[14];
    for (BWT i = 0; i < n; ++i) K[i] = oxu::load_be32(buf + 4 * i);
    memcpy(P, oxu::blowfish_initialKey, sizeof oxu::blowfish_initialKey);
    memcpy(P + 18, oxu::blowfish_initialSBox, sizeof oxu::blowfish_initialSBox);
    // The key words repeat over P: a 16-byte key gives n = 4, so P[4] takes K[0] again.
    for (BWT i = 0; i < 18; ++i) P[i] ^= K[i % n];
    BT32 l = 0, r = 0;
    // Each pass encrypts the previous output under the table as replaced so far, so the order is
    // fixed. Of the 521 passes, the first 9 fill P and the other 512 the S-boxes.
    for (BWT i = 0; i < kWords; i += 2) {
        encrypt_words(l, r, P);
        P[i] = l;
        P[i + 1] = r;
    }
    oxu::wipe(buf, sizeof buf);
    oxu::wipe(K, sizeof K);
    return 0;
}

void BLOWFISH_EncryptBlock(BYTE *block, const void *roundKey) {
    BT32 l, r;
    oxu::be_block_in(block, l, r);
    encrypt_words(l, r, static_cast<const BT32 *>(roundKey));
    oxu::be_block_out(block, l, r);
}

void BLOWFISH_DecryptBlock(BYTE *block, const void *roundKey) {
    BT32 l, r;
    oxu::be_block_in(block, l, r);
    decrypt_words(l, r, static_cast<const BT32 *>(roundKey));
    oxu::be_block_out(block, l, r);
}

const SymmAlgDesc blowfish = {
    8, 4168, BLOWFISH_MakeRoundKey, BLOWFISH_EncryptBlock, BLOWFISH_DecryptBlock, nullptr, nullptr};

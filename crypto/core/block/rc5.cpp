// RC5-32/12/b (RFC 2040) with big-endian block words (see oxu_cc-3.2/rc5.h).
#include "oxu_cc-3.2/rc5.h"
#include "be_words.h"
#include "util.h"

using oxu::rotl32;
using oxu::rotr32;

namespace {

const BT32 kP32 = 0xb7e15163u;  // Odd((e - 2) * 2^32)
const BT32 kQ32 = 0x9e3779b9u;  // Odd((phi - 1) * 2^32)

#define RC5_ER(i)                           \
    a = rotl32(a ^ b, b & 31) + S[2 * (i)]; \
    b = rotl32(b ^ a, a & 31) + S[2 * (i) + 1]
#define RC5_DR(i)                               \
    b = rotr32(b - S[2 * (i) + 1], a & 31) ^ a; \
    a = rotr32(a - S[2 * (i)], b & 31) ^ b

}  // namespace

int RC5_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    BT32 *S = static_cast<BT32 *>(roundKey);
    if (keyLen > 256) {
        oxu::wipe(roundKey, 104);
        return -1;
    }
    BT32 L[64] = {0};
    BWT c = keyLen == 0 ? 1 : (keyLen + 3) / 4;
    // Key bytes go little-endian into L, as RFC 2040 prescribes; only the block differs.
    for (BWT i = 0; i < keyLen; ++i) L[i / 4] |= (BT32)key[i] << (8 * (i % 4));
    S[0] = kP32;
    for (int i = 1; i < 26; ++i) S[i] = S[i - 1] + kQ32;
    BT32 a = 0, b = 0;
    BWT i = 0, j = 0, n = 3 * (c > 26 ? c : 26);
    for (BWT k = 0; k < n; ++k) {
        a = S[i] = rotl32(S[i] + a + b, 3);
        b = L[j] = rotl32(L[j] + a + b, (a + b) & 31);
        i = i + 1 == 26 ? 0 : i + 1;
        j = j + 1 == c ? 0 : j + 1;
    }
    oxu::wipe(L, sizeof L);
    return 0;
}

void RC5_EncryptBlock(BYTE *block, const void *roundKey) {
    const BT32 *S = static_cast<const BT32 *>(roundKey);
    BT32 a, b;
    oxu::be_block_in(block, a, b);
    a += S[0];
    b += S[1];
    RC5_ER(1);
    RC5_ER(2);
    RC5_ER(3);
    RC5_ER(4);
    RC5_ER(5);
    RC5_ER(6);
    RC5_ER(7);
    RC5_ER(8);
    RC5_ER(9);
    RC5_ER(10);
    RC5_ER(11);
    RC5_ER(12);
    oxu::be_block_out(block, a, b);
}

void RC5_DecryptBlock(BYTE *block, const void *roundKey) {
    const BT32 *S = static_cast<const BT32 *>(roundKey);
    BT32 a, b;
    oxu::be_block_in(block, a, b);
    RC5_DR(12);
    RC5_DR(11);
    RC5_DR(10);
    RC5_DR(9);
    RC5_DR(8);
    RC5_DR(7);
    RC5_DR(6);
    RC5_DR(5);
    RC5_DR(4);
    RC5_DR(3);
    RC5_DR(2);
    RC5_DR(1);
    oxu::be_block_out(block, a - S[0], b - S[1]);
}

const SymmAlgDesc rc5 = {8,       104,    RC5_MakeRoundKey, RC5_EncryptBlock, RC5_DecryptBlock,
                         nullptr, nullptr};

// RC2 (RFC 2268): key expansion, block functions and descriptor (see oxu_cc-3.2/rc2.h).
#include <stdint.h>
#include <string.h>

#include "oxu_cc-3.2/rc2.h"
#include "util.h"

namespace {

#include "gen/rc2_pitable.inc"

inline BT32 rol16(BT32 x, int n) { return ((x << n) | (x >> (16 - n))) & 0xffff; }
inline BT32 ror16(BT32 x, int n) { return ((x >> n) | (x << (16 - n))) & 0xffff; }

// RFC 2268 section 3.2: one mixing round over R[0..3] with key words K[j..j+3].
#define RC2_MIX(j)                                                      \
    r0 = rol16((r0 + K[(j)] + (r3 & r2) + (~r3 & r1)) & 0xffff, 1);     \
    r1 = rol16((r1 + K[(j) + 1] + (r0 & r3) + (~r0 & r2)) & 0xffff, 2); \
    r2 = rol16((r2 + K[(j) + 2] + (r1 & r0) + (~r1 & r3)) & 0xffff, 3); \
    r3 = rol16((r3 + K[(j) + 3] + (r2 & r1) + (~r2 & r0)) & 0xffff, 5)
#define RC2_MASH                     \
    r0 = (r0 + K[r3 & 63]) & 0xffff; \
    r1 = (r1 + K[r0 & 63]) & 0xffff; \
    r2 = (r2 + K[r1 & 63]) & 0xffff; \
    r3 = (r3 + K[r2 & 63]) & 0xffff
// Section 4: the inverses, i = 3 down to 0.
#define RC2_RMIX(j)                                                     \
    r3 = (ror16(r3, 5) - K[(j) + 3] - (r2 & r1) - (~r2 & r0)) & 0xffff; \
    r2 = (ror16(r2, 3) - K[(j) + 2] - (r1 & r0) - (~r1 & r3)) & 0xffff; \
    r1 = (ror16(r1, 2) - K[(j) + 1] - (r0 & r3) - (~r0 & r2)) & 0xffff; \
    r0 = (ror16(r0, 1) - K[(j)] - (r3 & r2) - (~r3 & r1)) & 0xffff
#define RC2_RMASH                    \
    r3 = (r3 - K[r2 & 63]) & 0xffff; \
    r2 = (r2 - K[r1 & 63]) & 0xffff; \
    r1 = (r1 - K[r0 & 63]) & 0xffff; \
    r0 = (r0 - K[r3 & 63]) & 0xffff

// Key words K[i] = L[2i] + 256 L[2i+1]: on a little-endian host that is the buffer itself;
// elsewhere a converted copy, wiped after use.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
typedef uint16_t key_word __attribute__((may_alias));
#define RC2_KEY_WORDS const key_word *K = static_cast<const key_word *>(roundKey)
#define RC2_KEY_DONE
#else
#define RC2_KEY_WORDS                                     \
    BT32 K[64];                                           \
    const BYTE *L_ = static_cast<const BYTE *>(roundKey); \
    for (int i = 0; i < 64; ++i) K[i] = (BT32)L_[2 * i] | (BT32)L_[2 * i + 1] << 8
#define RC2_KEY_DONE oxu::wipe(K, sizeof K)
#endif

}  // namespace

int RC2_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    BYTE *L = static_cast<BYTE *>(roundKey);
    BWT low = keyLen & 0xffff, high = keyLen >> 16;
    BWT T = low == 0 ? 128 : low;
    BWT T1 = high == 0 ? 8 * low : high;
    // keyLen 0 would mean 0 effective bits, which RFC 2268 does not admit; larger values
    // exceed the 128-byte expanded key.
    if (T > 128 || T1 == 0 || T1 > 1024) {
        oxu::wipe(roundKey, 128);
        return -1;
    }
    BWT T8 = (T1 + 7) / 8;
    BWT TM = 0xffu >> (8 * T8 - T1);
    memcpy(L, key, T);
    for (BWT i = T; i < 128; ++i) L[i] = rc2_pitable[(L[i - 1] + L[i - T]) & 0xff];
    L[128 - T8] = rc2_pitable[L[128 - T8] & TM];
    for (int i = 127 - (int)T8; i >= 0; --i) L[i] = rc2_pitable[L[i + 1] ^ L[i + T8]];
    return 0;
}

void RC2_EncryptBlock(BYTE *block, const void *roundKey) {
    RC2_KEY_WORDS;
    BT32 r0 = block[0] | (BT32)block[1] << 8, r1 = block[2] | (BT32)block[3] << 8;
    BT32 r2 = block[4] | (BT32)block[5] << 8, r3 = block[6] | (BT32)block[7] << 8;
    RC2_MIX(0);
    RC2_MIX(4);
    RC2_MIX(8);
    RC2_MIX(12);
    RC2_MIX(16);
    RC2_MASH;
    RC2_MIX(20);
    RC2_MIX(24);
    RC2_MIX(28);
    RC2_MIX(32);
    RC2_MIX(36);
    RC2_MIX(40);
    RC2_MASH;
    RC2_MIX(44);
    RC2_MIX(48);
    RC2_MIX(52);
    RC2_MIX(56);
    RC2_MIX(60);
    block[0] = (BYTE)r0;
    block[1] = (BYTE)(r0 >> 8);
    block[2] = (BYTE)r1;
    block[3] = (BYTE)(r1 >> 8);
    block[4] = (BYTE)r2;
    block[5] = (BYTE)(r2 >> 8);
    block[6] = (BYTE)r3;
    block[7] = (BYTE)(r3 >> 8);
    RC2_KEY_DONE;
}

void RC2_DecryptBlock(BYTE *block, const void *roundKey) {
    RC2_KEY_WORDS;
    BT32 r0 = block[0] | (BT32)block[1] << 8, r1 = block[2] | (BT32)block[3] << 8;
    BT32 r2 = block[4] | (BT32)block[5] << 8, r3 = block[6] | (BT32)block[7] << 8;
    RC2_RMIX(60);
    RC2_RMIX(56);
    RC2_RMIX(52);
    RC2_RMIX(48);
    RC2_RMIX(44);
    RC2_RMASH;
    RC2_RMIX(40);
    RC2_RMIX(36);
    RC2_RMIX(32);
    RC2_RMIX(28);
    RC2_RMIX(24);
    RC2_RMIX(20);
    RC2_RMASH;
    RC2_RMIX(16);
    RC2_RMIX(12);
    RC2_RMIX(8);
    RC2_RMIX(4);
    RC2_RMIX(0);
    block[0] = (BYTE)r0;
    block[1] = (BYTE)(r0 >> 8);
    block[2] = (BYTE)r1;
    block[3] = (BYTE)(r1 >> 8);
    block[4] = (BYTE)r2;
    block[5] = (BYTE)(r2 >> 8);
    block[6] = (BYTE)r3;
    block[7] = (BYTE)(r3 >> 8);
    RC2_KEY_DONE;
}

const SymmAlgDesc rc2 = {8,       128,    RC2_MakeRoundKey, RC2_EncryptBlock, RC2_DecryptBlock,
                         nullptr, nullptr};

// The qevaold descriptor: QEVA with the older key schedule variant and its own padding.
#include <string.h>

#include "qeva_internal.h"
#include "util.h"

int QEVAOLD_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    if (keyLen < 16) {
        oxu::wipe(roundKey, 256);
        return -1;
    }
    oxu::qeva_schedule(static_cast<BYTE *>(roundKey), key, true);
    return 0;
}

void QEVAOLD_EncryptBlock(BYTE *block, const void *roundKey) { QEVA_EncryptBlock(block, roundKey); }

void QEVAOLD_DecryptBlock(BYTE *block, const void *roundKey) { QEVA_DecryptBlock(block, roundKey); }

// Pad byte = count of message bytes in the last block, so a full block gets sixteen bytes
// of 0: data written this way must still decrypt.
BWT QEVAOLD_AddPadding(BYTE *out, const BYTE *in, BWT len) {
    BWT r = len % 16;
    if (out != in) memmove(out, in, len);
    memset(out + len, (int)r, 16 - r);
    return len + 16 - r;
}

// Valid padding ends in 0..15 and removes 16 - last bytes. Anything else (only reachable
// when the modes' last-byte check is bypassed) is clamped so the result never exceeds len.
BWT QEVAOLD_RemovePadding(BYTE *out, const BYTE *in, BWT len) {
    if (len == 0) return 0;
    BWT last = in[len - 1];
    BWT drop = last <= 16 ? 16 - last : 0;
    if (drop > len) drop = len;
    BWT n = len - drop;
    if (out != in) memmove(out, in, n);
    return n;
}

const SymmAlgDesc qevaold = {16,
                             256,
                             QEVAOLD_MakeRoundKey,
                             QEVAOLD_EncryptBlock,
                             QEVAOLD_DecryptBlock,
                             QEVAOLD_AddPadding,
                             QEVAOLD_RemovePadding};

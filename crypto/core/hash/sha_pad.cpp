// Length fields of the SHA family's final block: big-endian, most significant word first.
#include "sha_common.h"
#include "util.h"

void SHA_PadLength64(BYTE *block, const BT32 *bitCount) {
    oxu::store_be32(block + 56, bitCount[1]);
    oxu::store_be32(block + 60, bitCount[0]);
}

void SHA_PadLength128(BYTE *block, const BT32 *bitCount) {
    for (int i = 0; i < 4; ++i) oxu::store_be32(block + 112 + 4 * i, bitCount[3 - i]);
}

// Writing a 16-byte cipher block from 32-bit words (SEED, ARIA, table-driven AES).
#ifndef OXU_CC_BLOCK_IO_H
#define OXU_CC_BLOCK_IO_H

#include "util.h"

namespace oxu {

// The block goes out as two 64-bit stores: the modes read a block back in 8-byte words (CBC
// chains on the ciphertext), and a load spanning two narrower stores cannot be forwarded from
// them, which would stall every chained block.
inline void store_block_le32(BYTE *p, BT32 w0, BT32 w1, BT32 w2, BT32 w3) {
    uint64_t lo = (uint64_t)w1 << 32 | w0, hi = (uint64_t)w3 << 32 | w2;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(p, &lo, 8);
    memcpy(p + 8, &hi, 8);
#else
    store_le64(p, lo);
    store_le64(p + 8, hi);
#endif
}

inline void store_block_be32(BYTE *p, BT32 w0, BT32 w1, BT32 w2, BT32 w3) {
    store_block_le32(p, __builtin_bswap32(w0), __builtin_bswap32(w1), __builtin_bswap32(w2),
                     __builtin_bswap32(w3));
}

}  // namespace oxu

#endif

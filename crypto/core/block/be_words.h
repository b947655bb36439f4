// Big-endian block words for the 64-bit block ciphers, as one load or store and a byte swap.
// (Byte-wise stores of two adjacent words get merged by the compiler into a long shift chain,
// which costs these small ciphers up to a third of their speed.)
#ifndef OXU_CC_BE_WORDS_H
#define OXU_CC_BE_WORDS_H

#include <stdint.h>
#include <string.h>

#include "oxu_cc-3.2/base_define.h"

namespace oxu {

inline uint64_t be64_in(const BYTE *p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void be64_out(BYTE *p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

// The block as two big-endian 32-bit words, first word from bytes 0..3.
inline void be_block_in(const BYTE *p, BT32 &l, BT32 &r) {
    uint64_t v = be64_in(p);
    l = (BT32)(v >> 32);
    r = (BT32)v;
}

inline void be_block_out(BYTE *p, BT32 l, BT32 r) { be64_out(p, (uint64_t)l << 32 | r); }

}  // namespace oxu

#endif

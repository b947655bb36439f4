// Byte-string arithmetic shared by the DSA and KCDSA generator loops.
#ifndef OXU_CC_DSA_RNG_INTERNAL_H
#define OXU_CC_DSA_RNG_INTERNAL_H

#include "oxu_cc-3.2/base_define.h"

namespace oxu {

// acc (n bytes, big-endian) += the big-endian value of v (v_len bytes), mod 2^(8n).
inline void add_be_mod(BYTE *acc, BT32 n, const BYTE *v, BT32 v_len) {
    unsigned carry = 0;
    for (BT32 i = 0; i < n; ++i) {
        unsigned s = acc[n - 1 - i] + carry + (i < v_len ? v[v_len - 1 - i] : 0u);
        acc[n - 1 - i] = (BYTE)s;
        carry = s >> 8;
    }
}

// Both seeds given and equal byte for byte (two empty seeds included).
inline bool seeds_equal(const BYTE *a, BT32 aLen, const BYTE *b, BT32 bLen) {
    if (aLen != bLen) return false;
    for (BT32 i = 0; i < aLen; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace oxu

#endif

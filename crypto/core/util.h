// Small library-internal helpers shared by the algorithm units: byte order, wiping, comparing.
#ifndef OXU_CC_UTIL_H
#define OXU_CC_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "oxu_cc-3.2/base_define.h"

namespace oxu {

inline BT32 load_be32(const BYTE *p) {
    return (BT32)p[0] << 24 | (BT32)p[1] << 16 | (BT32)p[2] << 8 | (BT32)p[3];
}
inline BT32 load_le32(const BYTE *p) {
    return (BT32)p[3] << 24 | (BT32)p[2] << 16 | (BT32)p[1] << 8 | (BT32)p[0];
}
inline uint64_t load_be64(const BYTE *p) { return (uint64_t)load_be32(p) << 32 | load_be32(p + 4); }
inline uint64_t load_le64(const BYTE *p) { return (uint64_t)load_le32(p + 4) << 32 | load_le32(p); }
inline void store_be32(BYTE *p, BT32 v) {
    p[0] = (BYTE)(v >> 24);
    p[1] = (BYTE)(v >> 16);
    p[2] = (BYTE)(v >> 8);
    p[3] = (BYTE)v;
}
inline void store_le32(BYTE *p, BT32 v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}
inline void store_be64(BYTE *p, uint64_t v) {
    store_be32(p, (BT32)(v >> 32));
    store_be32(p + 4, (BT32)v);
}
inline void store_le64(BYTE *p, uint64_t v) {
    store_le32(p, (BT32)v);
    store_le32(p + 4, (BT32)(v >> 32));
}

inline BT32 rotl32(BT32 x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }
inline BT32 rotr32(BT32 x, unsigned n) { return (x >> (n & 31)) | (x << ((32 - n) & 31)); }
inline uint64_t rotr64(uint64_t x, unsigned n) { return (x >> (n & 63)) | (x << ((64 - n) & 63)); }

// Zeroes memory in a way the compiler may not drop (for secrets about to be released).
inline void wipe(void *p, size_t n) {
    if (p == nullptr || n == 0) return;
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Constant-time equality of two byte strings of equal length: 0 when equal, nonzero otherwise.
inline int ct_diff(const void *a, const void *b, size_t n) {
    const volatile BYTE *x = static_cast<const volatile BYTE *>(a);
    const volatile BYTE *y = static_cast<const volatile BYTE *>(b);
    BYTE d = 0;
    for (size_t i = 0; i < n; ++i) d |= (BYTE)(x[i] ^ y[i]);
    return d;
}

// Masks for choices that must not branch on secret data: all ones when x is zero, or when a < b;
// zero otherwise.
inline BT32 ct_zero_mask(BT32 x) { return (BT32)(((uint64_t)x - 1) >> 32); }
inline BT32 ct_lt_mask(BT32 a, BT32 b) { return (BT32)(((uint64_t)a - b) >> 32); }

// Output of a generator that makes N bytes per step: at least one step (so the state always
// advances), as many as len needs; the last step's spare bytes are dropped and wiped.
template <size_t N, class Step>
void fill_from_steps(BYTE *out, BT32 len, Step step) {
    BYTE r[N];
    do {
        step(r);
        BT32 n = len < N ? len : (BT32)N;
        if (n > 0) {
            memcpy(out, r, n);
            out += n;
            len -= n;
        }
    } while (len > 0);
    wipe(r, sizeof r);
}

}  // namespace oxu

#endif

// Shared check of the decoding fuzzers: whatever decodes must encode, and the encoding must
// decode again to a value with the same encoding (DER is a fixed point).
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/asn1.h"

inline void fuzz_trap(bool ok) {
    if (!ok) abort();
}

inline void check_roundtrip(ASN *v, const ASNDescriptor *d) {
    ASNBuf *first = ASN_EncodeDER(v);
    fuzz_trap(first != nullptr);
    ASN *dup = ASN_Dup(v);
    fuzz_trap(dup != nullptr);
    ASNBuf *from_dup = ASN_EncodeDER(dup);
    fuzz_trap(from_dup != nullptr && ASNBuf_Compare(first, from_dup) == 0);
    ASNBuf in = {first->data, first->len, 0};
    ASN *again = ((ASNNewFunc)d[0].type)(d, &in, 0);
    fuzz_trap(again != nullptr && in.index == first->len);
    ASNBuf *second = ASN_EncodeDER(again);
    fuzz_trap(second != nullptr && ASNBuf_Compare(first, second) == 0);
    free(first);
    free(from_dup);
    free(second);
    ASN_Delete(dup);
    ASN_Delete(again);
}

// A buffer of exactly the input, so that a read past its end is caught; NULL for inputs over
// 16 KiB (one run stays quick) or no memory. Released with free().
inline ASNBuf *fuzz_input(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return nullptr;
    ASNBuf *b = ASNBuf_New((int32_t)size);
    if (b == nullptr) return nullptr;
    if (size > 0) memcpy(b->data, data, size);
    b->len = (int32_t)size;
    return b;
}

// A fixed value of the target, kept as lower-case hex DER: decoded with the descriptor into a
// new value (NULL when it does not decode).
inline ASN *fuzz_fixed_value(const ASNDescriptor *d, const char *hex) {
    size_t n = strlen(hex) / 2;
    BYTE *der = (BYTE *)malloc(n > 0 ? n : 1);
    if (der == nullptr) return nullptr;
    for (size_t i = 0; i < n; i++) {
        unsigned v = 0;
        for (int k = 0; k < 2; k++) {
            char c = hex[2 * i + (size_t)k];
            v = v * 16 + (unsigned)(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        der[i] = (BYTE)v;
    }
    ASNBuf b = {der, (int32_t)n, 0};
    ASN *v = ((ASNNewFunc)d[0].type)(d, &b, 0);
    free(der);
    return v;
}

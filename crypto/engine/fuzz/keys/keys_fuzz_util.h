// Input split of the key-layer fuzzers: the first octet picks a nid, the rest is the encoding.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include "oxu_ce-3.2/asn1.h"

// Key algorithm and signature nids, and a few that name no scheme.
inline int fuzz_nid(uint8_t b) {
    static const int kNids[] = {52, 418, 49, 13,  3,  54, 55, 388, 389, 390,
                                50, 14,  15, 404, 11, 12, 56, 53,  0,   7};
    return kNids[b % (sizeof kNids / sizeof kNids[0])];
}

inline void fuzz_trap(bool ok) {
    if (!ok) abort();
}

// The buffer over a copy of the octets, so that reads past the end are caught.
struct FuzzBuf {
    ASNBuf *b;
    FuzzBuf(const uint8_t *data, size_t size) : b(ASNBuf_NewFromBuffer(data, (int32_t)size)) {}
    ~FuzzBuf() { free(b); }
};

// Input split of the key-layer fuzzers: the first octet picks a nid, the rest is the encoding.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/oid_registry.h"

// Key algorithm and signature nids, and a few that name no scheme.
inline int fuzz_nid(uint8_t b) {
    // The corpus picks by position: new nids go at the end.
    static const int kNids[] = {Nid_rsaEncryption,
                                Nid_id_RSASSA_PSS,
                                Nid_dsa,
                                Nid_kCDSA1,
                                Nid_kCDSA,
                                Nid_md5WithRSAEncryption,
                                Nid_sha1WithRSAEncryption,
                                Nid_sha256WithRSAEncription,
                                Nid_sha384WithRSAEncription,
                                Nid_sha512WithRSAEncription,
                                Nid_dsa_with_sha1,
                                Nid_kcdsa1WithHAS160,
                                Nid_kcdsa1WithSHA1,
                                Nid_kcdsa1WithSHA256,
                                Nid_kcdsaWithHAS160,
                                Nid_kcdsaWithSHA1,
                                Nid_id_RSAES_OAEP,
                                Nid_md2WithRSAEncryption,
                                0,
                                Nid_pbeWithSHA1AndSEED_CBC_old};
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

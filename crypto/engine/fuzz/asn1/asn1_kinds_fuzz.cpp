// Every kind's New function under untagged, IMPLICIT and EXPLICIT entry flags. The first
// octet picks the descriptor and the flags; the rest is the encoding.
#include "oxu_ce-3.2/x509_cert.h"
#include "fuzz_check.h"

namespace {
// Decodes a fuzzed value through a descriptor table, then checks that it encodes again under the
// same flags. The tables built here put SET, SET OF, SEQUENCE OF, CHOICE and a self-nesting
// SEQUENCE beside the library's own descriptors in kTypes. The entry point handles them all alike,
// calling the New function held in slot 0 of the chosen table.
#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
const ASNDescriptor kSet[] = {H(ASNSet_New, 0x31),
                              E(AD_OctetString, 0, 0),
                              E(AD_Integer, ASN_OPTIONAL, 0),
                              E(AD_Boolean, ASN_OPTIONAL, 0),
                              E(AD_Null, ASN_OPTIONAL | ASN_IMPLICIT | 0, 0),
                              E(AD_Any, ASN_OPTIONAL | ASN_EXPLICIT | 1, 0),
                              END};
const ASNDescriptor kSetOf[] = {H(ASNSetOf_New, 0x31), E(AD_OctetString, 0, 0), END};
const ASNDescriptor kSeqOfAny[] = {H(ASNSeqOf_New, 0x30), E(AD_Any, 0, 0), END};
// A CHOICE has no tag of its own, hence the 0 in its head. Name is itself a CHOICE, so its
// alternative is tagged EXPLICIT.
const ASNDescriptor kChoice[] = {H(ASNChoice_New, 0),
                                 E(AD_Integer, 0, 0),
                                 E(AD_BitString, ASN_IMPLICIT | 1, 0),
                                 E(AD_Name, ASN_EXPLICIT | 4, 0),
                                 E(AD_Any, 0, 0),
                                 END};
// The table names itself twice, so the input sets the nesting depth: 30 02 30 00 is one kDeep
// inside another. Both references are OPTIONAL, since a required one would have no finite
// encoding.
const ASNDescriptor kDeep[] = {H(ASNSeq_New, 0x30),
                               E(kDeep, ASN_OPTIONAL, 0),
                               E(kChoice, ASN_OPTIONAL | ASN_EXPLICIT | 2, 0),
                               E(AD_Integer, ASN_DEFAULT | ASN_IMPLICIT | 3, Default_integer_1),
                               E(kDeep, ASN_OPTIONAL | ASN_IMPLICIT | 5, 0),
                               END};
#undef H
#undef E
#undef END

// The order is part of the input format: adding or moving an entry changes which type a saved
// input selects.
const ASNDescriptor *const kTypes[] = {AD_Boolean,
                                       AD_Integer,
                                       AD_BitString,
                                       AD_OctetString,
                                       AD_Null,
                                       AD_Oid,
                                       AD_Enumerate,
                                       AD_UTF8String,
                                       AD_BMPString,
                                       AD_Any,
                                       AD_AlgorithmIdentifier,
                                       kSet,
                                       kSetOf,
                                       kSeqOfAny,
                                       kChoice,
                                       kDeep,
                                       AD_Name,
                                       AD_Extensions,
                                       AD_TBSCertificate,
                                       AD_Certificate};
const int kFlags[] = {0, ASN_IMPLICIT | 1, ASN_EXPLICIT | 0,
                      ASN_EXPLICIT | ASN_CLASS_GIVEN | ASN_APPLICATION | 7};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const size_t ntypes = sizeof kTypes / sizeof kTypes[0];
    const ASNDescriptor *d = kTypes[data[0] % ntypes];
    // With the 20 entries of kTypes, octet 55 gives 55 % 20 = 15, kDeep, and 55 / 20 = 2, EXPLICIT
    // [0]. The 4 must match the length of kFlags.
    int flags = kFlags[(data[0] / ntypes) % 4];
    // A private copy, so any read past the end is caught exactly.
    uint8_t *copy = (uint8_t *)malloc(size - 1 + 1);
    memcpy(copy, data + 1, size - 1);
    ASNBuf b = {copy, (int32_t)(size - 1), 0};
    ASN *v = ((ASNNewFunc)d[0].type)(d, &b, flags);
    if (v != nullptr) {
        fuzz_trap(b.index <= b.len);
        // check_roundtrip is not given the flags, so only untagged values go through it.
        if (flags == 0) check_roundtrip(v, d);
        // The value under its entry flags encodes too.
        int32_t n = v->encodeDER(v, flags);
        fuzz_trap(n > 0);
        ASNBuf *out = ASNBuf_New(n);
        out->len = n;
        // The count written must equal the length encodeDER announced, which is also what out was
        // sized for.
        fuzz_trap(v->getDER(out, v) == n);
        free(out);
        ASN_Delete(v);
    }
    free(copy);
    return 0;
}

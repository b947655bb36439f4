// Certification requests on arbitrary input: what decodes must encode to a fixed point.
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "oxu_ce-3.2/pkcs10.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 13) return 0;
    ASNBuf *b = ASNBuf_New((int32_t)size);
    if (b == nullptr) return 0;
    if (size > 0) memcpy(b->data, data, size);
    b->len = (int32_t)size;
    ASN *v = ASNSeq_New(AD_CertificationRequest, b, 0);
    if (v != nullptr) {
        check_roundtrip(v, AD_CertificationRequest);
        ASN_Delete(v);
    }
    free(b);
    return 0;
}

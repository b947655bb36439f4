// Buffer input (DER, bare Base64 or PEM text) followed by a certificate decode.
#include "oxu_ce-3.2/x509_cert.h"
#include "fuzz_check.h"

// Turns the raw bytes into an ASNBuf, round-trips any certificate that decodes from it, then runs
// the header peel and the hex print on the same buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20) return 0;
    ASNBuf *b = ASNBuf_NewFromBuffer(data, (int32_t)size);
    if (b == nullptr) return 0;
    fuzz_trap(b->len >= 0 && b->index == 0);
    ASN *cert = ASNSeq_New(AD_Certificate, b, 0);
    if (cert != nullptr) {
        fuzz_trap(b->index <= b->len);
        check_roundtrip(cert, AD_Certificate);
        ASN_Delete(cert);
    }
    // The certificate decode may have moved index; the peel starts from the outer header.
    b->index = 0;
    ASNBuf *inner = ASNBuf_PeelOutIdLen(b);
    free(inner);
    char hex[64];
    ASNBuf_Sprint(hex, sizeof hex, b);
    free(b);
    return 0;
}

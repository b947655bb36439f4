// Certificate files: see x509_cert.h.
#include <stdlib.h>

#include "x509_sign_internal.h"

namespace {

constexpr int32_t kPemTextRoom = 32768;

}  // namespace

extern "C" {

Certificate *CERT_NewFromFile(const char *path) {
    if (path == nullptr) return nullptr;
    ASNBuf *b = ASNBuf_NewFromFile(path);
    if (b == nullptr) return nullptr;
    b->index = 0;
    Certificate *c = (Certificate *)ASNSeq_New(AD_Certificate, b, 0);
    free(b);
    return c;
}

int CERT_WriteFile(const Certificate *cert, const char *path, int format) {
    if (cert == nullptr || path == nullptr) return -3;
    ASNBuf *der = x509_signed::der_of(cert);
    if (der == nullptr) return -1;
    int rc = x509_signed::write_der_or_pem(path, der, format == CERT_FORMAT_PEM, "CERTIFICATE",
                                           kPemTextRoom);
    free(der);
    return rc;
}

}  // extern "C"

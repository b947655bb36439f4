// Owned ASN.1 values and DER buffers of the key files, for the segment and the replies.
#ifndef KREL_KEYSERV_DER_H
#define KREL_KEYSERV_DER_H

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "oxu_ce-3.2/asn1.h"

namespace keyserv {

struct AsnDel {
    void operator()(void *p) const { ASN_Delete(static_cast<ASN *>(p)); }
};
template <class T>
using Owned = std::unique_ptr<T, AsnDel>;

// DER buffers may hold a private key: wiped before they are freed.
struct BufDel {
    void operator()(ASNBuf *b) const {
        if (b && b->data && b->len > 0) explicit_bzero(b->data, size_t(b->len));
        free(b);
    }
};
using Der = std::unique_ptr<ASNBuf, BufDel>;

inline Der encode(void *value) {
    return Der(value ? ASN_EncodeDER(static_cast<ASN *>(value)) : nullptr);
}

}  // namespace keyserv

#endif

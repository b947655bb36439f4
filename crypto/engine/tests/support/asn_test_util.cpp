// See asn_test_util.h.
#include "asn_test_util.h"

namespace asntest {

krel_test::Bytes der_of(const ASN *v) {
    // Buf frees the encoded buffer on return; the octets are copied first.
    Buf b(ASN_EncodeDER(const_cast<ASN *>(v)));
    return b ? krel_test::Bytes(b->data, b->data + b->len) : krel_test::Bytes();
}

}  // namespace asntest

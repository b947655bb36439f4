// DER identifier and length octets (X.690 10.1: definite lengths in the fewest octets) and
// the writer of primitive values.
#include "asn1_internal.h"

// Appends at *pos and moves it on. A len of 300 gives 82 01 2C and returns 3; out needs room for
// up to 5 octets.
int32_t ASN_addLenOctet(BYTE *out, int32_t *pos, int32_t len) {
    if (out == nullptr || pos == nullptr || len < 0) return 0;
    int32_t n = oxu_ce::put_length(out + *pos, len);
    *pos += n;
    return n;
}

int32_t ASN_encHeader(BYTE *store, int32_t contentLen, int flags, int uid) {
    if (store == nullptr || contentLen < 0) return 0;
    return oxu_ce::enc_header(store, contentLen, flags, uid);
}

// Writes what cache_encoding stored, so encoding must come first. Nothing is written unless the
// whole element fits.
int32_t ASN_getDER(ASNBuf *out, ASN *v) {
    if (out == nullptr || v == nullptr || v->derLen <= 0 ||
        v->derLen != v->headerLen + v->contentLen || out->index < 0 || out->index > out->len ||
        out->len - out->index < v->derLen)
        return 0;
    BYTE *o = out->data + out->index;
    for (int32_t i = 0; i < v->headerLen; i++) o[i] = v->header[i];
    if (v->contentLen > 0) memcpy(o + v->headerLen, v->content, (size_t)v->contentLen);
    out->index += v->derLen;
    return v->derLen;
}

namespace oxu_ce {

// Only the pointer to the contents is kept, so they must stay alive and unchanged until ASN_getDER
// copies them.
int32_t cache_encoding(ASN *v, int flags, const BYTE *content, int32_t len) {
    // Leaves room for the header, so the sum below cannot overflow.
    if (len < 0 || len > INT32_MAX - ASN_HEADER_STORE) return 0;
    v->content = content;
    v->contentLen = len;
    v->headerLen = enc_header(v->header, len, flags, desc_id(v->desc));
    if (v->headerLen == 0) return v->derLen = 0;
    return v->derLen = v->headerLen + len;
}

}  // namespace oxu_ce

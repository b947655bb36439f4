// DER identifier and length octets (X.690 10.1: definite lengths in the fewest octets) and
// the writer of primitive values.
#include "asn1_internal.h"

// Builds the DER header of a value, tagging included, and later copies header and content into an
// output buffer. encode_primitive fills the header store and records the lengths, and ASN_getDER
// writes them out only if they still add up. The content is held by pointer, so the caller's
// octets must stay valid until then. Throughout, 0 means failure and a positive result is an octet
// count.
int32_t ASN_addLenOctet(BYTE *out, int32_t *pos, int32_t len) {
    if (out == nullptr || pos == nullptr || len < 0) return 0;
    int32_t n = oxu_ce::put_length(out + *pos, len);
    *pos += n;
    return n;
}

int32_t ASN_encHeader(BYTE *store, int32_t contentLen, int flags, int uid) {
    using namespace oxu_ce;
    if (store == nullptr || contentLen < 0) return 0;
    if (!(flags & (ASN_IMPLICIT | ASN_EXPLICIT))) {
        store[0] = (BYTE)uid;
        return 1 + put_length(store + 1, contentLen);
    }
    if (flags & ASN_IMPLICIT) {
        // IMPLICIT tagging replaces the value's own identifier, so there is still just one header.
        store[0] = (BYTE)expected_id(flags, uid);
        return 1 + put_length(store + 1, contentLen);
    }
    // EXPLICIT: the inner pair first into scratch, so the outer length can count it.
    BYTE inner[6];
    inner[0] = (BYTE)uid;
    int32_t n = 1 + put_length(inner + 1, contentLen);
    if (contentLen > INT32_MAX - n) return 0;
    store[0] = (BYTE)expected_id(flags, uid);
    // The outer length counts the inner header as well. For three content octets the inner pair
    // takes 2, the outer length is 5, and the result is 4 header octets.
    int32_t pos = 1 + put_length(store + 1, contentLen + n);
    memcpy(store + pos, inner, (size_t)n);
    return pos + n;
}

int32_t ASN_getDER(ASNBuf *out, ASN *v) {
    if (out == nullptr || v == nullptr || v->derLen <= 0 ||
        v->derLen != v->headerLen + v->contentLen)
        return 0;
    // Room for the whole value is checked first, so a short buffer does not end up with a header
    // and no content.
    if (out->len - out->index < v->derLen) return 0;
    if (!oxu_ce::put(out, v->header, v->headerLen)) return 0;
    if (v->contentLen > 0 && !oxu_ce::put(out, v->content, v->contentLen)) return 0;
    return v->derLen;
}

namespace oxu_ce {

int32_t encode_primitive(ASN *v, int flags, const BYTE *content, int32_t len) {
    // Keeping ASN_HEADER_STORE octets in reserve means headerLen + len cannot overflow.
    if (len < 0 || len > INT32_MAX - ASN_HEADER_STORE) return 0;
    v->content = content;
    v->contentLen = len;
    v->headerLen = ASN_encHeader(v->header, len, flags, desc_id(v->desc));
    // A derLen of 0 marks the value as not encoded, and ASN_getDER refuses it.
    if (v->headerLen == 0) return v->derLen = 0;
    return v->derLen = v->headerLen + len;
}

}  // namespace oxu_ce

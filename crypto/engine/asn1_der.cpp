// DER identifier and length octets (X.690 10.1: definite lengths in the fewest octets) and
// the writer of primitive values.
#include "asn1_internal.h"

int32_t ASN_addLenOctet(BYTE *out, int32_t *pos, int32_t len) {
    if (out == nullptr || pos == nullptr || len < 0) return 0;
    BYTE *p = out + *pos;
    int n;
    if (len < 0x80) {
        p[0] = (BYTE)len;
        *pos += 1;
        return 1;
    }
    if (len < 0x100) n = 1;
    else if (len < 0x10000) n = 2;
    else if (len < 0x1000000) n = 3;
    else n = 4;
    p[0] = (BYTE)(0x80 | n);
    for (int i = 0; i < n; i++) p[1 + i] = (BYTE)(len >> (8 * (n - 1 - i)));
    *pos += n + 1;
    return n + 1;
}

int32_t ASN_encHeader(BYTE *store, int32_t contentLen, int flags, int uid) {
    using namespace oxu_ce;
    if (store == nullptr || contentLen < 0) return 0;
    int32_t pos = 0;
    if (flags & ASN_IMPLICIT) {
        store[pos++] = (BYTE)expected_id(flags, uid);
        ASN_addLenOctet(store, &pos, contentLen);
    } else if (flags & ASN_EXPLICIT) {
        // Inner pair first into scratch, so the outer length can count it.
        BYTE inner[6];
        int32_t n = 0;
        inner[n++] = (BYTE)uid;
        ASN_addLenOctet(inner, &n, contentLen);
        if (contentLen > INT32_MAX - n) return 0;
        store[pos++] = (BYTE)expected_id(flags, uid);
        ASN_addLenOctet(store, &pos, contentLen + n);
        memcpy(store + pos, inner, (size_t)n);
        pos += n;
    } else {
        store[pos++] = (BYTE)uid;
        ASN_addLenOctet(store, &pos, contentLen);
    }
    return pos;
}

int32_t ASN_getDER(ASNBuf *out, ASN *v) {
    if (out == nullptr || v == nullptr || v->derLen <= 0 ||
        v->derLen != v->headerLen + v->contentLen)
        return 0;
    if (out->len - out->index < v->derLen) return 0;
    if (!oxu_ce::put(out, v->header, v->headerLen)) return 0;
    if (v->contentLen > 0 && !oxu_ce::put(out, v->content, v->contentLen)) return 0;
    return v->derLen;
}

namespace oxu_ce {

int32_t encode_primitive(ASN *v, int flags, const BYTE *content, int32_t len) {
    if (len < 0 || len > INT32_MAX - ASN_HEADER_STORE) return 0;
    v->content = content;
    v->contentLen = len;
    v->headerLen = ASN_encHeader(v->header, len, flags, desc_id(v->desc));
    if (v->headerLen == 0) return v->derLen = 0;
    return v->derLen = v->headerLen + len;
}

}  // namespace oxu_ce

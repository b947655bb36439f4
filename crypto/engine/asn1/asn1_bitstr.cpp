// BIT STRING values (X.690 8.6): the unused-bits octet, then the bits left-aligned. The
// accessors exchange bits right-aligned: the last n bits of ceil(n / 8) octets.
#include "asn1_internal.h"

using namespace oxu_ce;

ASN *ASNBitStr_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNBitStr_encodeDER, ASN_getDER, ASNBitStr_copy, ASN_defaultDel};
    ASNBitStr *v = (ASNBitStr *)alloc_value(desc, sizeof(ASNBitStr), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    // More than 7 unused bits, or unused bits in an empty string, cannot be meant.
    if (read_header(in, flags, desc_id(desc), &h) != 0 || h.len < 1 || h.len > ASN_BITSTR_MAX ||
        in->data[in->index] > 7 || (h.len == 1 && in->data[in->index] != 0)) {
        free(v);
        return nullptr;
    }
    memcpy(v->data, in->data + in->index, (size_t)h.len);
    in->index += h.len;
    v->len = h.len;
    v->bitLen = 8 * (h.len - 1) - v->data[0];
    if (finish(in, &h) != 0) {
        free(v);
        return nullptr;
    }
    return &v->asn;
}

int32_t ASNBitStr_encodeDER(ASN *value, int flags) {
    ASNBitStr *v = (ASNBitStr *)value;
    if (v->len < 0 || v->len > ASN_BITSTR_MAX) return v->asn.derLen = 0;
    if (v->len == 0) {  // the empty value encodes as an empty string of bits
        v->data[0] = 0;
        return cache_encoding(value, flags, v->data, 1);
    }
    return cache_encoding(value, flags, v->data, v->len);
}

int ASNBitStr_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ASNBitStr *d = (ASNBitStr *)dst;
    const ASNBitStr *s = (const ASNBitStr *)src;
    if (s->len < 0 || s->len > ASN_BITSTR_MAX) return -1;
    d->bitLen = s->bitLen;
    d->len = s->len;
    memcpy(d->data, s->data, (size_t)s->len);
    return 0;
}

int32_t ASNBitStr_Set(ASNBitStr *value, const BYTE *bits, int32_t n) {
    if (value == nullptr || n < 0 || (bits == nullptr && n > 0) || n > 8 * (ASN_BITSTR_MAX - 1))
        return -1;
    int r = n % 8;
    int32_t k = n / 8 + (r ? 1 : 0);
    int u = r ? 8 - r : 0;
    BYTE *o = value->data + 1;
    if (k > 0) memmove(o, bits, (size_t)k);
    if (u) {
        // Shift left by u across the octets: the first bit lands in the top of the first octet.
        for (int32_t i = 0; i < k - 1; i++) o[i] = (BYTE)(o[i] << u | o[i + 1] >> (8 - u));
        o[k - 1] = (BYTE)(o[k - 1] << u);
    }
    value->data[0] = (BYTE)u;
    value->len = k + 1;
    value->bitLen = n;
    return n;
}

int32_t ASNBitStr_SetASNBuf(ASNBitStr *value, const ASNBuf *buf) {
    if (value == nullptr || buf == nullptr || buf->len < 0 || buf->len > ASN_BITSTR_MAX - 1)
        return -1;
    return ASNBitStr_Set(value, buf->data, 8 * buf->len);
}

namespace {
// Writes the bits right-aligned; returns the octet count or -1.
int32_t right_aligned(BYTE *out, const ASNBitStr *v) {
    if (v->len < 1 || v->bitLen <= 0) return 0;
    int u = v->data[0] & 7;
    int32_t k = v->len - 1;
    memcpy(out, v->data + 1, (size_t)k);
    if (u) {
        for (int32_t i = k - 1; i > 0; i--) out[i] = (BYTE)(out[i] >> u | out[i - 1] << (8 - u));
        out[0] = (BYTE)(out[0] >> u);
    }
    return k;
}
}  // namespace

int32_t ASNBitStr_Get(BYTE *out, int32_t capBits, const ASNBitStr *value) {
    if (out == nullptr || value == nullptr || value->bitLen > capBits) return -1;
    right_aligned(out, value);
    return value->bitLen;
}

ASNBuf *ASNBitStr_GetASNBuf(const ASNBitStr *value) {
    if (value == nullptr) return nullptr;
    ASNBuf *b = ASNBuf_New(value->len);
    if (b == nullptr) return nullptr;
    b->len = right_aligned(b->data, value);
    return b;
}

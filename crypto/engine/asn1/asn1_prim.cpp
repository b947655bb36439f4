// BOOLEAN, INTEGER, ENUMERATED and NULL values (X.690 8.2-8.4, 8.8).
#include <stdio.h>

#include "asn1_internal.h"

using namespace oxu_ce;

namespace {

// Decodes the header of a primitive element; the contents lie within the buffer.
bool prim_header(ASNBuf *in, const ASNDescriptor *desc, int flags, Header *h) {
    return read_header(in, flags, desc_id(desc), h) == 0;
}

// A plain free is enough here, since the values of this file keep their contents inside their own
// struct.
ASN *fail(ASN *v) {
    free(v);
    return nullptr;
}

}  // namespace

// ---- BOOLEAN ----
ASN *ASNBool_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNBool_encodeDER, ASN_getDER, ASNBool_copy, ASN_defaultDel};
    ASNBool *v = (ASNBool *)alloc_value(desc, sizeof(ASNBool), ops);
    // With no input the value goes back as alloc_value made it; the same test passes a failed
    // allocation on as null.
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    if (!prim_header(in, desc, flags, &h) || h.len != 1) return fail(&v->asn);
    v->value = in->data[in->index++];  // any non-zero octet is true
    if (finish(in, &h) != 0) return fail(&v->asn);
    return &v->asn;
}

int32_t ASNBool_encodeDER(ASN *value, int flags) {
    ASNBool *v = (ASNBool *)value;
    // The stored octet itself serves as the contents, so no separate buffer is needed.
    return cache_encoding(value, flags, &v->value, 1);
}

int ASNBool_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ((ASNBool *)dst)->value = ((const ASNBool *)src)->value;
    return 0;
}

int ASNBool_Set(ASNBool *value, int b) {
    if (value == nullptr) return -1;
    // DER writes true as FF, so any non-zero b is stored in that form.
    value->value = b ? 0xFF : 0x00;
    return 0;
}

int ASNBool_Get(const ASNBool *value) {
    if (value == nullptr) return -1;
    // The result is 0 or 1 whatever non-zero octet was decoded; -1 is kept for a null value.
    return value->value != 0;
}

// ---- INTEGER ----
ASN *ASNInt_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNInt_encodeDER, ASN_getDER, ASNInt_copy, ASN_defaultDel};
    ASNInt *v = (ASNInt *)alloc_value(desc, sizeof(ASNInt), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    // The upper limit guards the memcpy into the fixed array below. Empty contents pass, and
    // ASNInt_GetInt reads them as 0.
    if (!prim_header(in, desc, flags, &h) || h.len > ASN_INT_MAX) return fail(&v->asn);
    memcpy(v->data, in->data + in->index, (size_t)h.len);
    v->len = h.len;
    in->index += h.len;
    if (finish(in, &h) != 0) return fail(&v->asn);
    return &v->asn;
}

int32_t ASNInt_encodeDER(ASN *value, int flags) {
    ASNInt *v = (ASNInt *)value;
    // data already holds the big-endian two's complement contents, so encoding needs no
    // conversion.
    return cache_encoding(value, flags, v->data, v->len);
}

int ASNInt_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    const ASNInt *s = (const ASNInt *)src;
    ASNInt *d = (ASNInt *)dst;
    d->len = s->len;
    memcpy(d->data, s->data, (size_t)s->len);
    return 0;
}

int ASNInt_SetInt(ASNInt *value, int32_t n) {
    if (value == nullptr) return -1;
    int len = 4;
    // Picks the shortest two's complement length. The limits are those of signed 8, 16 and 24 bit
    // numbers: 127 is 7F, but 128 needs 00 80 to stay positive; -128 is 80 and -129 is FF 7F.
    if (n >= -128 && n <= 127)
        len = 1;
    else if (n >= -32768 && n <= 32767)
        len = 2;
    else if (n >= -8388608 && n <= 8388607)
        len = 3;
    // Writes the highest octet first. For 300, len is 2 and the shifts by 8 and 0 give 01 2C. The
    // unsigned cast gives negative numbers a well-defined bit pattern to shift.
    for (int i = 0; i < len; i++) value->data[i] = (BYTE)((uint32_t)n >> (8 * (len - 1 - i)));
    value->len = len;
    return 0;
}

int ASNInt_GetInt(int32_t *out, const ASNInt *value) {
    if (out == nullptr) return -1;
    *out = 0;
    // More than four octets are refused outright, and *out is already 0 by then, so a failing call
    // leaves a defined number behind.
    if (value == nullptr || value->len > 4) return -1;
    if (value->len == 0) return 0;
    // Starting from all ones extends the sign of a negative number shorter than four octets: FF 7F
    // turns r into FFFFFF7F, which is -129.
    uint32_t r = (value->data[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (int i = 0; i < value->len; i++) r = r << 8 | value->data[i];
    *out = (int32_t)r;
    return 0;
}

int ASNInt_SetBin(ASNInt *value, const BYTE *bin, int32_t n) {
    if (value == nullptr || n < 0 || (bin == nullptr && n > 0)) return -1;
    // bin is an unsigned magnitude. Without a 00 in front, the single octet 80 would read back as
    // -128 and not as 128.
    bool pad = n > 0 && (bin[0] & 0x80);
    if (n + (pad ? 1 : 0) > ASN_INT_MAX) return -1;
    value->len = 0;
    if (pad) value->data[value->len++] = 0x00;
    if (n > 0) memmove(value->data + value->len, bin, (size_t)n);
    value->len += n;
    // The count returned is that of bin; value->len is one more when the 00 was added.
    return n;
}

int ASNInt_GetBin(BYTE *out, int32_t cap, const ASNInt *value) {
    if (out == nullptr || value == nullptr) return -1;
    const BYTE *p = value->data;
    int32_t n = value->len;
    // Undoes the padding of ASNInt_SetBin by dropping at most one 00. A value stored as the single
    // octet 00 therefore gives no octets and a return of 0.
    if (n > 0 && p[0] == 0x00) {
        p++;
        n--;
    }
    // The capacity is compared after the 00 is dropped, so 00 80 fits a buffer of one octet.
    if (cap < n) return -1;
    memcpy(out, p, (size_t)n);
    return n;
}

int ASNInt_GetStr(char *out, int32_t cap, const ASNInt *value) {
    if (out == nullptr || value == nullptr) return -1;
    int32_t i = 0;
    while (i < value->len && value->data[i] == 0) i++;
    // Leading zero octets are skipped but digits always come in pairs: 00 0A FF gives "0AFF" and
    // returns 4.
    int32_t digits = 2 * (value->len - i);
    if (digits == 0) {
        // Zero has no octets left to print, so it is written as one "0", which needs room for the
        // digit and the terminator.
        if (cap < 2) {
            if (cap >= 1) out[0] = '\0';
            return -1;
        }
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    if (cap < digits + 1) {
        // A buffer that is too short still gets an empty, terminated string if it has any room.
        if (cap >= 1) out[0] = '\0';
        return -1;
    }
    static const char hex[] = "0123456789ABCDEF";
    char *o = out;
    for (; i < value->len; i++) {
        *o++ = hex[value->data[i] >> 4];
        *o++ = hex[value->data[i] & 15];
    }
    *o = '\0';
    return digits;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // anything else counts as the digit 0
}
}  // namespace

int ASNInt_SetStr(ASNInt *value, const char *hex) {
    if (value == nullptr || hex == nullptr) return -1;
    size_t n = strlen(hex);
    if (n == 0) {
        value->len = 0;
        return 0;
    }
    bool pad = (signed char)hex[0] > '7';  // a leading digit with the top bit set needs a 00
    // This test runs on the size_t before the cast below, so a very long string cannot wrap the
    // int32_t; the second test then counts the padding octet as well.
    if (n > (size_t)2 * ASN_INT_MAX) return -1;
    int32_t len = (int32_t)((n + 1) / 2) + (pad ? 1 : 0);
    if (len > ASN_INT_MAX) return -1;
    BYTE *o = value->data + len;
    // Pair digits from the end; with an odd count the first octet holds one digit.
    for (size_t k = n; k > 0;) {
        // For "123" the first round takes 3 and 2 and stores 23, the second takes 1 with a high
        // digit of 0 and stores 01, giving 01 23.
        int lo = hex_digit(hex[--k]);
        int hi = k > 0 ? hex_digit(hex[--k]) : 0;
        *--o = (BYTE)(hi << 4 | lo);
    }
    if (pad) value->data[0] = 0x00;
    value->len = len;
    return len;
}

// ---- ENUMERATED ----
ASN *ASNEnum_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNEnum_encodeDER, ASN_getDER, ASNEnum_copy, ASN_defaultDel};
    ASNEnum *v = (ASNEnum *)alloc_value(desc, sizeof(ASNEnum), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    // ENUMERATED is held to a single content octet here; a longer one fails to decode.
    if (!prim_header(in, desc, flags, &h) || h.len != 1) return fail(&v->asn);
    v->value = in->data[in->index++];
    if (finish(in, &h) != 0) return fail(&v->asn);
    return &v->asn;
}

int32_t ASNEnum_encodeDER(ASN *value, int flags) {
    ASNEnum *v = (ASNEnum *)value;
    // The low eight bits of value are put in a field of the struct, not in a local, because
    // cache_encoding receives a pointer to them.
    v->octet = (BYTE)v->value;
    return cache_encoding(value, flags, &v->octet, 1);
}

int ASNEnum_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ((ASNEnum *)dst)->value = (BYTE)((const ASNEnum *)src)->value;
    return 0;
}

// ---- NULL ----
ASN *ASNNull_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNNull_encodeDER, ASN_getDER, ASNNull_copy, ASN_defaultDel};
    ASN *v = alloc_value(desc, sizeof(ASNNull), ops);
    if (v == nullptr || in == nullptr) return v;
    Header h;
    // NULL has no contents, so a length other than 0 is an error.
    if (!prim_header(in, desc, flags, &h) || h.len != 0 || finish(in, &h) != 0) return fail(v);
    return v;
}

int32_t ASNNull_encodeDER(ASN *value, int flags) {
    return cache_encoding(value, flags, nullptr, 0);
}

// There is no state to copy; the result only tells whether both pointers were given.
int ASNNull_copy(ASN *dst, const ASN *src) { return dst != nullptr && src != nullptr ? 0 : -1; }

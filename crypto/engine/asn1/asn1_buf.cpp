// Buffer input from memory and files with DER, bare Base64 and PEM recognition; buffer output
// to files and hexadecimal text; buffer comparison.
#include <stdio.h>

#include "asn1_internal.h"
#include "oxu_ce-3.2/base64.h"

using namespace oxu_ce;

namespace {

// Neither a tab nor '-' is in the set, so a single one anywhere keeps from_octets from treating
// the input as bare Base64.
bool base64_set(BYTE c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == '\r' || c == '\n' || c == ' ';
}

// Decodes NUL-terminated Base64 text of at most cap octets' worth into a new buffer.
ASNBuf *decode_text(const char *text, int32_t cap) {
    // Callers pass a count of text characters as cap, which is ample because four characters give
    // at most three octets: 8 characters need 6.
    ASNBuf *b = ASNBuf_New(cap);
    if (b == nullptr) return nullptr;
    int32_t n = 0;
    if (Base64_Decode(b->data, cap, &n, text) != 0) {
        free(b);
        return nullptr;
    }
    b->len = n;
    b->data[n] = 0;
    return b;
}

// Bare Base64 is tried first, then PEM, and whatever is left is copied as raw octets; empty input
// goes straight to the raw case. The PEM case writes into copy, so callers pass a private buffer,
// which they still own and free.
ASNBuf *from_octets(BYTE *copy, int32_t len) {
    // copy holds len octets and a 0 after them.
    bool text = len > 0;
    for (int32_t i = 0; i < len && text; i++) text = base64_set(copy[i]);
    if (text) return decode_text((const char *)copy, len);
    if (len >= 2 && copy[0] == '-' && copy[1] == '-') {
        // Steps over the dashes, the label, then the closing dashes and line ends, so that i lands
        // on the first character of the body.
        int32_t i = 0;
        while (i < len && copy[i] == '-') i++;
        while (i < len &&
               ((copy[i] >= 'A' && copy[i] <= 'Z') || (copy[i] >= 'a' && copy[i] <= 'z') ||
                (copy[i] >= '0' && copy[i] <= '9') || copy[i] == ' '))
            i++;
        while (i < len && (copy[i] == '-' || copy[i] == '\r' || copy[i] == '\n')) i++;
        // A dash is not a character of this Base64 alphabet, so the first one starts the END line.
        // Without one, end equals len and the 0 written below falls on the terminator.
        int32_t body = i, end = i;
        while (end < len && copy[end] != '-') end++;
        // run only sizes the output buffer; Base64_Decode gets no length and relies on the 0 at
        // end.
        int32_t run = 0;
        while (body + run < end && base64_set(copy[body + run])) run++;
        copy[end] = 0;  // the body ends before the END line
        return decode_text((const char *)copy + body, run);
    }
    ASNBuf *b = ASNBuf_New(len);
    if (b == nullptr) return nullptr;
    memcpy(b->data, copy, (size_t)len);
    b->data[len] = 0;
    b->len = len;
    return b;
}

}  // namespace

ASNBuf *ASNBuf_NewFromBuffer(const BYTE *data, int32_t len) {
    if (data == nullptr || len < 0) return nullptr;
    BYTE *copy = (BYTE *)malloc((size_t)len + 1);
    if (copy == nullptr) return nullptr;
    memcpy(copy, data, (size_t)len);
    copy[len] = 0;
    ASNBuf *b = from_octets(copy, len);
    free(copy);
    return b;
}

ASNBuf *ASNBuf_NewFromFile(const char *path) {
    if (path == nullptr) return nullptr;
    FILE *f = fopen(path, "rb");
    if (f == nullptr) return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // The bound keeps the size within int32_t for from_octets.
    if (size < 0 || size > INT32_MAX - 1 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return nullptr;
    }
    BYTE *copy = (BYTE *)malloc((size_t)size + 1);
    if (copy == nullptr || fread(copy, 1, (size_t)size, f) != (size_t)size) {
        free(copy);
        fclose(f);
        return nullptr;
    }
    fclose(f);
    copy[size] = 0;
    ASNBuf *b = from_octets(copy, (int32_t)size);
    free(copy);
    return b;
}

ASNBuf *ASNBuf_PeelOutIdLen(ASNBuf *buf) {
    if (buf == nullptr || buf->data == nullptr || buf->index < 0 || buf->index >= buf->len)
        return nullptr;
    int32_t at = buf->index;
    buf->index++;
    int32_t len = ASN_getDataLen(buf);
    if (len < 1 || len >= buf->len - 1) {
        buf->index = 0;
        return nullptr;
    }
    buf->index = at;
    ASNBuf *b = ASNBuf_New(len);
    if (b == nullptr) return nullptr;
    // The contents are taken from the tail of the buffer, so the element must have a definite
    // length and end where the buffer ends. For 30 03 02 01 05, len is 3 and the copy starts at
    // offset 5 - 3 = 2.
    memcpy(b->data, buf->data + buf->len - len, (size_t)len);
    b->len = len;
    return b;
}

int ASNBuf_SaveToFile(const ASNBuf *buf, const char *path) {
    if (buf == nullptr || path == nullptr || buf->len < 0) return -1;
    FILE *f = fopen(path, "wb");
    if (f == nullptr) return -1;
    size_t n = buf->len > 0 ? fwrite(buf->data, 1, (size_t)buf->len, f) : 0;
    // Buffered octets may reach the file only at the close, so its result counts as much as that
    // of fwrite.
    int r = fclose(f);
    return n == (size_t)buf->len && r == 0 ? 0 : -1;
}

int ASNBuf_Sprint(char *out, int32_t cap, const ASNBuf *buf) {
    if (out == nullptr || buf == nullptr || cap < 1) return -1;
    out[0] = '\0';
    if (buf->len <= 0) return 0;
    if (cap < 3) return -1;
    static const char hex[] = "0123456789ABCDEF";
    for (int32_t k = 0; k < buf->len; k++) {
        // Octet k needs 2k + 3 characters with the terminator. Two octets need a cap of 5; with 4,
        // the first pair is written and k = 1 fails on 4 <= 4. The 64-bit product cannot overflow.
        if ((int64_t)cap <= 2 * ((int64_t)k + 1)) return -1;  // the digits so far stay
        out[2 * k] = hex[buf->data[k] >> 4];
        out[2 * k + 1] = hex[buf->data[k] & 15];
        out[2 * k + 2] = '\0';
    }
    return 0;
}

// Orders by length before contents, so FF sorts before 00 00; a null buffer sorts before any
// other, and two nulls are equal. The read position plays no part.
int ASNBuf_Compare(const ASNBuf *a, const ASNBuf *b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
    if (a->len != b->len) return a->len > b->len ? 1 : -1;
    int c = a->len > 0 ? memcmp(a->data, b->data, (size_t)a->len) : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

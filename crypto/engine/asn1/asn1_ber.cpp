// BER identifier and length octets (X.690 8.1): reading headers, measuring indefinite lengths.
#include "asn1_internal.h"

namespace oxu_ce {
namespace {

// What the length readers give instead of a length.
const int32_t kLenMalformed = -1;
const int32_t kLenIndefinite = -2;

// Definite length at p[*pos] (X.690 8.1.3); kLenIndefinite for the indefinite form;
// kLenMalformed when malformed or larger than the octets left before end. Lengths are
// compared as unsigned quantities.
int32_t definite_or_indef(const BYTE *p, int32_t *pos, int32_t end) {
    if (*pos >= end) return kLenMalformed;
    BYTE first = p[(*pos)++];
    if (first < 0x80) {
        if ((uint32_t)first > (uint32_t)(end - *pos)) return kLenMalformed;
        return first;
    }
    if (first == 0x80) return kLenIndefinite;
    int n = first & 0x7F;
    if (n > 4 || n > end - *pos) return kLenMalformed;  // 0x85 and above cannot be represented
    uint32_t len = 0;
    for (int i = 0; i < n; i++) len = len << 8 | p[(*pos)++];
    if (len > (uint32_t)INT32_MAX || len > (uint32_t)(end - *pos)) return kLenMalformed;
    return (int32_t)len;
}

// Walks the contents of an indefinite-length element starting at pos up to (not including)
// its end-of-contents octets, which must follow. Nested indefinite elements are walked with
// their own end-of-contents octets. Returns the content length or kLenMalformed.
int32_t measure(const BYTE *p, int32_t pos, int32_t end, int depth) {
    if (depth > kMaxDepth) return kLenMalformed;
    int32_t start = pos;
    for (;;) {
        if (pos >= end) return kLenMalformed;
        if (p[pos] == 0) {
            if (end - pos < 2 || p[pos + 1] != 0) return kLenMalformed;
            return pos - start;
        }
        BYTE id = p[pos++];
        if ((id & ASN_TAG_MASK) == ASN_TAG_MASK)
            return kLenMalformed;  // high tag numbers unsupported
        int32_t len = definite_or_indef(p, &pos, end);
        if (len == kLenMalformed) return kLenMalformed;
        if (len == kLenIndefinite) {
            if (!(id & ASN_CONSTRUCTED)) return kLenMalformed;  // primitive: definite lengths only
            len = measure(p, pos, end, depth + 1);
            if (len < 0) return kLenMalformed;
            pos += len + 2;  // measure checked that the two end-of-contents octets are there
        } else {
            pos += len;
        }
    }
}

}  // namespace

int32_t read_length(ASNBuf *b, int depth, bool *indef) {
    int32_t len = definite_or_indef(b->data, &b->index, b->len);
    *indef = false;
    if (len == kLenIndefinite) {
        *indef = true;
        len = measure(b->data, b->index, b->len, depth + 1);
    }
    return len;
}

int read_header(ASNBuf *b, int flags, int uid, Header *h) {
    int32_t start = b->index;
    if (b->data == nullptr || start < 0 || start >= b->len) return -1;
    int depth = depth_of(flags);
    while (b->index < b->len && b->data[b->index] == 0) b->index++;
    if (b->index >= b->len) {
        b->index = start;
        return -1;
    }
    int id = b->data[b->index++];
    bool indef = false;
    int32_t len;
    h->eoc = 0;
    if (id != expected_id(flags, uid) || (id & ASN_TAG_MASK) == ASN_TAG_MASK) goto fail;
    if (!(flags & ASN_IMPLICIT) && (flags & ASN_EXPLICIT)) {
        bool outer_indef;
        int32_t outer = read_length(b, depth, &outer_indef);
        if (outer < 0) goto fail;
        int32_t inner_start = b->index;
        if (b->index >= b->len || b->data[b->index] != uid) goto fail;
        b->index++;
        len = read_length(b, depth, &indef);
        if (len < 0 || (indef && !(uid & ASN_CONSTRUCTED))) goto fail;
        // The wrapper must hold exactly the inner element.
        int64_t inner = (int64_t)(b->index - inner_start) + len + (indef ? 2 : 0);
        if (inner != outer) goto fail;
        h->eoc = (indef ? 1 : 0) + (outer_indef ? 1 : 0);
    } else {
        len = read_length(b, depth, &indef);
        if (len < 0 || (indef && !(id & ASN_CONSTRUCTED))) goto fail;
        h->eoc = indef ? 1 : 0;
    }
    h->len = len;
    h->start = b->index;
    return 0;
fail:
    b->index = start;
    return -1;
}

int finish(ASNBuf *b, const Header *h) {
    if (b->index != h->start + h->len) return -1;
    for (int i = 0; i < h->eoc; i++) {
        if (b->len - b->index < 2 || b->data[b->index] != 0 || b->data[b->index + 1] != 0)
            return -1;
        b->index += 2;
    }
    return 0;
}

}  // namespace oxu_ce

using namespace oxu_ce;

int32_t ASN_decHeader(ASNBuf *buf, int flags, int uid) {
    if (buf == nullptr) return -1;
    Header h;
    if (read_header(buf, flags, uid, &h) != 0) return -1;
    return h.len;
}

int32_t ASN_getDataLen(ASNBuf *buf) {
    if (buf == nullptr || buf->data == nullptr || buf->index < 0 || buf->index >= buf->len)
        return -1;
    bool indef;
    return read_length(buf, 0, &indef);
}

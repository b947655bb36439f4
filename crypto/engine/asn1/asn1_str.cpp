// OCTET STRING and character string values, and the ANY kind that holds an element undecoded.
#include "asn1_internal.h"

using namespace oxu_ce;

namespace {

// Replaces a string's block with n octets and a 0 octet after them (block of n + 2).
int set_block(BYTE **data, int32_t *len, const BYTE *src, int32_t n) {
    // One allocation holds the n octets and two 0 octets, so n = 0 still gives a non-null block,
    // unlike copy_block, which leaves a null pointer for an empty source.
    BYTE *b = (BYTE *)malloc((size_t)n + 2);
    if (b == nullptr) return -1;
    if (n > 0) memcpy(b, src, (size_t)n);
    b[n] = 0;
    b[n + 1] = 0;
    // The old block is released only after the copy, so src may point into it, and a failed malloc
    // leaves the value as it was.
    release_block(*data, *len);
    *data = b;
    *len = n;
    return 0;
}

// Copy into an existing block when it is long enough (strings and ANY alike).
int copy_block(BYTE **data, int32_t *len, const BYTE *src, int32_t n) {
    // An empty source drops the block altogether, leaving null and length 0.
    if (n <= 0 || src == nullptr) {
        release_block(*data, *len);
        *data = nullptr;
        *len = 0;
        return 0;
    }
    // Room is judged by the current length, not by the size once allocated. Copying 4 octets over
    // 10 rewrites the first 4, zeroes the other 6 and sets the length to 4; a later copy of 8 then
    // needs a new block.
    if (*data != nullptr && *len >= n) {
        memcpy(*data, src, (size_t)n);
        wipe_octets(*data + n, (size_t)(*len - n));  // what the shorter value no longer covers
        *len = n;
        return 0;
    }
    return set_block(data, len, src, n);
}

}  // namespace

namespace oxu_ce {

// Gives the value a block of cap octets for the caller to fill; they are uninitialised until then.
// A null return leaves the previous block in place.
BYTE *open_block(BYTE **data, int32_t *len, int32_t cap) {
    // Keeps cap + 2 within int32_t.
    if (cap < 0 || cap > INT32_MAX - 2) return nullptr;
    BYTE *b = (BYTE *)malloc((size_t)cap + 2);
    if (b == nullptr) return nullptr;
    b[cap] = 0;
    b[cap + 1] = 0;
    release_block(*data, *len);
    *data = b;
    *len = cap;
    return b;
}

// Ends the filling begun by open_block by cutting the length to n. An n outside 0..*len counts as
// a failed fill and empties the value, wiping all of it. With 16 octets opened and 11 kept, octets
// 11 to 15 become 0.
void close_block(BYTE *data, int32_t *len, int32_t n) {
    if (n < 0 || n > *len) n = 0;
    // The octets past the kept ones become the 0 pair and wiped slack.
    wipe_octets(data + n, (size_t)(*len - n));
    *len = n;
}

// Encodes src into a fresh block, behind an outer header when wrapUid is not 0, and returns the
// total length or -1. The target changes only once the whole encoding has succeeded.
int32_t encode_block(BYTE **data, int32_t *len, ASN *src, int wrapUid) {
    // encodeDER must run before getDER: it fixes the length, which sizes the block and is checked
    // again after writing.
    const int32_t n = src->encodeDER(src, 0);
    if (n < 1) return -1;
    BYTE head[ASN_HEADER_STORE];
    const int32_t headLen = wrapUid != 0 ? enc_header(head, n, 0, wrapUid) : 0;
    // A zero header length means failure only when a wrapper was asked for. Subtracting from the
    // limit avoids overflowing headLen + n.
    if ((wrapUid != 0 && headLen == 0) || n > INT32_MAX - 2 - headLen) return -1;
    BYTE *b = nullptr;
    int32_t blen = 0;
    if (open_block(&b, &blen, headLen + n) == nullptr) return -1;
    for (int32_t i = 0; i < headLen; i++) b[i] = head[i];
    // The output window starts just after the header and has room for exactly n octets.
    ASNBuf out = {b + headLen, n, 0};
    if (src->getDER(&out, src) != n) {
        release_block(b, blen);  // the value may be a private key
        return -1;
    }
    release_block(*data, *len);
    *data = b;
    *len = blen;
    return blen;
}

}  // namespace oxu_ce

// ---- strings ----
ASN *ASNStr_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNStr_encodeDER, ASN_getDER, ASNStr_copy, ASN_stringDel};
    ASNStr *v = (ASNStr *)alloc_value(desc, sizeof(ASNStr), ops);
    // Without input the zeroed value is returned as an empty string, with null data and length 0.
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0 ||
        set_block(&v->data, &v->len, in->data + in->index, h.len) != 0) {
        // Plain free is enough here, because no block is attached when either step fails; after
        // set_block succeeds, ASN_stringDel has to release the block too.
        free(v);
        return nullptr;
    }
    in->index += h.len;
    if (finish(in, &h) != 0) {
        ASN_stringDel(&v->asn);
        return nullptr;
    }
    return &v->asn;
}

int32_t ASNStr_encodeDER(ASN *value, int flags) {
    ASNStr *v = (ASNStr *)value;
    return cache_encoding(value, flags, v->data, v->data == nullptr ? 0 : v->len);
}

int ASNStr_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ASNStr *d = (ASNStr *)dst;
    const ASNStr *s = (const ASNStr *)src;
    return copy_block(&d->data, &d->len, s->data, s->len);
}

int32_t ASNStr_Set(ASNStr *value, const BYTE *octets, int32_t n) {
    // Null octets are accepted only with n = 0, which stores an empty block and returns 0, so
    // callers must test for a negative result.
    if (value == nullptr || n < 0 || (octets == nullptr && n > 0) || n > INT32_MAX - 2) return -1;
    return set_block(&value->data, &value->len, octets, n) == 0 ? n : -1;
}

// Takes the buffer from its first octet through len, whatever its index is.
int32_t ASNStr_SetASNBuf(ASNStr *value, const ASNBuf *buf) {
    if (buf == nullptr) return -1;
    return ASNStr_Set(value, buf->data, buf->len);
}

int32_t ASNStr_Get(BYTE *out, int32_t cap, const ASNStr *value) {
    if (out == nullptr || value == nullptr || cap < value->len) return -1;
    if (value->len > 0) memcpy(out, value->data, (size_t)value->len);
    // The closing 0 is written only if there is room: 5 octets fit a cap of 5 without it, while a
    // cap of 6 gets it.
    if (cap > value->len) out[value->len] = 0;
    return value->len;
}

// The returned buffer is an independent copy that the caller releases with ASNBuf_Delete.
ASNBuf *ASNStr_GetASNBuf(const ASNStr *value) {
    if (value == nullptr) return nullptr;
    ASNBuf *b = ASNBuf_New(value->len);
    if (b == nullptr) return nullptr;
    if (value->len > 0) memcpy(b->data, value->data, (size_t)value->len);
    b->len = value->len;
    return b;
}

// Orders by octets, then by length, so 01 02 sorts before 01 02 00. A null argument also gives -1,
// the same as "less".
int ASNStr_Cmp(const ASNStr *a, const ASNStr *b) {
    if (a == nullptr || b == nullptr) return -1;
    int32_t n = a->len < b->len ? a->len : b->len;
    int c = n > 0 ? memcmp(a->data, b->data, (size_t)n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    return a->len < b->len ? -1 : a->len > b->len ? 1 : 0;
}

// ---- ANY ----
ASN *ASNAny_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNAny_encodeDER, ASN_getDER, ASNAny_copy, ASNAny_del};
    ASNAny *v = (ASNAny *)alloc_value(desc, sizeof(ASNAny), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    int32_t start = in->index;
    int32_t from, to;
    // eoc stays 0 unless an explicit wrapper of indefinite length is read, so finish is skipped in
    // the other cases.
    Header outer = {0, 0, 0};
    if (entry_flags(flags) & ASN_EXPLICIT) {
        // The wrapper: the held octets are its contents.
        if (in->data == nullptr || start < 0 || start >= in->len) goto fail;
        while (in->index < in->len && in->data[in->index] == 0) in->index++;
        if (in->index >= in->len || in->data[in->index] != expected_id(flags & ~ASN_IMPLICIT, 0))
            goto fail;
        in->index++;
        bool indef;
        outer.len = read_length(in, depth_of(flags), &indef);
        if (outer.len < 0) goto fail;
        outer.start = in->index;
        outer.eoc = indef ? 1 : 0;
        // For a wrapper A0 03 around 02 01 05, from is 2 and to is 5: only the inner element is
        // kept, and ASNAny_encodeDER writes the wrapper anew.
        from = in->index;
        to = from + outer.len;
    } else {
        // The whole element: identifier, length and contents (and its end-of-contents).
        if (in->data == nullptr || start < 0 || start >= in->len) goto fail;
        while (in->index < in->len && in->data[in->index] == 0) in->index++;
        if (in->index >= in->len) goto fail;
        from = in->index;
        BYTE id = in->data[in->index++];
        // A tag field with all bits set announces a tag number continued in further octets, a form
        // this reader refuses.
        if ((id & ASN_TAG_MASK) == ASN_TAG_MASK) goto fail;
        bool indef;
        int32_t len = read_length(in, depth_of(flags), &indef);
        // BER allows an indefinite length only on a constructed element.
        if (len < 0 || (indef && !(id & ASN_CONSTRUCTED))) goto fail;
        // The length found for an indefinite element leaves out its two end-of-contents octets, so
        // they are added to keep the element whole. For 30 80 02 01 05 00 00, index is 2 and len
        // 3, giving to = 7.
        to = in->index + len + (indef ? 2 : 0);
    }
    if (set_block(&v->data, &v->len, in->data + from, to - from) != 0) goto fail;
    in->index = to;
    if (outer.eoc && finish(in, &outer) != 0) {
        ASNAny_del(&v->asn);
        return nullptr;
    }
    return &v->asn;
// No block is attached on any path to this label, so free suffices; the input position goes back
// to where it was.
fail:
    in->index = start;
    free(v);
    return nullptr;
}

int32_t ASNAny_encodeDER(ASN *value, int flags) {
    ASNAny *v = (ASNAny *)value;
    int32_t n = v->data == nullptr ? 0 : v->len;
    // The content pointer borrows the value's block, so the value must not be reset between
    // encodeDER and getDER.
    v->asn.content = v->data;
    v->asn.contentLen = n;
    v->asn.headerLen = 0;
    // The held octets already carry their own identifier and length, so a header is needed only
    // for an explicit tag. Three held octets then give a 2-octet header and derLen 5.
    if (entry_flags(flags) & ASN_EXPLICIT) {
        int32_t pos = 0;
        v->asn.header[pos++] = (BYTE)expected_id(flags & ~ASN_IMPLICIT, 0);
        ASN_addLenOctet(v->asn.header, &pos, n);
        v->asn.headerLen = pos;
    }
    if (n > INT32_MAX - v->asn.headerLen) return v->asn.derLen = 0;
    return v->asn.derLen = v->asn.headerLen + n;
}

int ASNAny_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ASNAny *d = (ASNAny *)dst;
    const ASNAny *s = (const ASNAny *)src;
    return copy_block(&d->data, &d->len, s->data, s->len);
}

// Works through ASNStr's layout, so the data and len members of both types must stay in the same
// places.
void ASNAny_del(ASN *value) { ASN_stringDel(value); }

int32_t ASNAny_Set(ASNAny *value, const ASNBuf *buf) {
    if (value == nullptr || buf == nullptr || buf->len < 0) return -1;
    if (set_block(&value->data, &value->len, buf->data, buf->len) != 0) return -1;
    return buf->len;
}

int ASNAny_SetASN(ASNAny *value, ASN *src) {
    if (value == nullptr || src == nullptr) return -1;
    // Encoded straight into the new block: a large content (signed or enveloped data) is
    // written once, not encoded into a buffer and copied again.
    return encode_block(&value->data, &value->len, src, 0) < 0 ? -1 : 0;
}

int32_t ASNAny_Get(ASNBuf **out, const ASNAny *value) {
    if (out == nullptr || value == nullptr) return -1;
    *out = nullptr;
    // An empty value gives 0 with *out null, which callers can tell from the -1 of a failure.
    if (value->len <= 0 || value->data == nullptr) return 0;
    ASNBuf *b = ASNBuf_New(value->len);
    if (b == nullptr) return -1;
    memcpy(b->data, value->data, (size_t)value->len);
    b->len = value->len;
    *out = b;
    return value->len;
}

int _ASNAny_GetASN(ASN **out, const ASNAny *value, const ASNDescriptor *desc) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (value == nullptr || desc == nullptr || value->len <= 0 || value->data == nullptr) return -1;
    // The decoder reads the held octets in place through a stack buffer, starting at index 0.
    ASNBuf b = {value->data, value->len, 0};
    *out = desc_new(desc)(desc, &b, 0);
    return *out == nullptr ? -1 : 0;
}

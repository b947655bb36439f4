// Library-internal helpers of the ASN.1 runtime shared by the kinds (see asn1.h).
#ifndef OXU_CE_ASN1_INTERNAL_H
#define OXU_CE_ASN1_INTERNAL_H

#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/asn1.h"

namespace oxu_ce {

// Nesting depth travels in otherwise unused flag bits, so the New signature stays as it is and
// the runtime keeps no state between calls. A parent passes its depth + 1 to its members.
const int kDepthShift = 24;
const int kMaxDepth = 64;
inline int depth_of(int flags) { return (flags >> kDepthShift) & 0x7F; }
inline int entry_flags(int flags) { return flags & ((1 << kDepthShift) - 1); }
// Flags for a member of a value decoded under parent_flags; -1 when nesting is too deep.
inline int child_flags(intptr_t entry, int parent_flags) {
    int d = depth_of(parent_flags) + 1;
    if (d > kMaxDepth) return -1;
    return entry_flags((int)entry) | (d << kDepthShift);
}

inline ASNNewFunc desc_new(const ASNDescriptor *d) { return (ASNNewFunc)d[0].type; }
inline int desc_id(const ASNDescriptor *d) { return (int)d[0].flags; }
inline const ASNDescriptor *entry_type(const ASNDescriptor *d, int i) {
    return (const ASNDescriptor *)d[i + 1].type;
}
inline int entry_count(const ASNDescriptor *d) {
    int n = 0;
    while (d[n + 1].type != nullptr || d[n + 1].flags != 0 || d[n + 1].def != nullptr) n++;
    return n;
}

// Class octet of a tagged entry: context-specific unless the flags give it.
inline int tag_class(int flags) {
    return (flags & ASN_CLASS_GIVEN) ? (flags & ASN_CLASS_MASK) : ASN_CONTEXT;
}
inline bool is_tagged(int flags) { return (flags & (ASN_IMPLICIT | ASN_EXPLICIT)) != 0; }
// The identifier octet that an element under these flags starts with.
inline int expected_id(int flags, int uid) {
    if (flags & ASN_IMPLICIT)
        return tag_class(flags) | (uid & ASN_CONSTRUCTED) | (flags & ASN_TAG_MASK);
    if (flags & ASN_EXPLICIT) return tag_class(flags) | ASN_CONSTRUCTED | (flags & ASN_TAG_MASK);
    return uid;
}

// One decoded identifier/length header.
struct Header {
    int32_t len;    // content length (measured for an indefinite length)
    int32_t start;  // position of the first content octet
    int eoc;        // end-of-contents pairs that follow the contents (inner, then outer)
};

// Reads the header of one element (see ASN_decHeader); on failure the position is restored.
// Indefinite lengths are accepted only on constructed identifiers.
int read_header(ASNBuf *b, int flags, int uid, Header *h);
// Reads a length at the position: definite (checked against the bytes left) or indefinite
// (measured). *indef tells which. -1 when malformed.
int32_t read_length(ASNBuf *b, int depth, bool *indef);
// After the contents: expects the position at the end of the contents and consumes the
// end-of-contents octets the header announced. 0 or -1.
int finish(ASNBuf *b, const Header *h);

// Limits the buffer to the contents of h while the members are decoded.
struct Limit {
    ASNBuf *b;
    int32_t saved;
    Limit(ASNBuf *buf, const Header *h) : b(buf), saved(buf->len) { b->len = h->start + h->len; }
    ~Limit() { b->len = saved; }
};

// Peeks at the next identifier octet after any zero octets; -1 at the end.
inline int peek_id(const ASNBuf *b) {
    for (int32_t i = b->index; i >= 0 && i < b->len; i++)
        if (b->data[i] != 0) return b->data[i];
    return -1;
}

// Allocation of a value with its operations.
struct Ops {
    ASNEncodeDERFunc encodeDER;
    ASNGetDERFunc getDER;
    ASNCopyFunc copy;
    ASNDelFunc del;
};
ASN *alloc_value(const ASNDescriptor *desc, size_t size, const Ops &ops);

// Caches the header for len content octets and the contents (those of a primitive value; null
// for a constructed one, whose members are written after the header); the DER length or 0.
int32_t cache_encoding(ASN *v, int flags, const BYTE *content, int32_t len);

// Builds a member from its default record under the entry flags (decoded from a scratch
// encoding). NULL on failure.
ASN *new_default(const ASNDescriptor *type, intptr_t entryFlags, const void *def, int parent);
// True when a present DEFAULT member's cached contents equal its default record.
bool equals_default(const ASN *member, const void *def);

// Zeroing that the compiler keeps; the release of a string or ANY block (its len content
// octets zeroed first); the contents of a primitive value zeroed in place (the value stays a
// valid, empty-looking value of its kind). Release of every value goes through these.
void wipe_octets(void *p, size_t n);
void release_block(BYTE *data, int32_t len);
void wipe_value(ASN *v);

// A string or ANY block filled by the caller in place, so that a large content is written once
// where it stays: open_block replaces the block with one of cap octets (their contents
// undefined, all of them wiped on release) and a 0 octet pair after; close_block keeps the first
// n <= *len octets, wiping the rest. NULL when the block cannot be made (the old one stays).
BYTE *open_block(BYTE **data, int32_t *len, int32_t cap);
void close_block(BYTE *data, int32_t *len, int32_t n);
// Replaces the block with the DER of src encoded straight into it, under an OCTET STRING (or
// other universal primitive) header when wrapUid is not 0; the old block stays on failure.
// The new length, or -1.
int32_t encode_block(BYTE **data, int32_t *len, ASN *src, int wrapUid);

// Creates an empty value of a descriptor under the flags.
inline ASN *new_empty(const ASNDescriptor *type, int flags) {
    return desc_new(type)(type, nullptr, flags);
}

// Writes n octets at the buffer's position when they fit. Headers are a few octets: copied
// in a loop rather than through a library call.
inline bool put(ASNBuf *out, const BYTE *p, int32_t n) {
    if (n < 0 || out->index < 0 || out->index > out->len || n > out->len - out->index) return false;
    BYTE *o = out->data + out->index;
    if (n <= ASN_HEADER_STORE) {
        for (int32_t i = 0; i < n; i++) o[i] = p[i];
    } else {
        memcpy(o, p, (size_t)n);
    }
    out->index += n;
    return true;
}

// DER length octets of len (X.690 10.1) at p; returns their count.
inline int32_t put_length(BYTE *p, int32_t len) {
    if (len < 0x80) {
        p[0] = (BYTE)len;
        return 1;
    }
    int n = len < 0x100 ? 1 : len < 0x10000 ? 2 : len < 0x1000000 ? 3 : 4;
    p[0] = (BYTE)(0x80 | n);
    for (int i = 0; i < n; i++) p[1 + i] = (BYTE)(len >> (8 * (n - 1 - i)));
    return n + 1;
}

// Identifier and length octets under the entry flags (see ASN_encHeader); contentLen >= 0.
inline int32_t enc_header(BYTE *store, int32_t contentLen, int flags, int uid) {
    if (!(flags & (ASN_IMPLICIT | ASN_EXPLICIT))) {
        store[0] = (BYTE)uid;
        return 1 + put_length(store + 1, contentLen);
    }
    if (flags & ASN_IMPLICIT) {
        store[0] = (BYTE)expected_id(flags, uid);
        return 1 + put_length(store + 1, contentLen);
    }
    // EXPLICIT: the inner pair first into scratch, so the outer length can count it.
    BYTE inner[6];
    inner[0] = (BYTE)uid;
    int32_t n = 1 + put_length(inner + 1, contentLen);
    if (contentLen > INT32_MAX - n) return 0;
    store[0] = (BYTE)expected_id(flags, uid);
    int32_t pos = 1 + put_length(store + 1, contentLen + n);
    for (int32_t i = 0; i < n; i++) store[pos + i] = inner[i];
    return pos + n;
}

// Sum of two non-negative lengths, or -1 when it would not fit a header-prefixed int32.
inline int32_t add_len(int32_t a, int32_t b) {
    if (a < 0 || b < 0 || a > INT32_MAX - 2 * ASN_HEADER_STORE - b) return -1;
    return a + b;
}

}  // namespace oxu_ce

#endif

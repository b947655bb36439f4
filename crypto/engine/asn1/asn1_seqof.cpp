// SEQUENCE OF and SET OF values: elements in order, inline slots until a ninth arrives; SET OF
// elements are written in ascending order of their encodings (X.690 11.6).
#include "asn1_internal.h"

using namespace oxu_ce;

namespace {

ASNSeqOf *seqof_alloc(const ASNDescriptor *desc, bool set) {
    static const Ops seq_ops = {ASNSeqOf_encodeDER, ASNSeqOf_getDER, ASNSeqOf_copy, ASNSeqOf_del};
    static const Ops set_ops = {ASNSetOf_encodeDER, ASNSetOf_getDER, ASNSetOf_copy, ASNSetOf_del};
    ASNSeqOf *v = (ASNSeqOf *)alloc_value(desc, sizeof(ASNSeqOf), set ? set_ops : seq_ops);
    if (v == nullptr) return nullptr;
    v->capacity = ASN_SEQOF_INLINE;
    // elm points into the struct itself while the list is small, so the struct must not be moved
    // or copied bytewise.
    v->elm = v->slots;
    return v;
}

// Room for at least `need` elements: 16 slots on the heap after the inline 8, then doubling.
bool reserve(ASNSeqOf *v, int32_t need) {
    while (v->capacity < need) {
        // Capacities double from 8, so the last one allowed is 2^27; refusing beyond that keeps
        // cap from overflowing int32_t.
        if (v->capacity > (1 << 26)) return false;
        int32_t cap = v->capacity * 2;
        ASN **a;
        // The inline slots are part of the struct and cannot go to realloc, so the first growth
        // allocates a new array and copies them. Later growths resize the heap array.
        if (v->elm == v->slots) {
            a = (ASN **)malloc(sizeof(ASN *) * (size_t)cap);
            if (a == nullptr) return false;
            memcpy(a, v->slots, sizeof v->slots);
        } else {
            a = (ASN **)realloc(v->elm, sizeof(ASN *) * (size_t)cap);
            // realloc leaves the old array intact when it fails, and v->elm still points to it, so
            // the list remains usable.
            if (a == nullptr) return false;
        }
        v->elm = a;
        v->capacity = cap;
    }
    return true;
}

// Leaves an empty list back on its inline slots, not a dead one, so reset can use it and elements
// can be added afterwards.
void release(ASNSeqOf *v) {
    for (int32_t i = v->size; i > 0; i--) ASN_Delete(v->elm[i - 1]);
    v->size = 0;
    if (v->elm != v->slots) free(v->elm);
    v->elm = v->slots;
    v->capacity = ASN_SEQOF_INLINE;
}

ASN *fail(ASNSeqOf *v) {
    release(v);
    free(v);
    return nullptr;
}

ASN *seqof_new(const ASNDescriptor *desc, ASNBuf *in, int flags, bool set) {
    ASNSeqOf *v = seqof_alloc(desc, set);
    // Without input the result is an empty list; elements come later through the add functions.
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0) return fail(v);
    // All elements share one descriptor entry, the one after the list's own, so type and flags are
    // worked out once before the loop.
    const ASNDescriptor *type = entry_type(desc, 0);
    int f = child_flags(desc[1].flags, flags);
    if (f < 0 || type == nullptr) return fail(v);
    {
        Limit lim(in, &h);
        while (peek_id(in) >= 0) {
            // The slot is secured before decoding, so a decoded element always has a place and
            // cannot leak.
            if (!reserve(v, v->size + 1)) return fail(v);
            ASN *m = desc_new(type)(type, in, f);
            if (m == nullptr) return fail(v);
            v->elm[v->size++] = m;
        }
        in->index = in->len;  // only zero octets remained
    }
    if (finish(in, &h) != 0) return fail(v);
    return &v->asn;
}

int32_t seqof_encode(ASN *value, int flags) {
    ASNSeqOf *v = (ASNSeqOf *)value;
    int32_t total = 0;
    // Stays 0 on each failing path, which makes the write functions refuse the list.
    v->asn.derLen = 0;
    for (int32_t i = 0; i < v->size; i++) {
        ASN *m = v->elm[i];
        if (m == nullptr) return 0;
        int32_t n = m->encodeDER(m, 0);
        if (n < 1) return 0;
        // Sums the full encodings, headers included. An empty list leaves total at 0, which is a
        // valid length for the contents.
        total = add_len(total, n);
        if (total < 0) return 0;
    }
    return cache_encoding(&v->asn, flags, nullptr, total);
}

int32_t seqof_write(ASNBuf *out, ASN *value) {
    ASNSeqOf *v = (ASNSeqOf *)value;
    // encodeDER has to have succeeded before, since the header and the element lengths are taken
    // from its cached results.
    if (out == nullptr || v->asn.derLen == 0 || v->asn.headerLen == 0) return 0;
    int32_t start = out->index;
    if (!put(out, v->asn.header, v->asn.headerLen)) return 0;
    for (int32_t i = 0; i < v->size; i++) {
        ASN *m = v->elm[i];
        if (m == nullptr || m->getDER(out, m) != m->derLen) return 0;
    }
    // Compares the octets really written with the length announced, header included.
    return out->index - start == v->asn.derLen ? v->asn.derLen : 0;
}

// Each element is written once into scratch and the exchange sort compares those encodings
// (over the shorter length; an equal common part keeps the order), so the output is the same
// as encoding the elements again for every comparison.
int32_t setof_write(ASNBuf *out, ASN *value) {
    ASNSeqOf *v = (ASNSeqOf *)value;
    if (out == nullptr || v->asn.derLen == 0 || v->asn.headerLen == 0) return 0;
    // With fewer than two elements there is nothing to sort, so the scratch buffers are not
    // needed.
    if (v->size < 2) return seqof_write(out, value);
    int32_t n = v->size;
    // The extra octet keeps the request above zero even for empty contents.
    BYTE *scratch = (BYTE *)malloc((size_t)v->asn.contentLen + 1);
    // Two numbers per element: off[2 * i] is where its encoding starts in scratch and off[2 * i +
    // 1] is its length.
    int32_t *off = (int32_t *)malloc(sizeof(int32_t) * 2 * (size_t)n);
    int32_t result = 0;
    if (scratch != nullptr && off != nullptr) {
        // The scratch buffer is limited to the content length found by encodeDER, and the elements
        // must fill it exactly before any sorting starts.
        ASNBuf sb = {scratch, v->asn.contentLen, 0};
        bool ok = true;
        for (int32_t i = 0; i < n && ok; i++) {
            ASN *m = v->elm[i];
            off[2 * i] = sb.index;
            ok = m != nullptr && m->getDER(&sb, m) == m->derLen;
            off[2 * i + 1] = ok ? m->derLen : 0;
        }
        if (ok && sb.index == v->asn.contentLen) {
            for (int32_t p = 0; p + 1 < n; p++) {
                for (int32_t q = p + 1; q < n; q++) {
                    int32_t lp = off[2 * p + 1], lq = off[2 * q + 1];
                    int32_t k = lp < lq ? lp : lq;
                    // For 02 01 05 and 02 01 03 the lengths are both 3, the third octet decides,
                    // and the two change places. Only offsets, lengths and element pointers move;
                    // the octets in scratch stay where they are.
                    if (memcmp(scratch + off[2 * p], scratch + off[2 * q], (size_t)k) > 0) {
                        // The list itself is reordered together with the offsets, so after
                        // writing, an index into elm may refer to a different element than before.
                        ASN *t = v->elm[p];
                        v->elm[p] = v->elm[q];
                        v->elm[q] = t;
                        int32_t o = off[2 * p];
                        off[2 * p] = off[2 * q];
                        off[2 * q] = o;
                        off[2 * p + 1] = lq;
                        off[2 * q + 1] = lp;
                    }
                }
            }
            // Output begins only after every element has reached scratch, so a failing element
            // leaves out untouched.
            int32_t start = out->index;
            ok = put(out, v->asn.header, v->asn.headerLen);
            for (int32_t i = 0; i < n && ok; i++)
                ok = put(out, scratch + off[2 * i], off[2 * i + 1]);
            if (ok && out->index - start == v->asn.derLen) result = v->asn.derLen;
        }
    }
    // Both buffers are released on every path, including the one where only one allocation
    // succeeded.
    free(scratch);
    free(off);
    return result;
}

int seqof_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr || dst->desc != src->desc) return -1;
    ASNSeqOf *d = (ASNSeqOf *)dst;
    const ASNSeqOf *s = (const ASNSeqOf *)src;
    // Growing once up front means that storing new elements in the loop needs no further check.
    if (!reserve(d, s->size)) return -1;
    const ASNDescriptor *type = entry_type(s->asn.desc, 0);
    int flags = entry_flags((int)s->asn.desc[1].flags);
    for (int32_t i = 0; i < s->size; i++) {
        // Elements already present are overwritten in place and only the missing ones are created.
        // With 2 in the target and 5 in the source, indexes 2 to 4 are new.
        if (i >= d->size) {
            d->elm[i] = new_empty(type, flags);
            if (d->elm[i] == nullptr) return -1;
            // Counted before it is filled, so if the copy below fails the new element still
            // belongs to the list and is freed with it.
            d->size = i + 1;
        }
        if (s->elm[i]->copy(d->elm[i], s->elm[i]) != 0) return -1;
    }
    // Drops what the target had beyond the source's length, from the end.
    while (d->size > s->size) {
        d->size--;
        ASN_Delete(d->elm[d->size]);
    }
    return 0;
}

void seqof_del(ASN *value) {
    if (value == nullptr) return;
    release((ASNSeqOf *)value);
    free(value);
}

int add_p(ASNSeqOf *v, ASN *elm) {
    // Ownership passes to the list only on success; after -1 the caller still has to delete elm.
    if (v == nullptr || elm == nullptr || !reserve(v, v->size + 1)) return -1;
    v->elm[v->size++] = elm;
    return 0;
}

int add(ASNSeqOf *v, const ASN *elm) {
    if (v == nullptr || elm == nullptr) return -1;
    // The list stores a duplicate, so the caller keeps its own element. If the duplicate cannot be
    // added it is deleted here, as add_p did not take it.
    ASN *d = ASN_Dup(elm);
    if (d == nullptr) return -1;
    if (add_p(v, d) != 0) {
        ASN_Delete(d);
        return -1;
    }
    return 0;
}

int remove_at(ASNSeqOf *v, int32_t index) {
    if (v == nullptr || index < 0 || index >= v->size) return -1;
    ASN_Delete(v->elm[index]);
    // Closes the gap and keeps the order: removing index 1 of 5 moves 3 pointers down. The
    // capacity does not shrink.
    memmove(v->elm + index, v->elm + index + 1, sizeof(ASN *) * (size_t)(v->size - index - 1));
    v->size--;
    return 0;
}

int reset(ASNSeqOf *v) {
    if (v == nullptr) return -1;
    release(v);
    return 0;
}

}  // namespace

// The last argument selects the Ops table, which fixes for the value's lifetime whether it is
// written in list order or sorted.
ASN *ASNSeqOf_New(const ASNDescriptor *d, ASNBuf *in, int f) { return seqof_new(d, in, f, false); }
ASN *ASNSetOf_New(const ASNDescriptor *d, ASNBuf *in, int f) { return seqof_new(d, in, f, true); }
int32_t ASNSeqOf_encodeDER(ASN *value, int flags) { return seqof_encode(value, flags); }
int32_t ASNSetOf_encodeDER(ASN *value, int flags) { return seqof_encode(value, flags); }
int32_t ASNSeqOf_getDER(ASNBuf *out, ASN *value) { return seqof_write(out, value); }
// The one operation where SET OF differs from SEQUENCE OF; the other wrappers lead to shared code.
int32_t ASNSetOf_getDER(ASNBuf *out, ASN *value) { return setof_write(out, value); }
int ASNSeqOf_copy(ASN *dst, const ASN *src) { return seqof_copy(dst, src); }
int ASNSetOf_copy(ASN *dst, const ASN *src) { return seqof_copy(dst, src); }
void ASNSeqOf_del(ASN *value) { seqof_del(value); }
void ASNSetOf_del(ASN *value) { seqof_del(value); }
int ASNSeqOf_AddP(ASNSeqOf *list, ASN *elm) { return add_p(list, elm); }
int ASNSetOf_AddP(ASNSetOf *set, ASN *elm) { return add_p(set, elm); }
int ASNSeqOf_Add(ASNSeqOf *list, const ASN *elm) { return add(list, elm); }
int ASNSetOf_Add(ASNSetOf *set, const ASN *elm) { return add(set, elm); }
int ASNSeqOf_Remove(ASNSeqOf *list, int32_t index) { return remove_at(list, index); }
int ASNSetOf_Remove(ASNSetOf *set, int32_t index) { return remove_at(set, index); }
int ASNSeqOf_Reset(ASNSeqOf *list) { return reset(list); }
int ASNSetOf_Reset(ASNSetOf *set) { return reset(set); }

// CHOICE values: one selected alternative; a tagged CHOICE is always wrapped in a constructed
// tag (X.680 31.2.7: a CHOICE cannot be tagged implicitly).
#include "asn1_internal.h"

using namespace oxu_ce;

namespace {

// Releases the value together with any alternative already decoded into it, and gives the null
// that the caller returns.
ASN *fail(ASN *v) {
    ASNChoice_del(v);
    return nullptr;
}

// The constructed bit is set even under ASN_IMPLICIT; context tag 1 gives A1.
int wrapper_id(int flags) { return tag_class(flags) | ASN_CONSTRUCTED | (flags & ASN_TAG_MASK); }

// Tries the alternatives in entry order at the buffer's position.
bool decode_alternative(ASNChoice *v, ASNBuf *in, int flags) {
    // Peeking skips zero octets without moving the position, so each alternative still starts from
    // the same place.
    int id = peek_id(in);
    if (id < 0) return false;
    const ASNDescriptor *desc = v->asn.desc;
    int n = entry_count(desc);
    for (int k = 0; k < n; k++) {
        const ASNDescriptor &e = desc[k + 1];
        const ASNDescriptor *type = entry_type(desc, k);
        // This is only a filter on the tag number, ignoring class and the constructed bit; the
        // alternative's own New has to accept the element. A type whose descriptor id is 0 has no
        // tag to compare, so it is tried whenever its entry is untagged.
        bool tryit =
            is_tagged((int)e.flags)
                ? ((int)e.flags & ASN_TAG_MASK) == (id & ASN_TAG_MASK)
                : (desc_id(type) & ASN_TAG_MASK) == (id & ASN_TAG_MASK) || desc_id(type) == 0;
        if (!tryit) continue;
        // The depth comes from the parent alone, so if it is too great for one alternative it is
        // too great for the rest.
        int f = child_flags(e.flags, flags);
        if (f < 0) return false;
        int32_t at = in->index;
        ASN *m = desc_new(type)(type, in, f);
        if (m != nullptr) {
            v->choice = m;
            v->select = k + 1;
            return true;
        }
        // A New that fails late may have moved the position past the header or contents, as
        // ASNBitStr_New does when finish fails.
        in->index = at;
    }
    return false;
}

}  // namespace

ASN *ASNChoice_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNChoice_encodeDER, ASNChoice_getDER, ASNChoice_copy, ASNChoice_del};
    ASNChoice *v = (ASNChoice *)alloc_value(desc, sizeof(ASNChoice), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    if (in->data == nullptr || in->index < 0 || in->index >= in->len) return fail(&v->asn);
    if (!is_tagged(entry_flags(flags)))
        return decode_alternative(v, in, flags) ? &v->asn : fail(&v->asn);
    // The wrapper must hold exactly the chosen alternative.
    int32_t start = in->index;
    while (in->index < in->len && in->data[in->index] == 0) in->index++;
    if (in->index >= in->len || in->data[in->index] != wrapper_id(flags)) {
        in->index = start;
        return fail(&v->asn);
    }
    in->index++;
    bool indef;
    Header h;
    // For A1 03 02 01 05 the length is 3 and the contents start at 2, so Limit below ends the
    // buffer at 5.
    h.len = read_length(in, depth_of(flags), &indef);
    if (h.len < 0) return fail(&v->asn);
    h.start = in->index;
    h.eoc = indef ? 1 : 0;
    {
        // Within this block in->len is the end of the wrapper's contents, which is what the index
        // is compared with. The block must close before finish, which needs the full length back
        // to see end-of-contents octets; the early return restores it too.
        Limit lim(in, &h);
        if (!decode_alternative(v, in, flags) || in->index != in->len) return fail(&v->asn);
    }
    if (finish(in, &h) != 0) return fail(&v->asn);
    return &v->asn;
}

int32_t ASNChoice_encodeDER(ASN *value, int flags) {
    ASNChoice *v = (ASNChoice *)value;
    // Cleared first so that a failed encoding leaves 0, which ASNChoice_getDER refuses, and not an
    // earlier length.
    v->asn.derLen = 0;
    if (v->select < 1 || v->choice == nullptr) return 0;
    const ASNDescriptor &e = v->asn.desc[v->select];
    // The alternative is encoded first because the wrapper's length octets count its whole
    // encoding. If it takes 3 octets under context tag 1, the header is A1 03 and derLen is 5;
    // untagged, derLen is 3.
    int32_t n = v->choice->encodeDER(v->choice, entry_flags((int)e.flags));
    if (n < 1) return 0;
    v->asn.headerLen = 0;
    if (is_tagged(entry_flags(flags))) {
        int32_t pos = 0;
        v->asn.header[pos++] = (BYTE)wrapper_id(flags);
        ASN_addLenOctet(v->asn.header, &pos, n);
        v->asn.headerLen = pos;
    }
    if (n > INT32_MAX - v->asn.headerLen) return 0;
    // The octets stay with the alternative, which writes them itself in ASNChoice_getDER.
    v->asn.content = nullptr;
    v->asn.contentLen = n;
    return v->asn.derLen = v->asn.headerLen + n;
}

// Needs a prior ASNChoice_encodeDER on the unchanged value: the cached wrapper goes out first,
// then the alternative. The final comparison catches an alternative whose length no longer matches
// the cached total.
int32_t ASNChoice_getDER(ASNBuf *out, ASN *value) {
    ASNChoice *v = (ASNChoice *)value;
    if (out == nullptr || v->select < 1 || v->choice == nullptr || v->asn.derLen == 0) return 0;
    int32_t start = out->index;
    if (!put(out, v->asn.header, v->asn.headerLen)) return 0;
    if (v->choice->getDER(out, v->choice) != v->choice->derLen) return 0;
    return out->index - start == v->asn.derLen ? v->asn.derLen : 0;
}

int ASNChoice_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr || dst->desc != src->desc) return -1;
    ASNChoice *d = (ASNChoice *)dst;
    const ASNChoice *s = (const ASNChoice *)src;
    if (s->select == 0 || s->choice == nullptr) return 0;
    // When both sides hold the same alternative, the existing member is kept and overwritten by
    // its own copy function.
    if (d->select != s->select || d->choice == nullptr) {
        ASN_Delete(d->choice);
        // Pointer and selection are cleared together, so a failed new_empty leaves an empty value
        // and no pointer to the deleted member.
        d->choice = nullptr;
        d->select = 0;
        const ASNDescriptor &e = s->asn.desc[s->select];
        d->choice = new_empty(entry_type(s->asn.desc, s->select - 1), entry_flags((int)e.flags));
        if (d->choice == nullptr) return -1;
        d->select = s->select;
    }
    return s->choice->copy(d->choice, s->choice);
}

void ASNChoice_del(ASN *value) {
    if (value == nullptr) return;
    ASN_Delete(((ASNChoice *)value)->choice);
    free(value);
}

// Alternatives count from 1, matching their index in the descriptor, whose record 0 describes the
// type itself; 0 clears the choice. Selecting the current alternative again keeps its contents,
// while a change discards them.
int ASNChoice_Select(ASNChoice *value, int n) {
    if (value == nullptr || n < 0 || n > entry_count(value->asn.desc)) return -1;
    if (n == value->select && (n == 0 || value->choice != nullptr)) return 0;
    ASN_Delete(value->choice);
    value->choice = nullptr;
    value->select = 0;
    if (n == 0) return 0;
    const ASNDescriptor &e = value->asn.desc[n];
    value->choice = new_empty(entry_type(value->asn.desc, n - 1), entry_flags((int)e.flags));
    if (value->choice == nullptr) return -1;
    value->select = n;
    return 0;
}

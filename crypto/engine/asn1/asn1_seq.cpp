// SEQUENCE and SET values: one member slot per descriptor entry, OPTIONAL and DEFAULT members,
// DER order of SET members (X.690 10.3).
#include "asn1_internal.h"

using namespace oxu_ce;

namespace {

// One block holds the struct and, right behind it, n member slots, so a single free releases both
// and the slot array must not be freed or resized by itself. Unfilled slots are read as null later
// on, which relies on alloc_value handing out cleared memory.
ASNSeq *seq_alloc(const ASNDescriptor *desc, bool set) {
    static const Ops seq_ops = {ASNSeq_encodeDER, ASNSeq_getDER, ASNSeq_copy, ASNSeq_del};
    static const Ops set_ops = {ASNSet_encodeDER, ASNSet_getDER, ASNSet_copy, ASNSet_del};
    int n = entry_count(desc);
    ASNSeq *v = (ASNSeq *)alloc_value(desc, sizeof(ASNSeq) + (size_t)n * sizeof(ASN *),
                                      set ? set_ops : seq_ops);
    if (v == nullptr) return nullptr;
    v->size = n;
    v->member = (ASN **)((char *)v + sizeof(ASNSeq));
    return v;
}

// Builds the members of a value made without input: defaults, and empty mandatory members.
bool build_empty(ASNSeq *v, int flags) {
    // Entry 0 of the descriptor stands for the value itself, so member i is described by entry i +
    // 1 throughout this file.
    for (int i = 0; i < v->size; i++) {
        const ASNDescriptor &e = v->asn.desc[i + 1];
        if (e.flags & ASN_DEFAULT) {
            v->member[i] = new_default(entry_type(v->asn.desc, i), e.flags, e.def, flags);
            if (v->member[i] == nullptr) return false;
        } else if (!(e.flags & ASN_OPTIONAL)) {
            // A mandatory member is built empty from its own type, while an OPTIONAL one without a
            // default keeps its null slot, which means absent.
            int f = child_flags(e.flags, flags);
            if (f < 0) return false;
            v->member[i] = new_empty(entry_type(v->asn.desc, i), f);
            if (v->member[i] == nullptr) return false;
        }
    }
    return true;
}

// The identifier a member starts with; -1 when any identifier may start it (untagged CHOICE
// or ANY, or ANY under an IMPLICIT tag).
int member_id(const ASNDescriptor *type, int flags) {
    // An id of 0 marks a type with no identifier of its own, so only a tag on the member can tell
    // how it starts.
    int uid = desc_id(type);
    if (uid == 0) {
        // An explicit tag is a wrapper around another element and so has the constructed bit set:
        // context class 80, 20 and tag number 1 combine to A1.
        if (flags & ASN_EXPLICIT)
            return tag_class(flags) | ASN_CONSTRUCTED | (flags & ASN_TAG_MASK);
        if ((flags & ASN_IMPLICIT) && desc_new(type) == ASNChoice_New)  // always wrapped
            return tag_class(flags) | ASN_CONSTRUCTED | (flags & ASN_TAG_MASK);
        return -1;
    }
    return expected_id(flags, uid);
}

ASN *fail(ASNSeq *v) {
    // Deleting through ASNSeq_del also frees the members decoded so far. SET values share the
    // layout, so they use it too.
    ASNSeq_del(&v->asn);
    return nullptr;
}

// A definite-length SEQUENCE takes a 00 00 pair that follows it (stray end-of-contents).
void take_trailing_eoc(ASNBuf *in) {
    if (in->len - in->index >= 2 && in->data[in->index] == 0 && in->data[in->index + 1] == 0)
        in->index += 2;
}

}  // namespace

ASN *ASNSeq_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    ASNSeq *v = seq_alloc(desc, false);
    if (v == nullptr) return nullptr;
    if (in == nullptr) return build_empty(v, flags) ? &v->asn : fail(v);
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0) return fail(v);
    {
        // Within this block in->len is the end of this element's contents, which the checks below
        // rely on. The block closes before finish, so the limit is gone when the enclosing buffer
        // is used again.
        Limit lim(in, &h);
        for (int i = 0; i < v->size; i++) {
            const ASNDescriptor &e = desc[i + 1];
            const ASNDescriptor *type = entry_type(desc, i);
            int f = child_flags(e.flags, flags);
            if (f < 0) return fail(v);
            // Remembered so that a trial decode can be undone.
            int32_t at = in->index;
            int id = peek_id(in);
            int want = member_id(type, (int)e.flags);
            // A member with a known identifier is decoded only on a match; one with an open
            // identifier (want < 0) has to be tried. At the end of the contents id is negative and
            // the member counts as absent.
            if (id >= 0 && (want < 0 || want == id)) {
                v->member[i] = desc_new(type)(type, in, f);
                if (v->member[i] != nullptr) continue;
                // A member whose identifier matched but whose contents do not decode is an
                // error, not an absent member (tags of a SEQUENCE's optional members differ).
                if (want >= 0) return fail(v);
                // Reached only for open identifiers. The failed trial may have moved the index,
                // and the next member must see the same element again.
                in->index = at;
            }
            // An absent member consumes no input. With INTEGER, OPTIONAL BOOLEAN and OCTET STRING
            // members and an input of 02 then 04, the BOOLEAN wants 01, sees 04 and stays null,
            // and the OCTET STRING then takes the 04.
            if (e.flags & ASN_DEFAULT) {
                v->member[i] = new_default(type, e.flags, e.def, flags);
                if (v->member[i] == nullptr) return fail(v);
            } else if (!(e.flags & ASN_OPTIONAL)) {
                return fail(v);
            }
        }
        if (in->index != in->len) return fail(v);  // an element after the last member
    }
    if (finish(in, &h) != 0) return fail(v);
    if (h.eoc == 0) take_trailing_eoc(in);
    return &v->asn;
}

ASN *ASNSet_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    ASNSeq *v = seq_alloc(desc, true);
    if (v == nullptr) return nullptr;
    if (in == nullptr) return build_empty(v, flags) ? &v->asn : fail(v);
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0) return fail(v);
    {
        Limit lim(in, &h);
        // SET members may arrive in any order, so the loop runs over the input and looks up the
        // descriptor entry for each element, where ASNSeq_New walks the descriptor.
        for (;;) {
            int id = peek_id(in);
            if (id < 0) break;
            int i = 0;
            while (i < v->size && member_id(entry_type(desc, i), (int)desc[i + 1].flags) != id) i++;
            // A filled slot means that this identifier was already seen; decoding into it again
            // would lose the first member.
            if (i == v->size || v->member[i] != nullptr) return fail(v);  // unknown or repeated
            int f = child_flags(desc[i + 1].flags, flags);
            if (f < 0) return fail(v);
            const ASNDescriptor *type = entry_type(desc, i);
            v->member[i] = desc_new(type)(type, in, f);
            if (v->member[i] == nullptr) return fail(v);
        }
        in->index = in->len;  // only zero octets remained
    }
    // Absence is known only after all elements have been read, so defaults and missing mandatory
    // members are settled in a second pass.
    for (int i = 0; i < v->size; i++) {
        const ASNDescriptor &e = desc[i + 1];
        if (v->member[i] != nullptr) continue;
        if (e.flags & ASN_DEFAULT) {
            v->member[i] = new_default(entry_type(desc, i), e.flags, e.def, flags);
            if (v->member[i] == nullptr) return fail(v);
        } else if (!(e.flags & ASN_OPTIONAL)) {
            return fail(v);
        }
    }
    if (finish(in, &h) != 0) return fail(v);
    return &v->asn;
}

namespace {

// Whether member i is written: present and not equal to its default.
bool written(const ASNSeq *v, int i) {
    // seq_encode and seq_write must both choose members through this test; otherwise the length in
    // the header would not match the octets written.
    const ASNDescriptor &e = v->asn.desc[i + 1];
    const ASN *m = v->member[i];
    return m != nullptr && !((e.flags & ASN_DEFAULT) && equals_default(m, e.def));
}

int32_t seq_encode(ASN *value, int flags) {
    ASNSeq *v = (ASNSeq *)value;
    int32_t total = 0;
    // Cleared first, so each early return leaves the value marked as not encoded and seq_write
    // refuses it.
    v->asn.derLen = 0;
    for (int i = 0; i < v->size; i++) {
        const ASNDescriptor &e = v->asn.desc[i + 1];
        ASN *m = v->member[i];
        if (m == nullptr) {
            if (e.flags & (ASN_OPTIONAL | ASN_DEFAULT)) continue;
            return 0;
        }
        // The call also caches the member's own header and length, which seq_write needs later. It
        // comes before the default test, so a member that cannot be encoded fails the whole value
        // even if it would be left out.
        int32_t n = m->encodeDER(m, entry_flags((int)e.flags));
        if (n < 1) return 0;
        if (!written(v, i)) continue;
        // Adds up complete member encodings: 02 01 05 and 01 01 FF give 3 + 3 = 6. A negative sum
        // is treated as failure.
        total = add_len(total, n);
        if (total < 0) return 0;
    }
    // No contents pointer is passed, since the contents stay spread over the members until
    // seq_write collects them.
    return cache_encoding(&v->asn, flags, nullptr, total);
}

// First identifier octet of an encoded member, constructed bit masked out.
int sort_key(const ASN *m) {
    // A value without a header of its own is sorted by the first octet of its contents. Masking
    // makes 30 count as 10 and A0 as 80, so class and tag number alone decide the order.
    int id =
        m->headerLen > 0 ? m->header[0] : (m->contentLen > 0 && m->content ? m->content[0] : 0);
    return id & ~ASN_CONSTRUCTED;
}

int32_t seq_write(ASNBuf *out, ASN *value, bool ordered) {
    ASNSeq *v = (ASNSeq *)value;
    // Writing depends on an earlier successful encodeDER; without its cached lengths there is
    // nothing to write.
    if (out == nullptr || v->asn.derLen == 0 || v->asn.headerLen == 0) return 0;
    int32_t start = out->index;
    if (!put(out, v->asn.header, v->asn.headerLen)) return 0;
    if (!ordered) {
        for (int i = 0; i < v->size; i++) {
            ASN *m = v->member[i];
            // Each member must produce exactly the length it reported when encoded, or the total
            // in the header already written would be wrong.
            if (written(v, i) && m->getDER(out, m) != m->derLen) return 0;
        }
        return out->index - start == v->asn.derLen ? v->asn.derLen : 0;
    }
    ASN *local[32];
    // Up to 32 members are sorted in a stack array; only larger sets allocate, and the free below
    // tells the two apart by address.
    ASN **list = v->size <= 32 ? local : (ASN **)malloc(sizeof(ASN *) * (size_t)v->size);
    if (list == nullptr) return 0;
    int n = 0;
    // The pointers are copied because a slot's position ties it to its descriptor entry; sorting
    // v->member itself would break that link.
    for (int i = 0; i < v->size; i++)
        if (written(v, i)) list[n++] = v->member[i];
    {
        // After round p the smallest remaining key stands at p. Keys 04 02 01 become 01 04 02
        // after the first round and 01 02 04 after the second.
        for (int p = 0; p < n; p++)
            for (int q = p + 1; q < n; q++)
                if (sort_key(list[q]) < sort_key(list[p])) {
                    ASN *t = list[p];
                    list[p] = list[q];
                    list[q] = t;
                }
    }
    bool ok = true;
    for (int i = 0; i < n && ok; i++) ok = list[i]->getDER(out, list[i]) == list[i]->derLen;
    if (list != local) free(list);
    if (!ok || out->index - start != v->asn.derLen) return 0;
    return v->asn.derLen;
}

int seq_copy(ASN *dst, const ASN *src) {
    // Sharing the same descriptor pointer guarantees equal member counts and types, so the slots
    // can be paired by index.
    if (dst == nullptr || src == nullptr || dst->desc != src->desc) return -1;
    ASNSeq *d = (ASNSeq *)dst;
    const ASNSeq *s = (const ASNSeq *)src;
    for (int i = 0; i < s->size; i++) {
        const ASNDescriptor &e = s->asn.desc[i + 1];
        if (s->member[i] == nullptr) {
            // A member absent in the source is removed from the target too, so no old content
            // survives the copy.
            ASN_Delete(d->member[i]);
            d->member[i] = nullptr;
            continue;
        }
        // The copy function fills an existing value, so an empty one of the right type is made
        // first. If a later step fails, the members already handled keep their new content.
        if (d->member[i] == nullptr) {
            d->member[i] = new_empty(entry_type(s->asn.desc, i), entry_flags((int)e.flags));
            if (d->member[i] == nullptr) return -1;
        }
        if (s->member[i]->copy(d->member[i], s->member[i]) != 0) return -1;
    }
    return 0;
}

void seq_del(ASN *value) {
    if (value == nullptr) return;
    ASNSeq *v = (ASNSeq *)value;
    for (int i = 0; i < v->size; i++) ASN_Delete(v->member[i]);
    free(v);
}

// Index of a member slot, or -1.
int slot_index(ASN **slot, const ASNSeq *seq) {
    // slot has to be the address of an entry in seq->member, not a copy of the pointer; its offset
    // selects the descriptor entry that gives the type.
    if (slot == nullptr || seq == nullptr || slot < seq->member || slot >= seq->member + seq->size)
        return -1;
    return (int)(slot - seq->member);
}

int new_optional(ASN **slot, ASNSeq *seq) {
    int i = slot_index(slot, seq);
    if (i < 0) return -1;
    // The old member is freed first, so if the new one cannot be made the slot is left null and
    // not dangling.
    ASN_Delete(*slot);
    *slot = new_empty(entry_type(seq->asn.desc, i), entry_flags((int)seq->asn.desc[i + 1].flags));
    return *slot == nullptr ? -1 : 0;
}

int del_optional(ASN **slot, ASNSeq *seq) {
    if (slot_index(slot, seq) < 0) return -1;
    ASN_Delete(*slot);
    *slot = nullptr;
    return 0;
}

int new_set_optional(ASN **slot, ASNSeq *seq, const ASN *src) {
    if (new_optional(slot, seq) != 0) return -1;
    // A member that was only partly filled is removed again, so after a failure the slot reads as
    // absent.
    if (src->copy(*slot, src) != 0) {
        ASN_Delete(*slot);
        *slot = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

// SEQUENCE and SET share all their work except the writing order, the last argument of seq_write.
// The separate names fill the two Ops tables in seq_alloc.
int32_t ASNSeq_encodeDER(ASN *value, int flags) { return seq_encode(value, flags); }
int32_t ASNSet_encodeDER(ASN *value, int flags) { return seq_encode(value, flags); }
int32_t ASNSeq_getDER(ASNBuf *out, ASN *value) { return seq_write(out, value, false); }
int32_t ASNSet_getDER(ASNBuf *out, ASN *value) { return seq_write(out, value, true); }
int ASNSeq_copy(ASN *dst, const ASN *src) { return seq_copy(dst, src); }
int ASNSet_copy(ASN *dst, const ASN *src) { return seq_copy(dst, src); }
void ASNSeq_del(ASN *value) { seq_del(value); }
void ASNSet_del(ASN *value) { seq_del(value); }

int ASNSeq_NewOptional(ASN **slot, ASNSeq *seq) { return new_optional(slot, seq); }
int ASNSet_NewOptional(ASN **slot, ASNSet *set) { return new_optional(slot, set); }
int ASNSeq_DelOptional(ASN **slot, ASNSeq *seq) { return del_optional(slot, seq); }
int ASNSet_DelOptional(ASN **slot, ASNSet *set) { return del_optional(slot, set); }

int ASNSeq_NewSetOptional(ASN **slot, ASNSeq *seq, const ASN *src) {
    // A null src is an error for a SEQUENCE, while the SET counterpart takes it as a request for
    // an empty member.
    if (src == nullptr) return -1;
    return new_set_optional(slot, seq, src);
}

int ASNSet_NewSetOptional(ASN **slot, ASNSet *set, const ASN *src) {
    if (src == nullptr) return new_optional(slot, set);
    return new_set_optional(slot, set, src);
}

int ASNSeq_NewSetPOptional(ASN **slot, ASNSeq *seq, ASN *member) {
    if (member == nullptr || slot_index(slot, seq) < 0) return -1;
    // On success the sequence owns member and will delete it. The comparison keeps a member that
    // already sits in the slot from being freed and then stored again.
    if (*slot != member) ASN_Delete(*slot);
    *slot = member;
    return 0;
}

int ASNSet_NewSetPOptional(ASN **slot, ASNSet *set, ASN *member) {
    // Unlike the SEQUENCE form this one accepts a null member, which empties the slot.
    if (slot_index(slot, set) < 0) return -1;
    if (*slot != member) ASN_Delete(*slot);
    *slot = member;
    return 0;
}

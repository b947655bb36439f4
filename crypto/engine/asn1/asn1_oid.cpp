// OBJECT IDENTIFIER values (X.690 8.19): arcs in base 128, the first two arcs in one
// subidentifier; the registry's nid is cached with the arcs.
#include "asn1_internal.h"
#include "oxu_ce-3.2/oid.h"

using namespace oxu_ce;

namespace {

// Reads one subidentifier; -1 when it is not minimal, runs past end or exceeds 2^32 - 1.
int64_t read_subid(const BYTE *p, int32_t *pos, int32_t end) {
    // The bounds test must come first because the same condition reads p[*pos]. A leading 0x80
    // adds only seven zero bits, so refusing it leaves one accepted spelling for each number.
    if (*pos >= end || p[*pos] == 0x80) return -1;  // X.690 8.19.2: no leading 0x80 octet
    uint64_t v = 0;
    // Five octets carry 35 bits, so v is 64 bits wide and the range test waits for the last octet.
    // For 86 48, v is 6, then 6 * 128 + 72 = 840.
    for (int n = 0; n < 5; n++) {
        if (*pos >= end) return -1;  // the last octet of the contents had its top bit set
        BYTE b = p[(*pos)++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) return v > 0xFFFFFFFFu ? -1 : (int64_t)v;
    }
    return -1;
}

int decode_arcs(Oid *oid, const BYTE *p, int32_t n) {
    int32_t pos = 0;
    int64_t first = read_subid(p, &pos, n);
    if (first < 0) return -1;
    // First arcs 0 and 1 own 40 values each, and all from 80 up belongs to 2: 42 splits into 1 and
    // 2, 85 into 2 and 5.
    int32_t a0 = first < 40 ? 0 : first < 80 ? 1 : 2;
    int64_t a1 = first - 40 * a0;
    if (a1 > INT32_MAX) return -1;
    oid->arcs[0] = a0;
    oid->arcs[1] = (int32_t)a1;
    // One octet with second arc 0 is how a one-arc identifier is written.
    oid->len = (n == 1 && a1 == 0) ? 1 : 2;
    while (pos < n) {
        // Testing before the read keeps len a valid index for the store below.
        if (oid->len == OID_MAX_ARCS) return -1;
        int64_t arc = read_subid(p, &pos, n);
        if (arc < 0 || arc > INT32_MAX) return -1;
        oid->arcs[oid->len++] = (int32_t)arc;
    }
    return 0;
}

int put_subid(BYTE *out, int32_t *pos, uint32_t v) {
    if (v < 0x80) {  // most arcs take one octet
        if (*pos >= ASN_OID_CONTENT_MAX) return -1;
        out[(*pos)++] = (BYTE)v;
        return 0;
    }
    // tmp collects the groups lowest first and the last loop writes them in reverse, with the top
    // bit set on all but the final octet. For 840, tmp holds 48 06 and the output is 86 48.
    BYTE tmp[5];
    int n = 0;
    do {
        tmp[n++] = (BYTE)(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    // Room for the whole subidentifier is checked before its first octet goes out, so a refusal
    // leaves out and *pos unchanged.
    if (*pos + n > ASN_OID_CONTENT_MAX) return -1;
    while (n > 0) {
        n--;
        out[(*pos)++] = (BYTE)(tmp[n] | (n > 0 ? 0x80 : 0));
    }
    return 0;
}

}  // namespace

ASN *ASNOid_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    static const Ops ops = {ASNOid_encodeDER, ASN_getDER, ASNOid_copy, ASN_defaultDel};
    ASNOid *v = (ASNOid *)alloc_value(desc, sizeof(ASNOid), ops);
    if (v == nullptr || in == nullptr) return (ASN *)v;
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0 || h.len < 1 ||
        h.len > ASN_OID_CONTENT_MAX || decode_arcs(&v->oid, in->data + in->index, h.len) != 0) {
        free(v);
        return nullptr;
    }
    in->index += h.len;
    v->nid = Oid_GetNid(&v->oid);
    // Arcs that decode well are still refused when the lookup gives a negative nid.
    if (v->nid < 0 || finish(in, &h) != 0) {
        free(v);
        return nullptr;
    }
    return &v->asn;
}

int32_t ASNOid_encodeDER(ASN *value, int flags) {
    ASNOid *v = (ASNOid *)value;
    const Oid *o = &v->oid;
    if (o->len < 1 || o->len > OID_MAX_ARCS) return v->asn.derLen = 0;
    for (int i = 0; i < o->len; i++)
        if (o->arcs[i] < 0) return v->asn.derLen = 0;
    // Under first arcs 0 and 1 the second must stay below 40: 1.40 would be written as 80, which
    // decode_arcs reads as 2.0.
    if (o->arcs[0] > 2 || (o->len > 1 && o->arcs[0] < 2 && o->arcs[1] >= 40))
        return v->asn.derLen = 0;
    int32_t pos = 0;
    if (o->len == 1) {
        v->store[pos++] = (BYTE)(o->arcs[0] * 40);
    } else {
        // The sum is unsigned because 80 + INT32_MAX does not fit in int32_t.
        if (put_subid(v->store, &pos, (uint32_t)o->arcs[0] * 40 + (uint32_t)o->arcs[1]) != 0)
            return v->asn.derLen = 0;
        for (int i = 2; i < o->len; i++)
            if (put_subid(v->store, &pos, (uint32_t)o->arcs[i]) != 0) return v->asn.derLen = 0;
    }
    // The contents lie in the value's own store, so they live as long as the value does.
    return cache_encoding(value, flags, v->store, pos);
}

int ASNOid_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ASNOid *d = (ASNOid *)dst;
    const ASNOid *s = (const ASNOid *)src;
    // The arcs go first, so a failed copy leaves the old nid in place.
    if (Oid_Copy(&d->oid, &s->oid) != 0) return -1;
    d->nid = s->nid;
    return 0;
}

int ASNOid_Set(ASNOid *value, const Oid *oid) {
    if (value == nullptr || oid == nullptr || Oid_Copy(&value->oid, oid) != 0) return -1;
    value->nid = Oid_GetNid(oid);
    return 0;
}

int ASNOid_SetByNid(ASNOid *value, int nid) {
    if (value == nullptr || nid < 0 || nid > NID_MAX) return -1;
    Nid_GetOid(&value->oid, nid);
    value->nid = nid;
    return 0;
}

// Values and buffers shared by every kind: creation, release, duplication, encoding into a
// new buffer, default members and the runtime's universal descriptors.
#include "asn1_internal.h"

using namespace oxu_ce;

// ---- universal descriptors ----
const ASNDescriptor AD_Boolean[] = {ASN_DESCRIPTOR_HEAD(ASNBool_New, 0x01), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Integer[] = {ASN_DESCRIPTOR_HEAD(ASNInt_New, 0x02), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_BitString[] = {ASN_DESCRIPTOR_HEAD(ASNBitStr_New, 0x03), ASN_DESCRIPTOR_END};
// The string kinds share ASNStr_New and differ only in the identifier, which is read back through
// desc_id when decoding.
const ASNDescriptor AD_OctetString[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x04), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Null[] = {ASN_DESCRIPTOR_HEAD(ASNNull_New, 0x05), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Oid[] = {ASN_DESCRIPTOR_HEAD(ASNOid_New, 0x06), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Enumerate[] = {ASN_DESCRIPTOR_HEAD(ASNEnum_New, 0x0A), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_UTF8String[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x0C), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_PrintableString[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x13),
                                            ASN_DESCRIPTOR_END};
const ASNDescriptor AD_IA5String[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x16), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_VisibleString[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x1A),
                                          ASN_DESCRIPTOR_END};
const ASNDescriptor AD_BMPString[] = {ASN_DESCRIPTOR_HEAD(ASNStr_New, 0x1E), ASN_DESCRIPTOR_END};
// The identifier is 0 because ASNAny_New does not compare an untagged element against its
// descriptor.
const ASNDescriptor AD_Any[] = {ASN_DESCRIPTOR_HEAD(ASNAny_New, 0), ASN_DESCRIPTOR_END};
// clang-format off
const ASNDescriptor AD_AlgorithmIdentifier[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
    ASN_ENTRY(AD_Oid, 0, 0),
    ASN_ENTRY(AD_Any, ASN_OPTIONAL, 0),
    ASN_DESCRIPTOR_END,
};
// clang-format on

// ---- default records ----
namespace {
// These are contents octets without identifier or length, except kNull: a complete NULL element of
// two octets plus a 0 after it, which Any_null's length of 2 leaves out.
const BYTE kFalse[] = {0x00}, kTrue[] = {0xFF}, kZero[] = {0x00}, kOne[] = {0x01}, kTwo[] = {0x02},
           kUnclassified[] = {0x02, 0x40}, kNull[] = {0x05, 0x00, 0x00};
}  // namespace
const ASNDefaultValue Default_boolean_false[] = {{0x01, 1, kFalse}};
// DER encodes TRUE as FF, and equals_default compares octet by octet, so another non-zero octet
// would not match.
const ASNDefaultValue Default_boolean_true[] = {{0x01, 1, kTrue}};
const ASNDefaultValue Default_integer_0[] = {{0x02, 1, kZero}};
const ASNDefaultValue Default_integer_1[] = {{0x02, 1, kOne}};
const ASNDefaultValue Default_integer_2[] = {{0x02, 1, kTwo}};
// The first contents octet of a BIT STRING counts unused bits: 02 followed by 40 leaves six bits,
// 010000, so only bit 1 is set.
const ASNDefaultValue Default_ClassList_unclassified[] = {{0x03, 2, kUnclassified}};

// Read-only: only its copy operation is set, so it serves as the source of copies alone.
const ASNAny Any_null = {
    {AD_Any, 0, {0}, 0, nullptr, 0, nullptr, nullptr, ASN_getDERLen, ASNAny_copy, nullptr},
    2,
    const_cast<BYTE *>(kNull)};

// ---- values ----
namespace oxu_ce {

// calloc leaves data pointers null and lengths 0, so a new value can be deleted or copied into at
// once. size is that of the concrete kind, which must begin with its ASN member.
ASN *alloc_value(const ASNDescriptor *desc, size_t size, const Ops &ops) {
    ASN *v = (ASN *)calloc(1, size);
    if (v == nullptr) return nullptr;
    v->desc = desc;
    v->encodeDER = ops.encodeDER;
    v->getDER = ops.getDER;
    v->getDERLen = ASN_getDERLen;
    v->copy = ops.copy;
    v->del = ops.del;
    return v;
}

// Builds a value from a default record by encoding the record and running the kind's own decoder
// on it. With no tagging flags, Default_integer_1 becomes 02 01 01. Null means a bad record,
// refused flags or a failed decode.
ASN *new_default(const ASNDescriptor *type, intptr_t entryFlags, const void *def, int parent) {
    const ASNDefaultValue *d = (const ASNDefaultValue *)def;
    // The limit of 64 matches the room for contents in scratch below.
    if (d == nullptr || d->len < 0 || d->len > 64) return nullptr;
    int flags = child_flags(entryFlags, parent);
    if (flags < 0) return nullptr;
    BYTE scratch[ASN_HEADER_STORE + 64];
    int32_t n = ASN_encHeader(scratch, d->len, flags, d->id);
    if (n == 0) return nullptr;
    memcpy(scratch + n, d->content, (size_t)d->len);
    ASNBuf b = {scratch, n + d->len, 0};
    return desc_new(type)(type, &b, flags);
}

// Compares only contents, not identifiers, so content and contentLen must be current, as encodeDER
// leaves them for strings and ANY.
bool equals_default(const ASN *m, const void *def) {
    const ASNDefaultValue *d = (const ASNDefaultValue *)def;
    if (d == nullptr || (m->content == nullptr && m->contentLen != 0)) return false;
    return m->contentLen == d->len && (d->len == 0 || memcmp(m->content, d->content, d->len) == 0);
}

void wipe_octets(void *p, size_t n) {
    if (p == nullptr || n == 0) return;
    memset(p, 0, n);
    // The empty asm claims to read the memory, so the compiler cannot drop the memset as a dead
    // store just before a free.
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Wipes len octets only. It relies on the rule that octets past the length are already 0, which
// copy_block and close_block keep when they shorten a value.
void release_block(BYTE *data, int32_t len) {
    if (data == nullptr) return;
    if (len > 0) wipe_octets(data, (size_t)len);
    free(data);
}

// Clears contents but leaves the value allocated. The concrete size is found from the constructor
// in the descriptor, so desc must still be intact.
void wipe_value(ASN *v) {
    if (v == nullptr || v->desc == nullptr) return;
    ASNNewFunc kind = desc_new(v->desc);
    size_t size = 0;
    if (kind == ASNInt_New)
        size = sizeof(ASNInt);
    else if (kind == ASNBitStr_New)
        size = sizeof(ASNBitStr);
    else if (kind == ASNBool_New)
        size = sizeof(ASNBool);
    else if (kind == ASNEnum_New)
        size = sizeof(ASNEnum);
    else if (kind == ASNOid_New)
        size = sizeof(ASNOid);
    else if (kind == ASNStr_New || kind == ASNAny_New) {
        // For strings and ANY the secret sits in the separate block, which is zeroed but neither
        // freed nor shortened.
        ASNStr *s = (ASNStr *)v;
        wipe_octets(s->data, s->len > 0 ? (size_t)s->len : 0);
        return;
    }
    // Only the part after the common ASN member is cleared, so the descriptor and function
    // pointers survive and del can still be called.
    if (size > sizeof(ASN)) wipe_octets((BYTE *)v + sizeof(ASN), size - sizeof(ASN));
    v->contentLen = 0;
    wipe_octets(v->header, sizeof v->header);
}

}  // namespace oxu_ce

// Dispatches to the kind's own del, which must be set; Any_null has none and must not be passed
// here.
void ASN_Delete(ASN *value) {
    if (value != nullptr) value->del(value);
}

// Reports the length stored by the last encodeDER call and does not recompute it after a change.
int32_t ASN_getDERLen(const ASN *value) { return value == nullptr ? 0 : value->derLen; }

// Values may hold secrets (keys, passwords, private-key octets): their contents are zeroed
// before the memory goes back.
void ASN_defaultDel(ASN *value) {
    if (value == nullptr) return;
    wipe_value(value);
    free(value);
}

void ASN_stringDel(ASN *value) {
    if (value == nullptr) return;
    ASNStr *s = (ASNStr *)value;
    // The block goes first, because wiping the structure erases the pointer and length needed to
    // release it.
    release_block(s->data, s->len);
    wipe_octets(value, sizeof(ASNStr));
    free(value);
}

ASNBuf *ASNBuf_New(int32_t room) {
    if (room < 0) return nullptr;
    // The structure and its octets share one allocation, so a single free releases both and data
    // must never be freed alone. len starts at 0, and the caller sets it after filling.
    ASNBuf *b = (ASNBuf *)malloc(sizeof(ASNBuf) + (size_t)room + 1);
    if (b == nullptr) return nullptr;
    b->data = (BYTE *)(b + 1);
    b->len = 0;
    b->index = 0;
    return b;
}

void ASNBuf_Delete(ASNBuf *buf) { free(buf); }

ASNBuf *ASN_EncodeDER(ASN *value) {
    if (value == nullptr) return nullptr;
    int32_t n = value->encodeDER(value, 0);
    if (n < 1) return nullptr;
    ASNBuf *b = ASNBuf_New(n);
    if (b == nullptr) return nullptr;
    b->len = n;
    // A written length that differs from the computed one means the encoding is unusable, so the
    // buffer is dropped.
    if (value->getDER(b, value) != n) {
        free(b);
        return nullptr;
    }
    // Rewinds the buffer so that a reader starts at the first octet.
    b->index = 0;
    return b;
}

// Creates an empty value of the same descriptor and lets the source's copy operation fill it. This
// also works for Any_null, which has a descriptor and a copy operation, and yields an ordinary
// value that the caller deletes.
ASN *ASN_Dup(const ASN *value) {
    if (value == nullptr || value->desc == nullptr) return nullptr;
    ASN *d = new_empty(value->desc, 0);
    if (d == nullptr) return nullptr;
    if (value->copy(d, value) != 0) {
        ASN_Delete(d);
        return nullptr;
    }
    return d;
}

/*
 * ASN.1 runtime of the crypto engine: values, type descriptors, BER decoding, DER encoding.
 *
 * Every value is a heap object that starts with the common header `ASN` and carries its own
 * five operations (encodeDER, getDER, getDERLen, copy, del). A type is a constant descriptor:
 * a header row {New function, universal identifier octet, 0} followed by one row per member
 * {member descriptor, entry flags, default record or 0} and an all-zero row.
 *
 * Decoding: `New(descriptor, buffer, flags)` reads one element at the buffer's position (BER:
 * long and indefinite lengths, zero octets before an identifier are passed over) and advances
 * the position; NULL when the octets do not match. Called with a NULL buffer, New makes the
 * empty value of the type. Every decoder is total: any input gives a value or NULL, nesting
 * depth is bounded, nothing is read beyond the buffer's length.
 *
 * Encoding is two passes: encodeDER computes and caches lengths and identifier/length octets
 * bottom-up, getDER writes them; ASN_EncodeDER does both into a new buffer of the exact size.
 * Results: 0/-1 from setters, NULL from creators and decoders. Operations ending in `P` take
 * over the value they are given; the others copy.
 */
#ifndef OXU_CE_ASN1_H
#define OXU_CE_ASN1_H

#include <stddef.h>
#include <stdint.h>

#include "oxu_cc-3.2/base_define.h"

OXU_BEGIN_DECLS

/* Byte buffer: data, number of valid octets, next octet to read or write. A buffer made by
 * the runtime is one allocation (record then octets) and is released with free(). */
typedef struct ASNBuf {
    BYTE *data;
    int32_t len;
    int32_t index;
} ASNBuf;

/* Object identifier: 0 to 16 arcs, each 0 to 2^31 - 1; 0 arcs is the empty identifier. */
#define OID_MAX_ARCS 16
typedef struct Oid {
    int32_t len;
    int32_t arcs[OID_MAX_ARCS];
} Oid;

typedef struct ASN ASN;
typedef struct ASNDescriptor ASNDescriptor;
typedef ASNDescriptor ASNDescriptorEntry;

typedef ASN *(*ASNNewFunc)(const ASNDescriptor *desc, ASNBuf *in, int flags);
typedef int32_t (*ASNEncodeDERFunc)(ASN *value, int flags);
typedef int32_t (*ASNGetDERFunc)(ASNBuf *out, ASN *value);
typedef int32_t (*ASNGetDERLenFunc)(const ASN *value);
typedef int (*ASNCopyFunc)(ASN *dst, const ASN *src);
typedef void (*ASNDelFunc)(ASN *value);

/* One row of a descriptor. In the header row `type` holds the New function and `flags` the
 * universal identifier octet (0 for CHOICE and ANY); in an entry row `type` is the member's
 * descriptor, `flags` the entry flags and `def` the default record of a DEFAULT member. */
struct ASNDescriptor {
    const void *type;
    intptr_t flags;
    const void *def;
};

#define ASN_DESCRIPTOR_HEAD(newFunc, id) \
    { (const void *)(newFunc), (id), 0 }
#define ASN_ENTRY(desc, flags, def) \
    { (const void *)(desc), (flags), (const void *)(def) }
#define ASN_DESCRIPTOR_END \
    { 0, 0, 0 }

/* Entry flags: tag number in bits 0-4, class in bits 6-7 (with ASN_CLASS_GIVEN). */
#define ASN_TAG_MASK 0x1F
/* Bit 5 of an identifier octet: the contents are elements (constructed), not octets. */
#define ASN_CONSTRUCTED 0x20
/* Universal tag numbers of the character strings, as the low bits of an identifier octet. */
#define ASN_TAG_UTF8_STRING 12
#define ASN_TAG_PRINTABLE_STRING 19
#define ASN_TAG_TELETEX_STRING 20
#define ASN_TAG_IA5_STRING 22
#define ASN_TAG_VISIBLE_STRING 26
#define ASN_TAG_UNIVERSAL_STRING 28
#define ASN_TAG_BMP_STRING 30
#define ASN_CLASS_MASK 0xC0
#define ASN_UNIVERSAL 0x00
#define ASN_APPLICATION 0x40
#define ASN_CONTEXT 0x80
#define ASN_PRIVATE 0xC0
#define ASN_IMPLICIT 0x100
#define ASN_EXPLICIT 0x200
#define ASN_CLASS_GIVEN 0x400
#define ASN_DEFAULT 0x40000
#define ASN_OPTIONAL 0x80000

/* Constant default value of a DEFAULT member: universal identifier, content octets. */
typedef struct ASNDefaultValue {
    int32_t id;
    int32_t len;
    const BYTE *content;
} ASNDefaultValue;

/* Identifier and length octets of a value: an EXPLICIT tag needs two pairs of at most six. */
#define ASN_HEADER_STORE 12

/* Common header of every value. */
struct ASN {
    const ASNDescriptor *desc;
    int32_t derLen;
    BYTE header[ASN_HEADER_STORE];
    int32_t headerLen;
    const BYTE *content;
    int32_t contentLen;
    ASNEncodeDERFunc encodeDER;
    ASNGetDERFunc getDER;
    ASNGetDERLenFunc getDERLen;
    ASNCopyFunc copy;
    ASNDelFunc del;
};

/* The kinds. A type's New function fixes the kind of its values. */
typedef struct ASNBool {
    ASN asn;
    BYTE value; /* 0x00 false, anything else true */
} ASNBool;

#define ASN_INT_MAX 512
typedef struct ASNInt {
    ASN asn;
    int32_t len;
    BYTE data[ASN_INT_MAX]; /* big-endian two's complement */
} ASNInt;

typedef struct ASNEnum {
    ASN asn;
    int32_t value; /* only the low-order octet is encoded */
    BYTE octet;
} ASNEnum;

typedef struct ASNNull {
    ASN asn;
} ASNNull;

#define ASN_OID_CONTENT_MAX 64
typedef struct ASNOid {
    ASN asn;
    Oid oid;
    int32_t nid;
    BYTE store[ASN_OID_CONTENT_MAX];
} ASNOid;

/* OCTET STRING and the character strings: len octets in a block of len + 2 with a 0 after. */
typedef struct ASNStr {
    ASN asn;
    int32_t len;
    BYTE *data;
} ASNStr;

#define ASN_BITSTR_MAX 2048
typedef struct ASNBitStr {
    ASN asn;
    int32_t bitLen;
    int32_t len;               /* content octets, the unused-bits octet included */
    BYTE data[ASN_BITSTR_MAX]; /* unused-bits octet, then the bits left-aligned */
} ASNBitStr;

/* ANY: a complete encoded element (or what an EXPLICIT tag wraps). */
typedef struct ASNAny {
    ASN asn;
    int32_t len;
    BYTE *data;
} ASNAny;

/* SEQUENCE and SET: one slot per descriptor entry, NULL for an absent member. The slots
 * follow the record in the same allocation, so a type may be declared as
 *   typedef struct AlgorithmIdentifier { ASNSeq seq; ASNOid *algorithm; ASNAny *parameters; }
 * and its members read by name. */
typedef struct ASNSeq {
    ASN asn;
    int32_t size;
    ASN **member;
} ASNSeq;
typedef ASNSeq ASNSet;

/* SEQUENCE OF and SET OF: elements 0 .. size - 1, inline slots until a ninth arrives. */
#define ASN_SEQOF_INLINE 8
typedef struct ASNSeqOf {
    ASN asn;
    int32_t capacity;
    ASN *slots[ASN_SEQOF_INLINE];
    int32_t size;
    ASN **elm;
} ASNSeqOf;
typedef ASNSeqOf ASNSetOf;

/* CHOICE: alternative 1 .. entries (0 = none) and its value. Each CHOICE type names its
 * alternatives in an enum beside its descriptor. */
#define ASN_CHOICE_NONE 0
typedef struct ASNChoice {
    ASN asn;
    int32_t select;
    ASN *choice;
} ASNChoice;

/* Universal descriptors. */
OXU_API extern const ASNDescriptor AD_Boolean[];
OXU_API extern const ASNDescriptor AD_Integer[];
OXU_API extern const ASNDescriptor AD_BitString[];
OXU_API extern const ASNDescriptor AD_OctetString[];
OXU_API extern const ASNDescriptor AD_Null[];
OXU_API extern const ASNDescriptor AD_Oid[];
OXU_API extern const ASNDescriptor AD_Enumerate[];
OXU_API extern const ASNDescriptor AD_UTF8String[];
OXU_API extern const ASNDescriptor AD_PrintableString[];
OXU_API extern const ASNDescriptor AD_IA5String[];
OXU_API extern const ASNDescriptor AD_VisibleString[];
OXU_API extern const ASNDescriptor AD_BMPString[];
OXU_API extern const ASNDescriptor AD_Any[];
/* SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL } */
OXU_API extern const ASNDescriptor AD_AlgorithmIdentifier[];
typedef struct AlgorithmIdentifier {
    ASNSeq seq;
    ASNOid *algorithm;
    ASNAny *parameters;
} AlgorithmIdentifier;

/* Default records. */
OXU_API extern const ASNDefaultValue Default_boolean_false[];
OXU_API extern const ASNDefaultValue Default_boolean_true[];
OXU_API extern const ASNDefaultValue Default_integer_0[];
OXU_API extern const ASNDefaultValue Default_integer_1[];
OXU_API extern const ASNDefaultValue Default_integer_2[];
OXU_API extern const ASNDefaultValue Default_ClassList_unclassified[];

/* An encoded NULL (05 00) held as ANY; a source for copies only. */
OXU_API extern const ASNAny Any_null;

/* ---- values and buffers ---- */
OXU_API void ASN_Delete(ASN *value); /* null ignored */
OXU_API int32_t ASN_getDERLen(const ASN *value);
OXU_API void ASN_defaultDel(ASN *value);
OXU_API void ASN_stringDel(ASN *value);
OXU_API ASNBuf *ASNBuf_New(int32_t room);
OXU_API void ASNBuf_Delete(ASNBuf *buf);
OXU_API ASNBuf *ASN_EncodeDER(ASN *value); /* position 0; NULL on failure */
OXU_API ASN *ASN_Dup(const ASN *value);

/* ---- identifier and length octets ---- */
/* Content length of one element under the entry flags, position at its contents; -1 and the
 * position restored on a mismatch. */
OXU_API int32_t ASN_decHeader(ASNBuf *buf, int flags, int uid);
/* Length at the position (indefinite lengths measured), position past the length octets. */
OXU_API int32_t ASN_getDataLen(ASNBuf *buf);
/* Writes identifier and length octets (at most ASN_HEADER_STORE) into store; count or 0. */
OXU_API int32_t ASN_encHeader(BYTE *store, int32_t contentLen, int flags, int uid);
/* Appends the DER length octets of len at out + *pos; count (1 to 5), *pos advanced. */
OXU_API int32_t ASN_addLenOctet(BYTE *out, int32_t *pos, int32_t len);
/* getDER of the primitive kinds: writes the cached header and contents. */
OXU_API int32_t ASN_getDER(ASNBuf *out, ASN *value);

/* ---- New functions and slot operations of the kinds ---- */
OXU_API ASN *ASNBool_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNInt_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNEnum_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNNull_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNOid_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNStr_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNBitStr_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNAny_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNSeq_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNSet_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNSeqOf_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNSetOf_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNChoice_New(const ASNDescriptor *desc, ASNBuf *in, int flags);

OXU_API int32_t ASNBool_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNInt_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNEnum_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNNull_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNOid_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNStr_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNBitStr_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNAny_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNSeq_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNSet_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNSeqOf_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNSetOf_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNChoice_encodeDER(ASN *value, int flags);

OXU_API int32_t ASNSeq_getDER(ASNBuf *out, ASN *value);
OXU_API int32_t ASNSet_getDER(ASNBuf *out, ASN *value);
OXU_API int32_t ASNSeqOf_getDER(ASNBuf *out, ASN *value);
OXU_API int32_t ASNSetOf_getDER(ASNBuf *out, ASN *value);
OXU_API int32_t ASNChoice_getDER(ASNBuf *out, ASN *value);

OXU_API int ASNBool_copy(ASN *dst, const ASN *src);
OXU_API int ASNInt_copy(ASN *dst, const ASN *src);
OXU_API int ASNEnum_copy(ASN *dst, const ASN *src);
OXU_API int ASNNull_copy(ASN *dst, const ASN *src);
OXU_API int ASNOid_copy(ASN *dst, const ASN *src);
OXU_API int ASNStr_copy(ASN *dst, const ASN *src);
OXU_API int ASNBitStr_copy(ASN *dst, const ASN *src);
OXU_API int ASNAny_copy(ASN *dst, const ASN *src);
OXU_API int ASNSeq_copy(ASN *dst, const ASN *src);
OXU_API int ASNSet_copy(ASN *dst, const ASN *src);
OXU_API int ASNSeqOf_copy(ASN *dst, const ASN *src);
OXU_API int ASNSetOf_copy(ASN *dst, const ASN *src);
OXU_API int ASNChoice_copy(ASN *dst, const ASN *src);

OXU_API void ASNAny_del(ASN *value);
OXU_API void ASNSeq_del(ASN *value);
OXU_API void ASNSet_del(ASN *value);
OXU_API void ASNSeqOf_del(ASN *value);
OXU_API void ASNSetOf_del(ASN *value);
OXU_API void ASNChoice_del(ASN *value);

/* ---- BOOLEAN, INTEGER, ENUMERATED, OBJECT IDENTIFIER ---- */
OXU_API int ASNBool_Set(ASNBool *value, int b);
OXU_API int ASNBool_Get(const ASNBool *value);
OXU_API int ASNInt_SetInt(ASNInt *value, int32_t n);
OXU_API int ASNInt_GetInt(int32_t *out, const ASNInt *value);
OXU_API int ASNInt_SetBin(ASNInt *value, const BYTE *bin, int32_t n);
OXU_API int ASNInt_GetBin(BYTE *out, int32_t cap, const ASNInt *value);
OXU_API int ASNInt_GetStr(char *out, int32_t cap, const ASNInt *value);
OXU_API int ASNInt_SetStr(ASNInt *value, const char *hex);
OXU_API int ASNOid_Set(ASNOid *value, const Oid *oid);
OXU_API int ASNOid_SetByNid(ASNOid *value, int nid);

/* ---- strings, BIT STRING, ANY ---- */
OXU_API int32_t ASNStr_Set(ASNStr *value, const BYTE *octets, int32_t n);
OXU_API int32_t ASNStr_SetASNBuf(ASNStr *value, const ASNBuf *buf);
OXU_API int32_t ASNStr_Get(BYTE *out, int32_t cap, const ASNStr *value);
OXU_API ASNBuf *ASNStr_GetASNBuf(const ASNStr *value);
OXU_API int ASNStr_Cmp(const ASNStr *a, const ASNStr *b);
OXU_API int32_t ASNBitStr_Set(ASNBitStr *value, const BYTE *bits, int32_t n);
OXU_API int32_t ASNBitStr_SetASNBuf(ASNBitStr *value, const ASNBuf *buf);
OXU_API int32_t ASNBitStr_Get(BYTE *out, int32_t capBits, const ASNBitStr *value);
OXU_API ASNBuf *ASNBitStr_GetASNBuf(const ASNBitStr *value);
OXU_API int32_t ASNAny_Set(ASNAny *value, const ASNBuf *buf);
OXU_API int ASNAny_SetASN(ASNAny *value, ASN *src);
OXU_API int32_t ASNAny_Get(ASNBuf **out, const ASNAny *value);
OXU_API int _ASNAny_GetASN(ASN **out, const ASNAny *value, const ASNDescriptor *desc);

/* ---- constructed values ---- */
OXU_API int ASNSeq_NewOptional(ASN **slot, ASNSeq *seq);
OXU_API int ASNSeq_NewSetOptional(ASN **slot, ASNSeq *seq, const ASN *src);
OXU_API int ASNSeq_NewSetPOptional(ASN **slot, ASNSeq *seq, ASN *member);
OXU_API int ASNSeq_DelOptional(ASN **slot, ASNSeq *seq);
OXU_API int ASNSet_NewOptional(ASN **slot, ASNSet *set);
OXU_API int ASNSet_NewSetOptional(ASN **slot, ASNSet *set, const ASN *src);
OXU_API int ASNSet_NewSetPOptional(ASN **slot, ASNSet *set, ASN *member);
OXU_API int ASNSet_DelOptional(ASN **slot, ASNSet *set);

OXU_API int ASNSeqOf_AddP(ASNSeqOf *list, ASN *elm);
OXU_API int ASNSeqOf_Add(ASNSeqOf *list, const ASN *elm);
OXU_API int ASNSeqOf_Remove(ASNSeqOf *list, int32_t index);
OXU_API int ASNSeqOf_Reset(ASNSeqOf *list);
OXU_API int ASNSetOf_AddP(ASNSetOf *set, ASN *elm);
OXU_API int ASNSetOf_Add(ASNSetOf *set, const ASN *elm);
OXU_API int ASNSetOf_Remove(ASNSetOf *set, int32_t index);
OXU_API int ASNSetOf_Reset(ASNSetOf *set);

OXU_API int ASNChoice_Select(ASNChoice *value, int n);

/* ---- buffer input and output (DER, bare Base64 or PEM text) ---- */
OXU_API ASNBuf *ASNBuf_NewFromBuffer(const BYTE *data, int32_t len);
OXU_API ASNBuf *ASNBuf_NewFromFile(const char *path);
OXU_API ASNBuf *ASNBuf_PeelOutIdLen(ASNBuf *buf);
OXU_API int ASNBuf_SaveToFile(const ASNBuf *buf, const char *path);
OXU_API int ASNBuf_Sprint(char *out, int32_t cap, const ASNBuf *buf);
OXU_API int ASNBuf_Compare(const ASNBuf *a, const ASNBuf *b);

OXU_END_DECLS

#endif

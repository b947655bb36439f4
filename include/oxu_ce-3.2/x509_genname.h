/*
 * GeneralName (RFC 5280 4.2.1.6) and the attribute shapes of PKIX and PKCS records.
 *
 * GeneralName alternatives are numbered by position: 1 otherName [0], 2 rfc822Name [1],
 * 3 dNSName [2], 4 directoryName [4], 5 ediPartyName [5], 6 uniformResourceIdentifier [6],
 * 7 iPAddress [7], 8 registeredID [8] (no x400Address). Attribute and AttributeTypeAndValue
 * values are ANYs holding the complete DER of the caller's value.
 */
#ifndef OXU_CE_X509_GENNAME_H
#define OXU_CE_X509_GENNAME_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/x509_name.h"

OXU_BEGIN_DECLS

typedef ASNChoice GeneralName;
enum {
    GENNAME_OTHER_NAME = 1,
    GENNAME_RFC822_NAME = 2,
    GENNAME_DNS_NAME = 3,
    GENNAME_DIRECTORY_NAME = 4,
    GENNAME_EDI_PARTY_NAME = 5,
    GENNAME_URI = 6,
    GENNAME_IP_ADDRESS = 7,
    GENNAME_REGISTERED_ID = 8,
};
typedef ASNSeqOf GeneralNames;
typedef struct OtherName {
    ASNSeq seq;
    ASNOid *typeId;
    ASNAny *value;
} OtherName;
typedef struct EDIPartyName {
    ASNSeq seq;
    DirectoryString *nameAssigner; /* optional */
    DirectoryString *partyName;
} EDIPartyName;
typedef ASNSetOf SetOfAttributeValue;
typedef struct Attribute {
    ASNSeq seq;
    ASNOid *type;
    SetOfAttributeValue *values;
} Attribute;
typedef ASNSetOf SetOfAttribute;
typedef ASNSeqOf SeqOfAttribute;
typedef ASNSeqOf SubjectDirectoryAttributes;
typedef ASNSeqOf SeqOfAttributeTypeAndValue;

OXU_API extern const ASNDescriptor AD_GeneralName[];
OXU_API extern const ASNDescriptor AD_GeneralNames[];
OXU_API extern const ASNDescriptor AD_OtherName[];
OXU_API extern const ASNDescriptor AD_EDIPartyName[];
OXU_API extern const ASNDescriptor AD_Attribute[];
OXU_API extern const ASNDescriptor AD_SetOfAttributeValue[];
OXU_API extern const ASNDescriptor AD_SetOfAttribute[];
OXU_API extern const ASNDescriptor AD_SeqOfAttribute[];
OXU_API extern const ASNDescriptor AD_SubjectDirectoryAttributes[];
OXU_API extern const ASNDescriptor AD_SeqOfAttributeTypeAndValue[];

/* Selects alternative `choice` and fills it; returns 0 (a null gn or a choice outside 1-8 does
 * nothing). Arguments after the choice:
 *   1: const Oid *typeId, const ASNBuf *valueDER
 *   2, 3, 6, 7: const void *octets, int length
 *   4: const Name *name (or NULL for an empty name)
 *   5: int assignerChoice, [const void *octets, int length when assignerChoice != 0],
 *      int partyChoice, const void *octets, int length   (DirectoryString choices 1-3)
 *   8: const Oid *oid */
OXU_API int GenName_Set(GeneralName *gn, int choice, ...);
/* Appends gn and takes it over (ASNSeqOf_AddP). */
OXU_API int GenNames_AddGenName(GeneralNames *list, GeneralName *gn);
/* Appends a directoryName holding a copy of name. 0 or -1. */
OXU_API int GenNames_AddByName(GeneralNames *list, const Name *name);

/* Value lists end with a null pointer; the values are encoded and the caller keeps them.
 * 0, or -1 at the first value that cannot be encoded. */
OXU_API int Attribute_Set(Attribute *attr, const Oid *type, ...);
OXU_API int Attribute_Add(Attribute *attr, ...);
OXU_API int SeqOfAttribute_Add(SeqOfAttribute *list, const Oid *type, ...);
/* 0 when no two attributes have equal types; -1 otherwise or for a null list. */
OXU_API int SeqOfAttribute_CheckAttTypeUniqueness(const SeqOfAttribute *list);

OXU_API int SeqOfAttributeTypeAndValue_Add(SeqOfAttributeTypeAndValue *list, int nid,
                                           const ASN *value);
/* The first pair of that nid, still owned by the list; NULL when none. */
OXU_API AttributeTypeAndValue *SeqOfAttributeTypeAndValue_GetPByNid(
    const SeqOfAttributeTypeAndValue *list, int nid);
/* A new value decoded with `type` from the first pair of that nid; NULL when none or bad. */
OXU_API ASN *_SeqOfAttributeTypeAndValue_GetByType(const SeqOfAttributeTypeAndValue *list,
                                                   const ASNDescriptor *type, int nid);

OXU_END_DECLS

#endif

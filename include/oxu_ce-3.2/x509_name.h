/*
 * X.501 distinguished names as used by X.509 (RFC 5280 4.1.2.4).
 *
 * Name is a CHOICE with the single alternative 1 RDNSequence; RDNs stand in encoded order
 * (most general first); the value of an AttributeTypeAndValue is an ANY holding the complete
 * DER of a string value.
 *
 * Text at this interface is EUC-KR (code page 949); values are stored as PrintableString,
 * UTF8String or BMPString. Builders copy what they are given.
 *
 * DN text (Name_SetByStr): components separated by ',', most specific first
 * ("cn=Key Admin,ou=Dev,o=Example,c=KR"); no quoting or escaping. Keywords, any case: c, o, ou,
 * cn, l, st/state, e/email, sn/uid (serialNumber), dc, street, dnQualifier. Country is a
 * PrintableString, the others UTF8String (EUC-KR text is converted to UTF-8).
 *
 * Name format (Name_Set): attribute codes C, O, OU, CN, E, UID, each optionally preceded by a
 * type letter p (PrintableString, default), u (UTF8String) or b (BMPString); ',' closes an
 * RDN, '+' or adjacency joins AVAs into one RDN; a leading '<' or '+' appends to the existing
 * RDNs. One `const char*` argument per AVA (NULL is the empty text). The format begins with the
 * most general RDN.
 */
#ifndef OXU_CE_X509_NAME_H
#define OXU_CE_X509_NAME_H

#include "oxu_ce-3.2/asn1.h"

OXU_BEGIN_DECLS

typedef struct AttributeTypeAndValue {
    ASNSeq seq;
    ASNOid *type;
    ASNAny *value;
} AttributeTypeAndValue;
typedef ASNSetOf RelativeDistinguishedName; /* SET OF AttributeTypeAndValue */
typedef ASNSeqOf RDNSequence;               /* SEQUENCE OF RelativeDistinguishedName */
typedef ASNChoice Name;                     /* CHOICE { 1 RDNSequence } */
enum { NAME_RDN_SEQUENCE = 1 };
typedef ASNChoice DirectoryString; /* CHOICE { 1 Printable, 2 UTF8, 3 BMP } */
enum { DIRSTR_PRINTABLE_STRING = 1, DIRSTR_UTF8_STRING = 2, DIRSTR_BMP_STRING = 3 };

OXU_API extern const ASNDescriptor AD_AttributeTypeAndValue[];
OXU_API extern const ASNDescriptor AD_RelativeDistinguishedName[];
OXU_API extern const ASNDescriptor AD_RDNSequence[];
OXU_API extern const ASNDescriptor AD_Name[];
OXU_API extern const ASNDescriptor AD_DirectoryString[];

#define NAME_ERR_UNKNOWN_ATTRIBUTE (-10499)

/* 0, or -1 for an unknown keyword, a component without '=' or blank after its keyword, a
 * failed conversion or no memory; the name is then unchanged. */
OXU_API int Name_SetByStr(Name *name, const char *text);
/* Appends one AVA parsed from "keyword=value" to rdn. 0 or -1. */
OXU_API int RelativeDistinguishedName_SetByStr(RelativeDistinguishedName *rdn,
                                               const char *component);
/* 0; -1 for no memory or a failed conversion; NAME_ERR_UNKNOWN_ATTRIBUTE for an unknown code.
 * On failure the RDNs completed before the failing AVA stay. */
OXU_API int Name_Set(Name *name, const char *format, ...);
/* Content octets of AVA avaIndex of RDN rdnIndex (from 0, encoded order) into buffer, cut to
 * size - 1 octets at a character boundary and followed by one zero octet (two when room, for
 * UTF-16); *nid receives the type's nid (0 unregistered). Returns the value's tag number
 * (ASN_TAG_UTF8_STRING, ASN_TAG_PRINTABLE_STRING, ASN_TAG_BMP_STRING...), 0 when there is no
 * such AVA. */
OXU_API int Name_Get(char *buffer, int size, int *nid, const Name *name, int rdnIndex,
                     int avaIndex);
/* 0 when the names match (same RDN and AVA structure and types; values equal octet for octet,
 * or both PrintableString equal ignoring ASCII case and folding white space), else -1. */
OXU_API int Name_Compare(const Name *a, const Name *b);
/* Selected string (choice 1 Printable, 2 UTF8, 3 BMP) into buffer: its length, -1 when the
 * buffer is smaller, 0 when nothing is selected or an argument is null. */
OXU_API int DirStr_Get(int *choice, void *buffer, int size, const DirectoryString *ds);
/* Selects choice (0 clears) and, for 1-3, stores the octets; returns the octets stored, 0 for
 * null arguments or other choices. */
OXU_API int DirStr_Set(DirectoryString *ds, int choice, const void *octets, int length);

OXU_END_DECLS

#endif

/*
 * X.509 Extension and Extensions (RFC 5280 4.1, 4.2): building, finding, decoding and removing
 * extensions by nid or OID. extnValue holds the complete DER of the extension's own syntax; a
 * critical flag of false is left out of the encoding. A list keeps insertion order.
 */
#ifndef OXU_CE_X509_EXT_H
#define OXU_CE_X509_EXT_H

#include "oxu_ce-3.2/asn1.h"

OXU_BEGIN_DECLS

typedef struct Extension {
    ASNSeq seq;
    ASNOid *extnID;
    ASNBool *critical; /* may be absent: false */
    ASNStr *extnValue;
} Extension;
typedef ASNSeqOf Extensions;

OXU_API extern const ASNDescriptor AD_Extension[];
OXU_API extern const ASNDescriptor AD_Extensions[];

/* 0, or -1 for a null argument or a value that cannot be encoded. */
OXU_API int Extension_Set(Extension *ext, const Oid *extnID, int critical, const ASN *value);
OXU_API int Extension_SetByNid(Extension *ext, int nid, int critical, const ASN *value);
/* New buffer with a copy of extnValue (free() it); NULL when ext is null or extnValue empty.
 * The out-parameters, when given, receive the OID and the flag (0 or 1). */
OXU_API ASNBuf *Extension_Get(Oid *extnID, int *critical, const Extension *ext);
/* New value of `syntax` decoded from extnValue; NULL when absent or not decodable. */
OXU_API ASN *_Extension_GetByType(int *critical, const Extension *ext, const ASNDescriptor *syntax);
OXU_API ASN *_Extensions_GetByType(int *critical, const Extensions *list,
                                   const ASNDescriptor *syntax, int nid);
OXU_API int Extensions_Add(Extensions *list, const Oid *extnID, int critical, const ASN *value);
OXU_API int Extensions_AddByNid(Extensions *list, int nid, int critical, const ASN *value);
/* The first match, still owned by the list; NULL when none. */
OXU_API Extension *Extensions_GetPByNid(const Extensions *list, int nid);
OXU_API Extension *Extensions_GetPByOid(const Extensions *list, const Oid *extnID);
/* Remove every match. 0, or -1 for null arguments. */
OXU_API int Extensions_DelByNid(Extensions *list, int nid);
OXU_API int Extensions_DelByOid(Extensions *list, const Oid *extnID);

OXU_END_DECLS

#endif

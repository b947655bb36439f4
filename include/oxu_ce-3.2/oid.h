/*
 * OID registry and algorithm identifiers.
 *
 * The registry has 419 rows, nid 0 to 418; the nids are fixed constants of the interface
 * (52 rsaEncryption, 385 id-sha256, 418 id-RSASSA-PSS ...). Row 0 is "UNDEF", the empty
 * identifier. Names are ASCII or code page 949 (EUC-KR) text. 2.5.4.45 occurs in rows 152 and
 * 411; a lookup by identifier gives 152.
 *
 * The printing operations write into the caller's text without a capacity: a name takes at
 * most 45 octets with its NUL, a dotted identifier of 16 arcs at most 176.
 */
#ifndef OXU_CE_OID_H
#define OXU_CE_OID_H

#include "asn1.h"
#include "oid_registry.h"

OXU_BEGIN_DECLS

#define NID_MAX 418
#define OID_NAME_MAX 45
#define OID_TEXT_MAX 176

typedef struct NidEntry {
    const Oid *oid;
    const char *name;
} NidEntry;
typedef struct OidNidEntry {
    const Oid *oid;
    int nid;
} OidNidEntry;

OXU_API extern const NidEntry NidTable[NID_MAX + 1];
OXU_API extern const OidNidEntry OidToNidTable[NID_MAX + 2];

/* -1, 0 or 1: arcs as signed numbers in turn; a proper prefix is the smaller. */
OXU_API int Oid_Compare(const Oid *a, const Oid *b);
/* nid of a registered identifier; 0 unregistered; -1 for an unregistered identifier under
 * 1.2.840.113549.3.1.5 (seven arcs or more), which the OBJECT IDENTIFIER decoder refuses. */
OXU_API int Oid_GetNid(const Oid *oid);
OXU_API void Nid_GetOid(Oid *out, int nid);           /* empty identifier for an unknown nid */
OXU_API void Nid_Sprint(char *out, int nid);          /* name, or "unknown" */
OXU_API void Oid_Sprint(char *out, const Oid *oid);   /* name when registered, else dotted */
OXU_API void Oid_SprintEx(char *out, const Oid *oid); /* dotted */
/* Parses arcs separated by '.', spaces or tabs. 0, or -1 for a token that does not start with
 * a digit or a 17th arc (the arcs read so far stay). Arcs above 2^31 - 1 are held at it. */
OXU_API int Oid_Sread(Oid *out, const char *text);
OXU_API int Nid_Sread(const char *text);
OXU_API int Oid_Copy(Oid *out, const Oid *in);

/* Algorithm identifiers. Without parameters, NULL parameters (05 00) are written for the RSA
 * family (nids 52-55, 135, 388-390, and 385 by nid only); other parameters are left as they
 * are. */
OXU_API int AlgorithmIdentifier_SetNid(AlgorithmIdentifier *alg, int nid, const ASNAny *param);
OXU_API int AlgorithmIdentifier_SetByNid(AlgorithmIdentifier *alg, int nid, ASN *param);
OXU_API int AlgorithmIdentifier_Set(AlgorithmIdentifier *alg, const Oid *oid, const ASNAny *param);
/* The algorithm and, when param is given, a copy of the parameters (length 0 when absent). */
OXU_API int AlgorithmIdentifier_GetNid(int *nid, ASNAny *param, const AlgorithmIdentifier *alg);
OXU_API int AlgorithmIdentifier_Get(Oid *out, ASNAny *param, const AlgorithmIdentifier *alg);

OXU_END_DECLS

#endif

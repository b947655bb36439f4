/*
 * Display text of names and general names (EUC-KR, code page 949).
 *
 * Every printer writes zero-terminated text into a caller buffer of `size` octets and never
 * beyond it, whatever the value holds: it returns -1 as soon as the next piece would not fit
 * with the terminator (the buffer then holds the pieces before). Values are read at most 255
 * octets long, cut at a character boundary; a value that cannot be converted prints empty.
 * RDNs and the AVAs inside each RDN are printed last first (most specific first).
 *
 * Extension values print in English with embedded strings in EUC-KR; numbers from INTEGERs in
 * upper-case hexadecimal, OIDs by registry name (else dotted), times in local time in the
 * asctime form without its newline. Each value printer returns the text length or -1, also for
 * a null buffer or value.
 */
#ifndef OXU_CE_X509_PRINT_H
#define OXU_CE_X509_PRINT_H

#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_genname.h"
#include "oxu_ce-3.2/x509_name.h"

OXU_BEGIN_DECLS

#define NAME_PRINT_ENTRIES 16
typedef struct NamePrintEntry {
    char key[8];
    char value[64];
} NamePrintEntry;
typedef struct NamePrintCtx {
    int32_t count;
    NamePrintEntry entries[NAME_PRINT_ENTRIES];
} NamePrintCtx;

/* One line per RDN: "     cn = Key Admin [UTF8]\n". Text length, 0 for an empty name, -1. */
OXU_API int Name_Sprint(char *buffer, int size, const Name *name);
/* "cn=Admin,o=Example,c=KR". Text length or -1. */
OXU_API int Name_SprintLine(char *buffer, int size, const Name *name);
/* Up to 16 (key, value) pairs in print order; keys cut to 7 and values to 63 octets. */
OXU_API NamePrintCtx *Name_NewPrintCtx(const Name *name);
OXU_API void Name_DelPrintCtx(NamePrintCtx *ctx);
/* "mail:", "dns:", "uri:", "ip:", "directory:", "edi:", "otherName:", "registeredID:" and the
 * text. 0 for alternatives 1-6, the text length for 7 and 8, -1. */
OXU_API int GeneralName_Sprint(char *buffer, int size, const GeneralName *gn);
/* One general name per line. Text length or -1. */
OXU_API int GeneralNames_Sprint(char *buffer, int size, const GeneralNames *list);

/* "DigitalSignature | KeyCertSign | CRLSign"; the empty text for no bit. */
OXU_API int KeyUsage_Sprint(char *buffer, int size, const ASNBitStr *bits);
/* "KeyCompromise | CACompromise ..."; the aACompromise bit is not printed. */
OXU_API int ReasonFlags_Sprint(char *buffer, int size, const ASNBitStr *bits);
/* "keyCompromise" ... or "unknown Reason Code(7)"; needs 32 octets. */
OXU_API int ReasonCode_Sprint(char *buffer, int size, const ASNEnum *code);
/* "CA(TRUE), PathLenConstraint(10)" or "CA(FALSE)"; needs 64 octets. */
OXU_API int BasicConstraints_Sprint(char *buffer, int size, const BasicConstraints *bc);
OXU_API int PrivateKeyUsagePeriod_Sprint(char *buffer, int size, const PrivateKeyUsagePeriod *p);
OXU_API int PolicyConstraints_Sprint(char *buffer, int size, const PolicyConstraints *pc);
OXU_API int PolicyMappings_Sprint(char *buffer, int size, const PolicyMappings *list);
OXU_API int CertificatePolicies_Sprint(char *buffer, int size, const CertificatePolicies *list);
/* "Permitted Subtrees : ..." / "Excluded Subtrees : ..." or "No Data\n". */
OXU_API int NameConstraints_Sprint(char *buffer, int size, const NameConstraints *nc);
/* One base general name per line. */
OXU_API int GeneralSubtrees_Sprint(char *buffer, int size, const GeneralSubtrees *list);
OXU_API int CRLDistributionPoints_Sprint(char *buffer, int size, const CRLDistPointsSyntax *list);
/* "KeyID = 01AB", "\nCertIssuer = ...", "\nCertSerial = ..." or "NULL". */
OXU_API int AuthorityKeyIdentifier_Sprint(char *buffer, int size,
                                          const AuthorityKeyIdentifier *aki);
/* "[id-ad-ocsp] uri:http://...\n" per access description. */
OXU_API int AuthorityInfoAccessSyntax_Sprint(char *buffer, int size,
                                             const AuthorityInfoAccessSyntax *list);

/* Display of one extension: name line "<OID>, critical = true|false" into name and value text
 * into value, each cut to its buffer. Values that do not decode read "decoding failure",
 * extensions without a printer show their extnValue in hexadecimal. 0, or -1 for a null
 * argument or a size below 1. */
OXU_API int Extension_SprintInX509PKC(char *name, int nameSize, char *value, int valueSize,
                                      const Extension *ext);

#define EXT_PRINT_NAME_SIZE 128
#define EXT_PRINT_VALUE_SIZE 2048
typedef struct ExtensionPrintEntry {
    char name[EXT_PRINT_NAME_SIZE];
    int32_t critical;
    char value[EXT_PRINT_VALUE_SIZE];
} ExtensionPrintEntry;
typedef struct ExtensionsPrintCtx {
    int32_t count;
    ExtensionPrintEntry *entries; /* count records, in list order */
} ExtensionsPrintCtx;

/* One entry per extension of the list; NULL for a null list or no memory. */
OXU_API ExtensionsPrintCtx *Extensions_NewPrintCtxInX509PKC(const Extensions *list);
OXU_API void Extensions_DelPrintCtxInX509PKC(ExtensionsPrintCtx *ctx);

OXU_END_DECLS

#endif

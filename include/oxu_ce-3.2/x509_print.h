/*
 * Display text of names and general names (EUC-KR, code page 949).
 *
 * Every printer writes zero-terminated text into a caller buffer of `size` octets and never
 * beyond it, whatever the value holds: it returns -1 as soon as the next piece would not fit
 * with the terminator (the buffer then holds the pieces before). Values are read at most 255
 * octets long, cut at a character boundary; a value that cannot be converted prints empty.
 * RDNs and the AVAs inside each RDN are printed last first (most specific first).
 */
#ifndef OXU_CE_X509_PRINT_H
#define OXU_CE_X509_PRINT_H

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

OXU_END_DECLS

#endif

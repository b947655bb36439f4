// Helpers shared by the name and extension printers (see x509_print.h).
#ifndef OXU_CE_X509_PRINT_INTERNAL_H
#define OXU_CE_X509_PRINT_INTERNAL_H

#include <stdio.h>
#include <string.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_time.h"

namespace oxu_ce {

// Appends whole pieces while they fit with the terminator; a piece that does not fit is not
// written, so the buffer always ends on a piece boundary.
struct PrintOut {
    char *buf;
    int size;
    int count;
    bool add(const char *s, size_t n) {
        if (n >= (size_t)size || count + (int)n >= size) return false;
        memcpy(buf + count, s, n);
        count += (int)n;
        buf[count] = 0;
        return true;
    }
    bool add(const char *s) { return add(s, strlen(s)); }
    // A formatted piece of at most 127 characters.
    template <typename... A>
    bool addf(const char *fmt, A... args) {
        char piece[128];
        int n = snprintf(piece, sizeof piece, fmt, args...);
        return n >= 0 && (size_t)n < sizeof piece && add(piece, (size_t)n);
    }
};

// Empties a caller buffer; false when there is no room even for the terminator.
inline bool print_begin(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return false;
    buffer[0] = 0;
    return true;
}

// Longest EUC-KR prefix of at most room octets that does not split a two-octet code.
inline size_t cut_euckr(const char *s, size_t room) {
    size_t i = 0;
    while (s[i]) {
        size_t w = ((unsigned char)s[i] >= 0x81 && s[i + 1]) ? 2 : 1;
        if (i + w > room) break;
        i += w;
    }
    return i;
}

// Room for an OID as Oid_Sprint writes it (registry name or dotted form).
const size_t kOidText = OID_TEXT_MAX + OID_NAME_MAX;

inline void oid_text(char *out, const ASNOid *oid) {
    out[0] = 0;
    if (oid != nullptr) Oid_Sprint(out, &oid->oid);
}

// Asctime text of a GeneralizedTime in local time; empty when it cannot be converted.
inline void gentime_text(char *out, int size, const ASNGenTime *t) {
    out[0] = 0;
    // Time_Sprint reads only the selected alternative: a view over the value will do.
    Time view;
    memset(&view, 0, sizeof view);
    view.select = TIME_GENERALIZED_TIME;
    view.choice = (ASN *)&t->asn;
    if (Time_Sprint(out, size, &view) != 0) out[0] = 0;
}

}  // namespace oxu_ce

#endif

// Helpers shared by the functions that edit libkrel's row tables (columns, privileges), and the
// checked reading of INTEGER arguments that every function uses.
#ifndef KREL_UDF_CONF_ROWS_H
#define KREL_UDF_CONF_ROWS_H

#include <string.h>

#include <string>

#include "conf_internal.h"

namespace krel_udf {

// A fixed text field equals the text (exact bytes; the field is NUL-padded).
inline bool fieldEquals(const char *field, size_t size, const std::string &text) {
    size_t l = strnlen(field, size);
    return l == text.size() && memcmp(field, text.data(), l) == 0;
}

// The text fits a field of at most max characters and can be stored as C text.
inline bool fitsField(const std::string &text, size_t max) {
    return text.size() <= max && !memchr(text.data(), '\0', text.size());
}

// Copies a text checked with fitsField into a zeroed field.
template <size_t N> void copyField(char (&field)[N], const std::string &text) {
    size_t l = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), l);
    field[l] = '\0';
}

// Status of a table save: 0 written, -2 the file changed since it was loaded, -3 any other
// refusal (the change stays in memory in both cases).
inline long long saveStatus(int r) {
    if (r == 0) return 0;
    return r == -1 ? -2 : -3;
}

// Change marker of a table after a reload, or NULL when the reload fails.
char *markerResult(UDF_INIT *initid, const char *marker, size_t size, unsigned long *length);
// A row count in decimal.
char *countResult(UDF_INIT *initid, int count, unsigned long *length);
// A text field of a row, read no further than its size.
char *fieldResult(UDF_INIT *initid, const char *field, size_t size, unsigned long *length);
// A privilege byte as "1" (granted) or "0".
char *privResult(UDF_INIT *initid, char priv, unsigned long *length);
// An INTEGER argument's whole value; false for SQL NULL.
bool argInt64(const UDF_ARGS *args, unsigned i, long long *v);
// An INTEGER argument whose whole value lies in lo..hi (never its low 32 bits: 4294967296 is
// not 0); false for SQL NULL or a value outside, which the caller refuses.
template <class T> bool argIntIn(const UDF_ARGS *args, unsigned i, long long lo, long long hi, T *out) {
    long long v;
    if (!argInt64(args, i, &v) || v < lo || v > hi) return false;
    *out = (T)v;
    return true;
}
// The same for the range of a 32-bit signed field.
inline bool argInt32(const UDF_ARGS *args, unsigned i, int *out) {
    return argIntIn(args, i, -2147483647LL - 1, 2147483647LL, out);
}

} // namespace krel_udf

#endif

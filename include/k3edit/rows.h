// Editing a setting table's fixed-size rows: bounded text fields and the removal of a row.
// Header-only; the console and the function library edit the same tables the same way.
#ifndef K3EDIT_ROWS_H
#define K3EDIT_ROWS_H

#include <string.h>

#include <string>
#include <utility>

#include "krel/k3_types.h"

namespace k3edit {

// A fixed text field equals the text (exact bytes; the field is NUL-padded).
inline bool fieldEquals(const char *field, size_t size, const std::string &text) {
    size_t l = strnlen(field, size);
    return l == text.size() && memcmp(field, text.data(), l) == 0;
}

// The text fits a field of at most max characters and can be stored as C text.
inline bool fitsField(const std::string &text, size_t max) {
    return text.size() <= max && !memchr(text.data(), '\0', text.size());
}

// A byte no stored name (owner, table, column, user, IP, policy id) may hold: a control
// character (NUL ends C text, 0x01 separates the pieces of an audit record, a line end ends a
// command line, the others act on a terminal) or the double quote, which separates the fields
// of the console's command lines. A name the editors store therefore always goes through
// EXPORT SETTING and its replay unchanged.
inline bool nameByteRefused(unsigned char c) { return c < 0x20 || c == 0x7f || c == '"'; }

// A byte no query-rule pattern or statement-type name may hold: a control character other than
// the tab. The double quote is allowed (the parenthesised form carries it).
inline bool patternByteRefused(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// The text may be stored as a name of at most max bytes: not empty, no refused byte, no blank
// at its end (a command line's trailing blanks are ignored; no database name ends with one).
inline bool storableName(const std::string &text, size_t max) {
    if (text.empty() || text.size() > max || text.back() == ' ') return false;
    for (unsigned char c : text)
        if (nameByteRefused(c)) return false;
    return true;
}

// A NUL-padded field of size bytes holds a storable name (a row read from a file may not).
inline bool fieldHoldsName(const char *field, size_t size) {
    return storableName(std::string(field, strnlen(field, size)), size - 1);
}

// The text may be stored as a query pattern or type name of at most max bytes (empty allowed).
inline bool storablePattern(const std::string &text, size_t max) {
    if (text.size() > max) return false;
    for (unsigned char c : text)
        if (patternByteRefused(c)) return false;
    return true;
}

// Copies a text checked with fitsField into a zeroed field.
template <size_t N>
void copyField(char (&field)[N], const std::string &text) {
    size_t l = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), l);
    field[l] = '\0';
}

// Removes row i of count rows of rowSize bytes: the last row takes its place and the vacated
// last row is zeroed, so no copy of a removed row is left behind.
inline void removeRowBytes(void *rows, size_t rowSize, int *count, int i) {
    char *base = static_cast<char *>(rows);
    int last = *count - 1;
    if (i != last) memcpy(base + size_t(i) * rowSize, base + size_t(last) * rowSize, rowSize);
    memset(base + size_t(last) * rowSize, 0, rowSize);
    *count = last;
}

template <class Row>
void removeRow(Row *rows, int *count, int i) {
    removeRowBytes(rows, sizeof(Row), count, i);
}

// Removes query rule i of count: the last rule moves into its place as an object (its strings
// and compiled patterns handed over), the removed rule's are released by the move, and the
// vacated last row is cleared so nothing is left owning anything.
inline void removeQueryRule(K3QueryPrivData *rows, int *count, int i) {
    int last = *count - 1;
    if (i != last) {
        rows[i].sqlType = rows[last].sqlType;
        rows[i].queryPriv = std::move(rows[last].queryPriv);
    }
    rows[last].queryPriv = K3QueryPriv();
    rows[last].sqlType = 0;
    *count = last;
}

}  // namespace k3edit

#endif

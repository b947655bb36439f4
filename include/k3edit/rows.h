// Editing a setting table's fixed-size rows: bounded text fields and the removal of a row.
// Header-only; the console and the function library edit the same tables the same way.
#ifndef K3EDIT_ROWS_H
#define K3EDIT_ROWS_H

#include <string.h>

#include <string>
#include <utility>

#include "krel/k3_types.h"
#include "plume/plume.h"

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

// A byte no query-rule pattern or statement-type name may hold: a control character, the tab
// too (the log reader gives a record's tab back raw, and a report shows it as blanks), as in
// names. The double quote is allowed (the parenthesised form carries it).
inline bool patternByteRefused(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the well-formed UTF-8 sequence of two to four bytes at p (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF), or 0.
inline size_t utf8SequenceAt(const unsigned char *p, size_t n) {
    if (n < 2 || p[0] < 0xc2 || p[0] > 0xf4) return 0;
    size_t len = p[0] < 0xe0 ? 2 : p[0] < 0xf0 ? 3 : 4;
    if (n < len) return 0;
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    if (p[0] == 0xe0) lo = 0xa0;
    if (p[0] == 0xed) hi = 0x9f;
    if (p[0] == 0xf0) lo = 0x90;
    if (p[0] == 0xf4) hi = 0x8f;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return len;
}

// Length of the C1 control character (U+0080 to U+009F) at p, or 0. A terminal acts on it as on
// an escape sequence (0x9b is ESC [): raw, as a byte 0x80-0x9f that is no part of a well-formed
// UTF-8 sequence, or UTF-8 encoded (C2 80 to C2 9F). The same bytes inside another UTF-8
// character are text (many letters of UTF-8 names end in them).
inline size_t c1ControlAt(const unsigned char *p, size_t n) {
    if (n >= 2 && p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) return 2;
    return p[0] >= 0x80 && p[0] <= 0x9f ? 1 : 0;
}

// Walks a text as the rules and the printers read it: each step is one ASCII byte, one UTF-8
// character or one other byte, with a flag that tells a C1 control character from text.
template <class Step>
void forEachCharacter(const std::string &text, Step step) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        size_t len = p[i] < 0x80 ? 1 : utf8SequenceAt(p + i, n - i);
        size_t c1 = p[i] < 0x80 ? 0 : c1ControlAt(p + i, n - i);
        if (len == 0) len = 1;
        if (c1 != 0) len = c1;
        step(p + i, len, c1 != 0);
        i += len;
    }
}

// The text holds a C1 control character.
inline bool holdsC1Control(const std::string &text) {
    bool found = false;
    forEachCharacter(text, [&](const unsigned char *, size_t, bool c1) { found = found || c1; });
    return found;
}

// The text holds a character that reorders or breaks the text in a viewer (a bidirectional
// format character or a line or paragraph separator: plk_layout_character, the list the audit
// log escapes), so that a name holding one would show as another.
inline bool holdsLayoutCharacter(const std::string &text) {
    bool found = false;
    forEachCharacter(text, [&](const unsigned char *p, size_t len, bool) {
        found = found || plk_layout_character(p, len);
    });
    return found;
}

// The text may be stored as a name of at most max bytes: not empty, no refused byte, no C1
// control character, no layout character, no blank at either end (a command
// line's trailing blanks are ignored, and a second blank after the command words would make a
// name that only looks like the one meant; no database name ends with one).
inline bool storableName(const std::string &text, size_t max) {
    if (text.empty() || text.size() > max || text.back() == ' ' || text.front() == ' ')
        return false;
    for (unsigned char c : text)
        if (nameByteRefused(c)) return false;
    return !holdsC1Control(text) && !holdsLayoutCharacter(text);
}

// A NUL-padded field of size bytes holds a storable name (a row read from a file may not).
inline bool fieldHoldsName(const char *field, size_t size) {
    return storableName(std::string(field, strnlen(field, size)), size - 1);
}

// The text may be stored as a query pattern or type name of at most max bytes (empty allowed):
// no control character and no layout character, as in names.
inline bool storablePattern(const std::string &text, size_t max) {
    if (text.size() > max) return false;
    for (unsigned char c : text)
        if (patternByteRefused(c)) return false;
    return !holdsC1Control(text) && !holdsLayoutCharacter(text);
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

// The row tables behind the getter and setter functions (columns, privileges, query rules,
// table info): one descriptor per table, one getter body and one setter body; the field helpers
// they share; and the checked reading of INTEGER arguments that every function uses.
#ifndef KREL_UDF_CONF_ROWS_H
#define KREL_UDF_CONF_ROWS_H

#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "conf_internal.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"

namespace krel_udf {

using k3edit::copyField;
using k3edit::fieldEquals;
using k3edit::fitsField;
using k3edit::storableName;

// Status of a table save: 0 written, -2 the file changed since it was loaded, -3 any other
// refusal (the change stays in memory in both cases).
inline long long saveStatus(int r) {
    if (r == 0) return 0;
    return r == -1 ? -2 : -3;
}

// Change marker of a table after a reload, or NULL when the reload fails.
char *markerResult(UDF_INIT *initid, const char *marker, size_t size, unsigned long *length);
// An INTEGER argument's whole value; false for SQL NULL.
bool argInt64(const UDF_ARGS *args, unsigned i, long long *v);
// An INTEGER argument whose whole value lies in lo..hi (never its low 32 bits: 4294967296 is
// not 0); false for SQL NULL or a value outside, which the caller refuses.
template <class T>
bool argIntIn(const UDF_ARGS *args, unsigned i, long long lo, long long hi, T *out) {
    long long v;
    if (!argInt64(args, i, &v) || v < lo || v > hi) return false;
    *out = (T)v;
    return true;
}
// The same for the range of a 32-bit signed field.
inline bool argInt32(const UDF_ARGS *args, unsigned i, int *out) {
    return argIntIn(args, i, -2147483647LL - 1, 2147483647LL, out);
}

// One field of a fixed-size row: a NUL-padded text of `size` bytes, or (size 0) a privilege
// byte, which the setters take as an INTEGER 0 or 1 and the getters give as "1" or "0". The
// setting tables' own lists are in k3edit/schema.h.
using RowField = k3edit::Field;

// How a field is given: a text (or a flag as hex text) as a STRING, a switch or a number as an
// INTEGER.
constexpr char argType(const RowField &f) {
    return f.kind == k3edit::Kind::kInt || (f.kind == k3edit::Kind::kFixed && f.size == 0) ? 'I'
                                                                                           : 'S';
}

// The forms a table's schema gives its getter and setter: the session (when the functions take
// one) and the key fields name a row to remove; a lookup adds the value's number when the table
// has several values; a set adds each field an editor gives (all but the stamped ones).
struct TableForms {
    ArgForm remove, lookup, set;
};
constexpr TableForms formsOf(const k3edit::Schema &s, bool session) {
    TableForms t;
    if (session) t.remove.add('S', "session");
    for (size_t f = 0; f < s.keys; ++f) t.remove.add(argType(s.fields[f]), s.fields[f].name);
    t.lookup = t.set = t.remove;
    if (s.count - s.keys - s.stamped > 1) t.lookup.add('I', "field");
    for (size_t f = s.keys; f < s.count - s.stamped; ++f)
        t.set.add(argType(s.fields[f]), s.fields[f].name);
    return t;
}

enum RowOp { kAddRow, kChangeRow, kDeleteRow };

// One edit made by a setter, for its audit record (and its undo).
struct RowEdit {
    RowOp op = kAddRow;
    std::vector<std::string> texts;  // key texts, then (set forms) the value texts
    std::string record;              // an editor's own audit message
    int before = 0;                  // row count before the edit
    int saved[2] = {-1, -1};         // rows copied before the edit, and their bytes
    std::string bytes[2];
};

// A libkrel table as its getter and setter functions see it. A table of fixed-size rows gives
// its layout; the query rules, which keep compiled patterns, give hooks to their editor.
//
// Getter forms: no argument, the change marker (after a reload); a session alone, the row
// count; session, row, field; and the lookup form (formsOf; a table without fields gives its
// argument count in lookupArgs). Setter forms: the key texts remove a row (the last row moves
// into its place); the key texts and the values add or change one. A change is audited only
// once the table is saved.
struct RowTable {
    void *rows = nullptr;
    size_t rowSize = 0;
    int *count = nullptr;
    const RowField *fields = nullptr;  // the key fields, then the value fields
    unsigned keys = 0, values = 0;

    const char *marker = nullptr;
    size_t markerSize = 0;
    bool session = true;           // false: no session, every argument a text that is present
    int (*load)() = nullptr;       // reads the table before each call; non-zero refuses it
    unsigned lookupArgs = 0;       // the lookup form's count where there are no fields
    bool errorOnNull = false;      // a getter call past the session check that answers NULL
    bool errorOnBadCount = false;  // a setter given neither form: error (else NULL)

    int (*save)() = nullptr;
    long long (*saveFailed)(int r) = saveStatus;
    long long refused = kRefused;      // a key or value the table cannot hold, a full table
    long long textRefused = kRefused;  // a value text the table cannot hold
    long long loadFailed = kRefused;   // the table's file cannot be read (load)
    bool strictKey = false;            // key texts must be present and fit, in both setter forms
    bool bindOnce = false;             // a set of a key already present answers NULL
    bool nullNoRow = true;             // a removal of a missing key answers NULL (else 0)
    bool restore = false;              // a refused save puts the rows back (else the edit stays)
    bool names = false;     // a set's texts are names under the rule the console applies too
    bool keyNames = false;  // only its key texts are (table info: the command is free text)
    void (*stamp)(void *row) = nullptr;         // fills what a set writes besides the values
    std::array<const char *, 3> desc = {};      // audit text of an add, a change, a removal
    void (*audit)(const RowEdit &e) = nullptr;  // an audit record of its own

    // Hooks replacing a step of the fixed-row layout: the row count, a field by row and number,
    // the lookup form (true with the answer), and the edit in memory (a status above 0 when it
    // changed the table, the audit message in e->record).
    int (*countOf)() = nullptr;
    bool (*field)(int row, int field, std::string *out) = nullptr;
    bool (*lookup)(const UDF_ARGS *args, std::string *out) = nullptr;
    long long (*edit)(const UDF_ARGS *args, bool set, RowEdit *e) = nullptr;

    template <size_t M>
    void setMarker(const char (&text)[M]) {
        marker = text;
        markerSize = M;
    }
};

// A setting table of fixed-size rows by its schema; the fields the table stamps itself are
// neither set nor shown.
template <class Row>
RowTable fixedRows(Row *rows, int *count, const k3edit::Schema &schema, int (*save)()) {
    RowTable t;
    t.rows = rows;
    t.rowSize = sizeof(Row);
    t.count = count;
    t.fields = schema.fields;
    t.keys = (unsigned)schema.keys;
    t.values = (unsigned)(schema.count - schema.keys - schema.stamped);
    t.save = save;
    return t;
}

// The getter and setter bodies of a row table, under confLock().
char *getRows(const RowTable &t, UDF_INIT *initid, UDF_ARGS *args, unsigned long *length,
              char *is_null, char *error);
long long setRows(const RowTable &t, UDF_ARGS *args, char *is_null, char *error);

// Declares the init, deinit, getter and setter entries of a row table's SQL functions.
#define KREL_ROW_GETTER(name, table)                                                       \
    KREL_CONF_INIT_DEINIT(name)                                                            \
    UDF_EXPORT char *name(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length, \
                          char *is_null, char *error) {                                    \
        return krel_udf::getRows(table, initid, args, length, is_null, error);             \
    }
#define KREL_ROW_SETTER(name, table)                                                    \
    KREL_CONF_INIT_DEINIT(name)                                                         \
    UDF_EXPORT long long name(UDF_INIT *, UDF_ARGS *args, char *is_null, char *error) { \
        return krel_udf::setRows(table, args, is_null, error);                          \
    }

}  // namespace krel_udf

#endif

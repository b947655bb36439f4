// The getter and setter bodies of the row tables, their results and argument access (see
// conf_rows.h).
#include "conf_rows.h"

#include <stdio.h>

#include <vector>

#include "krel/k3_settings.h"
#include "krel/k3_types.h"

namespace krel_udf {

char *markerResult(UDF_INIT *initid, const char *marker, size_t size, unsigned long *length) {
    *length = 0;
    if (K3_ReloadAllInfoIfChanged3() != 0) return nullptr;
    return callResult(initid, marker, strnlen(marker, size), length);
}

bool argInt64(const UDF_ARGS *args, unsigned i, long long *v) {
    if (i >= args->arg_count || !args->args[i] || args->arg_type[i] != kInteger) return false;
    memcpy(v, args->args[i], sizeof *v);
    return true;
}

namespace {

char *rowAt(const RowTable &t, int i) {
    return static_cast<char *>(t.rows) + (size_t)i * t.rowSize;
}

int rowCount(const RowTable &t) { return t.countOf ? t.countOf() : *t.count; }

std::string fieldText(const RowTable &t, int row, unsigned f) {
    const RowField &d = t.fields[f];
    const char *p = rowAt(t, row) + d.offset;
    if (d.size == 0) return *p ? "1" : "0";
    return std::string(p, strnlen(p, d.size));
}

int findRow(const RowTable &t, const std::vector<std::string> &key) {
    for (int i = 0; i < *t.count && i < K3_MAX_ROWS; ++i) {
        unsigned f = 0;
        while (f < t.keys &&
               fieldEquals(rowAt(t, i) + t.fields[f].offset, t.fields[f].size, key[f]))
            ++f;
        if (f == t.keys) return i;
    }
    return -1;
}

// Every argument present and a text.
bool textsPresent(const UDF_ARGS *args) {
    for (unsigned i = 0; i < args->arg_count; ++i)
        if (!args->args[i] || args->arg_type[i] != kString) return false;
    return true;
}

unsigned firstArg(const RowTable &t) { return t.session ? 1 : 0; }

unsigned lookupArgs(const RowTable &t) {
    if (!t.fields) return t.lookupArgs;
    return formsOf(k3edit::Schema{t.fields, t.keys + t.values, t.keys}, t.session).lookup.size;
}

std::vector<std::string> keyTexts(const RowTable &t, const UDF_ARGS *args) {
    std::vector<std::string> key;
    for (unsigned f = 0; f < t.keys; ++f) key.push_back(argText(args, firstArg(t) + f));
    return key;
}

// The lookup form of a fixed-row table: the key, then the value's number when there are several.
bool lookupRow(const RowTable &t, const UDF_ARGS *args, std::string *out) {
    int row = findRow(t, keyTexts(t, args));
    int which = 0;
    if (t.values > 1 && !argInt32(args, firstArg(t) + t.keys, &which)) return false;
    if (row < 0 || which < 0 || which >= (int)t.values) return false;
    *out = fieldText(t, row, t.keys + (unsigned)which);
    return true;
}

bool cell(const RowTable &t, int row, int field, std::string *out) {
    if (t.field) return t.field(row, field, out);
    if (row < 0 || row >= *t.count || row >= K3_MAX_ROWS || field < 0 ||
        field >= (int)(t.keys + t.values))
        return false;
    *out = fieldText(t, row, (unsigned)field);
    return true;
}

void copyRow(const RowTable &t, RowEdit *e, int slot, int row) {
    e->saved[slot] = row;
    e->bytes[slot].assign(rowAt(t, row), t.rowSize);
}

void undo(const RowTable &t, const RowEdit &e) {
    if (e.op == kAddRow) memset(rowAt(t, e.before), 0, t.rowSize);
    for (int s = 1; s >= 0; --s)
        if (e.saved[s] >= 0) memcpy(rowAt(t, e.saved[s]), e.bytes[s].data(), t.rowSize);
    *t.count = e.before;
}

// Writes the values (and the key of a new row) checked by editRow.
void writeRow(const RowTable &t, int row, const RowEdit &e, const std::vector<char> &privs,
              bool add) {
    char *p = rowAt(t, row);
    if (add) memset(p, 0, t.rowSize);
    for (unsigned f = add ? 0 : t.keys; f < t.keys + t.values; ++f) {
        const RowField &d = t.fields[f];
        if (d.size == 0) {
            p[d.offset] = privs[f - t.keys];
            continue;
        }
        memset(p + d.offset, 0, d.size);
        const std::string &text = e.texts[f];
        memcpy(p + d.offset, text.data(), text.size());
    }
    if (t.stamp) t.stamp(p);
}

// The edit of a fixed-row table in memory: a status above 0 when a row changed.
long long editRow(const RowTable &t, const UDF_ARGS *args, bool set, RowEdit *e, char *is_null) {
    e->texts = keyTexts(t, args);
    if (t.load && t.load() != 0) return t.loadFailed;
    // A set stores the texts: a table the console edits too takes only the names the console
    // takes (and EXPORT SETTING writes), never a byte that a replay on another install refuses.
    auto storable = [&](const std::string &text, size_t size, bool key) {
        return set && (t.names || (key && t.keyNames)) ? storableName(text, size - 1)
                                                       : fitsField(text, size - 1);
    };
    auto keyFits = [&] {
        for (unsigned f = 0; f < t.keys; ++f)
            if (!storable(e->texts[f], t.fields[f].size, true)) return false;
        return true;
    };
    if (t.strictKey) {
        for (unsigned f = 0; f < t.keys; ++f)
            if (e->texts[f].empty()) return t.refused;
        if (!keyFits()) return t.refused;
    }
    int found = findRow(t, e->texts);
    int n = *t.count;
    e->before = n;
    if (!set) {
        if (found < 0) return 0;
        *is_null = 0;
        int last = n - 1;
        e->op = kDeleteRow;
        copyRow(t, e, 0, found);
        copyRow(t, e, 1, last);
        k3edit::removeRowBytes(t.rows, t.rowSize, t.count, found);
        return kDeleted;
    }
    if (t.bindOnce && found >= 0) return 0;
    *is_null = 0;
    std::vector<char> privs(t.values);
    for (unsigned v = 0; v < t.values; ++v) {
        const RowField &d = t.fields[t.keys + v];
        unsigned arg = firstArg(t) + t.keys + v;
        if (d.size) {
            e->texts.push_back(argText(args, arg));
            if (!storable(e->texts.back(), d.size, false)) return t.textRefused;
            continue;
        }
        // A privilege is granted (1) or not (0): the files carry nothing else, so any other
        // value is refused rather than cut to its low byte.
        long long value;
        if (!argInt64(args, arg, &value) || (value != 0 && value != 1)) return t.refused;
        privs[v] = (char)value;
        e->texts.push_back(std::to_string(value));
    }
    if (!keyFits()) return t.refused;
    if (found >= 0) {
        e->op = kChangeRow;
        copyRow(t, e, 0, found);
        writeRow(t, found, *e, privs, false);
        return kChanged;
    }
    if (n < 0 || n >= K3_MAX_ROWS) return t.refused;
    e->op = kAddRow;
    writeRow(t, n, *e, privs, true);
    *t.count = n + 1;
    return kDone;
}

// "policy", each key field's name and text, on a set each value's, then "desc" and the text of
// what was done.
void auditRow(const RowTable &t, const RowEdit &e) {
    std::vector<const char *> pieces = {"group", "policy"};
    unsigned fields = e.op == kDeleteRow ? t.keys : t.keys + t.values;
    for (unsigned f = 0; f < fields; ++f) {
        pieces.push_back(t.fields[f].name);
        pieces.push_back(e.texts[f].c_str());
    }
    pieces.push_back("desc");
    pieces.push_back(t.desc[e.op]);
    pieces.push_back(nullptr);
    audit(2, pieces.data());
}

}  // namespace

char *getRows(const RowTable &t, UDF_INIT *initid, UDF_ARGS *args, unsigned long *length,
              char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    unsigned argc = args->arg_count;
    const unsigned lookupN = lookupArgs(t);
    char *r = nullptr;
    if (argc == 0 && t.marker) {
        r = markerResult(initid, t.marker, t.markerSize, length);
    } else if (t.session ? checkAuth(args)
                         : argc == lookupN && textsPresent(args) && !(t.load && t.load() != 0)) {
        // A file that cannot be read answers nothing rather than a row it may no longer hold.
        std::string out;
        bool found = false;
        int row = -1, field = -1;
        if (t.session && argc == 1) {
            out = std::to_string(rowCount(t));
            found = true;
        } else if (t.session && argc == 3) {
            found =
                argInt32(args, 1, &row) && argInt32(args, 2, &field) && cell(t, row, field, &out);
        } else if (argc == lookupN) {
            found = t.lookup ? t.lookup(args, &out) : lookupRow(t, args, &out);
        }
        // A text longer than the result storage is an error, never cut.
        if (found) r = callResult(initid, out, length);
        if (!r && t.errorOnNull) *error = 1;
    }
    if (r) *is_null = 0;
    return r;
}

long long setRows(const RowTable &t, UDF_ARGS *args, char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    unsigned argc = args->arg_count, removeArgs = firstArg(t) + t.keys;
    *is_null = 1;
    if (t.session && !checkAuth(args)) return 0;
    if (argc != removeArgs && argc != removeArgs + t.values) {
        if (t.errorOnBadCount) {
            *is_null = 0;
            *error = 1;
        }
        return 0;
    }
    if (!t.session && !textsPresent(args)) return 0;
    if (!t.nullNoRow) *is_null = 0;
    bool set = argc != removeArgs;
    RowEdit e;
    long long status = t.edit ? t.edit(args, set, &e) : editRow(t, args, set, &e, is_null);
    if (status <= 0) return status;
    int r = t.save();
    if (r != 0) {
        if (t.restore) undo(t, e);
        return t.saveFailed(r);
    }
    if (t.audit)
        t.audit(e);
    else
        auditRow(t, e);
    return status;
}

}  // namespace krel_udf

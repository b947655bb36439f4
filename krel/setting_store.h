// What the setting files of all tables share: the file of each table, its remembered state, the
// field codecs, and the load, save and row-table steps; see settings.cpp. The policy set keeps
// its own steps in policy_settings_load.cpp and policy_settings_save.cpp.
#ifndef KREL_SETTING_STORE_H
#define KREL_SETTING_STORE_H

#include <limits.h>
#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "internal.h"
#include "krel/k3_settings.h"
#include "krel/k3_types.h"
#include "setting_file.h"

namespace krel::store {

// One description per file: its name (also the kind in the header), the change marker it
// refreshes (none for the administrators and the table info) and its loader; how its state is
// remembered.
enum Table { POLICY, COLUMN, ENCPRIV, ACCESS, QUERY, USER, TABLEINFO, TABLE_COUNT };
struct TableFile {
    const char *name;
    char *marker;
    int (*load)(const char *suffix);
};
extern const TableFile kTables[TABLE_COUNT];
extern FileState g_state[TABLE_COUNT];
// Loads and saves of one process never run at once (the function library runs statements on
// several threads); the tables themselves stay unlocked for readers.
extern std::recursive_mutex g_fileLock;

typedef std::vector<std::string> Fields;

bool toInt(const std::string &s, long long lo, long long hi, long long &v);

template <class T>
bool intField(const std::string &s, long long lo, long long hi, T &out) {
    long long v;
    if (!toInt(s, lo, hi, v)) return false;
    out = (T)v;
    return true;
}

inline bool intOf(const std::string &s, int &out) { return intField(s, INT_MIN, INT_MAX, out); }

inline std::string num(long long v) { return std::to_string(v); }

// A mode as the 32-bit number an editor stored, which need not be one its enumeration names:
// the save's rules then refuse it.
template <class E>
long long modeNumber(const E &mode) {
    static_assert(sizeof(E) == sizeof(int), "32-bit modes");
    int v;
    memcpy(&v, &mode, sizeof v);
    return v;
}

// Reads table t's file (suffix "" or ".backup"): 0 (a missing current file reads as empty),
// else the read error with the reason in why.
int loadFile(Table t, const char *suffix, Parsed &p, FileId &id, std::string &why);
// The load result of a current file, reported when it is a failure not yet reported.
int finishLoad(Table t, const char *suffix, int r, const FileId &id, const std::string &why);
// Remembers what a current file that loaded was; a backup read back changes nothing.
void remember(Table t, const char *suffix, const Parsed &p, const FileId &id);
void refreshMarker(Table t);
// Writes the lines as table t's file; check runs under the file's lock before it is replaced.
int save(Table t, const std::vector<Fields> &lines, const std::function<int()> &check = nullptr);

// The rules of a row table's file: lines "<tag> field..." of `width` fields, each parsed by
// parse(fields, row), at most maxRows of them; with modeHi >= 0 a file also holds one
// "mode <0..modeHi>" line.
template <class Row>
struct RowRules {
    Table table;
    const char *tag;
    size_t width;
    size_t maxRows;
    int modeHi;
    bool (*parse)(const Fields &, Row &);
};

template <class Row>
void wipeRows(std::vector<Row> &rows) {
    // Copies of user rows hold password hashes, policy rows column keys.
    if constexpr (std::is_trivially_copyable<Row>::value)
        for (Row &row : rows) wipe(&row, sizeof row);
}

// Decodes the lines of a row table by its rules; false with the reason at the first line that
// breaks them. A file that does not exist (a fresh install) needs no mode line.
template <class Row>
bool decodeRows(const RowRules<Row> &rules, const std::vector<Fields> &lines, bool exists,
                std::vector<Row> &rows, int &mode, std::string &why) {
    mode = 0;
    bool sawMode = rules.modeHi < 0 || !exists;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Fields &f = lines[i];
        bool ok;
        if (!sawMode && f.size() == 2 && f[0] == "mode") {
            ok = intField(f[1], 0, rules.modeHi, mode);
            sawMode = true;
        } else {
            Row row{};
            ok = f.size() == rules.width && f[0] == rules.tag && rows.size() < rules.maxRows &&
                 rules.parse(f, row);
            if (ok) rows.push_back(std::move(row));
            if constexpr (std::is_trivially_copyable<Row>::value) wipe(&row, sizeof row);
        }
        if (!ok) {
            // Line numbers of the file: the header takes two.
            why = "line " + std::to_string(i + 3) + ": " +
                  (rows.size() >= rules.maxRows
                       ? "more than " + std::to_string(rules.maxRows) + " rows"
                       : "'" + (f.empty() ? std::string() : f[0]) + "' record breaks the rules");
            return false;
        }
    }
    if (!sawMode) why = "no mode line";
    return sawMode;
}

// The column table's rules: a policy save checks the columns on disk by them.
extern const RowRules<K3EncColumnInfo> kColumnRules;

}  // namespace krel::store

#endif

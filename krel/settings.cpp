// The setting files of the tables: encoding, validation, load, save and reload; see
// k3_settings.h and FORMATS.md. Each table's rules are written once and serve both its load and
// its save, so a save never writes a file that its own load would refuse. The policy set's
// steps are in policy_settings_load.cpp and policy_settings_save.cpp.
#include "krel/k3_settings.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <type_traits>
#include <vector>

#include "internal.h"
#include "k3edit/schema.h"
#include "setting_file.h"
#include "setting_store.h"

using namespace krel::store;
using krel::FileState;
using krel::Parsed;

namespace krel::store {

// clang-format off
const TableFile kTables[TABLE_COUNT] = {
    {"policy", g_last_policy_KrelFileChkStr, K3_LoadPolicyInfo},
    {"column", g_last_column_KrelFileChkStr, K3_LoadColumnInfo},
    {"encpriv", g_last_privilege_KrelFileChkStr, K3_LoadEncPrivInfo},
    {"access", g_last_access_KrelFileChkStr, K3_LoadAccessPrivInfo},
    {"querypriv", g_last_queryPriv_KrelFileChkStr, K3_LoadQueryPrivInfo},
    {"admin", nullptr, K3_LoadUserInfo},
    {"tableinfo", nullptr, K3_LoadTableInfo},
};
// clang-format on
FileState g_state[TABLE_COUNT];
std::recursive_mutex g_fileLock;

bool toInt(const std::string &s, long long lo, long long hi, long long &v) {
    if (s.empty() || s.size() > 20) return false;
    char *end = nullptr;
    errno = 0;
    v = strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi &&
           s.find_first_of(" +") == std::string::npos;
}

int loadFile(Table t, const char *suffix, Parsed &p, krel::FileId &id, std::string &why) {
    if (!suffix) suffix = "";
    bool backup = strcmp(suffix, ".backup") == 0;
    if (!backup && suffix[0] != '\0') return 1;
    std::string path = krel::settingPath(kTables[t].name);
    if (path.empty()) {
        why = "no install directory";
        return 1;
    }
    int r = krel::readSettingFile(path + suffix, kTables[t].name, p, &id, &why);
    if (r == -2 && !backup) {
        // No file yet: a fresh install, an empty table.
        p = Parsed();
        id = krel::FileId();
        return 0;
    }
    return r;
}

}  // namespace krel::store

namespace {

// ---- files that cannot be loaded -----------------------------------------------------------

// What was last reported per table: one report per version of a file, until it changes or loads.
struct Reported {
    bool active = false;
    krel::FileId id;
    std::string why;
};
Reported g_reported[TABLE_COUNT];

void reportToStderr(const char *path, const char *reason) {
    fprintf(stderr, "libkrel: setting file %s cannot be loaded: %s\n", path, reason);
    fflush(stderr);
}
std::atomic<K3LoadFailureFn> g_failureHandler{reportToStderr};

// A rule as the rule line shows it (type, "pattern", thread type, "thread pattern", priv), a
// control byte of a pattern written \xHH so the line stays one line on a terminal.
std::string ruleLine(const K3QueryPriv &q) {
    auto type = [](int t) -> std::string {
        return t >= 0 && t < K3_SQLTYPE_COUNT && sqlType[t] ? sqlType[t] : "NULL";
    };
    auto quoted = [](const std::string &p) {
        std::string out = "\"";
        for (unsigned char c : p) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += c < 0x20 || c == 0x7f ? std::string(hex) : std::string(1, (char)c);
        }
        return out + "\"";
    };
    return type(q.queryType) + "," + quoted(q.queryPattern) + "," + type(q.p_queryType) + "," +
           quoted(q.p_queryPattern) + "," + std::to_string(q.decAction);
}

// Rules that apply to no statement (earlier builds stored a mistyped type word as no type) are
// named on standard error, the console's screen or the database server's error log, each time
// the file loads.
void reportTypeFaults(const char *suffix) {
    const std::string path = krel::settingPath("querypriv") + (suffix ? suffix : "");
    for (int i = 0; i < g_numberOfQueryPriv && i < K3_MAX_ROWS; ++i) {
        const K3QueryPriv &q = g_queryPriv[i].queryPriv;
        if (const char *fault = q.typeFault())
            fprintf(stderr,
                    "libkrel: query rule %d of %s (%s) %s: it applies to no statement (an earlier "
                    "build stored a mistyped type as NULL); remove it and set it again with the "
                    "type meant\n",
                    i + 1, path.c_str(), ruleLine(q).c_str(), fault);
    }
    fflush(stderr);
}

std::vector<std::string> joinAll(const std::vector<Fields> &lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const Fields &f : lines) out.push_back(krel::joinFields(f));
    return out;
}

}  // namespace

namespace krel::store {

int finishLoad(Table t, const char *suffix, int r, const krel::FileId &id, const std::string &why) {
    if (suffix && suffix[0]) return r;  // a backup read back is its caller's to report
    Reported &rep = g_reported[t];
    if (r == 0) {
        rep.active = false;
    } else if (r == 1 && !(rep.active && rep.id == id && rep.why == why)) {
        rep.active = true;
        rep.id = id;
        rep.why = why.empty() ? std::string("unreadable") : why;
        std::string path = krel::settingPath(kTables[t].name);
        if (path.empty()) path = kTables[t].name;
        g_failureHandler.load()(path.c_str(), rep.why.c_str());
    }
    return r;
}

void remember(Table t, const char *suffix, const Parsed &p, const krel::FileId &id) {
    if (suffix && suffix[0]) return;  // a backup read back does not change what "current" is
    g_state[t].known = true;
    g_state[t].id = id;
    g_state[t].generation = p.generation;
}

void refreshMarker(Table t) {
    char *m = kTables[t].marker;
    if (m) krel::markerText(m, g_state[t]);
}

int save(Table t, const std::vector<Fields> &lines, const std::function<int()> &check) {
    std::string path = krel::settingPath(kTables[t].name);
    int r = krel::saveSettingFile(path, kTables[t].name, joinAll(lines), g_state[t], check);
    if (r == 0) refreshMarker(t);
    return r;
}

// A row's fields by its schema, after the tag: each text bounded by its field, each privilege
// byte 0 or 1, each time a number time_t holds.
bool parseRow(const k3edit::Schema &s, const Fields &f, void *row) {
    for (size_t i = 0; i < s.count; ++i) {
        const k3edit::Field &d = s.fields[i];
        const std::string &text = f[i + 1];
        char *at = k3edit::textAt(row, d);
        if (d.kind == k3edit::Kind::kTime) {
            constexpr long long lo =
                sizeof(time_t) == 4 ? -0x7fffffffLL - 1 : -0x7fffffffffffffffLL;
            constexpr long long hi = sizeof(time_t) == 4 ? 0x7fffffffLL : 0x7fffffffffffffffLL;
            time_t t;
            if (!intField(text, lo, hi, t)) return false;
            memcpy(at, &t, sizeof t);
        } else if (d.size == 0) {
            if (!intField(text, 0, 1, *at)) return false;
        } else if (!k3edit::setText(row, d, text)) {
            return false;
        }
    }
    return true;
}

Fields rowFields(const char *tag, const k3edit::Schema &s, const void *row) {
    Fields out{tag};
    for (size_t i = 0; i < s.count; ++i) {
        const k3edit::Field &d = s.fields[i];
        if (d.kind == k3edit::Kind::kTime) {
            time_t t;
            memcpy(&t, k3edit::textAt(row, d), sizeof t);
            out.push_back(num((long long)t));
        } else {
            out.push_back(d.size == 0 ? num(*k3edit::textAt(row, d)) : k3edit::fieldString(row, d));
        }
    }
    return out;
}

// The rules of a table whose lines are a tag and its schema's fields.
template <class Row, const k3edit::Schema &S>
constexpr RowRules<Row> schemaRules(Table table, const char *tag, int modeHi) {
    return {table,       tag,    S.count + 1,
            K3_MAX_ROWS, modeHi, [](const Fields &f, Row &row) { return parseRow(S, f, &row); }};
}

const RowRules<K3EncColumnInfo> kColumnRules =
    schemaRules<K3EncColumnInfo, k3edit::kColumnSchema>(COLUMN, "column", -1);

}  // namespace krel::store

namespace {

// ---- row tables ----------------------------------------------------------------------------

// Loads a row table; only a whole valid file reaches commit(rows, mode): 0, the read error,
// or 1 for a bad line.
template <class Row, class Commit>
int loadTable(const RowRules<Row> &rules, const char *suffix, Commit commit) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    Parsed p;
    krel::FileId id;
    std::string why;
    int r = loadFile(rules.table, suffix, p, id, why);
    std::vector<Row> rows;
    int mode = 0;
    if (r == 0 && !decodeRows(rules, p.lines, id.exists, rows, mode, why)) r = 1;
    if (r == 0) {
        commit(rows, mode);
        remember(rules.table, suffix, p, id);
        refreshMarker(rules.table);
    }
    wipeRows(rows);
    return finishLoad(rules.table, suffix, r, id, why);
}

// Saves a row table: the header lines, then fields(i) of each of its count rows. The lines pass
// the table's own load rules first; a table they refuse (or a count outside 0..capacity) is not
// written: 1.
template <class Row, class RowFields>
int saveTable(const RowRules<Row> &rules, std::vector<Fields> lines, int count, int capacity,
              RowFields fields) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    if (count < 0 || count > capacity) return 1;
    for (int i = 0; i < count; ++i) lines.push_back(fields(i));
    std::vector<Row> rows;
    int mode = 0;
    std::string why;
    bool ok = decodeRows(rules, lines, true, rows, mode, why);
    wipeRows(rows);
    if (!ok) return 1;
    return save(rules.table, lines);
}

const RowRules<K3EncPriv> kEncPrivRules =
    schemaRules<K3EncPriv, k3edit::kEncPrivSchema>(ENCPRIV, "priv", 3);
const RowRules<K3AccessPriv> kAccessRules =
    schemaRules<K3AccessPriv, k3edit::kAccessPrivSchema>(ACCESS, "access", 1);

const RowRules<K3QueryPriv> kQueryRules = {
    QUERY, "rule", 7, K3_MAX_ROWS, 1, [](const Fields &f, K3QueryPriv &q) {
        if (!intField(f[1], -1, K3_SQLTYPE_COUNT - 1, q.queryType) ||
            !intField(f[2], -1, K3_SQLTYPE_COUNT - 1, q.p_queryType) ||
            !intField(f[5], -0x7fffffffLL, 0x7fffffffLL, q.decAction) ||
            !intField(f[6], -0x7fffffffLL, 0x7fffffffLL, q.encAction))
            return false;
        q.queryPattern = f[3];
        q.p_queryPattern = f[4];
        return q.compileRegex();
    }};

const RowRules<K3UserInfo> kUserRules = {
    USER,
    "admin",
    k3edit::kAdminSchema.count + 1,
    K3_USED_USERS,
    -1,
    [](const Fields &f, K3UserInfo &u) {
        if (!parseRow(k3edit::kAdminSchema, f, &u) || u.id[0] == '\0') return false;
        // Sessions live only in memory: a reload keeps those of the administrators it keeps.
        for (int i = 0; i < g_numberOfUserInfo && i < K3_MAX_USERS; ++i) {
            if (strcmp(g_userInfo[i].id, u.id) == 0) {
                memcpy(u.sessionId, g_userInfo[i].sessionId, sizeof u.sessionId);
                u.authTime = g_userInfo[i].authTime;
                u.authFailCount = g_userInfo[i].authFailCount;
                u.authLockTime = g_userInfo[i].authLockTime;
            }
        }
        return true;
    }};

const RowRules<K3TableInfo> kTableInfoRules =
    schemaRules<K3TableInfo, k3edit::kTableInfoSchema>(TABLEINFO, "table", -1);

}  // namespace

extern "C" {

void K3_SetLoadFailureHandler(K3LoadFailureFn fn) {
    g_failureHandler.store(fn ? fn : reportToStderr);
}

int K3_LoadColumnInfo(const char *suffix) {
    return loadTable(kColumnRules, suffix, [](std::vector<K3EncColumnInfo> &rows, int) {
        std::copy(rows.begin(), rows.end(), g_encColumnInfoArray);
        g_numberOfEncColumn = (int)rows.size();
    });
}

int K3_SaveColumnInfo(void) {
    return saveTable(kColumnRules, {}, g_numberOfEncColumn, K3_MAX_ROWS, [](int i) {
        return rowFields(kColumnRules.tag, k3edit::kColumnSchema, &g_encColumnInfoArray[i]);
    });
}

int K3_LoadEncPrivInfo(const char *suffix) {
    return loadTable(kEncPrivRules, suffix, [](std::vector<K3EncPriv> &rows, int mode) {
        std::copy(rows.begin(), rows.end(), g_encPrivArray);
        g_numberOfEncPriv = (int)rows.size();
        g_decryptDenyMode = (K3DecryptDenyMode)mode;
    });
}

int K3_SaveEncPrivInfo(void) {
    return saveTable(kEncPrivRules, {{"mode", num(modeNumber(g_decryptDenyMode))}},
                     g_numberOfEncPriv, K3_MAX_ROWS, [](int i) {
                         return rowFields(kEncPrivRules.tag, k3edit::kEncPrivSchema,
                                          &g_encPrivArray[i]);
                     });
}

int K3_LoadAccessPrivInfo(const char *suffix) {
    return loadTable(kAccessRules, suffix, [](std::vector<K3AccessPriv> &rows, int mode) {
        std::copy(rows.begin(), rows.end(), g_accessPrivArray);
        g_numberOfAccessPriv = (int)rows.size();
        g_accessControlMode = (K3AccessControlMode)mode;
    });
}

int K3_SaveAccessPrivInfo(void) {
    return saveTable(kAccessRules, {{"mode", num(modeNumber(g_accessControlMode))}},
                     g_numberOfAccessPriv, K3_MAX_ROWS, [](int i) {
                         return rowFields(kAccessRules.tag, k3edit::kAccessPrivSchema,
                                          &g_accessPrivArray[i]);
                     });
}

int K3_LoadQueryPrivInfo(const char *suffix) {
    return loadTable(kQueryRules, suffix, [suffix](std::vector<K3QueryPriv> &rules, int mode) {
        for (size_t i = 0; i < rules.size(); ++i) {
            g_queryPriv[i].sqlType =
                rules[i].queryType + K3_SQLTYPE_COUNT * (rules[i].p_queryType + 1);
            g_queryPriv[i].queryPriv = std::move(rules[i]);
        }
        g_numberOfQueryPriv = (int)rules.size();
        g_doubleEncryptMode = mode;
        reportTypeFaults(suffix);
    });
}

int K3_SaveQueryPrivInfo(void) {
    return saveTable(kQueryRules, {{"mode", num(g_doubleEncryptMode)}}, g_numberOfQueryPriv,
                     K3_MAX_ROWS, [](int i) -> Fields {
                         const K3QueryPriv &q = g_queryPriv[i].queryPriv;
                         return {"rule",          num(q.queryType), num(q.p_queryType),
                                 q.queryPattern,  q.p_queryPattern, num(q.decAction),
                                 num(q.encAction)};
                     });
}

int K3_LoadUserInfo(const char *suffix) {
    return loadTable(kUserRules, suffix, [](std::vector<K3UserInfo> &rows, int) {
        std::copy(rows.begin(), rows.end(), g_userInfo);
        g_numberOfUserInfo = (int)rows.size();
    });
}

int K3_SaveUserInfo(void) {
    return saveTable(kUserRules, {}, g_numberOfUserInfo, K3_MAX_USERS, [](int i) {
        return rowFields(kUserRules.tag, k3edit::kAdminSchema, &g_userInfo[i]);
    });
}

int K3_LoadTableInfo(const char *suffix) {
    return loadTable(kTableInfoRules, suffix, [](std::vector<K3TableInfo> &rows, int) {
        std::copy(rows.begin(), rows.end(), g_tableInfo);
        g_numberOftableInfo = (int)rows.size();
    });
}

int K3_SaveTableInfo(void) {
    return saveTable(kTableInfoRules, {}, g_numberOftableInfo, K3_MAX_ROWS, [](int i) {
        return rowFields(kTableInfoRules.tag, k3edit::kTableInfoSchema, &g_tableInfo[i]);
    });
}

int K3_LoadAllInfo(void) {
    for (const TableFile &f : kTables) {
        int r = f.load("");
        if (r != 0) return r;
    }
    return 0;
}

int K3_ReloadAllInfoIfChanged(void) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    // The session check runs this on every statement: the paths are built once per install
    // directory, and an unchanged file costs one stat.
    static std::string home;
    static std::string paths[TABLE_COUNT];
    const char *now = getenv("KREL_INST_HOME");
    if (!now || !now[0]) return 1;
    if (home != now) {
        home = now;
        for (int t = 0; t < TABLE_COUNT; ++t) paths[t] = krel::settingPath(kTables[t].name);
    }
    int result = 0;
    for (int t = 0; t < TABLE_COUNT; ++t) {
        if (g_state[t].known && krel::statId(paths[t]) == g_state[t].id) continue;
        int r = kTables[t].load("");
        if (r != 0 && result == 0) result = r;
    }
    return result;
}

int K3_ReloadAllInfoIfChanged3(void) {
    int r = K3_ReloadAllInfoIfChanged();
    for (int t = 0; t < TABLE_COUNT; ++t) refreshMarker((Table)t);
    return r;
}

}  // extern "C"

// The setting files of the tables: encoding, validation, load, save and reload; see
// k3_settings.h and FORMATS.md. Each table's rules are written once and serve both its load and
// its save, so a save never writes a file that its own load would refuse.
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
#include "policy_algorithms.h"
#include "krel/k3_policy.h"
#include "setting_file.h"

using krel::FileState;
using krel::Parsed;

namespace {

// One description per file: its name (also the kind in the header), the change marker it
// refreshes (none for the administrators and the table info) and its loader; how its state is
// remembered.
enum Table { POLICY, COLUMN, ENCPRIV, ACCESS, QUERY, USER, TABLEINFO, TABLE_COUNT };
struct TableFile {
    const char *name;
    char *marker;
    int (*load)(const char *suffix);
};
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
// Loads and saves of one process never run at once (the function library runs statements on
// several threads); the tables themselves stay unlocked for readers.
std::recursive_mutex g_fileLock;

typedef std::vector<std::string> Fields;

bool toInt(const std::string &s, long long lo, long long hi, long long &v) {
    if (s.empty() || s.size() > 20) return false;
    char *end = nullptr;
    errno = 0;
    v = strtoll(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && v >= lo && v <= hi &&
           s.find_first_of(" +") == std::string::npos;
}

template <class T>
bool intField(const std::string &s, long long lo, long long hi, T &out) {
    long long v;
    if (!toInt(s, lo, hi, v)) return false;
    out = (T)v;
    return true;
}

bool intOf(const std::string &s, int &out) { return intField(s, INT_MIN, INT_MAX, out); }

// A fixed text field up to its first NUL (or its whole size).
template <size_t N>
std::string fieldText(const char (&f)[N]) {
    return std::string(f, strnlen(f, N));
}

template <size_t N>
bool textField(char (&dst)[N], const std::string &s) {
    if (s.size() >= N || memchr(s.data(), 0, s.size())) return false;
    memcpy(dst, s.data(), s.size());
    memset(dst + s.size(), 0, N - s.size());
    return true;
}

std::string num(long long v) { return std::to_string(v); }

// A mode as the 32-bit number an editor stored, which need not be one its enumeration names:
// the save's rules then refuse it.
template <class E>
long long modeNumber(const E &mode) {
    static_assert(sizeof(E) == sizeof(int), "32-bit modes");
    int v;
    memcpy(&v, &mode, sizeof v);
    return v;
}

std::string hexOf(const unsigned char *p, int n) {
    std::string s((size_t)n * 2, '\0');
    bin2hex(p, &s[0], n, 0);
    return s;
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

// The load result of a current file, reported when it is a failure not yet reported.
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

std::vector<std::string> joinAll(const std::vector<Fields> &lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const Fields &f : lines) out.push_back(krel::joinFields(f));
    return out;
}

int save(Table t, const std::vector<Fields> &lines, const std::function<int()> &check = nullptr) {
    std::string path = krel::settingPath(kTables[t].name);
    int r = krel::saveSettingFile(path, kTables[t].name, joinAll(lines), g_state[t], check);
    if (r == 0) refreshMarker(t);
    return r;
}

// ---- row tables ----------------------------------------------------------------------------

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
        for (Row &row : rows) krel::wipe(&row, sizeof row);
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
            if constexpr (std::is_trivially_copyable<Row>::value) krel::wipe(&row, sizeof row);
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

const RowRules<K3EncColumnInfo> kColumnRules = {
    COLUMN, "column", 5, K3_MAX_ROWS, -1, [](const Fields &f, K3EncColumnInfo &c) {
        return textField(c.owner, f[1]) && textField(c.table, f[2]) && textField(c.column, f[3]) &&
               textField(c.policyID, f[4]);
    }};

const RowRules<K3EncPriv> kEncPrivRules = {
    ENCPRIV, "priv", 7, K3_MAX_ROWS, 3, [](const Fields &f, K3EncPriv &e) {
        return textField(e.user, f[1]) && textField(e.owner, f[2]) && textField(e.table, f[3]) &&
               textField(e.column, f[4]) && intField(f[5], 0, 1, e.enc_priv) &&
               intField(f[6], 0, 1, e.dec_priv);
    }};

const RowRules<K3AccessPriv> kAccessRules = {
    ACCESS, "access", 7, K3_MAX_ROWS, 1, [](const Fields &f, K3AccessPriv &a) {
        return textField(a.ip, f[1]) && textField(a.user, f[2]) && textField(a.owner, f[3]) &&
               textField(a.table, f[4]) && textField(a.column, f[5]) &&
               intField(f[6], 0, 1, a.priv);
    }};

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
    USER, "admin", 3, K3_USED_USERS, -1, [](const Fields &f, K3UserInfo &u) {
        if (f[1].empty() || !textField(u.id, f[1]) || !textField(u.passwd, f[2])) return false;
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

const RowRules<K3TableInfo> kTableInfoRules = {
    TABLEINFO, "table", 5, K3_MAX_ROWS, -1, [](const Fields &f, K3TableInfo &t) {
        constexpr long long lo = sizeof(time_t) == 4 ? -0x7fffffffLL - 1 : -0x7fffffffffffffffLL;
        constexpr long long hi = sizeof(time_t) == 4 ? 0x7fffffffLL : 0x7fffffffffffffffLL;
        return textField(t.owner, f[1]) && textField(t.table, f[2]) &&
               textField(t.demigrationCmd, f[3]) && intField(f[4], lo, hi, t.migrationTime);
    }};

// ---- policy ----------------------------------------------------------------------------

struct PolicySet {
    int kms = 0;
    K3LogInfo log{};
    std::vector<K3EncPolicyInfo> rows;
};

// Decodes the lines of a policy file (column keys unwrapped under the KEK): false with the
// reason, and no rows, when any line breaks the rules.
bool decodePolicies(const std::vector<Fields> &lines, PolicySet &set, std::string &why) {
    unsigned char kek[32];
    bool haveKek = krel::loadKek(kek) == 0;
    bool ok = true, sawKms = false, sawLog = false;
    size_t i = 0;
    for (; i < lines.size() && ok; ++i) {
        const Fields &f = lines[i];
        if (f.empty()) {
            ok = false;
        } else if (f[0] == "kms" && f.size() == 2 && !sawKms) {
            ok = intField(f[1], 0, 2, set.kms);
            sawKms = true;
        } else if (f[0] == "log" && f.size() == 6 && !sawLog) {
            ok = intField(f[1], 0, 1, set.log.encLogFlag) &&
                 intField(f[2], 0, 1, set.log.decLogFlag) &&
                 intField(f[3], 0, 1, set.log.denyLog) && intField(f[4], 0, 1, set.log.accessLog) &&
                 intField(f[5], 0, 1, set.log.queryLog);
            sawLog = true;
        } else if (f[0] == "policy" && f.size() == 12 && set.rows.size() < K3_MAX_ROWS) {
            K3EncPolicyInfo r;
            memset(&r, 0, sizeof r);
            // The numbers are read whole; the row's rules say which it may hold.
            ok = textField(r.policyID, f[1]) && intOf(f[2], r.algID) && intOf(f[3], r.ivMode) &&
                 intOf(f[5], r.keyLength) && intOf(f[6], r.encPos) && intOf(f[7], r.encLen) &&
                 intOf(f[8], r.blockMode) && intOf(f[9], r.strMode) && intOf(f[11], r.encFlagLen) &&
                 krel::checkPolicyRow(r, krel::PolicyRowUse::Stored) &&
                 f[10].size() == (size_t)r.encFlagLen * 2 &&
                 (r.encFlagLen == 0 || hex2bin(f[10].c_str(), (int)f[10].size(), r.encFlag,
                                               sizeof r.encFlag) == r.encFlagLen);
            if (ok && !haveKek) {
                why = "the key-encryption key is missing or unreadable";
                ok = false;
            }
            ok = ok && krel::unwrapKey(kek, r.policyID, f[4], r.columnKey);
            for (const K3EncPolicyInfo &o : set.rows)
                if (ok && strcmp(o.policyID, r.policyID) == 0) ok = false;
            if (ok) set.rows.push_back(r);
            krel::wipe(&r, sizeof r);
        } else {
            ok = false;
        }
    }
    krel::wipe(kek, sizeof kek);
    if (!ok && why.empty()) {
        const Fields &f = lines[i - 1];
        why = "line " + std::to_string(i + 2) + ": '" + (f.empty() ? std::string() : f[0]) +
              "' record breaks the rules";
    } else if (!sawKms || !sawLog)
        why = "no kms or log line";
    if (!ok || !sawKms || !sawLog) {
        wipeRows(set.rows);
        set.rows.clear();
        return false;
    }
    return true;
}

// Puts a set into the next buffer with fresh key objects and then makes it the active one,
// so a reader on another thread sees the old set or the new one, never a mix.
int installPolicies(PolicySet &set) {
    int nb = (g_encPolicyArray_flag + 1) % K3_POLICY_BUFFERS;
    for (int i = 0; i < K3_MAX_ROWS; ++i) {
        if (g_makeKeyArray[nb][i]) {
            BCIPHER_WipeKey(g_makeKeyArray[nb][i]);
            BCIPHER_DelKey(g_makeKeyArray[nb][i]);
            g_makeKeyArray[nb][i] = nullptr;
        }
    }
    for (size_t i = 0; i < set.rows.size(); ++i) {
        g_encPolicyArray[nb][i] = set.rows[i];
        g_makeKeyArray[nb][i] = krelMakeKey(&set.rows[i]);  // null for algorithms without objects
        krel::wipe(&set.rows[i], sizeof set.rows[i]);
    }
    g_numberOfEncPolicy[nb] = (int)set.rows.size();
    __atomic_store_n(&g_encPolicyArray_flag, nb, __ATOMIC_RELEASE);
    g_kmsMode = (K3KmsMode)set.kms;
    g_logInfo = set.log;
    return 0;
}

bool bufferNames(int b, const char *policyID) {
    for (int r = 0; r < g_numberOfEncPolicy[b] && r < K3_MAX_ROWS; ++r)
        if (strncmp(policyID, g_encPolicyArray[b][r].policyID, sizeof(K3EncColumnInfo::policyID)) ==
            0)
            return true;
    return false;
}

// -3 when a column names a policy that buffer b lacks: a column of this process, or one of the
// column file on disk when another process saved it since this one loaded it (a binding made
// there must not lose its key). 1 when that file cannot be read.
int columnsNamePolicies(int b) {
    for (int c = 0; c < g_numberOfEncColumn && c < K3_MAX_ROWS; ++c)
        if (!bufferNames(b, g_encColumnInfoArray[c].policyID)) return -3;
    std::string path = krel::settingPath(kTables[COLUMN].name);
    krel::FileId now = krel::statId(path);
    if (!now.exists || (g_state[COLUMN].known && now == g_state[COLUMN].id)) return 0;
    Parsed p;
    std::string why;
    std::vector<K3EncColumnInfo> rows;
    int mode = 0;
    int r = krel::readSettingFile(path, kTables[COLUMN].name, p, nullptr, &why);
    if (r == -2) return 0;
    if (r != 0 || !decodeRows(kColumnRules, p.lines, true, rows, mode, why)) return 1;
    for (const K3EncColumnInfo &c : rows)
        if (!bufferNames(b, c.policyID)) return -3;
    return 0;
}

// The lines of buffer b's set with a key-management mode; false when a key cannot be wrapped
// (no KEK) or the buffer's count is outside its capacity.
bool policyFields(int b, int kms, std::vector<Fields> &lines) {
    int n = g_numberOfEncPolicy[b];
    if (n < 0 || n > K3_MAX_ROWS) return false;
    unsigned char kek[32];
    if (krel::loadKek(kek) != 0) return false;
    lines.push_back({"kms", num(kms)});
    lines.push_back({"log", num(g_logInfo.encLogFlag), num(g_logInfo.decLogFlag),
                     num(g_logInfo.denyLog), num(g_logInfo.accessLog), num(g_logInfo.queryLog)});
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const K3EncPolicyInfo &r = g_encPolicyArray[b][i];
        std::string wrapped;
        ok = krel::wrapKey(kek, r.policyID, r.columnKey, wrapped);
        lines.push_back(
            {"policy", fieldText(r.policyID), num(r.algID), num(r.ivMode), wrapped,
             num(r.keyLength), num(r.encPos), num(r.encLen), num(r.blockMode), num(r.strMode),
             hexOf(r.encFlag,
                   r.encFlagLen < 0 || r.encFlagLen > (int)sizeof r.encFlag ? 0 : r.encFlagLen),
             num(r.encFlagLen)});
    }
    krel::wipe(kek, sizeof kek);
    return ok;
}

int savePolicySet(int b, int kms) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    if (b < 0 || b >= K3_POLICY_BUFFERS) return 1;
    std::vector<Fields> lines;
    if (!policyFields(b, kms, lines)) return 1;
    PolicySet check;
    std::string why;
    if (!decodePolicies(lines, check, why)) return 1;
    wipeRows(check.rows);
    return save(POLICY, lines, [b] { return columnsNamePolicies(b); });
}

}  // namespace

namespace krel {

// Reads a policy file into rows without touching the tables: 0, -2 missing, 1 bad.
int readPolicyFile(const std::string &path, std::vector<K3EncPolicyInfo> &rows) {
    Parsed p;
    int r = readSettingFile(path, "policy", p, nullptr);
    if (r != 0) return r;
    PolicySet set;
    std::string why;
    if (!decodePolicies(p.lines, set, why)) return 1;
    rows = set.rows;
    wipeRows(set.rows);
    return 0;
}

int installPolicyFile(const std::string &path) {
    Parsed p;
    int r = readSettingFile(path, "policy", p, nullptr);
    if (r != 0) return r;
    PolicySet set;
    std::string why;
    if (!decodePolicies(p.lines, set, why)) return 1;
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    int kms = g_kmsMode;
    K3LogInfo log = g_logInfo;
    installPolicies(set);
    // The server's set carries no modes of this install.
    g_kmsMode = (K3KmsMode)kms;
    g_logInfo = log;
    return 0;
}

}  // namespace krel

extern "C" {

int K3_LoadPolicyInfo(const char *suffix) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    Parsed p;
    krel::FileId id;
    std::string why;
    int r = loadFile(POLICY, suffix, p, id, why);
    PolicySet set;
    if (r == 0 && id.exists && !decodePolicies(p.lines, set, why)) r = 1;
    if (r == 0) {
        installPolicies(set);
        remember(POLICY, suffix, p, id);
        refreshMarker(POLICY);
    }
    return finishLoad(POLICY, suffix, r, id, why);
}

int K3_SavePolicyInfo(void) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    return savePolicySet(g_encPolicyArray_flag, (int)modeNumber(g_kmsMode));
}

int K3_SavePolicySet(int buffer, int kmsMode) { return savePolicySet(buffer, kmsMode); }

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
    return saveTable(kColumnRules, {}, g_numberOfEncColumn, K3_MAX_ROWS, [](int i) -> Fields {
        const K3EncColumnInfo &c = g_encColumnInfoArray[i];
        return {"column", fieldText(c.owner), fieldText(c.table), fieldText(c.column),
                fieldText(c.policyID)};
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
                     g_numberOfEncPriv, K3_MAX_ROWS, [](int i) -> Fields {
                         const K3EncPriv &e = g_encPrivArray[i];
                         return {"priv",
                                 fieldText(e.user),
                                 fieldText(e.owner),
                                 fieldText(e.table),
                                 fieldText(e.column),
                                 num(e.enc_priv),
                                 num(e.dec_priv)};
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
                     g_numberOfAccessPriv, K3_MAX_ROWS, [](int i) -> Fields {
                         const K3AccessPriv &a = g_accessPrivArray[i];
                         return {"access",           fieldText(a.ip),    fieldText(a.user),
                                 fieldText(a.owner), fieldText(a.table), fieldText(a.column),
                                 num(a.priv)};
                     });
}

int K3_LoadQueryPrivInfo(const char *suffix) {
    return loadTable(kQueryRules, suffix, [](std::vector<K3QueryPriv> &rules, int mode) {
        for (size_t i = 0; i < rules.size(); ++i) {
            g_queryPriv[i].sqlType =
                rules[i].queryType + K3_SQLTYPE_COUNT * (rules[i].p_queryType + 1);
            g_queryPriv[i].queryPriv = std::move(rules[i]);
        }
        g_numberOfQueryPriv = (int)rules.size();
        g_doubleEncryptMode = mode;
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
    return saveTable(kUserRules, {}, g_numberOfUserInfo, K3_MAX_USERS, [](int i) -> Fields {
        const K3UserInfo &u = g_userInfo[i];
        return {"admin", fieldText(u.id), fieldText(u.passwd)};
    });
}

int K3_LoadTableInfo(const char *suffix) {
    return loadTable(kTableInfoRules, suffix, [](std::vector<K3TableInfo> &rows, int) {
        std::copy(rows.begin(), rows.end(), g_tableInfo);
        g_numberOftableInfo = (int)rows.size();
    });
}

int K3_SaveTableInfo(void) {
    return saveTable(kTableInfoRules, {}, g_numberOftableInfo, K3_MAX_ROWS, [](int i) -> Fields {
        const K3TableInfo &t = g_tableInfo[i];
        return {"table", fieldText(t.owner), fieldText(t.table), fieldText(t.demigrationCmd),
                num((long long)t.migrationTime)};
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

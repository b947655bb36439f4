// Table info: per migrated table (owner, table) the command that reverses its migration. These
// functions take no session; each call reads the table-info file first, so it sees what any
// process saved last.
#include <string.h>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

constexpr size_t kNameMax = sizeof(K3TableInfo::owner) - 1;
constexpr size_t kCommandMax = sizeof(K3TableInfo::demigrationCmd) - 1;
constexpr long long kSaveFailed = -2;

bool argsPresent(const UDF_ARGS *args) {
    for (unsigned i = 0; i < args->arg_count; ++i)
        if (!args->args[i] || args->arg_type[i] != kString) return false;
    return true;
}

int findTable(const std::string &owner, const std::string &table) {
    for (int i = 0; i < g_numberOftableInfo && i < K3_MAX_ROWS; ++i) {
        const K3TableInfo &t = g_tableInfo[i];
        if (fieldEquals(t.owner, sizeof t.owner, owner) && fieldEquals(t.table, sizeof t.table, table))
            return i;
    }
    return -1;
}

void fillRow(K3TableInfo &t, const std::string &owner, const std::string &table, const std::string &command) {
    memset(&t, 0, sizeof t);
    copyField(t.owner, owner);
    copyField(t.table, table);
    copyField(t.demigrationCmd, command);
    t.migrationTime = now();
}

void record(const char *verb, const std::string &owner, const std::string &table) {
    auditPieces(2, "policy", verb, "table info", "owner", owner.c_str(), "table", table.c_str());
}

} // namespace

KREL_CONF_INIT_DEINIT(krel_conf_get_tableinfo)

UDF_EXPORT char *krel_conf_get_tableinfo(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                         char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    // A file that cannot be read answers nothing rather than a command it may no longer hold.
    if (args->arg_count != 2 || !argsPresent(args) || K3_LoadTableInfo("") != 0) return nullptr;
    int i = findTable(argText(args, 0), argText(args, 1));
    if (i < 0) return nullptr;
    const K3TableInfo &t = g_tableInfo[i];
    char *r = fieldResult(initid, t.demigrationCmd, sizeof t.demigrationCmd, length);
    if (r) *is_null = 0;
    return r;
}

KREL_CONF_INIT_DEINIT(krel_conf_set_tableinfo)

// 1 added, 2 changed, 3 deleted; 0 nothing to delete; -2 a text the table cannot hold, a full
// table, an unreadable file or a refused save (nothing changed); NULL for a NULL argument.
UDF_EXPORT long long krel_conf_set_tableinfo(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    unsigned argc = args->arg_count;
    if ((argc != 2 && argc != 3) || !argsPresent(args)) {
        *is_null = 1;
        return 0;
    }
    *is_null = 0;
    std::string owner = argText(args, 0), table = argText(args, 1), command = argText(args, 2);
    if (K3_LoadTableInfo("") != 0) return kSaveFailed;
    if (owner.empty() || table.empty() || !fitsField(owner, kNameMax) || !fitsField(table, kNameMax) ||
        !fitsField(command, kCommandMax))
        return kSaveFailed;

    int found = findTable(owner, table);
    int count = g_numberOftableInfo;
    if (argc == 2) {
        if (found < 0) return kRefused;
        // The last row moves into the gap; both are kept to undo a refused save.
        int last = count - 1;
        K3TableInfo gone = g_tableInfo[found];
        if (found != last) g_tableInfo[found] = g_tableInfo[last];
        g_numberOftableInfo = last;
        if (K3_SaveTableInfo() != 0) {
            g_tableInfo[found] = gone;
            g_numberOftableInfo = count;
            return kSaveFailed;
        }
        memset(&g_tableInfo[last], 0, sizeof g_tableInfo[last]);
        record("DELETE", owner, table);
        return kDeleted;
    }
    if (found >= 0) {
        K3TableInfo before = g_tableInfo[found];
        fillRow(g_tableInfo[found], owner, table, command);
        if (K3_SaveTableInfo() != 0) {
            g_tableInfo[found] = before;
            return kSaveFailed;
        }
        record("CHANGE", owner, table);
        return kChanged;
    }
    if (count < 0 || count >= K3_MAX_ROWS) return kSaveFailed;
    fillRow(g_tableInfo[count], owner, table, command);
    g_numberOftableInfo = count + 1;
    if (K3_SaveTableInfo() != 0) {
        g_numberOftableInfo = count;
        memset(&g_tableInfo[count], 0, sizeof g_tableInfo[count]);
        return kSaveFailed;
    }
    record("ADD", owner, table);
    return kDone;
}

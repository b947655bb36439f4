// Column bindings: which table columns are encrypted under which policy.
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

constexpr size_t kText = sizeof(K3EncColumnInfo::owner) - 1;

bool sameKey(const K3EncColumnInfo &c, const std::string &owner, const std::string &table,
             const std::string &column) {
    return fieldEquals(c.column, sizeof c.column, column) && fieldEquals(c.table, sizeof c.table, table) &&
           fieldEquals(c.owner, sizeof c.owner, owner);
}

int findColumn(const std::string &owner, const std::string &table, const std::string &column) {
    for (int i = 0; i < g_numberOfEncColumn && i < K3_MAX_ROWS; ++i)
        if (sameKey(g_encColumnInfoArray[i], owner, table, column)) return i;
    return -1;
}

} // namespace

KREL_CONF_INIT_DEINIT(krel_conf_get_column)

UDF_EXPORT char *krel_conf_get_column(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                      char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    char *r = nullptr;
    if (args->arg_count == 0) {
        r = markerResult(initid, g_last_column_KrelFileChkStr, sizeof g_last_column_KrelFileChkStr, length);
    } else if (checkAuth(args)) {
        int n = g_numberOfEncColumn;
        if (args->arg_count == 1) {
            r = countResult(initid, n, length);
        } else if (args->arg_count == 3) {
            int row = -1, field = -1;
            if (argInt32(args, 1, &row) && argInt32(args, 2, &field) && row >= 0 && row < n &&
                row < K3_MAX_ROWS && field >= 0 && field <= 3) {
                const K3EncColumnInfo &c = g_encColumnInfoArray[row];
                const char *const f[] = {c.owner, c.table, c.column, c.policyID};
                r = fieldResult(initid, f[field], sizeof c.owner, length);
            }
        } else if (args->arg_count == 4) {
            std::string owner = argText(args, 1), table = argText(args, 2), column = argText(args, 3);
            // A text that no row can hold (too long, or with a NUL byte) is bound to nothing.
            if (fitsField(owner, kText) && fitsField(table, kText) && fitsField(column, kText)) {
                char id[sizeof(K3EncColumnInfo::policyID)] = {0};
                char err[K3_ERR_TEXT_SIZE];
                if (krelGetEncPolicyId(owner.c_str(), table.c_str(), column.c_str(), id, err) == 0)
                    r = fieldResult(initid, id, sizeof id, length);
            }
        }
    }
    if (r) *is_null = 0;
    return r;
}

KREL_CONF_INIT_DEINIT(krel_conf_set_column)

UDF_EXPORT long long krel_conf_set_column(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 1;
    unsigned argc = args->arg_count;
    if (!checkAuth(args) || (argc != 4 && argc != 5)) return 0;
    std::string owner = argText(args, 1), table = argText(args, 2), column = argText(args, 3);
    int found = findColumn(owner, table, column);
    if (argc == 5) {
        // A column is bound once; moving it takes a removal first.
        if (found >= 0) return 0;
        *is_null = 0;
        std::string policy = argText(args, 4);
        if (!fitsField(owner, kText) || !fitsField(table, kText) || !fitsField(column, kText) ||
            !fitsField(policy, kText) || g_numberOfEncColumn >= K3_MAX_ROWS || g_numberOfEncColumn < 0)
            return kRefused;
        K3EncColumnInfo &c = g_encColumnInfoArray[g_numberOfEncColumn];
        memset(&c, 0, sizeof c);
        copyField(c.owner, owner);
        copyField(c.table, table);
        copyField(c.column, column);
        copyField(c.policyID, policy);
        ++g_numberOfEncColumn;
        long long s = saveStatus(K3_SaveColumnInfo());
        if (s != 0) return s;
        auditPieces(2, "policy", "owner", owner.c_str(), "table", table.c_str(), "column", column.c_str(),
                    "policy", policy.c_str(), "desc", "SET COLUMN");
        return kDone;
    }
    if (found < 0) return 0;
    *is_null = 0;
    int last = g_numberOfEncColumn - 1;
    if (found != last) g_encColumnInfoArray[found] = g_encColumnInfoArray[last];
    memset(&g_encColumnInfoArray[last], 0, sizeof g_encColumnInfoArray[last]);
    g_numberOfEncColumn = last;
    long long s = saveStatus(K3_SaveColumnInfo());
    if (s != 0) return s;
    auditPieces(2, "policy", "owner", owner.c_str(), "table", table.c_str(), "column", column.c_str(), "desc",
                "DELETE COLUMN");
    return kDeleted;
}

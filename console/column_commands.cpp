// SET COLUMN and DELETE COLUMN: binding a table column to a policy id.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "k3edit/rows.h"
#include "krel/k3_env.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

constexpr size_t kNameMax = sizeof(K3EncColumnInfo::owner) - 1;

using k3edit::kColumnSchema;

}  // namespace

int K3_SetEncPolicyId(const std::string &owner, const std::string &table, const std::string &column,
                      const std::string &policyId, char *msg) {
    K3_WriteDebug2(5, "[Start] SetEncPolicyId");
    msg[0] = '\0';
    if (policyId == "OE_POL_A" || policyId == "OE_POL_B" || policyId == "OE_POL_C") {
        snprintf(msg, kMsgSize, "Error: This policy id is reserved only for the ordered enc.");
        return 1;
    }
    if (!textAcceptable(owner, kNameMax, true, "owner", msg) ||
        !textAcceptable(table, kNameMax, true, "table", msg) ||
        !textAcceptable(column, kNameMax, true, "column", msg) ||
        !textAcceptable(policyId, kNameMax, true, "policy id", msg))
        return 1;
    const std::vector<std::string> key = {owner, table, column};
    if (findRow(kColumnSchema, g_encColumnInfoArray, g_numberOfEncColumn, key) >= 0) {
        snprintf(msg, kMsgSize, "Error: The enc. column infomation is already set.");
        return 1;
    }
    if (g_numberOfEncColumn >= K3_MAX_ROWS) {
        snprintf(msg, kMsgSize, "Error: Enc Column overflow.");
        printf("Error: Enc Column overflow. count: %d\n", g_numberOfEncColumn);
        return 1;
    }
    K3EncColumnInfo &r = g_encColumnInfoArray[g_numberOfEncColumn];
    memset(&r, 0, sizeof r);
    fillTexts(kColumnSchema, &r, {owner, table, column, policyId});
    g_numberOfEncColumn += 1;
    auditRow(kColumnSchema, key, {policyId}, "SET COLUMN");
    K3_WriteDebug2(5, "[End] SetEncPolicyId");
    return 0;
}

int SetColumn(Params &params, char *msg) {
    if (!paramCount(params, 4, 4, msg)) return -1;
    printf("SET COLUMN O[%s] T[%s] C[%s] P[%s]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str());
    if (K3_SetEncPolicyId(params[0], params[1], params[2], params[3], msg) == 0) return 0;
    printf("SET COLUMN error : %s\n", msg);
    return 1;
}

int K3_UnsetEncPolicyId(const std::string &owner, const std::string &table,
                        const std::string &column, char *msg) {
    K3_WriteDebug2(5, "[Start] UnsetEncPolicyId");
    msg[0] = '\0';
    const std::vector<std::string> key = {owner, table, column};
    int found = findRow(kColumnSchema, g_encColumnInfoArray, g_numberOfEncColumn, key);
    if (found < 0) {
        snprintf(msg, kMsgSize, "This is not an encrypted column.\n");
        return 1;
    }
    k3edit::removeRow(g_encColumnInfoArray, &g_numberOfEncColumn, found);
    auditRow(kColumnSchema, key, {}, "DELETE COLUMN");
    K3_WriteDebug2(5, "[End] UnsetEncPolicyId");
    return 0;
}

int UnsetColumn(Params &params, char *msg) {
    if (!paramCount(params, 3, 3, msg)) return -1;
    printf("DELETE COLUMN O[%s] T[%s] C[%s]\n", shown(params[0]).c_str(), shown(params[1]).c_str(),
           shown(params[2]).c_str());
    if (K3_UnsetEncPolicyId(params[0], params[1], params[2], msg) == 0) return 0;
    printf("DELETE COLUMN error : %s", msg);
    return 1;
}

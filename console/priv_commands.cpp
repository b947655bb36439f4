// SET / DELETE PRIV ENC and SET / DELETE PRIV ACCESS: the two privilege tables.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"
#include "krel/k3_env.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

using k3edit::kAccessPrivSchema;
using k3edit::kEncPrivSchema;

constexpr size_t kNameMax = sizeof(K3EncPriv::user) - 1;
constexpr size_t kIpMax = sizeof(K3AccessPriv::ip) - 1;

bool namesAcceptable(const std::string &user, const std::string &owner, const std::string &table,
                     const std::string &column, char *msg) {
    return textAcceptable(user, kNameMax, true, "user", msg) &&
           textAcceptable(owner, kNameMax, true, "owner", msg) &&
           textAcceptable(table, kNameMax, true, "table", msg) &&
           textAcceptable(column, kNameMax, true, "column", msg);
}

}  // namespace

int K3_SetEncPrivilege(const std::string &user, const std::string &owner, const std::string &table,
                       const std::string &column, int enc, int dec, char *msg) {
    if (!namesAcceptable(user, owner, table, column, msg)) return 1;
    const std::vector<std::string> key = {user, owner, table, column};
    int found = findRow(kEncPrivSchema, g_encPrivArray, g_numberOfEncPriv, key);
    const char *desc = "CHANGE ENCRYPT PRIVILEGE";
    if (found >= 0) {
        g_encPrivArray[found].enc_priv = char(enc);
        g_encPrivArray[found].dec_priv = char(dec);
    } else {
        if (g_numberOfEncPriv >= K3_MAX_ROWS) {
            snprintf(msg, kMsgSize, "Error: Enc Privilege overflow.");
            printf("Error: Enc Privilege overflow. count: %d\n", g_numberOfEncPriv);
            return 1;
        }
        K3EncPriv &r = g_encPrivArray[g_numberOfEncPriv];
        memset(&r, 0, sizeof r);
        fillTexts(kEncPrivSchema, &r, key);
        r.enc_priv = char(enc);
        r.dec_priv = char(dec);
        g_numberOfEncPriv += 1;
        K3_WriteDebug2(2, "U[%s] O[%s] T[%s] C[%s] Enc Priv[e:%d][d:%d] setted", user.c_str(),
                       owner.c_str(), table.c_str(), column.c_str(), enc, dec);
        desc = "ADD ENCRYPT PRIVILEGE";
    }
    auditRow(kEncPrivSchema, key, {std::to_string(enc), std::to_string(dec)}, desc);
    return 0;
}

int SetEncPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 6, 6, msg)) return -1;
    int enc = yesNoParam(params, 5, msg);
    if (enc < 0) return -1;
    int dec = yesNoParam(params, 6, msg);
    if (dec < 0) return -1;
    printf("SET PRIV ENC U[%s] O[%s] T[%s] C[%s] EP[%d] DP[%d]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str(), enc, dec);
    if (K3_SetEncPrivilege(params[0], params[1], params[2], params[3], enc, dec, msg) == 0)
        return 0;
    printf("SET PRIV ENC error : %s\n", msg);
    return 1;
}

int K3_UnsetEncPrivilege(const std::string &user, const std::string &owner,
                         const std::string &table, const std::string &column, char *msg) {
    const std::vector<std::string> key = {user, owner, table, column};
    int found = findRow(kEncPrivSchema, g_encPrivArray, g_numberOfEncPriv, key);
    if (found < 0) {
        snprintf(msg, kMsgSize, "This column has no privilege settings.");
        return 8;
    }
    k3edit::removeRow(g_encPrivArray, &g_numberOfEncPriv, found);
    K3_WriteDebug2(2, "U[%s] O[%s] T[%s] C[%s] Enc Priv unsetted", user.c_str(), owner.c_str(),
                   table.c_str(), column.c_str());
    auditRow(kEncPrivSchema, key, {}, "DELETE ENCRYPT PRIVILEGE");
    return 0;
}

int UnsetEncPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 4, 4, msg)) return -1;
    printf("DELETE PRIV ENC U[%s] O[%s] T[%s] C[%s]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str());
    if (K3_UnsetEncPrivilege(params[0], params[1], params[2], params[3], msg) == 0) return 0;
    printf("DELETE PRIV ENC error : %s\n", msg);
    return 1;
}

int K3_SetAccessPrivilege(const std::string &ip, const std::string &user, const std::string &owner,
                          const std::string &table, const std::string &column, int priv,
                          char *msg) {
    if (!textAcceptable(ip, kIpMax, true, "IP", msg) ||
        !namesAcceptable(user, owner, table, column, msg))
        return 1;
    const std::vector<std::string> key = {ip, user, owner, table, column};
    int found = findRow(kAccessPrivSchema, g_accessPrivArray, g_numberOfAccessPriv, key);
    const char *desc = "CHANGE ACCESS PRIVILEGE";
    if (found >= 0) {
        g_accessPrivArray[found].priv = char(priv);
    } else {
        if (g_numberOfAccessPriv >= K3_MAX_ROWS) {
            snprintf(msg, kMsgSize, "Error: Access Privilege overflow.");
            printf("Error: Access Privilege overflow. count: %d\n", g_numberOfAccessPriv);
            return 1;
        }
        K3AccessPriv &r = g_accessPrivArray[g_numberOfAccessPriv];
        memset(&r, 0, sizeof r);
        fillTexts(kAccessPrivSchema, &r, key);
        r.priv = char(priv);
        g_numberOfAccessPriv += 1;
        K3_WriteDebug2(2, "IP[%s] U[%s] O[%s] T[%s] C[%s] access priv[A:%d] setted", ip.c_str(),
                       user.c_str(), owner.c_str(), table.c_str(), column.c_str(), priv);
        desc = "ADD ACCESS PRIVILEGE";
    }
    auditRow(kAccessPrivSchema, key, {std::to_string(priv)}, desc);
    return 0;
}

int SetAccessPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 6, 6, msg)) return -1;
    int priv = yesNoParam(params, 6, msg);
    if (priv < 0) return -1;
    printf("SET PRIV ACCESS ip[%s] U[%s] O[%s] T[%s] C[%s] AP[%d]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str(),
           shown(params[4]).c_str(), priv);
    if (K3_SetAccessPrivilege(params[0], params[1], params[2], params[3], params[4], priv, msg) ==
        0)
        return 0;
    printf("SET PRIV ACCESS error : %s\n", msg);
    return 1;
}

// A missing row is no refusal: nothing to remove, nothing traced or audited.
int K3_UnsetAccessPrivilege(const std::string &ip, const std::string &user,
                            const std::string &owner, const std::string &table,
                            const std::string &column, char *msg) {
    (void)msg;
    const std::vector<std::string> key = {ip, user, owner, table, column};
    int found = findRow(kAccessPrivSchema, g_accessPrivArray, g_numberOfAccessPriv, key);
    if (found < 0) return 0;
    k3edit::removeRow(g_accessPrivArray, &g_numberOfAccessPriv, found);
    K3_WriteDebug2(2, "IP[%s] U[%s] O[%s] T[%s] C[%s] access unsetted", ip.c_str(), user.c_str(),
                   owner.c_str(), table.c_str(), column.c_str());
    auditRow(kAccessPrivSchema, key, {}, "DELETE ACCESS PRIVILEGE");
    return 0;
}

int UnsetAccessPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 5, 5, msg)) return -1;
    printf("DELETE PRIV ACCESS ip[%s] U[%s] O[%s] T[%s] C[%s]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str(),
           shown(params[4]).c_str());
    if (K3_UnsetAccessPrivilege(params[0], params[1], params[2], params[3], params[4], msg) == 0)
        return 0;
    printf("DELETE PRIV ACCESS error : %s\n", msg);
    return 1;
}

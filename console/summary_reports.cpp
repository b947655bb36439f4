// SHOW ENV, SHOW LOG FLAG and SHOW ALL.
#include <stdio.h>

#include "command.h"
#include "commands.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

const char kDashes50[] = "--------------------------------------------------";

const char *yesNo(int flag) { return flag != 0 ? "Yes" : "No"; }

bool noParams(const Params &params, char *msg) {
    if (params.empty()) return true;
    snprintf(msg, kMsgSize, "%s", kParamsInvalid);
    return false;
}

}  // namespace

int K3_ShowEnv() {
    printf("\n%s\n", kDashes50);
    printf(" Number of encrypted columns  : %d\n", g_numberOfEncColumn);
    printf(" Number of policies           : %d\n", g_numberOfEncPolicy[g_encPolicyArray_flag]);
    printf(" Number of enc/dec privileges : %d\n", g_numberOfEncPriv);
    printf(" Number of access privileges  : %d <%s>\n", g_numberOfAccessPriv,
           g_accessControlMode == K3_ACCESS_ALLOW_PRIOR  ? "Allow priority"
           : g_accessControlMode == K3_ACCESS_DENY_PRIOR ? "Deny priority"
                                                         : "");
    printf(" Decrypt deny mode            : %s\n", decryptDenyText(g_decryptDenyMode));
    printf(" Deny Log                     : %s\n", yesNo(g_logInfo.denyLog));
    printf(" Access Log                   : %s\n", yesNo(g_logInfo.accessLog));
    printf(" Query Log                    : %s\n", yesNo(g_logInfo.queryLog));
    printf("%s\n", kDashes50);
    return 0;
}

void K3_ShowLogFlags() {
    printf("\n%s\n", kDashes50);
    printf(" Deny Log           : %s\n", yesNo(g_logInfo.denyLog));
    printf(" Access Log         : %s\n", yesNo(g_logInfo.accessLog));
    printf(" Query Log          : %s\n", yesNo(g_logInfo.queryLog));
    printf("%s\n", kDashes50);
}

int K3_ShowAll() {
    K3_ShowAllPolicy();
    K3_ShowAllUser();
    K3_ShowAllIp();
    K3_ShowAllColumn();
    K3_ShowLogFlags();
    K3_ShowAllQuery();
    K3_ShowOrderMode();
    return 0;
}

int ShowEnv(Params &params, char *msg) {
    if (!noParams(params, msg)) return -1;
    return K3_ShowEnv();
}

int ShowLogFlags(Params &params, char *msg) {
    if (!noParams(params, msg)) return -1;
    K3_ShowLogFlags();
    return 0;
}

int showAll(Params &params, char *msg) {
    if (!noParams(params, msg)) return -1;
    return K3_ShowAll();
}

// SET LOG FLAG: the agents' deny, access and query logs.
#include <stdio.h>

#include "command.h"
#include "commands.h"
#include "setting_common.h"
#include "setting_exec.h"

void K3_SetLogFlags(int deny, int access, int query) {
    g_logInfo.denyLog = deny;
    g_logInfo.accessLog = access;
    g_logInfo.queryLog = query;
    const std::string text = "SET LOG FLAG: deny[" + std::to_string(deny) + "] access[" +
                             std::to_string(access) + "] query[" + std::to_string(query) + "]";
    settingAudit(2, {"desc", text.c_str()});
}

int SetLogFlags(Params &params, char *msg) {
    if (!paramCount(params, 3, 3, msg)) return -1;
    int flags[3];
    for (size_t i = 0; i < 3; ++i)
        if ((flags[i] = yesNoParam(params, i + 1, msg)) < 0) return -1;
    printf("SET LOG FLAG DenyLog[%d] AccessLog[%d] QueryLog[%d]\n", flags[0], flags[1], flags[2]);
    K3_SetLogFlags(flags[0], flags[1], flags[2]);
    return 0;
}

// SAVE, RELOAD and RECOVER: moving the five setting tables between memory and their files.
#include <stdio.h>

#include <string>

#include "command.h"
#include "commands.h"
#include "console_state.h"
#include "krel/k3_settings.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

namespace {

// One row per setting file: what the commands of each family print and call.
struct SettingObject {
    const char *save;     // the SAVE line
    const char *reload;   // the RELOAD line
    const char *recover;  // the RECOVER line
    int (*load)(const char *suffix);
    int (*store)();
    const char *infoName;     // in the warnings and error lines
    const char *recoverName;  // in _Recover's messages
};

enum Object { POLICY, COLUMN, ENCPRIV, ACCESS, QUERY };

// clang-format off
const SettingObject kObjects[] = {
    {"SAVE POLICY ", "RELOAD POLICY ", "RECOVER POLICY ", K3_LoadPolicyInfo, K3_SavePolicyInfo, "PolicyInfo", "Policy"},
    {"SAVE COLUMN ", "RELOAD COLUMN ", "RECOVER COLUMN ", K3_LoadColumnInfo, K3_SaveColumnInfo, "ColumnInfo", "ColumnInfo"},
    {"SAVE PRIV ENC", "RELOAD PRIV ENC", "RECOVER PRIV ENC", K3_LoadEncPrivInfo, K3_SaveEncPrivInfo, "EncPrivInfo", "EncPriv"},
    {"SAVE PRIV ACCESS", "RELOAD PRIV ACCESS", "RECOVER PRIV ACCESS", K3_LoadAccessPrivInfo, K3_SaveAccessPrivInfo, "AccessPrivInfo", "AccessPriv"},
    {"SAVE PRIV QUERY", "RELOAD PRIV QUERY", "RECOVER PRIV QUERY", K3_LoadQueryPrivInfo, K3_SaveQueryPrivInfo, "QUERYPrivInfo", "QueryPriv"},
};
// clang-format on

void changedWarning(const char *infoName) {
    printf("WARNING!!! %s Settings have been changed. Saving cancelled.\n", infoName);
}

// Saves one object. 0 saved; 1 not saved (another writer's change or a failure, reported);
// -3 refused because a column names a policy the set lacks (reported).
int saveOne(const SettingObject &o, const char *infoName) {
    int r = o.store();
    if (r == 0) return 0;
    if (r == -1) {
        changedWarning(infoName);
    } else if (r == -3) {
        printf("WARNING!!! The policies you use does not exist in new policy info.\n");
        return -3;
    } else {
        printf("ERROR : %s could not be saved (result %d); the settings in memory are kept.\n",
               o.infoName, r);
    }
    return 1;
}

// A refused save leaves the edits in memory; the command counts as failed, so a batch run
// that did not reach its files ends with status 3.
int saveCommand(Object which, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    const SettingObject &o = kObjects[which];
    printf("%s\n", o.save);
    int r = saveOne(o, o.infoName);
    if (r == -3) {
        msg[0] = '\0';
        return -1;
    }
    return r;
}

// libkrel leaves a table as it was when its file cannot be loaded.
int loadOne(const SettingObject &o) {
    int r = o.load("");
    if (r == 0) return 0;
    printf("ERROR : %s could not be reloaded (result %d); the settings in memory are unchanged.\n",
           o.infoName, r);
    return 1;
}

int reloadCommand(Object which, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("%s\n", kObjects[which].reload);
    return loadOne(kObjects[which]);
}

// A missing backup is not a failure of the command; any other failed recovery is.
int recoverResult(int r) { return r == 0 || r == -2 ? 0 : 1; }

int recoverCommand(Object which, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    const SettingObject &o = kObjects[which];
    printf("%s\n", o.recover);
    std::string words(o.recover);
    if (!words.empty() && words.back() == ' ') words.pop_back();
    policyAudit(PLK_LEVEL_INFO, words.c_str());
    return recoverResult(_Recover(o.load, o.recoverName));
}

}  // namespace

void policyAudit(int level, const char *text) {
    const char *pieces[] = {"group", "policy", "desc", text, nullptr};
    plk_category *c = plk_get_category(plumeCategory());
    if (c != nullptr) plk_log(c, uint32_t(level), pieces);
}

int _Recover(int (*load)(const char *), const std::string &name) {
    int r = load(".backup");
    if (r == -2)
        printf("%s`s backup file is not created yet.\n", name.c_str());
    else if (r != 0)
        printf("Recover %s error\n", name.c_str());
    return r;
}

int SavePolicyInfo(Params &p, char *msg) { return saveCommand(POLICY, p, msg); }
int SaveColumnInfo(Params &p, char *msg) { return saveCommand(COLUMN, p, msg); }
int SaveEncPrivInfo(Params &p, char *msg) { return saveCommand(ENCPRIV, p, msg); }
int SaveAccessPrivInfo(Params &p, char *msg) { return saveCommand(ACCESS, p, msg); }
int SaveQueryPrivInfo(Params &p, char *msg) { return saveCommand(QUERY, p, msg); }

int SaveAll(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("SAVE ALL \n");
    int failed = saveOne(kObjects[POLICY], kObjects[POLICY].infoName);
    if (failed == -3) {
        msg[0] = '\0';
        return -1;  // a set that would orphan a column: nothing else is saved either
    }
    for (Object o : {ENCPRIV, ACCESS, COLUMN}) failed |= saveOne(kObjects[o], kObjects[o].infoName);
    failed |= saveOne(kObjects[QUERY], "QueryPrivInfo");
    return failed != 0 ? 1 : 0;
}

int LoadPolicyInfo(Params &p, char *msg) { return reloadCommand(POLICY, p, msg); }
int LoadColumnInfo(Params &p, char *msg) { return reloadCommand(COLUMN, p, msg); }
int LoadEncPrivInfo(Params &p, char *msg) { return reloadCommand(ENCPRIV, p, msg); }
int LoadAccessPrivInfo(Params &p, char *msg) { return reloadCommand(ACCESS, p, msg); }
int LoadQueryPrivInfo(Params &p, char *msg) { return reloadCommand(QUERY, p, msg); }

int LoadAll(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RELOAD ALL \n");
    policyAudit(PLK_LEVEL_INFO, "RELOAD ALL");
    int failed = 0;
    for (Object o : {POLICY, COLUMN, ENCPRIV, ACCESS, QUERY}) failed |= loadOne(kObjects[o]);
    return failed;
}

int RecoverPolicyInfo(Params &p, char *msg) { return recoverCommand(POLICY, p, msg); }
int RecoverColumnInfo(Params &p, char *msg) { return recoverCommand(COLUMN, p, msg); }
int RecoverEncPrivInfo(Params &p, char *msg) { return recoverCommand(ENCPRIV, p, msg); }
int RecoverAccessPrivInfo(Params &p, char *msg) { return recoverCommand(ACCESS, p, msg); }
int RecoverQueryPrivInfo(Params &p, char *msg) { return recoverCommand(QUERY, p, msg); }

int RecoverAll(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RECOVER ALL \n");
    policyAudit(PLK_LEVEL_INFO, "RECOVER ALL");
    int failed = 0;
    for (Object o : {COLUMN, POLICY, ENCPRIV, ACCESS, QUERY})
        failed |= recoverResult(_Recover(kObjects[o].load, kObjects[o].recoverName));
    return failed;
}

// SAVE, RELOAD and RECOVER: moving the five setting tables between memory and their files.
#include <stdio.h>

#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "commands.h"
#include "console_state.h"
#include "krel/k3_settings.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

namespace {

// One row per setting file: the command words after SAVE, RELOAD and RECOVER, and what the
// commands call and print.
struct SettingObject {
    const char *words;
    const char *echoEnd;  // after the words in the echo line (the first two files' blank)
    int (*load)(const char *suffix);
    int (*store)();
    const char *infoName;     // in the warnings and error lines
    const char *recoverName;  // in _Recover's messages
};

enum Object { POLICY, COLUMN, ENCPRIV, ACCESS, QUERY };

// clang-format off
const SettingObject kObjects[] = {
    {"POLICY", " ", K3_LoadPolicyInfo, K3_SavePolicyInfo, "PolicyInfo", "Policy"},
    {"COLUMN", " ", K3_LoadColumnInfo, K3_SaveColumnInfo, "ColumnInfo", "ColumnInfo"},
    {"PRIV ENC", "", K3_LoadEncPrivInfo, K3_SaveEncPrivInfo, "EncPrivInfo", "EncPriv"},
    {"PRIV ACCESS", "", K3_LoadAccessPrivInfo, K3_SaveAccessPrivInfo, "AccessPrivInfo", "AccessPriv"},
    {"PRIV QUERY", "", K3_LoadQueryPrivInfo, K3_SaveQueryPrivInfo, "QUERYPrivInfo", "QueryPriv"},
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
int saveCommand(const SettingObject &o, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("SAVE %s%s\n", o.words, o.echoEnd);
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

int reloadCommand(const SettingObject &o, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RELOAD %s%s\n", o.words, o.echoEnd);
    return loadOne(o);
}

// A missing backup is not a failure of the command; any other failed recovery is.
int recoverResult(int r) { return r == 0 || r == -2 ? 0 : 1; }

int recoverCommand(const SettingObject &o, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RECOVER %s%s\n", o.words, o.echoEnd);
    const std::string words = std::string("RECOVER ") + o.words;
    policyAudit(PLK_LEVEL_INFO, words.c_str());
    return recoverResult(_Recover(o.load, o.recoverName));
}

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

int LoadAll(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RELOAD ALL \n");
    policyAudit(PLK_LEVEL_INFO, "RELOAD ALL");
    int failed = 0;
    for (Object o : {POLICY, COLUMN, ENCPRIV, ACCESS, QUERY}) failed |= loadOne(kObjects[o]);
    return failed;
}

int RecoverAll(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("RECOVER ALL \n");
    policyAudit(PLK_LEVEL_INFO, "RECOVER ALL");
    int failed = 0;
    for (Object o : {COLUMN, POLICY, ENCPRIV, ACCESS, QUERY})
        failed |= recoverResult(_Recover(kObjects[o].load, kObjects[o].recoverName));
    return failed;
}

// A verb's body, and the plain handler of the verb on file I that hands it its row.
using Verb = int (*)(const SettingObject &o, Params &params, char *msg);
template <Verb run, size_t I>
int onObject(Params &params, char *msg) {
    return run(kObjects[I], params, msg);
}

// The leaf of a verb on a file; its words are kept in texts, which outlives the tree.
Leaf leafOf(std::deque<std::string> &texts, const char *verb, const SettingObject &o,
            int (*handler)(Params &, char *)) {
    const std::string &words = texts.emplace_back(std::string(verb) + " " + o.words);
    return {words.c_str(), handler, nullptr, words.c_str()};
}

template <Verb run, size_t... I>
void addLeaves(std::vector<Leaf> &leaves, std::deque<std::string> &texts, const char *verb,
               std::index_sequence<I...>) {
    (leaves.push_back(leafOf(texts, verb, kObjects[I], onObject<run, I>)), ...);
}

}  // namespace

const std::vector<Leaf> &settingFileLeaves() {
    static std::deque<std::string> texts;
    static const std::vector<Leaf> leaves = [] {
        std::vector<Leaf> all = {{"SAVE ALL", SaveAll, nullptr, "SAVE ALL"},
                                 {"RELOAD ALL", LoadAll, nullptr, "RELOAD ALL"},
                                 {"RECOVER ALL", RecoverAll, nullptr, "RECOVER ALL"}};
        const auto files = std::make_index_sequence<std::size(kObjects)>();
        addLeaves<saveCommand>(all, texts, "SAVE", files);
        addLeaves<reloadCommand>(all, texts, "RELOAD", files);
        addLeaves<recoverCommand>(all, texts, "RECOVER", files);
        return all;
    }();
    return leaves;
}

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

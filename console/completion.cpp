// Completion of command parameters from the setting tables and the policy name tables.
#include <string.h>

#include "command.h"
#include "commands.h"
#include "k3edit/schema.h"
#include "krel/k3_types.h"
#include "policy_algorithms.h"

namespace {

bool startsWith(const char *s, const std::string &prefix) {
    return strncmp(s, prefix.c_str(), prefix.size()) == 0;
}

// Candidates from a name table; the partial word is upper-cased in place.
char **nameTable(Params &words, k3edit::NameTable table) {
    std::string &partial = words.back();
    K3_str_upper(&partial[0]);
    std::vector<const char *> matches;
    for (int i = 0; i < table.count; ++i) {
        const char *name = table.at(i);
        if (name != nullptr && startsWith(name, partial)) matches.push_back(name);
    }
    return getCmplList(matches, partial.c_str());
}

char **policyIds(const std::string &partial) {
    const int buf = g_encPolicyArray_flag;
    std::vector<const char *> matches;
    for (int i = 0; i < g_numberOfEncPolicy[buf]; ++i)
        if (startsWith(g_encPolicyArray[buf][i].policyID, partial))
            matches.push_back(g_encPolicyArray[buf][i].policyID);
    return getCmplList(matches, partial.c_str());
}

int rowCount(int kind) {
    switch (kind) {
    case 0: return g_numberOfEncColumn;
    case 1: return g_numberOfAccessPriv;
    case 2: return g_numberOfEncPriv;
    default: return 0;
    }
}

}  // namespace

const char *getUOTC(int field, int row, int kind) {
    if (row < 0 || row >= K3_MAX_ROWS) return nullptr;
    // The key fields are completed: a column's owner, table and column; a privilege's whole key.
    const k3edit::Schema *schema = nullptr;
    const void *at = nullptr;
    switch (kind) {
    case 0: schema = &k3edit::kColumnSchema, at = &g_encColumnInfoArray[row]; break;
    case 1: schema = &k3edit::kAccessPrivSchema, at = &g_accessPrivArray[row]; break;
    case 2: schema = &k3edit::kEncPrivSchema, at = &g_encPrivArray[row]; break;
    default: return nullptr;
    }
    if (field < 0 || size_t(field) >= schema->keys) return nullptr;
    return k3edit::textAt(at, schema->fields[field]);
}

char **encPriv_cmpl(Params &words, int table) {
    const int n = int(words.size());
    std::vector<const char *> matches;
    for (int row = 0; row < rowCount(table); ++row) {
        const char *field = getUOTC(n - 1, row, table);
        if (field == nullptr) return nullptr;
        bool keyMatches = true;
        for (int i = 0; i < n - 1 && keyMatches; ++i)
            keyMatches = words[i] == getUOTC(i, row, table);
        if (keyMatches && startsWith(field, words.back())) matches.push_back(field);
    }
    return getCmplList(matches, words.back().c_str());
}

char **CreateEncPolicy_cmpl(Params &words) {
    switch (words.size()) {
    case 1: setAppendChar(paramSepChar); return nullptr;
    case 2: setAppendChar(paramSepChar); return nameTable(words, krel::kAlgorithmNames.at);
    case 3: setAppendChar('\0'); return nameTable(words, K3EncryptionIVTypeStr);
    case 6:
        setAppendChar('\0');
        // The first four offered modes: CTR is typed out.
        return nameTable(words, k3edit::NameTable(K3EncryptionBlockModeTypeStrSupport).first(4));
    case 7: setAppendChar(paramEndChar); return nameTable(words, K3EncryptionStrModeStr);
    default: return nullptr;
    }
}

char **policyList_cmpl(Params &words) {
    if (words.size() != 1) return nullptr;
    setAppendChar(paramEndChar);
    return policyIds(words.back());
}

char **SetColumn_cmpl(Params &words) {
    switch (words.size()) {
    case 1:
    case 2: setAppendChar(paramSepChar); return encPriv_cmpl(words, 0);
    case 4: setAppendChar(paramEndChar); return policyIds(words.back());
    default: return nullptr;
    }
}

char **UnsetColumn_cmpl(Params &words) {
    setAppendChar(words.size() < 3 ? paramSepChar : paramEndChar);
    return encPriv_cmpl(words, 0);
}

char **SetEncPrivilege_cmpl(Params &words) {
    setAppendChar(paramSepChar);
    return encPriv_cmpl(words, 2);
}

char **SetAccessPrivilege_cmpl(Params &words) {
    setAppendChar(paramSepChar);
    return encPriv_cmpl(words, 1);
}

char **UnsetEncPrivilege_cmpl(Params &words) {
    setAppendChar(words.size() < 4 ? paramSepChar : paramEndChar);
    return encPriv_cmpl(words, 2);
}

char **UnsetAccessPrivilege_cmpl(Params &words) {
    setAppendChar(words.size() < 5 ? paramSepChar : paramEndChar);
    return encPriv_cmpl(words, 1);
}

char **ShowIp_cmpl(Params &words) {
    if (words.size() != 1) return nullptr;
    setAppendChar(paramEndChar);
    return encPriv_cmpl(words, 1);
}

char **ShowUser_cmpl(Params &words) {
    if (words.size() != 1) return nullptr;
    setAppendChar(paramEndChar);
    return encPriv_cmpl(words, 2);
}

char **SetQueryPrivilege_cmpl(Params &) { return nullptr; }
char **UnsetQueryPrivilege_cmpl(Params &) { return nullptr; }
char **ShowPrivQuery_cmpl(Params &) { return nullptr; }

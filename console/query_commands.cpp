// SET PRIV QUERY and DELETE PRIV QUERY: query rules, added only through K3QueryPriv::insert.
#include <stdio.h>
#include <strings.h>

#include "command.h"
#include "commands.h"
#include "k3edit/query_bounds.h"
#include "k3edit/rows.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

// Index of a statement-type name (case-insensitive), or -1 for none.
int statementType(const std::string &word) {
    // sqlType may hold fewer names than K3_SQLTYPE_COUNT, so a null entry ends the search as well;
    // without that test strcasecmp would be handed a null pointer. The index returned is the
    // number a rule stores as its type.
    for (int i = 0; i < K3_SQLTYPE_COUNT && sqlType[i] != nullptr; ++i)
        if (strcasecmp(sqlType[i], word.c_str()) == 0) return i;
    return -1;
}

// Scans the rules in use for one with the same combined type key and both patterns equal. Patterns
// are compared exactly, so two that differ only in case are separate rules, while the case of a
// type name is already gone once ruleKey has turned it into a number.
int findRule(int key, const std::string &pattern1, const std::string &pattern2) {
    for (int i = 0; i < g_numberOfQueryPriv; ++i) {
        const K3QueryPrivData &row = g_queryPriv[i];
        if (row.sqlType == key && row.queryPriv.queryPattern == pattern1 &&
            row.queryPriv.p_queryPattern == pattern2)
            return i;
    }
    return -1;
}

// Packs both types into the one number that findRule compares with a row's sqlType. The second
// index is raised by one so that NULL (-1) adds nothing: first type 2 with second NULL gives 2,
// first type 2 with second type 0 gives 2 + K3_SQLTYPE_COUNT. Both NULL gives -1, so a negative
// key is a valid one.
int ruleKey(const std::string &type1, const std::string &type2) {
    return statementType(type1) + K3_SQLTYPE_COUNT * (statementType(type2) + 1);
}

// A rule names each type by a statement type or by NULL for none (EXPORT SETTING writes NULL for
// a rule without one); another word would store a rule that never applies to the statements
// meant. False with the accepted words in the message.
bool typeKnown(const std::string &word, const char *what, char *msg) {
    if (statementType(word) >= 0 || strcasecmp(word.c_str(), "NULL") == 0) return true;
    std::string names;
    for (int i = 0; i < K3_SQLTYPE_COUNT && sqlType[i] != nullptr; ++i)
        names += std::string(sqlType[i]) + ", ";
    // Each name in the list brings its own comma and blank, so names A and B read as "A, B, or
    // NULL for none."
    snprintf(msg, kMsgSize, "Error: The %s %s is not a statement type: %sor NULL for none.", what,
             shown(word).c_str(), names.c_str());
    return false;
}

}  // namespace

int K3_SetQueryPrivilege(const std::string &type1, const std::string &pattern1,
                         const std::string &type2, const std::string &pattern2, int priv,
                         char *msg) {
    // The checks run in order and stop at the first failure, whose reason stays in msg. Patterns
    // may be empty, since they are not checked as name fields.
    if (!textAcceptable(type1, k3edit::kQueryTypeNameMax, false, "main query type", msg) ||
        !textAcceptable(pattern1, k3edit::kQueryPatternMax, false, "main query pattern", msg) ||
        !textAcceptable(type2, k3edit::kQueryTypeNameMax, false, "thread query type", msg) ||
        !textAcceptable(pattern2, k3edit::kQueryPatternMax, false, "thread query pattern", msg) ||
        !typeKnown(type1, "main query type", msg) || !typeKnown(type2, "thread query type", msg))
        return 1;
    const char *what = "CHANGE";
    int found = findRule(ruleKey(type1, type2), pattern1, pattern2);
    if (found >= 0) {
        // The types and patterns already match, so only the action changes and the table gets no
        // second row for the same rule.
        g_queryPriv[found].queryPriv.decAction = priv;
    } else {
        K3QueryPriv rule;
        rule.queryType = statementType(type1);
        rule.p_queryType = statementType(type2);
        rule.queryPattern = pattern1;
        rule.p_queryPattern = pattern2;
        rule.decAction = priv;
        if (!K3QueryPriv::insert(rule)) {
            // insert tells only success or failure, so the reason is read from the row count: at
            // K3_MAX_ROWS the table counts as full, below it the pattern is blamed.
            snprintf(msg, kMsgSize, "%s",
                     g_numberOfQueryPriv >= K3_MAX_ROWS
                         ? "Error: Query Priv overflow."
                         : "Error: The query pattern cannot be compiled or is too complex.");
            return 1;
        }
        what = "ADD";
    }
    const std::string text = std::string(what) + " QUERY PRIVILEGE: type1[" + type1 + "] ptn1[" +
                             pattern1 + "] type2[" + type2 + "] ptn2[" + pattern2 + "] priv[" +
                             std::to_string(priv) + "] query priv setted";
    // Reached only once the rule is stored, so a refused change leaves no record here. The text is
    // kept in a named string because the record takes a bare pointer into it.
    settingAudit(2, {"desc", text.c_str()});
    return 0;
}

int SetQueryPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 5, 5, msg)) return -1;
    int priv = yesNoParam(params, 5, msg);
    // A wrong count or yes/no word ends with -1 before anything is echoed; a refusal further down
    // ends with 1 after its message is printed.
    if (priv < 0) return -1;
    printf("SET PRIV QUERY: type[%s] ptn[%s] type[%s] ptn[%s] priv[%d]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str(), priv);
    if (K3_SetQueryPrivilege(params[0], params[1], params[2], params[3], priv, msg) == 0) return 0;
    printf("SET PRIV QUERY error : %s\n", msg);
    return 1;
}

int K3_UnsetQueryPrivilege(const std::string &type1, const std::string &pattern1,
                           const std::string &type2, const std::string &pattern2, char *msg) {
    int found = findRule(ruleKey(type1, type2), pattern1, pattern2);
    if (found < 0) {
        snprintf(msg, kMsgSize, "This is not an query priv.\n");
        return 1;
    }
    k3edit::removeQueryRule(g_queryPriv, &g_numberOfQueryPriv, found);
    return 0;
}

int UnsetQueryPrivilege(Params &params, char *msg) {
    if (!paramCount(params, 4, 4, msg)) return -1;
    printf("DELETE PRIV QUERY: type[%s] ptn[%s] type[%s] ptn[%s]\n", shown(params[0]).c_str(),
           shown(params[1]).c_str(), shown(params[2]).c_str(), shown(params[3]).c_str());
    if (K3_UnsetQueryPrivilege(params[0], params[1], params[2], params[3], msg) == 0) return 0;
    printf("DELETE PRIV QUERY error : %s\n", msg);
    return 1;
}

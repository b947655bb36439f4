// Query-rule editor and the rule's text form; see conf_query_editor.h.
#include <string.h>

#include "conf_internal.h"
#include "conf_query_editor.h"
#include "k3edit/rows.h"

namespace {

int rowCount() {
    int n = g_numberOfQueryPriv;
    if (n < 0) return 0;
    return n < K3_MAX_ROWS ? n : K3_MAX_ROWS;
}

// A removal only looks the texts up: NUL cannot reach regcomp, so no stored rule holds one.
bool findable(const std::string &text, size_t max) {
    return text.size() <= max && !memchr(text.data(), '\0', text.size());
}

// A set stores them: the rule the console applies too (no control character, no layout
// character: 0x01 would forge audit-record pieces, a line end could not be exported, and the log
// reader gives a tab or a character that reorders or breaks a line back raw).
bool storable(const std::string &text, size_t max) { return k3edit::storablePattern(text, max); }

bool acceptable(bool (*rule)(const std::string &, size_t), const std::string &type1,
                const std::string &pattern1, const std::string &type2,
                const std::string &pattern2) {
    return rule(type1, kQueryTypeNameMax) && rule(type2, kQueryTypeNameMax) &&
           rule(pattern1, kQueryPatternMax) && rule(pattern2, kQueryPatternMax);
}

// A set names each type by a statement type of sqlType, or by "" for none: a word the table
// lacks would store a rule that never applies to the statements meant.
bool typeGiven(const std::string &type) { return type.empty() || parseQueryType(type) >= 0; }

int ruleKey(int main, int thread) { return main + K3_SQLTYPE_COUNT * (thread + 1); }

int findRule(int key, const std::string &pattern1, const std::string &pattern2) {
    for (int i = 0; i < rowCount(); ++i) {
        const K3QueryPrivData &row = g_queryPriv[i];
        if (row.sqlType == key && row.queryPriv.queryPattern == pattern1 &&
            row.queryPriv.p_queryPattern == pattern2)
            return i;
    }
    return -1;
}

std::string message(const char *what, const std::string &type1, const std::string &pattern1,
                    const std::string &type2, const std::string &pattern2) {
    return std::string(what) + " QUERY PRIVILEGE: type1[" + type1 + "] ptn1[" + pattern1 +
           "] type2[" + type2 + "] ptn2[" + pattern2 + "]";
}

void report(const std::string &text, std::string *deferred) {
    if (deferred)
        *deferred = text;
    else
        query_priv::audit(text);
}

// Name of a statement type for the rule line; a number without a name (only a hand-edited
// file can hold one) lists as NULL like no type.
const char *typeName(int type) {
    if (type < 0 || type >= K3_SQLTYPE_COUNT || !sqlType[type]) return "NULL";
    return sqlType[type];
}

std::string decimal(int v) { return std::to_string(v); }

}  // namespace

int parseQueryType(const std::string &queryType) {
    for (int i = 0; i < K3_SQLTYPE_COUNT && sqlType[i]; ++i)
        if (queryType == sqlType[i]) return i;
    return -1;
}

void csv_ostream::separate() {
    if (os_.tellp() != std::streampos(0)) os_ << ',';
}

csv_ostream &csv_ostream::operator<<(const std::string &quoted) {
    separate();
    os_ << '"' << quoted << '"';
    return *this;
}

csv_ostream &csv_ostream::operator<<(const char *bare) {
    separate();
    os_ << bare;
    return *this;
}

csv_ostream &csv_ostream::operator<<(int value) {
    separate();
    os_ << value;
    return *this;
}

std::ostream &operator<<(std::ostream &os, const K3QueryPriv &rule) {
    csv_ostream csv(os);
    csv << typeName(rule.queryType) << rule.queryPattern << typeName(rule.p_queryType)
        << rule.p_queryPattern << rule.decAction;
    return os;
}

namespace query_priv {

unsigned size() { return (unsigned)rowCount(); }

const K3QueryPriv *get(int row) {
    if (row < 0 || row >= rowCount()) return nullptr;
    return &g_queryPriv[row].queryPriv;
}

std::string get(int row, int col) {
    const K3QueryPriv *rule = get(row);
    if (!rule) return std::string();
    switch (col) {
    case 0: return decimal(rule->queryType);
    case 1: return rule->queryPattern;
    case 2: return decimal(rule->p_queryType);
    case 3: return rule->p_queryPattern;
    case 4: return decimal(rule->decAction);
    default: return std::string();
    }
}

int set(const std::string &queryType1, const std::string &pattern1, const std::string &queryType2,
        const std::string &pattern2, int priv, std::string *deferred) {
    if (!acceptable(storable, queryType1, pattern1, queryType2, pattern2)) return 0;
    if (!typeGiven(queryType1) || !typeGiven(queryType2)) return 0;
    int main = parseQueryType(queryType1), thread = parseQueryType(queryType2);
    int found = findRule(ruleKey(main, thread), pattern1, pattern2);
    const char *what = "CHANGE";
    if (found >= 0) {
        g_queryPriv[found].queryPriv.decAction = priv;
    } else {
        K3QueryPriv rule;
        rule.queryType = main;
        rule.p_queryType = thread;
        rule.queryPattern = pattern1;
        rule.p_queryPattern = pattern2;
        rule.decAction = priv;
        rule.encAction = 0;
        if (!K3QueryPriv::insert(rule)) return 0;
        what = "ADD";
    }
    report(message(what, queryType1, pattern1, queryType2, pattern2) + " priv[" + decimal(priv) +
               "] query priv setted",
           deferred);
    return found >= 0 ? 2 : 1;
}

int remove(const std::string &queryType1, const std::string &pattern1,
           const std::string &queryType2, const std::string &pattern2, std::string *deferred) {
    if (!acceptable(findable, queryType1, pattern1, queryType2, pattern2)) return 0;
    int found = findRule(ruleKey(parseQueryType(queryType1), parseQueryType(queryType2)), pattern1,
                         pattern2);
    if (found < 0) return 0;
    int count = rowCount();
    k3edit::removeQueryRule(g_queryPriv, &count, found);
    g_numberOfQueryPriv = count;
    report(message("DELETE", queryType1, pattern1, queryType2, pattern2) + " query priv setted",
           deferred);
    return 3;
}

void audit(const std::string &message) {
    krel_udf::auditPieces(2, "policy", "desc", message.c_str());
}

}  // namespace query_priv

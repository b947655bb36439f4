// Query rules; see k3_types.h. Compiled patterns are owned: copies recompile, moves hand the
// compiled state over and leave the source without one.
#include <string.h>

#include "krel/k3_query_cost.h"
#include "krel/k3_types.h"

// Holds one statement rule, two statement types with a regular expression for each, and keeps the
// table that rules are matched in. insert() compiles a private copy of a rule and moves it into
// the next free row; check() walks the rows in order and returns the two actions of the first that
// fits. The flags compiled_ and p_compiled_ tell which regex_t owns heap state, and freeing,
// moving and matching go by them.
K3QueryPriv::K3QueryPriv()
    : queryType(-1),
      p_queryType(-1),
      decAction(0),
      encAction(0),
      compiled_(false),
      p_compiled_(false) {
    memset(&regPtn, 0, sizeof regPtn);
    memset(&p_regPtn, 0, sizeof p_regPtn);
}

K3QueryPriv::~K3QueryPriv() { freeRegex(); }

void K3QueryPriv::freeRegex() {
    if (compiled_) regfree(&regPtn);
    if (p_compiled_) regfree(&p_regPtn);
    compiled_ = p_compiled_ = false;
    memset(&regPtn, 0, sizeof regPtn);
    memset(&p_regPtn, 0, sizeof p_regPtn);
}

// Delegates to the default constructor first, so the freeRegex() inside the assignment finds both
// flags false instead of indeterminate values.
K3QueryPriv::K3QueryPriv(const K3QueryPriv &o) : K3QueryPriv() { *this = o; }

K3QueryPriv::K3QueryPriv(K3QueryPriv &&o) noexcept : K3QueryPriv() { *this = std::move(o); }

K3QueryPriv &K3QueryPriv::operator=(const K3QueryPriv &o) {
    // Without this test, freeRegex() would destroy the very patterns that are about to be read.
    if (this == &o) return *this;
    freeRegex();
    queryType = o.queryType;
    p_queryType = o.p_queryType;
    queryPattern = o.queryPattern;
    p_queryPattern = o.p_queryPattern;
    decAction = o.decAction;
    encAction = o.encAction;
    if (o.compiled_ || o.p_compiled_) compileRegex();
    return *this;
}

K3QueryPriv &K3QueryPriv::operator=(K3QueryPriv &&o) noexcept {
    if (this == &o) return *this;
    freeRegex();
    queryType = o.queryType;
    p_queryType = o.p_queryType;
    queryPattern = std::move(o.queryPattern);
    p_queryPattern = std::move(o.p_queryPattern);
    decAction = o.decAction;
    encAction = o.encAction;
    // regex_t holds pointers to its own heap state, so a bitwise hand-over is a move.
    regPtn = o.regPtn;
    p_regPtn = o.p_regPtn;
    compiled_ = o.compiled_;
    p_compiled_ = o.p_compiled_;
    // Only one object may call regfree on this state, so the source gives up its flags and its
    // destructor then frees nothing.
    o.compiled_ = o.p_compiled_ = false;
    memset(&o.regPtn, 0, sizeof o.regPtn);
    memset(&o.p_regPtn, 0, sizeof o.p_regPtn);
    return *this;
}

// Ends with both patterns compiled or with neither: a failure of the second also frees the first.
bool K3QueryPriv::compileRegex() {
    freeRegex();
    // A pattern over the cost bound would hold the calling thread (and the configuration lock)
    // for seconds and take gigabytes: it is never handed to regcomp.
    if (!K3_QueryPatternAllowed(queryPattern.c_str()) ||
        !K3_QueryPatternAllowed(p_queryPattern.c_str()))
        return false;
    if (regcomp(&regPtn, queryPattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        memset(&regPtn, 0, sizeof regPtn);
        return false;
    }
    compiled_ = true;
    if (regcomp(&p_regPtn, p_queryPattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        memset(&p_regPtn, 0, sizeof p_regPtn);
        freeRegex();
        return false;
    }
    p_compiled_ = true;
    return true;
}

// Each pattern is searched for anywhere in its text unless it is anchored. A null text fits only
// an empty pattern, and both halves must fit.
bool K3QueryPriv::checkPattern(char *query, char *p_query) {
    if (!compiled_ || !p_compiled_) return false;
    bool main = query ? regexec(&regPtn, query, 0, nullptr, 0) == 0 : queryPattern.empty();
    bool thread =
        p_query ? regexec(&p_regPtn, p_query, 0, nullptr, 0) == 0 : p_queryPattern.empty();
    return main && thread;
}

// The count goes up last, so a refused rule leaves the table as it was.
bool K3QueryPriv::insert(K3QueryPriv &rule) {
    if (g_numberOfQueryPriv < 0 || g_numberOfQueryPriv >= K3_MAX_ROWS) return false;
    if (rule.queryType < -1 || rule.queryType >= K3_SQLTYPE_COUNT || rule.p_queryType < -1 ||
        rule.p_queryType >= K3_SQLTYPE_COUNT)
        return false;
    K3QueryPriv copy(rule);
    if (!copy.compileRegex()) return false;
    K3QueryPrivData &row = g_queryPriv[g_numberOfQueryPriv];
    // Packs both types into one number, the same formula check() uses: types 2 and -1 give 2 +
    // K3_SQLTYPE_COUNT * 0 = 2.
    row.sqlType = rule.queryType + K3_SQLTYPE_COUNT * (rule.p_queryType + 1);
    row.queryPriv = std::move(copy);
    ++g_numberOfQueryPriv;
    return true;
}

// Earlier rows win. Without a match the outputs keep the caller's values, and either output
// pointer may be null.
bool K3QueryPriv::check(int queryType, int p_queryType, char *query, char *p_query, int *decAction,
                        int *encAction) {
    int key = queryType + K3_SQLTYPE_COUNT * (p_queryType + 1);
    for (int i = 0; i < g_numberOfQueryPriv && i < K3_MAX_ROWS; ++i) {
        K3QueryPrivData &row = g_queryPriv[i];
        if (row.sqlType != key || !row.queryPriv.checkPattern(query, p_query)) continue;
        if (decAction) *decAction = row.queryPriv.decAction;
        if (encAction) *encAction = row.queryPriv.encAction;
        return true;
    }
    return false;
}

const char *K3QueryPriv::typeFault() const {
    if (queryType < 0) return "has no statement type for its main statement";
    if (p_queryType < 0 && !p_queryPattern.empty())
        return "has a thread pattern but no thread statement type";
    return nullptr;
}

// Query rules for the web console: read the change marker, the count, a rule line or a field;
// add, change or remove a rule and save the table. The rules keep compiled patterns, so the
// editor of conf_query_editor.h changes them.
#include <sstream>

#include "conf_internal.h"
#include "conf_query_editor.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

// The session check refuses empty arguments, so the console passes "NULL" for a missing
// thread type or an empty pattern.
std::string ruleText(const UDF_ARGS *args, unsigned i) {
    std::string t = argText(args, i);
    return t == "NULL" ? std::string() : t;
}

int ruleCount() { return (int)query_priv::size(); }

// A field that is empty answers NULL like a missing one.
bool ruleField(int row, int field, std::string *out) {
    *out = query_priv::get(row, field);
    return !out->empty();
}

// (session, row): the rule line.
bool ruleLine(const UDF_ARGS *args, std::string *out) {
    int row = -1;
    const K3QueryPriv *rule = argInt32(args, 1, &row) ? query_priv::get(row) : nullptr;
    if (!rule) return false;
    std::ostringstream line;
    line << *rule;
    *out = line.str();
    return true;
}

// Refused (0): a type that names no statement type, a text too long or with a control
// character, a privilege other than 0 or 1, a rule libkrel would not insert; 0 also for a rule
// to remove that is not there.
long long editRule(const UDF_ARGS *args, bool set, RowEdit *e) {
    std::string type1 = ruleText(args, 1), pattern1 = ruleText(args, 2), type2 = ruleText(args, 3),
                pattern2 = ruleText(args, 4);
    if (!set) return query_priv::remove(type1, pattern1, type2, pattern2, &e->record);
    // Only 0 and 1 mean anything; a wider value must not be cut to its low 32 bits.
    long long priv;
    if (!argInt64(args, 5, &priv) || (priv != 0 && priv != 1)) return kRefused;
    return query_priv::set(type1, pattern1, type2, pattern2, (int)priv, &e->record);
}

// 2 changed, 1 added, 3 removed; -2 the save was refused (the change stays in memory until the
// next reload, and is not audited). A call of neither form is an error.
const RowTable kRules = [] {
    RowTable t;
    t.keys = 4;
    t.values = 1;
    t.setMarker(g_last_queryPriv_KrelFileChkStr);
    t.lookupArgs = 2;
    t.errorOnNull = true;
    t.errorOnBadCount = true;
    t.nullNoRow = false;
    t.countOf = ruleCount;
    t.field = ruleField;
    t.lookup = ruleLine;
    t.edit = editRule;
    t.save = K3_SaveQueryPrivInfo;
    t.saveFailed = [](int) { return -2LL; };
    t.audit = [](const RowEdit &e) { query_priv::audit(e.record); };
    return t;
}();

}  // namespace

namespace krel_udf {

bool queryTypesRefused(const UDF_ARGS *args, char *message) {
    if (args->arg_count != 6) return false;
    static const unsigned kTypeArgs[] = {1, 3};
    for (unsigned i : kTypeArgs) {
        // A value that is not constant is checked on each call.
        if (!args->args[i] || args->arg_type[i] != kString) continue;
        std::string type = ruleText(args, i);
        if (type.empty() || parseQueryType(type) >= 0) continue;
        // Every name does not fit the message the server shows: the first and the last.
        std::string names = std::string(sqlType[0]) + ", " + sqlType[1] + ", ... ";
        for (int k = K3_SQLTYPE_COUNT - 1; k >= 0; --k)
            if (sqlType[k]) {
                names += sqlType[k];
                break;
            }
        initMessage(message,
                    argumentMessage(i, i == 1 ? "type" : "thread type", names + " or NULL"));
        return true;
    }
    return false;
}

}  // namespace krel_udf

KREL_ROW_GETTER(krel_conf_get_querypriv, kRules)
KREL_ROW_SETTER(krel_conf_set_querypriv, kRules)

// Query rules for the web console: read the change marker, the count, a rule line or a field;
// add, change or remove a rule and save the table.
#include <sstream>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"
#include "conf_query_editor.h"

using namespace krel_udf;

namespace {

// The session check refuses empty arguments, so the console passes "NULL" for a missing
// thread type or an empty pattern.
std::string ruleText(const UDF_ARGS *args, unsigned i) {
    std::string t = argText(args, i);
    return t == "NULL" ? std::string() : t;
}

} // namespace

// ---- krel_conf_get_querypriv ------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_querypriv)

UDF_EXPORT char *krel_conf_get_querypriv(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                         char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    unsigned argc = args->arg_count;
    if (argc == 0) {
        char *r = markerResult(initid, g_last_queryPriv_KrelFileChkStr, sizeof g_last_queryPriv_KrelFileChkStr,
                               length);
        if (r) *is_null = 0;
        return r;
    }
    if (!checkAuth(args)) return nullptr;
    char *r = nullptr;
    if (argc == 1) {
        r = countResult(initid, (int)query_priv::size(), length);
    } else if (argc == 2) {
        int row = -1;
        const K3QueryPriv *rule = argInt32(args, 1, &row) ? query_priv::get(row) : nullptr;
        if (rule) {
            std::ostringstream line;
            line << *rule;
            // A line longer than the result storage is an error, never cut.
            r = callResult(initid, line.str(), length);
        }
    } else if (argc == 3) {
        int row = -1, which = -1;
        std::string field;
        if (argInt32(args, 1, &row) && argInt32(args, 2, &which)) field = query_priv::get(row, which);
        if (!field.empty()) r = callResult(initid, field, length);
    }
    if (r) *is_null = 0;
    else *error = 1;
    return r;
}

// ---- krel_conf_set_querypriv ------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_set_querypriv)

// 2 changed, 1 added, 3 removed; 0 no such rule, or refused (a text too long or with a NUL or
// 0x01 byte, a privilege other than 0 or 1, a rule libkrel would not insert); -2 the save was
// refused (the change stays in memory until the next reload, and is not audited).
UDF_EXPORT long long krel_conf_set_querypriv(UDF_INIT *, UDF_ARGS *args, char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args)) {
        *is_null = 1;
        return 0;
    }
    unsigned argc = args->arg_count;
    if (argc != 5 && argc != 6) {
        *error = 1;
        return 0;
    }
    std::string type1 = ruleText(args, 1), pattern1 = ruleText(args, 2), type2 = ruleText(args, 3),
                pattern2 = ruleText(args, 4);
    std::string record;
    int r;
    if (argc == 6) {
        // Only 0 and 1 mean anything; a wider value must not be cut to its low 32 bits.
        long long priv;
        if (!argInt64(args, 5, &priv) || (priv != 0 && priv != 1)) return kRefused;
        r = query_priv::set(type1, pattern1, type2, pattern2, (int)priv, &record);
    } else {
        r = query_priv::remove(type1, pattern1, type2, pattern2, &record);
    }
    if (r <= 0) return r;
    if (K3_SaveQueryPrivInfo() != 0) return -2;
    query_priv::audit(record);
    return r;
}

// The product's own logs for the web console: reading them line by line, and the deny, access
// and query log switches.
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_policy.h"
#include "conf_rows.h"
#include "krel/k3_log.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

int *logFlag(int which) {
    switch (which) {
    case 0: return &g_logInfo.denyLog;
    case 1: return &g_logInfo.accessLog;
    default: return &g_logInfo.queryLog;
    }
}

}  // namespace

KREL_CONF_INIT_DEINIT(krel_conf_get_log)

// (session, type, date): the number of lines of that day's log in decimal;
// (session, type, date, line): the text of that line, "" past the end. NULL for a session that
// is not valid, a type without a reader, or a date that is no day (a quiet day has 0 lines).
UDF_EXPORT char *krel_conf_get_log(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                   char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    unsigned argc = args->arg_count;
    if ((argc != 3 && argc != 4) || !checkAuth(args)) return nullptr;
    // The reader keeps its lines between calls and is shared by every connection: it is used
    // only under the lock, and what it gives is copied into this call's storage.
    // Numbers are read whole: a type or line past their range names no log and no line.
    int type;
    unsigned line = 0;
    if (!argInt32(args, 1, &type) || (argc == 4 && !argIntIn(args, 3, 0, 0xffffffffLL, &line)))
        return nullptr;
    Log *log = LogFactory::getLogFactory()->getLog(type);
    if (!log) return nullptr;
    std::string date = argText(args, 2);
    if (!Log::isDate(date)) return nullptr;
    char *r;
    if (argc == 4) {
        const char *text = log->getLog(date, line);
        if (!text) return nullptr;
        // A line longer than the storage is cut to what it holds.
        r = callResult(initid, text, strnlen(text, kResultSize - 1), length);
    } else {
        char count[24];
        int n =
            snprintf(count, sizeof count, "%llu", (unsigned long long)log->getNumTotalLines(date));
        r = callResult(initid, count, (size_t)n, length);
    }
    if (r) *is_null = 0;
    return r;
}

KREL_CONF_INIT_DEINIT(krel_conf_get_log_flag)

UDF_EXPORT char *krel_conf_get_log_flag(UDF_INIT *, UDF_ARGS *args, char *result,
                                        unsigned long *length, char *is_null, char *error) {
    return readSwitch(args, result, length, is_null, error,
                      [](int which) { return *logFlag(which); });
}

KREL_CONF_INIT_DEINIT(krel_conf_set_log_flag)

// 1 saved; 0 a value other than 0 and 1, or a failed save (a full disk); -2 or -5 a refused
// policy save. A switch whose save fails keeps its value and is not audited.
UDF_EXPORT long long krel_conf_set_log_flag(UDF_INIT *, UDF_ARGS *args, char *is_null,
                                            char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args) || args->arg_count != 3) {
        *is_null = 1;
        return 0;
    }
    int which, value;
    if (!argIntIn(args, 1, 0, 2, &which)) {
        *error = 1;
        return 0;
    }
    // The policy file carries switches as 0 or 1 only.
    if (!argIntIn(args, 2, 0, 1, &value)) return kRefused;
    static const char *const kText[3] = {
        "SET LOG FLAG DENY = ", "SET LOG FLAG ACCESS = ", "SET LOG FLAG QUERY = "};
    int *flag = logFlag(which);
    int old = *flag;
    *flag = value;
    long long status = mapPolicySave(K3_SavePolicyInfo(), kDone);
    if (status != kDone) {
        *flag = old;
        return status;
    }
    std::string text = kText[which] + std::to_string(value);
    auditPieces(2, "policy", "desc", text.c_str());
    return kDone;
}

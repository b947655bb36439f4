// Reading the product's own log files line by line for the web console.
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_table.h"
#include "krel/k3_log.h"

using namespace krel_udf;

KREL_CONF_INIT_DEINIT(krel_conf_get_log)

// (session, type, date): the number of lines of that day's log in decimal;
// (session, type, date, line): the text of that line, "" past the end. NULL for a session that
// is not valid or a type without a reader.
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
    if (!argInt32(args, 1, &type) || (argc == 4 && !argIntIn(args, 3, 0, 0xffffffffLL, &line))) return nullptr;
    Log *log = LogFactory::getLogFactory()->getLog(type);
    if (!log) return nullptr;
    std::string date = argText(args, 2);
    char *r;
    if (argc == 4) {
        const char *text = log->getLog(date, line);
        if (!text) return nullptr;
        // A line longer than the storage is cut to what it holds.
        r = callResult(initid, text, strnlen(text, kResultSize - 1), length);
    } else {
        char count[24];
        int n = snprintf(count, sizeof count, "%llu", (unsigned long long)log->getNumTotalLines(date));
        r = callResult(initid, count, (size_t)n, length);
    }
    if (r) *is_null = 0;
    return r;
}

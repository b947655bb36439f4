// Shared pieces of the configuration SQL functions: entry-point macros, argument access, the
// init checks, start-up, the process-wide lock, per-call result storage, the clock and audit.
#ifndef KREL_UDF_CONF_INTERNAL_H
#define KREL_UDF_CONF_INTERNAL_H

#include <mysql.h>
#include <time.h>

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#define UDF_EXPORT extern "C" __attribute__((visibility("default")))

// The init and deinit entries of a configuration function: the checks of its rule, per-call
// storage.
#define KREL_CONF_INIT_DEINIT(name)                                                   \
    UDF_EXPORT my_bool name##_init(UDF_INIT *initid, UDF_ARGS *args, char *message) { \
        return krel_udf::confInit(#name, initid, args, message);                      \
    }                                                                                 \
    UDF_EXPORT void name##_deinit(UDF_INIT *initid) { krel_udf::confDeinit(initid); }

namespace krel_udf {

// Argument types as the server passes them.
constexpr Item_result kString = STRING_RESULT;
constexpr Item_result kInteger = INT_RESULT;

// Status codes shared by the INTEGER configuration functions.
enum Status : long long {
    kDone = 1,
    kChanged = 2,
    kDeleted = 3,
    kRefused = 0,
};

// One lock serialises every configuration function and the start-up: the server runs
// statements on many threads, and the tables, the policy-buffer index and the sessions are
// process-global.
std::mutex &confLock();

// Clock of the session and lock-out times; tests replace it.
using ClockFn = time_t (*)();
extern ClockFn g_clock;
inline time_t now() { return g_clock(); }

// Argument i as text of exactly its length ("" for a null value).
std::string argText(const UDF_ARGS *args, unsigned i);
bool argIsString(const UDF_ARGS *args, unsigned i);

// An accepted argument list: each argument's type ('S' a STRING, 'I' an INTEGER) and name.
struct ArgForm {
    static constexpr unsigned kMax = 12;
    char at[kMax + 1] = {};
    std::string_view names[kMax] = {};
    unsigned size = 0;
    constexpr void add(char type, std::string_view name) {
        names[size] = name;
        at[size++] = type;
    }
};

// A form from its signature: names separated by ", ", a STRING's between single quotes, an
// INTEGER's bare ("'session', mode"); "" takes no argument.
constexpr ArgForm signature(std::string_view text) {
    ArgForm f;
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find(", ", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view item = text.substr(i, end - i);
        if (item.size() >= 2 && item.front() == '\'')
            f.add('S', item.substr(1, item.size() - 2));
        else
            f.add('I', item);
        i = end + 2;
    }
    return f;
}

// MariaDB shows at most this many characters of a refused init's message.
constexpr size_t kInitMessageMax = 80;

// Writes a refused init's message (at most kInitMessageMax characters).
void initMessage(char *message, const std::string &text);
// "takes 1, 2 or 9 arguments, not 3; see README": the counts of the forms, and the names when
// there is one form and they fit.
std::string countMessage(const ArgForm *begin, const ArgForm *end, unsigned given);
// "argument 3 (algorithm): an integer; see README": position i (from 0), its names and what it
// must be.
std::string argumentMessage(unsigned i, const std::string &names, const std::string &want);

// Argument check against the accepted forms: 0 when one matches; 1 when none does, with a
// message: the accepted counts when no form has the given count, else the first argument of a
// wrong type, by position and name, and what it must be.
int checkForms(const UDF_ARGS *args, std::initializer_list<ArgForm> forms, char *message);

// Init check of a configuration function by its SQL name: 0 accepted (maybe_null and
// max_length set, start-up done, per-call storage allocated), 1 refused with the message.
bool confInit(const char *name, UDF_INIT *initid, UDF_ARGS *args, char *message);
// Frees the per-call storage.
void confDeinit(UDF_INIT *initid);
// Start-up of libkrel for the configuration functions: 0, or non-zero with libkrel's text.
int initUdf(char *message);

// Per-call result storage (initid->ptr), kResultSize bytes.
constexpr size_t kResultSize = 8192;
// Copies text into the call's storage and returns it with *length; null (SQL NULL) when the
// text does not fit or the storage is missing.
char *callResult(UDF_INIT *initid, const char *text, size_t len, unsigned long *length);
char *callResult(UDF_INIT *initid, const std::string &text, unsigned long *length);

// Test seam: when set, audit records go here instead of the logging library.
using AuditHook = void (*)(int level, const char *const *pieces);
extern AuditHook g_auditHook;

// One audit record: "group", then the given pieces (null-terminated list), at a level
// (2 INFO, 3 WARN, 4 ERROR). Summaries of counted records that are due go first.
void audit(int level, const char *const *pieces);
// The record alone.
void writeRecord(int level, const char *const *pieces);
template <typename... T>
void auditPieces(int level, T... pieces) {
    const char *list[] = {"group", pieces..., nullptr};
    audit(level, list);
}

// Init check of krel_conf_set_querypriv's constant arguments: in the set form, a statement type
// that is neither a name of sqlType nor "NULL" (none) refuses the statement, naming the types.
// true refused, with the message.
bool queryTypesRefused(const UDF_ARGS *args, char *message);

// The session check of every function that takes a session as its first argument.
bool checkAuth(const UDF_ARGS *args);

// The getters of the environment modes and the log switches: session, then one of three
// switches (0-2) by number, answered in the server's result buffer.
char *readSwitch(const UDF_ARGS *args, char *result, unsigned long *length, char *is_null,
                 char *error, int (*value)(int));

}  // namespace krel_udf

#endif

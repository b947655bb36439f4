// Shared pieces of the configuration SQL functions: entry-point macros, argument access, the
// init checks, start-up, the process-wide lock, per-call result storage, the clock and audit.
#ifndef KREL_UDF_CONF_INTERNAL_H
#define KREL_UDF_CONF_INTERNAL_H

#include <mysql.h>
#include <time.h>

#include <initializer_list>
#include <mutex>
#include <string>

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

// Argument check against the accepted forms (type strings, 'S' STRING, 'I' INTEGER): 0 when
// one matches; 1 when none does, with a message: the usage text when no form has the given
// count, else the first argument of a wrong type, what it must be, and the usage text.
int checkForms(const UDF_ARGS *args, std::initializer_list<const char *> forms,
               const char *usageText, char *message);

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

// The session check of every function that takes a session as its first argument.
bool checkAuth(const UDF_ARGS *args);

// The getters of the environment modes and the log switches: session, then one of three
// switches (0-2) by number, answered in the server's result buffer.
char *readSwitch(const UDF_ARGS *args, char *result, unsigned long *length, char *is_null,
                 char *error, int (*value)(int));

}  // namespace krel_udf

#endif

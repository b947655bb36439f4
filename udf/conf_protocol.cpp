// Calling protocol of the configuration SQL functions: init checks, start-up, result storage,
// audit records and the library's version symbols (see conf_internal.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>
#include <vector>

#include "audit_bounds.h"
#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_env.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

UDF_EXPORT const char krel_agent_udf_major_version[] = "2.3.2.0";
UDF_EXPORT const char krel_agent_udf_minor_version[] = "21735";

namespace krel_tags_Corvane_2_3_2_0_agent_udf {
__attribute__((visibility("default"), used, noinline)) void version_2_3_2_0_21735() {}
}  // namespace krel_tags_Corvane_2_3_2_0_agent_udf

namespace krel_udf {

namespace {

std::atomic<bool> g_initialized{false};

time_t systemClock() { return time(nullptr); }

// How an init checks its arguments.
struct InitRule {
    const char *name;
    const char *usage;
    unsigned long maxLength;  // 0: left as the server set it
    // Forms: each accepted argument list as a type string ('S' STRING, 'I' INTEGER). With
    // `positional`, forms[0] is the expected list and `counts` the accepted counts (bits).
    std::initializer_list<const char *> forms;
    bool positional;
    unsigned counts;
    bool zeroFirst;  // zero arguments refused with the usage text before the type check
};

// The forms the row tables' schemas give (the functions of table info take no session). A new
// policy gives its shown fields, as CREATE POLICY does: the id, the numbers and the flag.
constexpr TableForms kColumnForms = formsOf(k3edit::kColumnSchema, true);
constexpr TableForms kEncPrivForms = formsOf(k3edit::kEncPrivSchema, true);
constexpr TableForms kAccessPrivForms = formsOf(k3edit::kAccessPrivSchema, true);
constexpr TableForms kTableInfoForms = formsOf(k3edit::kTableInfoSchema, false);
constexpr TableForms kPolicyForms = formsOf(k3edit::kPolicySchema, true);
constexpr ArgForm newPolicyForm() {
    ArgForm f;
    f.add('S');
    for (size_t i = 0; i < k3edit::kPolicySchema.count; ++i)
        if (k3edit::kPolicySchema.fields[i].heading)
            f.add(argType(k3edit::kPolicySchema.fields[i]));
    return f;
}
constexpr ArgForm kNewPolicyForm = newPolicyForm();

// Each usage text names its own function: strings in quotes, integers bare. The row tables'
// getters also take no argument (the change marker), a session (the row count) and a session,
// row and field.
// clang-format off
const InitRule kRules[] = {
    {"krel_conf_get_session_id", "krel_conf_get_session_id('user')", 64, {"S"}, false, 0, false},
    {"krel_conf_get_auth", "krel_conf_get_auth('session'[, 'response'])", 64, {"S", "SS"}, false, 0, false},
    {"krel_conf_check_session_auth", "krel_conf_check_session_auth('session')", 64, {"S"}, false, 0, false},
    {"krel_conf_set_passwd", "krel_conf_set_passwd('session', 'password')", 64, {"SS"}, true, 0x7, false},
    {"krel_conf_get_policy", "krel_conf_get_policy(['session'[, 'policy id' or row, field]])", 64, {"", "S", kPolicyForms.lookup.at, "SII"}, false, 0, false},
    {"krel_conf_set_policy", "krel_conf_set_policy('session'[, 'policy id'[, alg, iv, pos, len, block, str, 'flag']])", 64, {"S", kPolicyForms.remove.at, kNewPolicyForm.at}, false, 0, false},
    {"krel_conf_get_kms_mode", "krel_conf_get_kms_mode('session')", 0, {"S"}, false, 0, false},
    {"krel_conf_set_kms_mode", "krel_conf_set_kms_mode('session', mode)", 0, {"SI"}, false, 0, false},
    {"krel_conf_get_policy_for_kms", "krel_conf_get_policy_for_kms(['session'])", 64, {"", "S"}, false, 0, false},
    {"krel_conf_get_env", "krel_conf_get_env('session', which)", 64, {"SI"}, false, 0, false},
    {"krel_conf_set_env", "krel_conf_set_env('session', which, value)", 64, {"SII"}, false, 0, false},
    {"krel_conf_get_log_flag", "krel_conf_get_log_flag('session', which)", 64, {"SI"}, false, 0, false},
    {"krel_conf_set_log_flag", "krel_conf_set_log_flag('session', which, value)", 64, {"SII"}, false, 0, false},
    {"krel_conf_get_tableinfo", "krel_conf_get_tableinfo('owner', 'table')", 2048, {kTableInfoForms.lookup.at}, false, 0, false},
    {"krel_conf_set_tableinfo", "krel_conf_set_tableinfo('owner', 'table'[, 'command'])", 0, {kTableInfoForms.remove.at, kTableInfoForms.set.at}, false, 0, false},
    {"krel_conf_get_log", "krel_conf_get_log('session', type, 'date'[, line])", 2176, {"SIS", "SISI"}, false, 0, false},
    {"krel_conf_get_column", "krel_conf_get_column(['session'[, row, field or 'owner', 'table', 'column']])", 64, {"", "S", "SII", kColumnForms.lookup.at}, false, 0, false},
    {"krel_conf_set_column", "krel_conf_set_column('session', 'owner', 'table', 'column'[, 'policy id'])", 0, {kColumnForms.remove.at, kColumnForms.set.at}, false, 0, false},
    {"krel_conf_get_encpriv", "krel_conf_get_encpriv(['session'[, row, field or 'user', 'owner', 'table', 'column', which]])", 64, {"", "S", "SII", kEncPrivForms.lookup.at}, false, 0, false},
    {"krel_conf_set_encpriv", "krel_conf_set_encpriv('session', 'user', 'owner', 'table', 'column'[, enc, dec])", 0, {kEncPrivForms.remove.at, kEncPrivForms.set.at}, false, 0, false},
    {"krel_conf_get_accepriv", "krel_conf_get_accepriv(['session'[, row, field or 'ip', 'user', 'owner', 'table', 'column']])", 64, {"", "S", "SII", kAccessPrivForms.lookup.at}, false, 0, false},
    {"krel_conf_set_accepriv", "krel_conf_set_accepriv('session', 'ip', 'user', 'owner', 'table', 'column'[, priv])", 0, {kAccessPrivForms.remove.at, kAccessPrivForms.set.at}, false, 0, false},
    {"krel_conf_get_querypriv", "krel_conf_get_querypriv(['session'[, row[, field]]])", 64, {"SII"}, true, 0xF, false},
    {"krel_conf_set_querypriv", "krel_conf_set_querypriv('session', 'type', 'pattern', 'thread type', 'thread pattern'[, priv])", 64, {"SSSSSI"}, true, 0x60, true},
};
// clang-format on

const InitRule *findRule(const char *name) {
    for (const InitRule &r : kRules)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

void usage(char *message, const char *text) {
    // The server's message buffer holds MYSQL_ERRMSG_SIZE bytes.
    snprintf(message, MYSQL_ERRMSG_SIZE, "%s", text);
}

bool typeIs(const UDF_ARGS *args, unsigned i, char want) {
    return args->arg_type[i] == (want == 'S' ? kString : kInteger);
}

// A refused type names the argument (counted from 1, as SQL counts) and what it must be; the
// server prints whatever the buffer holds, so every refusal writes one.
void wrongType(char *message, unsigned i, bool string, bool integer, const char *usageText) {
    const char *want = string && integer ? "a string or an integer"
                       : string          ? "a string"
                                         : "an integer";
    snprintf(message, MYSQL_ERRMSG_SIZE, "argument %u must be %s; usage: %s", i + 1, want,
             usageText);
}

// 0 accepted; 1 refused with the message.
int checkArgs(const InitRule &r, const UDF_ARGS *args, char *message) {
    unsigned n = args->arg_count;
    if (r.positional) {
        const char *expected = *r.forms.begin();
        if (r.zeroFirst && n == 0) {
            usage(message, r.usage);
            return 1;
        }
        unsigned len = (unsigned)strlen(expected);
        for (unsigned i = 0; i < n && i < len; ++i) {
            if (!typeIs(args, i, expected[i])) {
                wrongType(message, i, expected[i] == 'S', expected[i] == 'I', r.usage);
                return 1;
            }
        }
        if (n >= 32 || !(r.counts & (1u << n))) {
            usage(message, r.usage);
            return 1;
        }
        return 0;
    }
    return checkForms(args, r.forms, r.usage, message);
}

}  // namespace

int checkForms(const UDF_ARGS *args, std::initializer_list<const char *> forms,
               const char *usageText, char *message) {
    // The forms of the given count still in the running, narrowed argument by argument: the
    // first argument no remaining form takes is the one named.
    std::vector<const char *> left;
    for (const char *form : forms)
        if (strlen(form) == args->arg_count) left.push_back(form);
    if (left.empty()) {
        usage(message, usageText);
        return 1;
    }
    for (unsigned i = 0; i < args->arg_count; ++i) {
        bool string = false, integer = false;
        std::vector<const char *> next;
        for (const char *form : left) {
            string |= form[i] == 'S';
            integer |= form[i] == 'I';
            if (typeIs(args, i, form[i])) next.push_back(form);
        }
        if (next.empty()) {
            wrongType(message, i, string, integer, usageText);
            return 1;
        }
        left.swap(next);
    }
    return 0;
}

ClockFn g_clock = systemClock;
AuditHook g_auditHook = nullptr;

std::mutex &confLock() {
    static std::mutex m;
    return m;
}

std::string argText(const UDF_ARGS *args, unsigned i) {
    if (i >= args->arg_count || !args->args[i]) return std::string();
    if (args->arg_type[i] != kString) return std::string();
    return std::string(args->args[i], args->lengths[i]);
}

bool argIsString(const UDF_ARGS *args, unsigned i) {
    return i < args->arg_count && args->arg_type[i] == kString;
}

int initUdf(char *message) {
    std::lock_guard<std::mutex> hold(confLock());
    if (g_initialized.load()) return 0;
    char version[64];
    int r = krelInitialize(1, version, message);
    if (r != 0) return r;
    g_initialized.store(true);
    return 0;
}

bool confInit(const char *name, UDF_INIT *initid, UDF_ARGS *args, char *message) {
    const InitRule *r = findRule(name);
    if (!r) {
        usage(message, "no argument rule for this function");
        return true;
    }
    if (checkArgs(*r, args, message)) return true;
    initid->maybe_null = 1;
    if (r->maxLength) initid->max_length = r->maxLength;
    if (initUdf(message) != 0) return true;
    initid->ptr = static_cast<char *>(calloc(1, kResultSize));
    if (!initid->ptr) {
        usage(message, "out of memory");
        return true;
    }
    return false;
}

void confDeinit(UDF_INIT *initid) {
    free(initid->ptr);
    initid->ptr = nullptr;
}

char *callResult(UDF_INIT *initid, const char *text, size_t len, unsigned long *length) {
    *length = 0;
    if (!initid->ptr || len >= kResultSize) return nullptr;
    memcpy(initid->ptr, text, len);
    initid->ptr[len] = '\0';
    *length = (unsigned long)len;
    return initid->ptr;
}

char *callResult(UDF_INIT *initid, const std::string &text, unsigned long *length) {
    return callResult(initid, text.data(), text.size(), length);
}

void audit(int level, const char *const *pieces) {
    writeSummaries(false);
    writeRecord(level, pieces);
}

void writeRecord(int level, const char *const *pieces) {
    // The record takes at most 1024 pieces.
    const char *list[1024] = {};
    for (int i = 0; i < 1023 && pieces[i]; ++i) list[i] = pieces[i];
    if (g_auditHook) {
        g_auditHook(level, list);
        return;
    }
    // Inside the database server logging forks nothing and shares nothing with the host,
    // whatever the install's configuration says about the ring and the writer.
    static const bool inProcess = (plumeInProcess(), true);
    (void)inProcess;
    plk_category *c = plk_get_category(plumeCategory());
    if (c) plk_log(c, (uint32_t)level, list);
}

}  // namespace krel_udf

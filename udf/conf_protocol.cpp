// Calling protocol of the configuration SQL functions: init checks, start-up, result storage,
// audit records and the library's version symbols (see conf_internal.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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
    unsigned long maxLength;  // 0: left as the server set it
    // Each accepted argument list. With `positional`, forms[0] is the expected list and
    // `counts` the accepted counts (bits).
    std::initializer_list<ArgForm> forms;
    bool positional;
    unsigned counts;
    bool zeroFirst;  // zero arguments refused with the counts before the type check
    // Checks of constant argument values (the server gives only those at init): true refused,
    // with the message.
    bool (*constants)(const UDF_ARGS *args, char *message) = nullptr;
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
    f.add('S', "session");
    for (size_t i = 0; i < k3edit::kPolicySchema.count; ++i)
        if (k3edit::kPolicySchema.fields[i].heading)
            f.add(argType(k3edit::kPolicySchema.fields[i]), k3edit::kPolicySchema.fields[i].name);
    return f;
}
constexpr ArgForm kNewPolicyForm = newPolicyForm();

constexpr ArgForm kNone = signature(""), kSession = signature("'session'"),
                  kRowField = signature("'session', row, field");

// The row tables' getters also take no argument (the change marker), a session (the row count)
// and a session, row and field.
// clang-format off
const InitRule kRules[] = {
    {"krel_conf_get_session_id", 64, {signature("'user'")}, false, 0, false},
    {"krel_conf_get_auth", 64, {kSession, signature("'session', 'response'")}, false, 0, false},
    {"krel_conf_check_session_auth", 64, {kSession}, false, 0, false},
    {"krel_conf_set_passwd", 64, {signature("'session', 'password'")}, true, 0x7, false},
    {"krel_conf_get_policy", 64, {kNone, kSession, kPolicyForms.lookup, kRowField}, false, 0, false},
    {"krel_conf_set_policy", 64, {kSession, kPolicyForms.remove, kNewPolicyForm}, false, 0, false},
    {"krel_conf_get_kms_mode", 0, {kSession}, false, 0, false},
    {"krel_conf_set_kms_mode", 0, {signature("'session', mode")}, false, 0, false},
    {"krel_conf_get_policy_for_kms", 64, {kNone, kSession}, false, 0, false},
    {"krel_conf_get_env", 64, {signature("'session', which")}, false, 0, false},
    {"krel_conf_set_env", 64, {signature("'session', which, value")}, false, 0, false},
    {"krel_conf_get_log_flag", 64, {signature("'session', which")}, false, 0, false},
    {"krel_conf_set_log_flag", 64, {signature("'session', which, value")}, false, 0, false},
    {"krel_conf_get_tableinfo", 2048, {kTableInfoForms.lookup}, false, 0, false},
    {"krel_conf_set_tableinfo", 0, {kTableInfoForms.remove, kTableInfoForms.set}, false, 0, false},
    {"krel_conf_get_log", 2176, {signature("'session', type, 'date'"), signature("'session', type, 'date', line")}, false, 0, false},
    {"krel_conf_get_column", 64, {kNone, kSession, kRowField, kColumnForms.lookup}, false, 0, false},
    {"krel_conf_set_column", 0, {kColumnForms.remove, kColumnForms.set}, false, 0, false},
    {"krel_conf_get_encpriv", 64, {kNone, kSession, kRowField, kEncPrivForms.lookup}, false, 0, false},
    {"krel_conf_set_encpriv", 0, {kEncPrivForms.remove, kEncPrivForms.set}, false, 0, false},
    {"krel_conf_get_accepriv", 64, {kNone, kSession, kRowField, kAccessPrivForms.lookup}, false, 0, false},
    {"krel_conf_set_accepriv", 0, {kAccessPrivForms.remove, kAccessPrivForms.set}, false, 0, false},
    {"krel_conf_get_querypriv", 64, {kRowField}, true, 0xF, false},
    {"krel_conf_set_querypriv", 64, {signature("'session', 'type', 'pattern', 'thread type', 'thread pattern', priv")}, true, 0x60, true,
     queryTypesRefused},
};
// clang-format on

const InitRule *findRule(const char *name) {
    for (const InitRule &r : kRules)
        if (strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

bool typeIs(const UDF_ARGS *args, unsigned i, char want) {
    return args->arg_type[i] == (want == 'S' ? kString : kInteger);
}

const char *wanted(bool string, bool integer) {
    return string && integer ? "a string or an integer" : string ? "a string" : "an integer";
}

// 0 accepted; 1 refused with the message.
int checkArgs(const InitRule &r, const UDF_ARGS *args, char *message) {
    unsigned n = args->arg_count;
    if (!r.positional) return checkForms(args, r.forms, message);
    const ArgForm &expected = *r.forms.begin();
    auto refuseCount = [&] {
        // The accepted counts, as the expected list cut to each.
        std::vector<ArgForm> counted;
        for (unsigned c = 0; c <= expected.size; ++c) {
            if (!(r.counts & (1u << c))) continue;
            counted.push_back(expected);
            counted.back().size = c;
        }
        initMessage(message, countMessage(counted.data(), counted.data() + counted.size(), n));
        return 1;
    };
    if (r.zeroFirst && n == 0) return refuseCount();
    for (unsigned i = 0; i < n && i < expected.size; ++i) {
        if (typeIs(args, i, expected.at[i])) continue;
        initMessage(message, argumentMessage(i, std::string(expected.names[i]),
                                             wanted(expected.at[i] == 'S', expected.at[i] == 'I')));
        return 1;
    }
    if (n >= 32 || !(r.counts & (1u << n))) return refuseCount();
    return 0;
}

}  // namespace

void initMessage(char *message, const std::string &text) {
    // The server's message buffer holds MYSQL_ERRMSG_SIZE bytes; it shows the first 80.
    snprintf(message, MYSQL_ERRMSG_SIZE, "%s", text.substr(0, kInitMessageMax).c_str());
}

std::string countMessage(const ArgForm *begin, const ArgForm *end, unsigned given) {
    std::vector<unsigned> counts;
    for (const ArgForm *f = begin; f != end; ++f)
        if (std::find(counts.begin(), counts.end(), f->size) == counts.end())
            counts.push_back(f->size);
    std::sort(counts.begin(), counts.end());
    std::string list;
    for (size_t k = 0; k < counts.size(); ++k)
        list += (k == 0 ? "" : k + 1 == counts.size() ? " or " : ", ") + std::to_string(counts[k]);
    const std::string head = "takes " + list + (list == "1" ? " argument" : " arguments");
    const std::string tail = ", not " + std::to_string(given) + "; see README";
    // One form: its names too, where they fit.
    if (end - begin == 1 && begin->size > 0) {
        std::string names;
        for (unsigned k = 0; k < begin->size; ++k)
            names += (k == 0 ? "" : ", ") + std::string(begin->names[k]);
        std::string text = head + " (" + names + ")" + tail;
        if (text.size() <= kInitMessageMax) return text;
    }
    return head + tail;
}

std::string argumentMessage(unsigned i, const std::string &names, const std::string &want) {
    return "argument " + std::to_string(i + 1) + " (" + names + "): " + want + "; see README";
}

int checkForms(const UDF_ARGS *args, std::initializer_list<ArgForm> forms, char *message) {
    // The forms of the given count still in the running, narrowed argument by argument: the
    // first argument no remaining form takes is the one named.
    std::vector<const ArgForm *> left;
    for (const ArgForm &form : forms)
        if (form.size == args->arg_count) left.push_back(&form);
    if (left.empty()) {
        initMessage(message, countMessage(forms.begin(), forms.end(), args->arg_count));
        return 1;
    }
    for (unsigned i = 0; i < args->arg_count; ++i) {
        bool string = false, integer = false;
        std::vector<std::string_view> names;
        std::vector<const ArgForm *> next;
        for (const ArgForm *form : left) {
            string |= form->at[i] == 'S';
            integer |= form->at[i] == 'I';
            if (std::find(names.begin(), names.end(), form->names[i]) == names.end())
                names.push_back(form->names[i]);
            if (typeIs(args, i, form->at[i])) next.push_back(form);
        }
        if (next.empty()) {
            std::string named;
            for (size_t k = 0; k < names.size(); ++k)
                named += (k == 0 ? "" : " or ") + std::string(names[k]);
            initMessage(message, argumentMessage(i, named, wanted(string, integer)));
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
        initMessage(message, "no argument rule for this function");
        return true;
    }
    if (checkArgs(*r, args, message)) return true;
    if (r->constants && r->constants(args, message)) return true;
    initid->maybe_null = 1;
    if (r->maxLength) initid->max_length = r->maxLength;
    if (initUdf(message) != 0) return true;
    initid->ptr = static_cast<char *>(calloc(1, kResultSize));
    if (!initid->ptr) {
        initMessage(message, "out of memory");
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

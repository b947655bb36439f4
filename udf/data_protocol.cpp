// Init checks, start-up and shared helpers of the data SQL functions (see data_internal.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "data_internal.h"
#include "krel/k3_env.h"
#include "krel/k3_settings.h"

namespace krel_udf {

std::atomic<uint32_t> g_udfLogCount[3];

namespace {

struct DataRule {
    std::initializer_list<ArgForm> forms;  // empty: any arguments
    unsigned long maxLength;               // 0: left as the server set it
    unsigned algArg;                       // position of the algorithm name; 0: none
    bool reload;                           // reload changed setting files on every statement
    bool buffers;                          // per-call output buffers
};

// One line per function, in DataFn order.
// clang-format off
const DataRule kDataRules[kDataFnCount] = {
    {{signature("'data'")}, 64, 0, false, false},
    {{signature("'data'"), signature("'data', 'algorithm'")}, 0, 1, false, false},
    {{signature("'data', 'policy id'"), signature("'data', 'policy id', 'algorithm'")}, 0, 2, true, false},
    {{signature("'policy id', 'data'")}, 8192, 0, false, true},
    {{signature("'policy id', 'data'")}, 8192, 0, false, true},
    {{signature("'policy id', mode, 'data'")}, 8192, 0, false, true},
    {{signature("'database', 'table', 'column', size")}, 0, 0, true, false},
    {{}, 0, 0, true, false},
};
// clang-format on

// The algorithm names by libkrel's digest selector less one.
const char *const kNames[] = {"SHA1", "SHA256", "SHA512", "HAS160"};

// libkrel's start-up, once per data function and process.
std::atomic<bool> g_started[kDataFnCount];

// Start-up and reload under the configuration lock: libkrel's tables are process-global.
int startup(DataFn fn, bool reload, char *message) {
    std::lock_guard<std::mutex> hold(confLock());
    if (!g_started[fn].load()) {
        char version[64];
        int r = krelInitialize(1, version, message);
        if (r != 0) return r;
        g_started[fn].store(true);
    }
    if (reload) (void)K3_ReloadAllInfoIfChanged3();
    return 0;
}

}  // namespace

int digestSelector(const char *name, size_t len) {
    for (int i = 0; i < 4; ++i)
        if (strlen(kNames[i]) == len && strncasecmp(kNames[i], name, len) == 0) return i + 1;
    return 0;
}

const K3EncPolicyInfo *activePolicy(const char *id, size_t len, const BCipherKey **key) {
    int b = g_encPolicyArray_flag;
    if (b < 0 || b >= K3_POLICY_BUFFERS || len == 0 || len >= sizeof(K3EncPolicyInfo::policyID) ||
        memchr(id, '\0', len))
        return nullptr;
    for (int i = 0; i < g_numberOfEncPolicy[b] && i < K3_MAX_ROWS; ++i) {
        const K3EncPolicyInfo &row = g_encPolicyArray[b][i];
        // The field is NUL-padded: equal bytes plus a NUL right after them is an exact match.
        if (memcmp(row.policyID, id, len) == 0 && row.policyID[len] == '\0') {
            if (key) *key = g_makeKeyArray[b][i];
            return &row;
        }
    }
    return nullptr;
}

bool textOnly(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (!((c >= 32 && c <= 127) || c == 9 || c == 10 || c == 13)) return false;
    }
    return true;
}

bool dataInit(DataFn fn, UDF_INIT *initid, UDF_ARGS *args, char *message) {
    const DataRule &r = kDataRules[fn];
    if (r.forms.size() && checkForms(args, r.forms, message)) return true;
    if (r.maxLength) initid->max_length = r.maxLength;
    if (r.algArg && args->arg_count > r.algArg) {
        // The server gives values only for constant arguments; any other name is checked on
        // each row.
        const char *name = args->args[r.algArg];
        int sel = name ? digestSelector(name, args->lengths[r.algArg]) : 3;
        if (sel == 0) {
            initMessage(message, argumentMessage(r.algArg, "algorithm",
                                                 std::string(kNames[0]) + ", " + kNames[1] + ", " +
                                                     kNames[2] + " or " + kNames[3]));
            return true;
        }
        initid->max_length = (unsigned long)b64Capacity(sel);
    }
    // Every form can give NULL (a NULL argument).
    initid->maybe_null = 1;
    if (startup(fn, r.reload, message) != 0) return true;
    if (r.buffers) {
        initid->ptr = static_cast<char *>(malloc(sizeof(DataBuffers)));
        if (!initid->ptr) {
            initMessage(message, "out of memory");
            return true;
        }
    }
    return false;
}

void dataDeinit(UDF_INIT *initid) {
    if (!initid->ptr) return;
    // The buffers held values in the clear.
    explicit_bzero(initid->ptr, sizeof(DataBuffers));
    free(initid->ptr);
    initid->ptr = nullptr;
}

void resetDataStartup() {
    for (std::atomic<bool> &s : g_started) s.store(false);
}

}  // namespace krel_udf

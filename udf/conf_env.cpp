// Environment modes (default access, refused decryption, double encryption) and the deny,
// access and query log switches.
#include <stdio.h>

#include <string>

#include "conf_internal.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

// Highest value of each environment mode; other values have no meaning and are refused.
const int kEnvMax[3] = {1, 3, 1};

int envValue(int which) {
    switch (which) {
    case 0: return (int)g_accessControlMode;
    case 1: return (int)g_decryptDenyMode;
    default: return g_doubleEncryptMode;
    }
}

int *logFlag(int which) {
    switch (which) {
    case 0: return &g_logInfo.denyLog;
    case 1: return &g_logInfo.accessLog;
    default: return &g_logInfo.queryLog;
    }
}

// The getters format into the server's result buffer (at least 255 bytes).
char *decimal(char *result, int v, unsigned long *length) {
    *length = (unsigned long)snprintf(result, 16, "%d", v);
    return result;
}

// The getters of both kinds: session, then one of the three switches (0-2) by number.
char *readSwitch(const UDF_ARGS *args, char *result, unsigned long *length, char *is_null, char *error,
                 int (*value)(int)) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    if (!checkAuth(args) || args->arg_count != 2) return nullptr;
    int which = argInt(args, 1);
    if (which < 0 || which > 2) {
        *error = 1;
        return nullptr;
    }
    *is_null = 0;
    return decimal(result, value(which), length);
}

} // namespace

KREL_CONF_INIT_DEINIT(krel_conf_get_env)

UDF_EXPORT char *krel_conf_get_env(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                                   char *is_null, char *error) {
    return readSwitch(args, result, length, is_null, error, envValue);
}

KREL_CONF_INIT_DEINIT(krel_conf_get_log_flag)

UDF_EXPORT char *krel_conf_get_log_flag(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                                        char *is_null, char *error) {
    return readSwitch(args, result, length, is_null, error, [](int which) { return *logFlag(which); });
}

KREL_CONF_INIT_DEINIT(krel_conf_set_env)

UDF_EXPORT long long krel_conf_set_env(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args) || args->arg_count != 3) {
        *is_null = 1;
        return 0;
    }
    int which = argInt(args, 1), value = argInt(args, 2);
    if (which < 0 || which > 2) {
        *is_null = 1;
        return 0;
    }
    if (value < 0 || value > kEnvMax[which]) return kRefused;
    std::string text;
    int r;
    if (which == 0) {
        g_accessControlMode = (K3AccessControlMode)value;
        text = std::string("SET ENV ACCESS ") + (value ? "DENY" : "ALLOW") + " PRIOR";
        auditPieces(2, "policy", "desc", text.c_str());
        r = K3_SaveAccessPrivInfo();
    } else if (which == 1) {
        g_decryptDenyMode = (K3DecryptDenyMode)value;
        const char *name = K3DecryptDenyModeStr[value];
        text = std::string("SET ENV DECRYPT DENY ") + (name ? std::string(name) : std::to_string(value));
        auditPieces(2, "policy", "desc", text.c_str());
        r = K3_SaveEncPrivInfo();
    } else {
        g_doubleEncryptMode = value;
        text = std::string("SET ENV DOUBLE ENCRYPT ") + (value ? "PASS" : "ERROR");
        auditPieces(2, "policy", "desc", text.c_str());
        r = K3_SaveQueryPrivInfo();
    }
    return r == -1 ? -2 : (long long)kDone;
}

KREL_CONF_INIT_DEINIT(krel_conf_set_log_flag)

UDF_EXPORT long long krel_conf_set_log_flag(UDF_INIT *, UDF_ARGS *args, char *is_null, char *error) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args) || args->arg_count != 3) {
        *is_null = 1;
        return 0;
    }
    int which = argInt(args, 1), value = argInt(args, 2);
    if (which < 0 || which > 2) {
        *error = 1;
        return 0;
    }
    // The policy file carries switches as 0 or 1 only.
    if (value != 0 && value != 1) return kRefused;
    static const char *const kText[3] = {"SET LOG FLAG DENY = ", "SET LOG FLAG ACCESS = ",
                                         "SET LOG FLAG QUERY = "};
    *logFlag(which) = value;
    std::string text = kText[which] + std::to_string(value);
    auditPieces(2, "policy", "desc", text.c_str());
    int r = K3_SavePolicyInfo();
    if (r == -1) return -2;
    if (r == -3) return -5;
    return kDone;
}

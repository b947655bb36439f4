// Environment modes (default access, refused decryption, double encryption), and the switch
// reader that the log switches share.
#include <stdio.h>

#include <string>

#include "conf_internal.h"
#include "conf_rows.h"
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

// The getters format into the server's result buffer (at least 255 bytes).
char *decimal(char *result, int v, unsigned long *length) {
    *length = (unsigned long)snprintf(result, 16, "%d", v);
    return result;
}

void setEnvValue(int which, int value) {
    switch (which) {
    case 0: g_accessControlMode = (K3AccessControlMode)value; break;
    case 1: g_decryptDenyMode = (K3DecryptDenyMode)value; break;
    default: g_doubleEncryptMode = value;
    }
}

// Each mode travels with its own file.
int saveEnvValue(int which) {
    switch (which) {
    case 0: return K3_SaveAccessPrivInfo();
    case 1: return K3_SaveEncPrivInfo();
    default: return K3_SaveQueryPrivInfo();
    }
}

std::string envText(int which, int value) {
    if (which == 0) return std::string("SET ENV ACCESS ") + (value ? "DENY" : "ALLOW") + " PRIOR";
    if (which == 1) {
        const char *name = K3DecryptDenyModeStr[value];
        return std::string("SET ENV DECRYPT DENY ") +
               (name ? std::string(name) : std::to_string(value));
    }
    return std::string("SET ENV DOUBLE ENCRYPT ") + (value ? "PASS" : "ERROR");
}

}  // namespace

char *krel_udf::readSwitch(const UDF_ARGS *args, char *result, unsigned long *length, char *is_null,
                           char *error, int (*value)(int)) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    if (!checkAuth(args) || args->arg_count != 2) return nullptr;
    int which;
    if (!argIntIn(args, 1, 0, 2, &which)) {
        *error = 1;
        return nullptr;
    }
    *is_null = 0;
    return decimal(result, value(which), length);
}

KREL_CONF_INIT_DEINIT(krel_conf_get_env)

UDF_EXPORT char *krel_conf_get_env(UDF_INIT *, UDF_ARGS *args, char *result, unsigned long *length,
                                   char *is_null, char *error) {
    return readSwitch(args, result, length, is_null, error, envValue);
}

KREL_CONF_INIT_DEINIT(krel_conf_set_env)

// 1 saved; 0 a value the mode does not have; -2 the save failed (the file changed since it was
// loaded, a full disk): the mode keeps its value and nothing is audited.
UDF_EXPORT long long krel_conf_set_env(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args) || args->arg_count != 3) {
        *is_null = 1;
        return 0;
    }
    int which, value;
    if (!argIntIn(args, 1, 0, 2, &which)) {
        *is_null = 1;
        return 0;
    }
    if (!argIntIn(args, 2, 0, kEnvMax[which], &value)) return kRefused;
    int old = envValue(which);
    setEnvValue(which, value);
    if (saveEnvValue(which) != 0) {
        setEnvValue(which, old);
        return -2;
    }
    auditPieces(2, "policy", "desc", envText(which, value).c_str());
    return kDone;
}

// The eight plain SET ENV commands: access priority, decrypt-deny mode, double encryption.
#include <stdio.h>

#include "command.h"
#include "commands.h"
#include "krel/k3_types.h"
#include "setting_common.h"

namespace {

// Parameters after the command words are not looked at.
int setMode(const char *words) {
    printf("%s\n", words);
    settingAudit(2, {"desc", words});
    return 0;
}

}  // namespace

int accessControlModeAllow(Params &, char *) {
    g_accessControlMode = K3_ACCESS_ALLOW_PRIOR;
    return setMode("SET ENV ACCESS ALLOW");
}

int accessControlModeDeny(Params &, char *) {
    g_accessControlMode = K3_ACCESS_DENY_PRIOR;
    return setMode("SET ENV ACCESS DENY");
}

int DecControlModeError(Params &, char *) {
    g_decryptDenyMode = K3_DECRYPT_DENY_ERROR;
    return setMode("SET ENV DECRYPT DENY ERROR");
}

int DecControlModeRaw(Params &, char *) {
    g_decryptDenyMode = K3_DECRYPT_DENY_RAW_DATA;
    return setMode("SET ENV DECRYPT DENY RAWDATA");
}

int DecControlModeEmpty(Params &, char *) {
    g_decryptDenyMode = K3_DECRYPT_DENY_EMPTY_DATA;
    return setMode("SET ENV DECRYPT DENY EMPTYDATA");
}

int DecControlModeMasking(Params &, char *) {
    g_decryptDenyMode = K3_DECRYPT_DENY_MASKING;
    return setMode("SET ENV DECRYPT DENY MASKING");
}

int DoubleEncryptModeError(Params &, char *) {
    g_doubleEncryptMode = 0;
    return setMode("SET ENV DOUBLE ENCRYPT ERROR");
}

int DoubleEncryptModePass(Params &, char *) {
    g_doubleEncryptMode = 1;
    return setMode("SET ENV DOUBLE ENCRYPT PASS");
}

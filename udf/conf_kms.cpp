// Key-management mode: local policies (0), policies only from the key-management server (1),
// or from it and cached in the local policy file (2).
#include <string.h>

#include "conf_internal.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/bcipher_op.h"

using namespace krel_udf;

namespace {

void modeRecord(int level, const char *text) { auditPieces(level, "policy", "desc", text); }

const char kNotEmpty[] = "You cannot use TQ-KMS unless the number of local policies and columns is none.";

} // namespace

KREL_CONF_INIT_DEINIT(krel_conf_get_kms_mode)

UDF_EXPORT long long krel_conf_get_kms_mode(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args)) {
        *is_null = 1;
        return 0;
    }
    return (long long)g_kmsMode;
}

KREL_CONF_INIT_DEINIT(krel_conf_set_kms_mode)

UDF_EXPORT long long krel_conf_set_kms_mode(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args) || args->arg_count != 2) {
        *is_null = 1;
        return 0;
    }
    int mode = argInt(args, 1);
    int cur = g_encPolicyArray_flag;
    switch (mode) {
    case K3_NO_KMS_MODE:
        if (g_numberOfEncColumn > 0) {
            modeRecord(3, "You cannot change to KMS Disable mode unless the number of columns is none.");
            return -3;
        }
        g_kmsMode = K3_NO_KMS_MODE;
        // Discards the local policies in place; the lock keeps every other user of them out.
        for (int s = 0; s < K3_MAX_ROWS; ++s) {
            BCIPHER_WipeKey(g_makeKeyArray[cur][s]);
            BCIPHER_DelKey(g_makeKeyArray[cur][s]);
            g_makeKeyArray[cur][s] = nullptr;
        }
        memset(g_encPolicyArray[cur], 0, sizeof g_encPolicyArray[cur]);
        g_numberOfEncPolicy[cur] = 0;
        modeRecord(2, "SET ENV KMS DISABLE");
        break;
    case K3_ONLY_KMS_MODE:
    case K3_CACHED_KMS_MODE:
        if (g_kmsMode != K3_NO_KMS_MODE && (int)g_kmsMode != mode) return -6;
        if (g_numberOfEncPolicy[cur] > 0 || g_numberOfEncColumn > 0) {
            modeRecord(3, kNotEmpty);
            return -3;
        }
        g_kmsMode = (K3KmsMode)mode;
        modeRecord(2, mode == K3_ONLY_KMS_MODE ? "SET ENV KMS ONLY" : "SET ENV KMS CACHED");
        break;
    default:
        return kRefused; // no such mode: nothing changed, nothing saved
    }
    int r = K3_SavePolicyInfo();
    if (r == 0) return kDone;
    if (r == -1) return -2;
    if (r == -3) return -5;
    return kRefused;
}

KREL_CONF_INIT_DEINIT(krel_conf_get_policy_for_kms)

UDF_EXPORT long long krel_conf_get_policy_for_kms(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (args->arg_count == 0) {
        if (g_kmsMode == K3_CACHED_KMS_MODE) K3_LoadPolicyInfo("");
        return kDone;
    }
    if (!checkAuth(args)) {
        *is_null = 1;
        return 0;
    }
    if (g_kmsMode == K3_ONLY_KMS_MODE) {
        if (K3_GetPolicyInfoFromKMS() != 0) {
            modeRecord(4, "Failed to get Policies from TQ-KMS.");
            return -1;
        }
        return kDone;
    }
    if (g_kmsMode == K3_CACHED_KMS_MODE) {
        K3_LoadPolicyInfo("");
        if (K3_GetPolicyInfoFromKMS() != 0) {
            modeRecord(3, "Failed to get Policies from TQ-KMS. Local policy info loaded.");
            return -2;
        }
        int c = compareLocalAndKMSPolicy();
        if (c == 1) {
            modeRecord(3, "Cached local Policy info and TQ-KMS policy info mismatched.");
            return -3;
        }
        if (c == -1) {
            modeRecord(3, "Local policy info does not exist. You should use Sync with KMS.");
            return -4;
        }
    }
    return kDone;
}

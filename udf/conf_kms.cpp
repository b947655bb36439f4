// Key-management mode: local policies (0), policies only from the key-management server (1),
// or from it and cached in the local policy file (2).
#include <string.h>

#include "conf_internal.h"
#include "conf_policy.h"
#include "conf_rows.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

void modeRecord(int level, const char *text) { auditPieces(level, "policy", "desc", text); }

const char kNotEmpty[] =
    "You cannot use TQ-KMS unless the number of local policies and columns is none.";

}  // namespace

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
    // A number outside the three modes changes nothing and saves nothing; it is read whole, so
    // 4294967296 is not mode 0 (which would discard every policy key).
    int mode;
    if (!argIntIn(args, 1, K3_NO_KMS_MODE, K3_CACHED_KMS_MODE, &mode)) return kRefused;
    int cur = g_encPolicyArray_flag;
    int saveBuffer = cur;
    if (mode == K3_NO_KMS_MODE) {
        if (g_numberOfEncColumn > 0) {
            modeRecord(
                3, "You cannot change to KMS Disable mode unless the number of columns is none.");
            return -3;
        }
        // The empty set is written from the next buffer; the policies are discarded only once
        // it is on disk.
        saveBuffer = (cur + 1) % K3_POLICY_BUFFERS;
        clearPolicyBuffer(saveBuffer);
    } else {
        if (g_kmsMode != K3_NO_KMS_MODE && (int)g_kmsMode != mode) return -6;
        if (g_numberOfEncPolicy[cur] > 0 || g_numberOfEncColumn > 0) {
            modeRecord(3, kNotEmpty);
            return -3;
        }
    }
    long long status = mapPolicySave(K3_SavePolicySet(saveBuffer, mode), kDone);
    if (status != kDone) return status;
    g_kmsMode = (K3KmsMode)mode;
    static const char *const kText[3] = {"SET ENV KMS DISABLE", "SET ENV KMS ONLY",
                                         "SET ENV KMS CACHED"};
    // Disabling discards the local policies in place; the lock keeps every other user of them out.
    if (mode == K3_NO_KMS_MODE) clearPolicyBuffer(cur);
    modeRecord(2, kText[mode]);
    return kDone;
}

KREL_CONF_INIT_DEINIT(krel_conf_get_policy_for_kms)

UDF_EXPORT long long krel_conf_get_policy_for_kms(UDF_INIT *, UDF_ARGS *args, char *is_null,
                                                  char *) {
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

// SET ENV KMS ONLY, CACHED and DISABLE, and the refresh the policy reports run first.
#include <stdio.h>
#include <string.h>

#include <string>

#include "command.h"
#include "commands.h"
#include "krel/k3_settings.h"
#include "krel/k3_types.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "plume/plume.h"

namespace {

const char kFetchFailed[] = "Failed to get Policies from TQ-KMS.";

// A refusal: the message (with its line end) for the parser, the record without it.
int refuse(char *msg, const char *text) {
    snprintf(msg, kMsgSize, "%s\n", text);
    policyAudit(PLK_LEVEL_WARN, text);
    return -1;
}

int activePolicies() { return g_numberOfEncPolicy[g_encPolicyArray_flag]; }

void warn(const char *text) {
    policyAudit(PLK_LEVEL_WARN, text);
    printf("WARNING : %s\n", text);
}

// Enters ONLY or CACHED; `other` is the mode that must be left through DISABLE first.
int enterKms(K3KmsMode target, K3KmsMode other, const char *words, Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    if (g_kmsMode == other)
        return refuse(msg,
                      "You cannot change to KMS ONLY or CACHED mode directly. But you must change "
                      "to KMS Disable mode first and KMS ONLY or CACHED Mode.");
    if (activePolicies() >= 1 || g_numberOfEncColumn >= 1)
        return refuse(msg,
                      "You cannot use TQ-KMS unless the number of local policies and columns "
                      "is none.");
    // The server's set comes first: a mode switched without it would reach the policy file
    // with the next SAVE POLICY although the command failed. A failed fetch leaves the buffer
    // as it was (empty).
    if (K3_GetPolicyInfoFromKMS() != 0) {
        policyAudit(PLK_LEVEL_ERROR, kFetchFailed);
        printf("ERROR : %s The key-management mode is unchanged.\n", kFetchFailed);
        return 1;
    }
    g_kmsMode = target;
    printf("%s\n", words);
    policyAudit(PLK_LEVEL_INFO, words);
    return 0;
}

}  // namespace

int setKmsOnly(Params &params, char *msg) {
    return enterKms(K3_ONLY_KMS_MODE, K3_CACHED_KMS_MODE, "SET ENV KMS ONLY", params, msg);
}

int setKmsCached(Params &params, char *msg) {
    return enterKms(K3_CACHED_KMS_MODE, K3_ONLY_KMS_MODE, "SET ENV KMS CACHED", params, msg);
}

int setKmsDisable(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    if (g_numberOfEncColumn >= 1)
        return refuse(msg,
                      "You cannot change to KMS Disable mode unless the number of columns is "
                      "none.");
    g_kmsMode = K3_NO_KMS_MODE;
    const int b = g_encPolicyArray_flag;
    for (BCipherKey *&key : g_makeKeyArray[b]) {
        BCIPHER_WipeKey(key);
        BCIPHER_DelKey(key);
        key = nullptr;
    }
    // The rows hold the raw column keys.
    memset(g_encPolicyArray[b], 0, sizeof g_encPolicyArray[b]);
    g_numberOfEncPolicy[b] = 0;
    printf("SET ENV KMS DISABLE\n");
    policyAudit(PLK_LEVEL_INFO, "SET ENV KMS DISABLE");
    return 0;
}

void K3_KmsRefresh(bool detailedView) {
    if (g_kmsMode == K3_ONLY_KMS_MODE) {
        if (K3_GetPolicyInfoFromKMS() != 0) {
            policyAudit(PLK_LEVEL_ERROR, kFetchFailed);
            printf("ERROR : %s\n", kFetchFailed);
        }
        return;
    }
    if (g_kmsMode != K3_CACHED_KMS_MODE) return;
    // The local file as a cache: unlike RELOAD POLICY this keeps unsaved log switches and
    // does not let a later SAVE POLICY overwrite another writer's change unwarned.
    krelLoadPolicyCache();
    g_kmsMode = K3_CACHED_KMS_MODE;
    if (K3_GetPolicyInfoFromKMS() != 0)
        warn("Failed to get Policies from TQ-KMS. Local policy info loaded.");
    int cmp = compareLocalAndKMSPolicy();
    if (cmp == 1)
        warn("Cached local Policy info and TQ-KMS policy info mismatched.");
    else if (cmp == -1)
        warn(detailedView ? "Local policy info does not exist. You should use Sync with KMS."
                          : "Local policy info does not exist. You should save policy before you "
                            "use.");
}

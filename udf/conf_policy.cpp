// Policy getters and setters. The active policy buffer is never edited: a change builds the
// complete new set in the next of the five buffers (duplicating every key object) and then
// switches the active index, so a reader sees the old set or the new one.
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/cc_define.h"

namespace krel_udf {

// At most 16 ASCII letters and digits; the empty name passes (the session check keeps it out).
bool K3_CheckPolicyName(const std::string &name) {
    if (name.size() > 16) return false;
    for (char ch : name) {
        unsigned char c = (unsigned char)ch;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Index of the first row of the active buffer with this name, or -1.
int findPolicy(const std::string &name) {
    int cur = g_encPolicyArray_flag;
    int n = g_numberOfEncPolicy[cur];
    for (int i = 0; i < n && i < K3_MAX_ROWS; ++i) {
        const char *id = g_encPolicyArray[cur][i].policyID;
        size_t l = strnlen(id, sizeof g_encPolicyArray[cur][i].policyID);
        if (l == name.size() && memcmp(id, name.data(), l) == 0) return i;
    }
    return -1;
}

namespace {

const char *nameAt(const char *const *table, int count, int i) {
    if (i < 0 || i >= count || !table[i]) return "";
    return table[i];
}

bool columnUses(const std::string &name) {
    for (int i = 0; i < g_numberOfEncColumn && i < K3_MAX_ROWS; ++i) {
        const char *id = g_encColumnInfoArray[i].policyID;
        size_t l = strnlen(id, sizeof g_encColumnInfoArray[i].policyID);
        if (l == name.size() && memcmp(id, name.data(), l) == 0) return true;
    }
    return false;
}

long long mapPolicySave(int r, long long ok) {
    if (r == -1) return -2;
    if (r == -3) return -5;
    return ok;
}

char *numberResult(UDF_INIT *initid, long long v, unsigned long *length) {
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%lld", v);
    return callResult(initid, buf, (size_t)n, length);
}

} // namespace

} // namespace krel_udf

using namespace krel_udf;

// ---- krel_conf_get_policy ---------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_policy)

UDF_EXPORT char *krel_conf_get_policy(UDF_INIT *initid, UDF_ARGS *args, char *, unsigned long *length,
                                      char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    char *r = nullptr;
    if (args->arg_count == 0) {
        if (K3_ReloadAllInfoIfChanged3() != 0) return nullptr;
        r = callResult(initid, g_last_policy_KrelFileChkStr,
                       strnlen(g_last_policy_KrelFileChkStr, sizeof g_last_policy_KrelFileChkStr), length);
    } else if (checkAuth(args)) {
        int cur = g_encPolicyArray_flag;
        int n = g_numberOfEncPolicy[cur];
        if (args->arg_count == 1) {
            r = numberResult(initid, n, length);
        } else if (args->arg_count == 3 && argIsString(args, 1)) {
            int i = findPolicy(argText(args, 1));
            int field = argInt(args, 2);
            if (i >= 0) {
                const K3EncPolicyInfo &p = g_encPolicyArray[cur][i];
                const int values[] = {p.algID, p.ivMode, p.encPos, p.encLen, p.blockMode, p.strMode};
                if (field >= 0 && field < 6) r = numberResult(initid, values[field], length);
            }
        } else if (args->arg_count == 3) {
            int row = argInt(args, 1);
            int field = argInt(args, 2);
            if (row >= 0 && row < n && row < K3_MAX_ROWS) {
                const K3EncPolicyInfo &p = g_encPolicyArray[cur][row];
                const int values[] = {0, p.algID, p.ivMode, p.encPos, p.encLen, p.blockMode, p.strMode};
                if (field == 0) {
                    r = callResult(initid, p.policyID, strnlen(p.policyID, 16), length);
                } else if (field >= 1 && field <= 6) {
                    r = numberResult(initid, values[field], length);
                } else if (field == 7) {
                    char hex[33];
                    int len = p.encFlagLen < 0 ? 0 : (p.encFlagLen > 16 ? 16 : p.encFlagLen);
                    hex[bin2hex(p.encFlag, hex, len, 0)] = '\0';
                    r = callResult(initid, hex, strlen(hex), length);
                }
            }
        }
    }
    if (r) *is_null = 0;
    return r;
}

// ---- krel_conf_set_policy ---------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_set_policy)

UDF_EXPORT long long krel_conf_set_policy(UDF_INIT *, UDF_ARGS *args, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *is_null = 0;
    if (!checkAuth(args)) return kRefused;
    unsigned argc = args->arg_count;
    if (argc == 1) {
        if (g_kmsMode != K3_CACHED_KMS_MODE) return kRefused;
        int r = K3_SavePolicyInfo();
        return r == 0 ? (long long)kDone : mapPolicySave(r, kRefused);
    }
    if (!argIsString(args, 1)) return kRefused;
    std::string name = argText(args, 1);
    if (!K3_CheckPolicyName(name)) return kRefused;
    int idx = findPolicy(name);
    int cur = g_encPolicyArray_flag;
    int n = g_numberOfEncPolicy[cur];
    if (argc == 9) {
        if (g_kmsMode != K3_NO_KMS_MODE) return -4;
        if (idx != -1) return kRefused;
        if (n >= K3_MAX_ROWS) return kRefused; // the new set would not fit
    } else if (argc == 2) {
        if (g_kmsMode != K3_NO_KMS_MODE) return -4;
        if (idx == -1) return kRefused;
        if (columnUses(name)) return kRefused;
    } else {
        return kRefused;
    }

    // Build the next buffer; its old key objects are wiped first.
    int next = (cur + 1) % K3_POLICY_BUFFERS;
    for (int s = 0; s < K3_MAX_ROWS; ++s) {
        BCIPHER_WipeKey(g_makeKeyArray[next][s]);
        BCIPHER_DelKey(g_makeKeyArray[next][s]);
        g_makeKeyArray[next][s] = nullptr;
    }
    memset(g_encPolicyArray[next], 0, sizeof g_encPolicyArray[next]);
    long long result = 0;
    int j = 0;
    for (int i = 0; i < n && i < K3_MAX_ROWS; ++i) {
        if (i == idx) {
            result = kDeleted;
            continue;
        }
        if (g_makeKeyArray[cur][i]) g_makeKeyArray[next][j] = BCIPHER_DupKey(g_makeKeyArray[cur][i]);
        g_encPolicyArray[next][j] = g_encPolicyArray[cur][i];
        ++j;
    }

    if (argc == 9) {
        int algID = argInt(args, 2);
        if ((algID == K3_ALG_AESNI || algID == K3_ALG_AESNI256) && Check_CPU_support_AES() == 0) {
            auditPieces(4, "policy", "policy", name.c_str(), "desc", "The CPUs do NOT support AESNI.");
            return -7;
        }
        std::string flag = argText(args, 8);
        if (flag == "NULL") flag.clear();
        if (flag.size() > 32 || memchr(flag.data(), '\0', flag.size())) return kRefused;
        int ivMode = argInt(args, 3), encPos = argInt(args, 4), encLen = argInt(args, 5);
        int blockMode = argInt(args, 6), strMode = argInt(args, 7);
        BCipherKey *key = nullptr;
        if (!K3_AddPolicyInfo(&g_encPolicyArray[next][j], &key, name.c_str(), algID, ivMode, nullptr,
                              0xFFFFFFFFu, encPos, encLen, blockMode, strMode,
                              flag.empty() ? nullptr : flag.c_str())) {
            BCIPHER_WipeKey(key);
            BCIPHER_DelKey(key);
            return kRefused;
        }
        if (key) g_makeKeyArray[next][j] = key;
        const K3EncPolicyInfo &p = g_encPolicyArray[next][j];
        ++j;
        char pos[16], len[16];
        snprintf(pos, sizeof pos, "%d", p.encPos);
        snprintf(len, sizeof len, "%d", p.encLen);
        auditPieces(2, "policy", "policy", name.c_str(), "algorithm",
                    nameAt(K3EncryptionAlgorithmStr, K3_ALG_NAME_COUNT, p.algID), "iv mode",
                    nameAt(K3EncryptionIVTypeStr, 2, p.ivMode), "partial enc pos", pos,
                    "partial enc off", len, "block mode", nameAt(K3EncryptionBlockModeTypeStr, 12, p.blockMode),
                    "encode mode", nameAt(K3EncryptionStrModeStr, 3, p.strMode), "enc flag", flag.c_str(),
                    "desc", "CREATE POLICY");
        result = kDone;
    } else {
        auditPieces(2, "policy", "policy", name.c_str(), "desc", "DELETE POLICY");
    }
    g_numberOfEncPolicy[next] = j;
    g_encPolicyArray_flag = next;
    return mapPolicySave(K3_SavePolicyInfo(), result);
}

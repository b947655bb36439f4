// Policy getters and setters. The active policy buffer is never edited: a change builds the
// complete new set in the next of the five buffers (duplicating every key object), has libkrel
// write that set, and only then switches the active index, so a reader sees the old set or the
// new one and no key serves data before it is on disk.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_policy.h"
#include "conf_rows.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "policy_algorithms.h"

namespace krel_udf {

// At most 16 ASCII letters and digits; the empty name passes (the session check keeps it out).
bool K3_CheckPolicyName(const std::string &name) {
    return krel::policyIdKeepsAlphabet(name.data(), name.size());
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

void clearPolicyBuffer(int b) {
    for (int s = 0; s < K3_MAX_ROWS; ++s) {
        BCIPHER_WipeKey(g_makeKeyArray[b][s]);
        BCIPHER_DelKey(g_makeKeyArray[b][s]);
        g_makeKeyArray[b][s] = nullptr;
    }
    memset(g_encPolicyArray[b], 0, sizeof g_encPolicyArray[b]);
    g_numberOfEncPolicy[b] = 0;
}

long long mapPolicySave(int r, long long ok) {
    switch (r) {
    case 0: return ok;
    case -1: return -2;
    case -3: return -5;
    default: return kRefused;
    }
}

namespace {

bool columnUses(const std::string &name) {
    for (int i = 0; i < g_numberOfEncColumn && i < K3_MAX_ROWS; ++i) {
        const char *id = g_encColumnInfoArray[i].policyID;
        size_t l = strnlen(id, sizeof g_encColumnInfoArray[i].policyID);
        if (l == name.size() && memcmp(id, name.data(), l) == 0) return true;
    }
    return false;
}

char *numberResult(UDF_INIT *initid, long long v, unsigned long *length) {
    char buf[24];
    int n = snprintf(buf, sizeof buf, "%lld", v);
    return callResult(initid, buf, (size_t)n, length);
}

// A shown field of row i of buffer b as its getter gives it: the name, a number, or the flag
// bytes in use as hex.
char *fieldResult(UDF_INIT *initid, int b, int i, const k3edit::Field &d, unsigned long *length) {
    const K3EncPolicyInfo &p = g_encPolicyArray[b][i];
    if (d.kind == k3edit::Kind::kInt) return numberResult(initid, k3edit::intAt(&p, d), length);
    if (d.kind == k3edit::Kind::kHex) {
        char hex[2 * sizeof p.encFlag + 1];
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(k3edit::textAt(&p, d));
        hex[bin2hex(bytes, hex, (int)k3edit::hexBytes(&p, d), 0)] = '\0';
        return callResult(initid, hex, strlen(hex), length);
    }
    const char *text = k3edit::textAt(&p, d);
    return callResult(initid, text, strnlen(text, d.size - 1), length);
}

}  // namespace

}  // namespace krel_udf

using namespace krel_udf;

// ---- krel_conf_get_policy ---------------------------------------------------------------

KREL_CONF_INIT_DEINIT(krel_conf_get_policy)

UDF_EXPORT char *krel_conf_get_policy(UDF_INIT *initid, UDF_ARGS *args, char *,
                                      unsigned long *length, char *is_null, char *) {
    std::lock_guard<std::mutex> hold(confLock());
    *length = 0;
    *is_null = 1;
    char *r = nullptr;
    if (args->arg_count == 0) {
        if (K3_ReloadAllInfoIfChanged3() != 0) return nullptr;
        r = callResult(initid, g_last_policy_KrelFileChkStr,
                       strnlen(g_last_policy_KrelFileChkStr, sizeof g_last_policy_KrelFileChkStr),
                       length);
    } else if (checkAuth(args)) {
        int cur = g_encPolicyArray_flag;
        int n = g_numberOfEncPolicy[cur];
        if (args->arg_count == 1) {
            r = numberResult(initid, n, length);
        } else if (args->arg_count == 3 && argIsString(args, 1)) {
            // By name: the shown numbers after the name, from 0.
            int i = findPolicy(argText(args, 1));
            int field = -1;
            if (i >= 0 && argInt32(args, 2, &field) && field >= 0 && field < INT_MAX) {
                const k3edit::Field *d = k3edit::shownField(k3edit::kPolicySchema, field + 1);
                if (d && d->kind == k3edit::Kind::kInt) r = fieldResult(initid, cur, i, *d, length);
            }
        } else if (args->arg_count == 3) {
            // By row: the shown fields, the name first.
            int row = -1, field = -1;
            if (argInt32(args, 1, &row) && argInt32(args, 2, &field) && row >= 0 && row < n &&
                row < K3_MAX_ROWS) {
                const k3edit::Field *d = k3edit::shownField(k3edit::kPolicySchema, field);
                if (d) r = fieldResult(initid, cur, row, *d, length);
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
        return mapPolicySave(K3_SavePolicyInfo(), kDone);
    }
    if (!argIsString(args, 1)) return kRefused;
    std::string name = argText(args, 1);
    if (!K3_CheckPolicyName(name)) return kRefused;
    int idx = findPolicy(name);
    int cur = g_encPolicyArray_flag;
    int n = g_numberOfEncPolicy[cur];
    // The numbers of a new policy, each checked whole against its int field (a wider value is
    // refused, never cut to its low 32 bits); libkrel checks what each field may hold.
    int algID = 0, ivMode = 0, encPos = 0, encLen = 0, blockMode = 0, strMode = 0;
    if (argc == 9) {
        if (g_kmsMode != K3_NO_KMS_MODE) return -4;
        if (idx != -1) return kRefused;
        if (n >= K3_MAX_ROWS) return kRefused;  // the new set would not fit
        if (!argInt32(args, 2, &algID) || !argInt32(args, 3, &ivMode) ||
            !argInt32(args, 4, &encPos) || !argInt32(args, 5, &encLen) ||
            !argInt32(args, 6, &blockMode) || !argInt32(args, 7, &strMode))
            return kRefused;
    } else if (argc == 2) {
        if (g_kmsMode != K3_NO_KMS_MODE) return -4;
        if (idx == -1) return kRefused;
        if (columnUses(name)) return kRefused;
    } else {
        return kRefused;
    }

    // Build the next buffer; its old key objects are wiped first.
    int next = (cur + 1) % K3_POLICY_BUFFERS;
    clearPolicyBuffer(next);
    long long result = 0;
    int j = 0;
    for (int i = 0; i < n && i < K3_MAX_ROWS; ++i) {
        if (i == idx) {
            result = kDeleted;
            continue;
        }
        if (g_makeKeyArray[cur][i])
            g_makeKeyArray[next][j] = BCIPHER_DupKey(g_makeKeyArray[cur][i]);
        g_encPolicyArray[next][j] = g_encPolicyArray[cur][i];
        ++j;
    }

    std::string flag;
    if (argc == 9) {
        const krel::PolicyAlgorithm *alg = krel::policyAlgorithm(algID);
        if (alg && krel::lacksProcessorSupport(*alg)) {
            auditPieces(4, "policy", "policy", name.c_str(), "desc",
                        "The CPUs do NOT support AESNI.");
            return -7;
        }
        flag = argText(args, 8);
        if (flag == "NULL") flag.clear();
        if (flag.size() > 32 || memchr(flag.data(), '\0', flag.size())) return kRefused;
        BCipherKey *key = nullptr;
        if (!K3_AddPolicyInfo(&g_encPolicyArray[next][j], &key, name.c_str(), algID, ivMode,
                              nullptr, 0xFFFFFFFFu, encPos, encLen, blockMode, strMode,
                              flag.empty() ? nullptr : flag.c_str())) {
            BCIPHER_WipeKey(key);
            BCIPHER_DelKey(key);
            return kRefused;
        }
        if (key) g_makeKeyArray[next][j] = key;
        ++j;
        result = kDone;
    }
    g_numberOfEncPolicy[next] = j;
    // The new set becomes active only once it is on disk; otherwise the old one stays, and the
    // built buffer (with a new key that never served a value) is wiped.
    int saved = K3_SavePolicySet(next, g_kmsMode);
    if (saved != 0) {
        clearPolicyBuffer(next);
        return mapPolicySave(saved, kRefused);
    }
    g_encPolicyArray_flag = next;
    if (argc == 9) {
        const K3EncPolicyInfo &p = g_encPolicyArray[next][j - 1];
        char pos[16], len[16];
        snprintf(pos, sizeof pos, "%d", p.encPos);
        snprintf(len, sizeof len, "%d", p.encLen);
        auditPieces(2, "policy", "policy", name.c_str(), "algorithm",
                    krel::NameTable(krel::kAlgorithmNames.at).at(p.algID, ""), "iv mode",
                    krel::NameTable(K3EncryptionIVTypeStr).at(p.ivMode, ""), "partial enc pos", pos,
                    "partial enc off", len, "block mode",
                    krel::NameTable(K3EncryptionBlockModeTypeStr).at(p.blockMode, ""),
                    "encode mode", krel::NameTable(K3EncryptionStrModeStr).at(p.strMode, ""),
                    "enc flag", flag.c_str(), "desc", "CREATE POLICY");
    } else {
        auditPieces(2, "policy", "policy", name.c_str(), "desc", "DELETE POLICY");
    }
    return result;
}

// CREATE POLICY and DELETE POLICY: the handlers, their executors, the id check and the lookup
// in the active policy buffer.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "command.h"
#include "commands.h"
#include "k3edit/rows.h"
#include "krel/k3_env.h"
#include "krel/k3_policy.h"
#include "oxu_cc-3.2/cc_define.h"
#include "policy_algorithms.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

bool reservedId(const char *id) {
    return strcmp(id, "OE_POL_A") == 0 || strcmp(id, "OE_POL_B") == 0 ||
           strcmp(id, "OE_POL_C") == 0;
}

// Decimal text as the window values take it: leading white space and a sign, digits up to the
// first other character, none gives 0. False when the value is negative or beyond an int.
bool windowValue(const char *text, int *out) {
    errno = 0;
    char *end;
    long long v = strtoll(text, &end, 10);
    if (errno == ERANGE || v < 0 || v > INT_MAX) return false;
    *out = int(v);
    return true;
}

// Hex text of an even length with at most 32 digits (16 bytes); empty is no flag.
bool flagText(const char *text) {
    size_t n = strlen(text);
    if (n % 2 != 0 || n > 32) return false;
    for (size_t i = 0; i < n; ++i)
        if (!strchr("0123456789abcdefABCDEF", text[i])) return false;
    return true;
}

void failWith(char *msg, const char *text) { snprintf(msg, kMsgSize, "%s", text); }

}  // namespace

void K3_CheckPolicyName(const char *text, int *ok) {
    *ok = krel::policyIdKeepsAlphabet(text, strlen(text)) ? 1 : 0;
}

K3EncPolicyInfo *findPolicy(const char *policyId) {
    const int b = g_encPolicyArray_flag;
    for (int i = 0; i < g_numberOfEncPolicy[b]; ++i)
        if (strcmp(g_encPolicyArray[b][i].policyID, policyId) == 0) return &g_encPolicyArray[b][i];
    return nullptr;
}

int K3_CreateEncPolicy(const char *id, const char *alg, const char *iv, const char *pos,
                       const char *len, const char *block, const char *encoding, const char *flag,
                       char *msg) {
    if (reservedId(id)) {
        printf("This policy id is reserved.\n");
        return -1;
    }
    int ok = 0;
    K3_CheckPolicyName(id, &ok);
    // An empty id could neither be addressed nor exported.
    if (!ok || id[0] == '\0') {
        printf(" --> The policy id is incorrect.\n");
        failWith(msg, "Error: The policy id is incorrect.");
        return 1;
    }
    if (findPolicy(id) != nullptr) {
        failWith(msg, "Error: Policy already exists.");
        printf("Error: Policy(%s) already exists.\n", id);
        return 1;
    }
    const int b = g_encPolicyArray_flag;
    if (g_numberOfEncPolicy[b] >= K3_MAX_ROWS) {
        failWith(msg, "Error: Policy overflow.");
        printf("Error: Policy overflow. count: %d\n", g_numberOfEncPolicy[b]);
        return 1;
    }
    // The row is built aside and copied in only once every check passed.
    K3EncPolicyInfo row;
    memset(&row, 0, sizeof row);
    k3edit::copyField(row.policyID, id);
    row.algID = krel::NameTable(krel::kAlgorithmNames.at).find(alg);
    const krel::PolicyAlgorithm *algorithm = krel::policyAlgorithm(row.algID);
    if (algorithm == nullptr) {
        printf("Error: Enc algorithm is incorrect.\n");
        failWith(msg, "Error: Enc algorithm is incorrect.");
        return 1;
    }
    if (krel::lacksProcessorSupport(*algorithm)) {
        printf("The CPUs do NOT support AESNI\n\n");
        failWith(msg, "Error: The CPUs do NOT support AESNI!!!");
        return 1;
    }
    row.ivMode = krel::NameTable(K3EncryptionIVTypeStr).find(iv);
    if (row.ivMode < 0) {
        printf("Error: IV mode is incorrect.\n");
        failWith(msg, "Error: IV mode is incorrect.");
        return 1;
    }
    if (!windowValue(pos, &row.encPos) || !windowValue(len, &row.encLen)) {
        printf("Error: Partial encryption position or offset is out of range.\n");
        failWith(msg, "Error: Partial encryption position and offset must be 0 to 2147483647.");
        return 1;
    }
    row.blockMode = krel::NameTable(K3EncryptionBlockModeTypeStr).find(block);
    if (row.blockMode < 0) {
        printf("Error: Block mode is incorrect.\n");
        failWith(msg, "Error: Block mode algorithm is incorrect.");
        return 1;
    }
    if (!(algorithm->modes & krel::modeBit(row.blockMode))) {
        snprintf(msg, kMsgSize, "Error: %s block mode mismatch %s encrypt algorithm.",
                 K3EncryptionBlockModeTypeStr[row.blockMode], K3EncryptionAlgorithmStr[row.algID]);
        printf("%s\n", msg);
        return 1;
    }
    row.strMode = krel::NameTable(K3EncryptionStrModeStr).find(encoding);
    if (row.strMode < 0) {
        printf("Error: Encoding mode is incorrect.\n");
        failWith(msg, "Error: Encoding mode is incorrect.");
        return 1;
    }
    if (!flagText(flag)) {
        printf("Error: Enc flag is incorrect.\n");
        failWith(msg, "Error: Enc flag must be hex text of an even length, at most 32 digits.");
        return 1;
    }
    row.encFlagLen = flag[0] == '\0' ? 0 : hex2bin(flag, int(strlen(flag)), row.encFlag, 16);
    const int keyLength = algorithm->keyLength;
    row.keyLength = keyLength;
    // The rules every new row keeps, whoever creates it; the steps above name the field at fault.
    if (krel::checkPolicyRow(row, krel::PolicyRowUse::New) != algorithm) {
        printf("Error: Enc algorithm is incorrect.\n");
        failWith(msg, "Error: Enc algorithm is incorrect.");
        return 1;
    }
    unsigned char key[32] = {0};
    if (BCIPHER_GenKey(key, BWT(keyLength)) != 0) {
        memset(key, 0, sizeof key);
        failWith(msg, "Error: Key error.");
        return 1;
    }
    memcpy(row.columnKey, key, size_t(keyLength));
    memset(key, 0, sizeof key);

    const std::string algName = K3EncryptionAlgorithmStr[row.algID];
    const std::string ivName = K3EncryptionIVTypeStr[row.ivMode];
    const std::string blockName = K3EncryptionBlockModeTypeStr[row.blockMode];
    const std::string encName = K3EncryptionStrModeStr[row.strMode];
    printf(
        "CREATE POLICY policy[%s] alg[%s] iv[%s] partial-enc-pos[%d] partial-enc-off[%d], "
        "block mode[%s], encode mode[%s], enc flag[%s]\n",
        id, algName.c_str(), ivName.c_str(), row.encPos, row.encLen, blockName.c_str(),
        encName.c_str(), flag);
    K3_WriteDebug2(2, "The policy[%s] was created.", id);
    const std::string posText = std::to_string(row.encPos), lenText = std::to_string(row.encLen);
    settingAudit(2, {"policy", id, "algorithm", algName.c_str(), "iv mode", ivName.c_str(),
                     "partial enc pos", posText.c_str(), "partial enc off", lenText.c_str(),
                     "block mode", blockName.c_str(), "encode mode", encName.c_str(), "enc flag",
                     flag, "desc", "CREATE POLICY"});
    g_encPolicyArray[b][g_numberOfEncPolicy[b]] = row;
    memset(&row, 0, sizeof row);
    g_numberOfEncPolicy[b] += 1;
    return 0;
}

int CreateEncPolicy(Params &params, char *msg) {
    if (g_kmsMode != K3_NO_KMS_MODE) {
        snprintf(msg, kMsgSize,
                 "You cannot create policy info. If you want to create policy, "
                 "you should use TQ-KMS.\n");
        return -10;
    }
    if (!paramCount(params, 3, 8, msg)) return -1;
    const char *defaults[] = {"0", "0", "CBC", "RAW", ""};
    while (params.size() < 8) params.emplace_back(defaults[params.size() - 3]);
    int rc = K3_CreateEncPolicy(params[0].c_str(), params[1].c_str(), params[2].c_str(),
                                params[3].c_str(), params[4].c_str(), params[5].c_str(),
                                params[6].c_str(), params[7].c_str(), msg);
    if (rc > 0) printf("CREATE POLICY error : %s\n", msg);
    return rc == 0 ? 0 : 1;
}

int K3_DeleteEncPolicy(const char *id, char *msg) {
    for (int i = 0; i < g_numberOfEncColumn; ++i)
        if (strcmp(g_encColumnInfoArray[i].policyID, id) == 0) {
            failWith(msg, "Error: This policy must not be deleted.");
            return 1;
        }
    const int b = g_encPolicyArray_flag;
    K3EncPolicyInfo *row = findPolicy(id);
    if (row == nullptr) {
        failWith(msg, "Error: Policy id is incorrect.");
        return 1;
    }
    const std::string kept = id;  // id may point into the row that is overwritten
    k3edit::removeRow(g_encPolicyArray[b], &g_numberOfEncPolicy[b], int(row - g_encPolicyArray[b]));
    K3_WriteDebug2(2, "The policy[%s] is deleted.", kept.c_str());
    settingAudit(2, {"policy", kept.c_str(), "desc", "DELETE POLICY"});
    return 0;
}

int DeleteEncPolicy(Params &params, char *msg) {
    if (g_kmsMode != K3_NO_KMS_MODE) {
        snprintf(msg, kMsgSize,
                 "You cannot delete policy info. If you want to delete policy, "
                 "you should use TQ-KMS.\n");
        return -10;
    }
    if (!paramCount(params, 1, 1, msg)) return -1;
    printf("DELETE POLICY policy[%s]\n", shown(params[0]).c_str());
    int rc = K3_DeleteEncPolicy(params[0].c_str(), msg);
    if (rc != 0) printf("DELETE POLICY error : %s\n", msg);
    return rc == 0 ? 0 : 1;
}

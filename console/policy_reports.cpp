// SHOW POLICY: the table of every policy of the active buffer, or one policy in detail with the
// columns that use it.
#include <stdio.h>
#include <string.h>

#include "command.h"
#include "commands.h"
#include "k3edit/schema.h"
#include "krel/k3_policy.h"
#include "policy_algorithms.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

const char kDashes40[] = "----------------------------------------";
const char kDashes42[] = "------------------------------------------";

// The report's name of an algorithm number, or null for a number it does not list.
const char *algorithmText(int alg) {
    const krel::PolicyAlgorithm *a = krel::policyAlgorithm(alg);
    return a ? a->shown : nullptr;
}

std::string flagHex(const K3EncPolicyInfo &p) {
    int n = p.encFlagLen < 0 ? 0 : p.encFlagLen > 16 ? 16 : p.encFlagLen;
    char out[33];
    int w = bin2hex(p.encFlag, out, n, 0);
    out[w < 0 ? 0 : w > 32 ? 32 : w] = '\0';
    return out;
}

std::string blockName(int mode) { return tableName(K3EncryptionBlockModeTypeStr, mode); }
std::string encodingName(int mode) { return tableName(K3EncryptionStrModeStr, mode); }

}  // namespace

int K3_ShowAllPolicy() {
    K3_KmsRefresh(false);
    const int b = g_encPolicyArray_flag;
    const int count = g_numberOfEncPolicy[b];
    std::vector<std::string> headings = k3edit::headingsOf(k3edit::kPolicySchema);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
        const K3EncPolicyInfo &p = g_encPolicyArray[b][i];
        const char *alg = algorithmText(p.algID);
        if (alg == nullptr) {
            printf("  ERROR: Wrong Enc Alg");
            return 1;
        }
        if (p.ivMode != K3_IV_FIXED && p.ivMode != K3_IV_VARIABLE) {
            printf("  ERROR     : Wrong IV mode\n");
            return 1;
        }
        std::string pos = "Non-Partial Enc", len = "Non-Partial Enc";
        if (p.encPos != 0) {
            pos = std::to_string(p.encPos);
            len = std::to_string(p.encLen);
        }
        rows.push_back({fieldText(p.policyID), alg,
                        p.ivMode == K3_IV_FIXED ? "Fixed IV" : "Variable IV", pos, len,
                        blockName(p.blockMode), encodingName(p.strMode), flagHex(p)});
    }
    printf("\n------------<< All Policy ID Info. >>-------------\n");
    printTable(headings, rows);
    if (count == 0)
        printf("There is no policy.\n");
    else if (count == 1)
        printf("There is %d policy.\n", count);
    else
        printf("There are %d policies.\n", count);
    printf("%s\n", kDashes40);
    printf(" TQ-KMS Mode : %s\n", g_kmsMode == K3_CACHED_KMS_MODE ? "Cached KMS"
                                  : g_kmsMode == K3_ONLY_KMS_MODE ? "Only KMS"
                                                                  : "NO KMS");
    printf("%s\n", kDashes40);
    return 0;
}

int K3_ShowPolicy(const char *policyId) {
    K3_KmsRefresh(true);
    printf("\n---<< Policy Info >>----------------------\n");
    const K3EncPolicyInfo *p = findPolicy(policyId);
    if (p == nullptr) {
        printf("There is no policy %s\n", shown(policyId).c_str());
        return 0;
    }
    // The id is copied: nothing below may read a row that a later change moves.
    const std::string id = fieldText(p->policyID);
    printf("  Policy ID: %s \n", shown(id).c_str());
    const char *alg = algorithmText(p->algID);
    if (alg == nullptr) {
        printf("ERROR: Wrong Enc Alg\n");
        return 1;
    }
    printf("  Enc. Alg.: %s\n", alg);
    if (p->ivMode != K3_IV_FIXED && p->ivMode != K3_IV_VARIABLE) {
        printf("ERROR: Wrong IV mode\n");
        return 1;
    }
    printf("  IV mode  : %s\n", p->ivMode == K3_IV_FIXED ? "Fixed IV" : "Valiable IV");
    if (p->encPos == 0) {
        printf("Partial Encryption mode Off\n");
    } else {
        printf("Partial Encryption mode On\n");
        printf("Partial Encryption Position : %d\n", p->encPos);
        printf("Partial Encryption Offset   : %d\n", p->encLen);
    }
    printf("Block cipher mode             : %s\n", blockName(p->blockMode).c_str());
    printf("Encode mode                   : %s\n", encodingName(p->strMode).c_str());
    printf("Encrypt flag                  : %s\n", flagHex(*p).c_str());
    printf("%s\n\n---<< Column list >>----------------------\n", kDashes42);
    const k3edit::Schema &columns = k3edit::kColumnSchema;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < g_numberOfEncColumn; ++i) {
        const K3EncColumnInfo &c = g_encColumnInfoArray[i];
        if (id != fieldText(c.policyID)) continue;
        std::vector<std::string> row;
        for (size_t f = 0; f < columns.count; ++f)
            row.push_back(k3edit::fieldString(&c, columns.fields[f]));
        rows.push_back(row);
    }
    std::vector<std::string> headings = k3edit::headingsOf(columns);
    printTable(headings, rows);
    printf("%s\n", kDashes42);
    return 0;
}

int showPolicy(Params &params, char *msg) {
    if (params.size() > 1) {
        snprintf(msg, kMsgSize, "too many arguments");
        return -1;
    }
    if (params.empty())
        K3_ShowAllPolicy();
    else
        K3_ShowPolicy(params[0].c_str());
    return 0;
}

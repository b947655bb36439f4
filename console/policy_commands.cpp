// CREATE POLICY and DELETE POLICY: the handlers, their executors, the id check and the lookup
// in the active policy buffer.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"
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

// A refusal: the line printed and the reason in the message.
void refuse(char *msg, const char *printed, const char *reason) {
    printf("%s\n", printed);
    failWith(msg, reason);
}

constexpr char kBadAlgorithm[] = "Error: Enc algorithm is incorrect.";
constexpr char kBadWindow[] = "Error: Partial encryption position or offset is out of range.";
constexpr char kWindowRange[] =
    "Error: Partial encryption position and offset must be 0 to 2147483647.";

// The algorithm is one new rows may name, on a processor that has what it needs.
bool algorithmServed(const K3EncPolicyInfo &row, char *msg) {
    const krel::PolicyAlgorithm *algorithm = krel::policyAlgorithm(row.algID);
    if (algorithm == nullptr) {
        refuse(msg, kBadAlgorithm, kBadAlgorithm);
        return false;
    }
    if (krel::lacksProcessorSupport(*algorithm)) {
        refuse(msg, "The CPUs do NOT support AESNI\n", "Error: The CPUs do NOT support AESNI!!!");
        return false;
    }
    return true;
}

// The algorithm (read before) serves values in the block mode.
bool modeServed(const K3EncPolicyInfo &row, char *msg) {
    if (krel::policyAlgorithm(row.algID)->modes & krel::modeBit(row.blockMode)) return true;
    snprintf(msg, kMsgSize, "Error: %s block mode mismatch %s encrypt algorithm.",
             K3EncryptionBlockModeTypeStr[row.blockMode], K3EncryptionAlgorithmStr[row.algID]);
    printf("%s\n", msg);
    return false;
}

// The parameters of CREATE POLICY after the id, in their order: the policy field each sets (read
// by the field's kind: a name of its name table, a window value or the flag), the refusal of a
// value the field cannot take, and a check of the value against the fields read before it.
struct CreateStep {
    const char *field;
    const char *printed;
    const char *reason;
    bool (*agrees)(const K3EncPolicyInfo &row, char *msg);
};

constexpr CreateStep kCreateSteps[] = {
    {"algorithm", kBadAlgorithm, kBadAlgorithm, algorithmServed},
    {"iv mode", "Error: IV mode is incorrect.", "Error: IV mode is incorrect.", nullptr},
    {"partial enc pos", kBadWindow, kWindowRange, nullptr},
    {"partial enc off", kBadWindow, kWindowRange, nullptr},
    {"block mode", "Error: Block mode is incorrect.", "Error: Block mode algorithm is incorrect.",
     modeServed},
    {"encode mode", "Error: Encoding mode is incorrect.", "Error: Encoding mode is incorrect.",
     nullptr},
    {"enc flag", "Error: Enc flag is incorrect.",
     "Error: Enc flag must be hex text of an even length, at most 32 digits.", nullptr},
};

constexpr bool stepsNameFields() {
    for (const CreateStep &step : kCreateSteps)
        if (k3edit::fieldIndex(k3edit::kPolicySchema, step.field) == k3edit::kPolicySchema.count)
            return false;
    return true;
}
static_assert(stepsNameFields(), "each step names a policy field");

// Reads a value into its field; false when the field cannot take it.
bool readValue(K3EncPolicyInfo &row, const k3edit::Field &f, const char *text) {
    char *at = k3edit::textAt(&row, f);
    if (f.kind == k3edit::Kind::kHex) {
        if (!flagText(text)) return false;
        // The byte count goes to the field after the flag.
        int n = text[0] == '\0' ? 0
                                : hex2bin(text, int(strlen(text)),
                                          reinterpret_cast<unsigned char *>(at), int(f.size));
        memcpy(k3edit::textAt(&row, (&f)[1]), &n, sizeof n);
        return true;
    }
    int v;
    if (f.names != nullptr)
        v = f.names().find(text);
    else if (!windowValue(text, &v))
        return false;
    if (v < 0) return false;
    memcpy(at, &v, sizeof v);
    return true;
}

// Fills the row from the parameters after the id, step by step; false at the first refusal.
bool readParameters(K3EncPolicyInfo &row, const char *const *values, char *msg) {
    for (size_t i = 0; i < std::size(kCreateSteps); ++i) {
        const CreateStep &step = kCreateSteps[i];
        if (!readValue(row, *k3edit::fieldNamed(k3edit::kPolicySchema, step.field), values[i])) {
            refuse(msg, step.printed, step.reason);
            return false;
        }
        if (step.agrees != nullptr && !step.agrees(row, msg)) return false;
    }
    return true;
}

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

namespace {

// 0 when the active buffer takes a new policy with this id; else the executor's result (-1 for a
// reserved id).
int refusedId(const char *id, char *msg) {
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
    return 0;
}

}  // namespace

int K3_CreateEncPolicy(const char *id, const char *alg, const char *iv, const char *pos,
                       const char *len, const char *block, const char *encoding, const char *flag,
                       char *msg) {
    if (int rc = refusedId(id, msg)) return rc;
    const int b = g_encPolicyArray_flag;
    // The row is built aside and copied in only once every check passed.
    K3EncPolicyInfo row;
    memset(&row, 0, sizeof row);
    k3edit::copyField(row.policyID, id);
    const char *values[] = {alg, iv, pos, len, block, encoding, flag};
    static_assert(std::size(values) == std::size(kCreateSteps), "a step per parameter");
    if (!readParameters(row, values, msg)) return 1;
    const krel::PolicyAlgorithm *algorithm = krel::policyAlgorithm(row.algID);
    const int keyLength = algorithm->keyLength;
    row.keyLength = keyLength;
    // The rules every new row keeps, whoever creates it; the steps above name the field at fault.
    if (krel::checkPolicyRow(row, krel::PolicyRowUse::New) != algorithm) {
        refuse(msg, kBadAlgorithm, kBadAlgorithm);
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

    printf(
        "CREATE POLICY policy[%s] alg[%s] iv[%s] partial-enc-pos[%d] partial-enc-off[%d], "
        "block mode[%s], encode mode[%s], enc flag[%s]\n",
        id, K3EncryptionAlgorithmStr[row.algID], K3EncryptionIVTypeStr[row.ivMode], row.encPos,
        row.encLen, K3EncryptionBlockModeTypeStr[row.blockMode],
        K3EncryptionStrModeStr[row.strMode], flag);
    K3_WriteDebug2(2, "The policy[%s] was created.", id);
    const std::vector<std::string> audit = k3edit::policyAuditTexts(row, flag);
    std::vector<const char *> pieces;
    for (const std::string &text : audit) pieces.push_back(text.c_str());
    pieces.insert(pieces.end(), {"desc", "CREATE POLICY"});
    settingAudit(2, pieces);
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

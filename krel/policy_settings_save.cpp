// The policy set's save: the lines of a buffer with its keys wrapped, checked by the load's own
// rules and against the columns that name its policies before the file is replaced; see
// policy_settings.h.
#include <string.h>

#include <mutex>

#include "internal.h"
#include "k3edit/schema.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "policy_settings.h"

using namespace krel::store;
using k3edit::kPolicySchema;
using krel::Parsed;

namespace {

std::string hexOf(const unsigned char *p, int n) {
    std::string s((size_t)n * 2, '\0');
    bin2hex(p, &s[0], n, 0);
    return s;
}

bool bufferNames(int b, const char *policyID) {
    for (int r = 0; r < g_numberOfEncPolicy[b] && r < K3_MAX_ROWS; ++r)
        if (strncmp(policyID, g_encPolicyArray[b][r].policyID, sizeof(K3EncColumnInfo::policyID)) ==
            0)
            return true;
    return false;
}

// -3 when a column names a policy that buffer b lacks: a column of this process, or one of the
// column file on disk when another process saved it since this one loaded it (a binding made
// there must not lose its key). 1 when that file cannot be read.
int columnsNamePolicies(int b) {
    for (int c = 0; c < g_numberOfEncColumn && c < K3_MAX_ROWS; ++c)
        if (!bufferNames(b, g_encColumnInfoArray[c].policyID)) return -3;
    std::string path = krel::settingPath(kTables[COLUMN].name);
    krel::FileId now = krel::statId(path);
    if (!now.exists || (g_state[COLUMN].known && now == g_state[COLUMN].id)) return 0;
    Parsed p;
    std::string why;
    std::vector<K3EncColumnInfo> rows;
    int mode = 0;
    int r = krel::readSettingFile(path, kTables[COLUMN].name, p, nullptr, &why);
    if (r == -2) return 0;
    if (r != 0 || !decodeRows(kColumnRules, p.lines, true, rows, mode, why)) return 1;
    for (const K3EncColumnInfo &c : rows)
        if (!bufferNames(b, c.policyID)) return -3;
    return 0;
}

// The lines of buffer b's set with a key-management mode; false when a key cannot be wrapped
// (no KEK) or the buffer's count is outside its capacity.
bool policyFields(int b, int kms, std::vector<Fields> &lines) {
    int n = g_numberOfEncPolicy[b];
    if (n < 0 || n > K3_MAX_ROWS) return false;
    unsigned char kek[32];
    if (krel::loadKek(kek) != 0) return false;
    lines.push_back({"kms", num(kms)});
    lines.push_back({"log", num(g_logInfo.encLogFlag), num(g_logInfo.decLogFlag),
                     num(g_logInfo.denyLog), num(g_logInfo.accessLog), num(g_logInfo.queryLog)});
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const K3EncPolicyInfo &r = g_encPolicyArray[b][i];
        Fields line{"policy"};
        for (size_t k = 0; k < kPolicySchema.count; ++k) {
            const k3edit::Field &d = kPolicySchema.fields[k];
            const unsigned char *bytes =
                reinterpret_cast<const unsigned char *>(k3edit::textAt(&r, d));
            std::string text;
            if (d.kind == k3edit::Kind::kFixed)
                text = k3edit::fieldString(&r, d);
            else if (d.kind == k3edit::Kind::kInt)
                text = num(k3edit::intAt(&r, d));
            else if (d.kind == k3edit::Kind::kKey)
                ok = ok && krel::wrapKey(kek, r.policyID, bytes, text);
            else if (d.kind == k3edit::Kind::kHex)
                text = hexOf(bytes, (int)k3edit::hexBytes(&r, d));
            line.push_back(text);
        }
        lines.push_back(line);
    }
    krel::wipe(kek, sizeof kek);
    return ok;
}

int savePolicySet(int b, int kms) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    if (b < 0 || b >= K3_POLICY_BUFFERS) return 1;
    std::vector<Fields> lines;
    if (!policyFields(b, kms, lines)) return 1;
    PolicySet check;
    std::string why;
    if (!decodePolicies(lines, check, why)) return 1;
    wipeRows(check.rows);
    return save(POLICY, lines, [b] { return columnsNamePolicies(b); });
}

}  // namespace

extern "C" {

int K3_SavePolicyInfo(void) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    return savePolicySet(g_encPolicyArray_flag, (int)modeNumber(g_kmsMode));
}

int K3_SavePolicySet(int buffer, int kmsMode) { return savePolicySet(buffer, kmsMode); }

}  // extern "C"

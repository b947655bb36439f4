// The policy set's load: its lines decoded by the row rules and the column keys unwrapped, then
// installed into the buffer readers switch to; see policy_settings.h.
#include <string.h>

#include <mutex>

#include "internal.h"
#include "k3edit/schema.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "policy_algorithms.h"
#include "policy_settings.h"

using namespace krel::store;
using k3edit::kPolicySchema;
using krel::Parsed;

namespace krel::store {

namespace {
// The wrapped column key's place in a policy line.
constexpr size_t kKeyField = k3edit::indexOf(kPolicySchema, k3edit::Kind::kKey);
}  // namespace

bool decodePolicies(const std::vector<Fields> &lines, PolicySet &set, std::string &why) {
    unsigned char kek[32];
    bool haveKek = krel::loadKek(kek) == 0;
    bool ok = true, sawKms = false, sawLog = false;
    size_t i = 0;
    for (; i < lines.size() && ok; ++i) {
        const Fields &f = lines[i];
        if (f.empty()) {
            ok = false;
        } else if (f[0] == "kms" && f.size() == 2 && !sawKms) {
            ok = intField(f[1], 0, 2, set.kms);
            sawKms = true;
        } else if (f[0] == "log" && f.size() == 6 && !sawLog) {
            ok = intField(f[1], 0, 1, set.log.encLogFlag) &&
                 intField(f[2], 0, 1, set.log.decLogFlag) &&
                 intField(f[3], 0, 1, set.log.denyLog) && intField(f[4], 0, 1, set.log.accessLog) &&
                 intField(f[5], 0, 1, set.log.queryLog);
            sawLog = true;
        } else if (f[0] == "policy" && f.size() == kPolicySchema.count + 1 &&
                   set.rows.size() < K3_MAX_ROWS) {
            K3EncPolicyInfo r;
            memset(&r, 0, sizeof r);
            // The texts and numbers first (read whole; the row's rules say which it may hold),
            // then the flag bytes their count allows.
            for (size_t k = 0; k < kPolicySchema.count && ok; ++k) {
                const k3edit::Field &d = kPolicySchema.fields[k];
                if (d.kind == k3edit::Kind::kFixed)
                    ok = k3edit::setText(&r, d, f[k + 1]);
                else if (d.kind == k3edit::Kind::kInt)
                    ok = intOf(f[k + 1], *reinterpret_cast<int *>(k3edit::textAt(&r, d)));
            }
            ok = ok && krel::checkPolicyRow(r, krel::PolicyRowUse::Stored);
            for (size_t k = 0; k < kPolicySchema.count && ok; ++k) {
                const k3edit::Field &d = kPolicySchema.fields[k];
                if (d.kind != k3edit::Kind::kHex) continue;
                const std::string &hex = f[k + 1];
                size_t n = k3edit::hexBytes(&r, d);
                ok = hex.size() == n * 2 &&
                     (n == 0 || hex2bin(hex.c_str(), (int)hex.size(),
                                        reinterpret_cast<unsigned char *>(k3edit::textAt(&r, d)),
                                        (int)d.size) == (int)n);
            }
            if (ok && !haveKek) {
                why = "the key-encryption key is missing or unreadable";
                ok = false;
            }
            ok = ok && krel::unwrapKey(kek, r.policyID, f[kKeyField + 1], r.columnKey);
            for (const K3EncPolicyInfo &o : set.rows)
                if (ok && strcmp(o.policyID, r.policyID) == 0) ok = false;
            if (ok) set.rows.push_back(r);
            krel::wipe(&r, sizeof r);
        } else {
            ok = false;
        }
    }
    krel::wipe(kek, sizeof kek);
    if (!ok && why.empty()) {
        const Fields &f = lines[i - 1];
        why = "line " + std::to_string(i + 2) + ": '" + (f.empty() ? std::string() : f[0]) +
              "' record breaks the rules";
    } else if (!sawKms || !sawLog)
        why = "no kms or log line";
    if (!ok || !sawKms || !sawLog) {
        wipeRows(set.rows);
        set.rows.clear();
        return false;
    }
    return true;
}

}  // namespace krel::store

namespace {

// Puts a set into the next buffer with fresh key objects and then makes it the active one,
// so a reader on another thread sees the old set or the new one, never a mix.
int installPolicies(PolicySet &set) {
    int nb = (g_encPolicyArray_flag + 1) % K3_POLICY_BUFFERS;
    for (int i = 0; i < K3_MAX_ROWS; ++i) {
        if (g_makeKeyArray[nb][i]) {
            BCIPHER_WipeKey(g_makeKeyArray[nb][i]);
            BCIPHER_DelKey(g_makeKeyArray[nb][i]);
            g_makeKeyArray[nb][i] = nullptr;
        }
    }
    for (size_t i = 0; i < set.rows.size(); ++i) {
        g_encPolicyArray[nb][i] = set.rows[i];
        g_makeKeyArray[nb][i] = krelMakeKey(&set.rows[i]);  // null for algorithms without objects
        krel::wipe(&set.rows[i], sizeof set.rows[i]);
    }
    g_numberOfEncPolicy[nb] = (int)set.rows.size();
    __atomic_store_n(&g_encPolicyArray_flag, nb, __ATOMIC_RELEASE);
    g_kmsMode = (K3KmsMode)set.kms;
    g_logInfo = set.log;
    return 0;
}

}  // namespace

namespace krel {

// Reads and decodes a policy file without touching the tables: 0, -2 missing, 1 bad.
static int readPolicySet(const std::string &path, PolicySet &set) {
    Parsed p;
    int r = readSettingFile(path, "policy", p, nullptr);
    if (r != 0) return r;
    std::string why;
    return decodePolicies(p.lines, set, why) ? 0 : 1;
}

int readPolicyFile(const std::string &path, std::vector<K3EncPolicyInfo> &rows) {
    PolicySet set;
    int r = readPolicySet(path, set);
    if (r != 0) return r;
    rows = set.rows;
    wipeRows(set.rows);
    return 0;
}

int installPolicyFile(const std::string &path) {
    PolicySet set;
    int r = readPolicySet(path, set);
    if (r != 0) return r;
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    int kms = g_kmsMode;
    K3LogInfo log = g_logInfo;
    installPolicies(set);
    // The server's set carries no modes of this install.
    g_kmsMode = (K3KmsMode)kms;
    g_logInfo = log;
    return 0;
}

}  // namespace krel

extern "C" {

int K3_LoadPolicyInfo(const char *suffix) {
    std::lock_guard<std::recursive_mutex> hold(g_fileLock);
    Parsed p;
    krel::FileId id;
    std::string why;
    int r = loadFile(POLICY, suffix, p, id, why);
    PolicySet set;
    if (r == 0 && id.exists && !decodePolicies(p.lines, set, why)) r = 1;
    if (r == 0) {
        installPolicies(set);
        remember(POLICY, suffix, p, id);
        refreshMarker(POLICY);
    }
    return finishLoad(POLICY, suffix, r, id, why);
}

}  // extern "C"

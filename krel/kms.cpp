// The stand-in key-management server: a policy file at <install>/kms/policy.krel in the
// policy file's format (column keys wrapped under the install's key-encryption key).
#include <string.h>

#include <string>
#include <vector>

#include "internal.h"
#include "krel/k3_settings.h"
#include "setting_file.h"

namespace krel {
// Installs or compares two policy files, the install's own and the one under its kms directory.
// Both install calls work out a path and pass it to installPolicyFile, while the comparison reads
// both files into rows and installs nothing. Those rows carry column keys, so the comparison wipes
// them before it returns.
int readPolicyFile(const std::string &path, std::vector<K3EncPolicyInfo> &rows);
int installPolicyFile(const std::string &path);
}  // namespace krel

namespace {
std::string kmsPath() {
    std::string home = krel::installDir();
    // Without the empty test a missing install directory would turn into /kms/policy.krel at the
    // root of the file system.
    return home.empty() ? std::string() : home + "/kms/policy.krel";
}

bool samePolicy(const K3EncPolicyInfo &a, const K3EncPolicyInfo &b) {
    // The order matters: the lengths are found equal before memcmp uses them, so bytes beyond
    // keyLength or encFlagLen play no part.
    return strcmp(a.policyID, b.policyID) == 0 && a.algID == b.algID && a.ivMode == b.ivMode &&
           a.keyLength == b.keyLength &&
           memcmp(a.columnKey, b.columnKey, (size_t)a.keyLength) == 0 && a.encPos == b.encPos &&
           a.encLen == b.encLen && a.blockMode == b.blockMode && a.strMode == b.strMode &&
           a.encFlagLen == b.encFlagLen && memcmp(a.encFlag, b.encFlag, (size_t)a.encFlagLen) == 0;
}
}  // namespace

extern "C" {

int K3_GetPolicyInfoFromKMS(void) {
    std::string path = kmsPath();
    if (path.empty()) return 1;
    int r = krel::installPolicyFile(path);
    return r == 0 ? 0 : 1;
}

int krelLoadPolicyCache(void) {
    std::string local = krel::settingPath("policy");
    if (local.empty()) return 1;
    // Passes the installer's own code through, unlike K3_GetPolicyInfoFromKMS, which turns each
    // failure into 1.
    return krel::installPolicyFile(local);
}

int compareLocalAndKMSPolicy(void) {
    std::string local = krel::settingPath("policy");
    std::vector<K3EncPolicyInfo> mine, theirs;
    int r = krel::readPolicyFile(local, mine);
    // Only this code from the local file becomes -1; other read failures give 1, the same answer
    // as a difference.
    if (r == -2) return -1;
    if (r != 0) return 1;
    std::string path = kmsPath();
    if (path.empty() || krel::readPolicyFile(path, theirs) != 0) {
        for (auto &x : mine) krel::wipe(&x, sizeof x);
        return 1;  // nothing to compare with: never report "equal"
    }
    // Same policies, in any order.
    int result = mine.size() == theirs.size() ? 0 : 1;
    // Rows P1, P2 against P2, P1 give 0. The first local row without a match ends the search with
    // 1.
    for (size_t i = 0; i < mine.size() && result == 0; ++i) {
        bool found = false;
        for (size_t j = 0; j < theirs.size() && !found; ++j) found = samePolicy(mine[i], theirs[j]);
        if (!found) result = 1;
    }
    for (auto &x : mine) krel::wipe(&x, sizeof x);
    for (auto &x : theirs) krel::wipe(&x, sizeof x);
    return result;
}

}  // extern "C"

// Test helper: fills the install's policy, column and privilege tables and saves them the way
// the console's SAVE commands do, so that a console started afterwards loads them.
//   make_console_fixture        (install directory from KREL_INST_HOME)
// The rows are the ones walk_test.sh expects its completions to offer.
#include <stdio.h>

#include "krel/k3_policy.h"
#include "krel/k3_settings.h"
#include "setting_rows.h"

using namespace console_test;

namespace {

bool addPolicy(const char *id, int alg) {
    const int b = g_encPolicyArray_flag, n = g_numberOfEncPolicy[b];
    BCipherKey *key = nullptr;
    if (!K3_AddPolicyInfo(&g_encPolicyArray[b][n], &key, id, alg, 0, nullptr, 0xFFFFFFFFu, 0, 0,
                          K3_BLOCK_CBC, K3_STR_BASE64, nullptr))
        return false;
    g_makeKeyArray[b][n] = key;
    g_numberOfEncPolicy[b] = n + 1;
    return true;
}

}  // namespace

int main() {
    if (K3_LoadAllInfo() != 0) {
        fprintf(stderr, "make_console_fixture: the install's settings do not load\n");
        return 1;
    }
    if (g_numberOfEncPolicy[g_encPolicyArray_flag] + g_numberOfEncColumn + g_numberOfEncPriv +
            g_numberOfAccessPriv !=
        0) {
        fprintf(stderr, "make_console_fixture: the install's tables are not empty\n");
        return 1;
    }
    if (!addPolicy("PAY1", K3_ALG_AES) || !addPolicy("PAY2", K3_ALG_ARIA) ||
        !addPolicy("HASH9", K3_ALG_SEED)) {
        fprintf(stderr, "make_console_fixture: a policy row was refused\n");
        return 1;
    }
    // One owner on several rows: offered once.
    addColumnRow("hr", "emp", "ssn", "PAY1");
    addColumnRow("hr", "emp", "salary", "PAY2");
    addColumnRow("hr", "payroll", "iban", "PAY1");
    addColumnRow("sales", "orders", "card", "HASH9");
    addEncPrivRow("alice", "hr", "emp", "ssn", 1, 1);
    addEncPrivRow("alice", "hr", "emp", "salary", 1, 0);
    addEncPrivRow("alice", "hr", "payroll", "iban", 0, 1);
    addEncPrivRow("bob", "sales", "orders", "card", 0, 1);
    addAccessRow("10.1.0.5", "alice", "hr", "emp", "ssn", 1);
    addAccessRow("10.1.0.5", "carol", "hr", "emp", "salary", 1);
    addAccessRow("10.1.0.7", "bob", "sales", "orders", "card", 0);
    const struct {
        const char *name;
        int (*save)();
    } saves[] = {{"policy", K3_SavePolicyInfo},
                 {"column", K3_SaveColumnInfo},
                 {"encryption privilege", K3_SaveEncPrivInfo},
                 {"access privilege", K3_SaveAccessPrivInfo}};
    for (const auto &s : saves) {
        const int r = s.save();
        if (r != 0) {
            fprintf(stderr, "make_console_fixture: saving the %s table gave %d\n", s.name, r);
            return 1;
        }
    }
    return 0;
}

// Eight threads creating, reading and deleting policies while others call getters and switch
// modes: the process-wide lock keeps the tables consistent and AddressSanitizer quiet.
#include <atomic>
#include <set>
#include <thread>

#include "udf_harness.h"

using namespace udf_test;

class ParallelTest : public UdfTest {};

TEST_F(ParallelTest, EditorsAndReadersTogether) {
    std::string sid = login();
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 12; ++k) {
                if (t % 2 == 0) {
                    std::string name = "T" + std::to_string(t) + "n" + std::to_string(k);
                    long long c =
                        CALL_INT(krel_conf_set_policy, S(sid), S(name), I(t % 4 == 0 ? 0 : 4), I(0),
                                 I(0), I(0), I(K3_BLOCK_CBC), I(1), S("NULL"))
                            .value;
                    if (c != 1) ++bad;
                    if (k % 3 == 2 && CALL_INT(krel_conf_set_policy, S(sid), S(name)).value != 3)
                        ++bad;
                } else {
                    StrResult n = CALL_STR(krel_conf_get_policy, S(sid));
                    if (!n.value) ++bad;
                    int rows = n.value ? std::stoi(*n.value) : 0;
                    for (int r = 0; r < rows; ++r)
                        CALL_STR(krel_conf_get_policy, S(sid), I(r), I(7));
                    if (CALL_INT(krel_conf_check_session_auth, S(sid)).value != 0) ++bad;
                    CALL_STR(krel_conf_get_env, S(sid), I(t % 3));
                    // Modes other than 0 are refused while policies exist; disable with rows
                    // discards them in place, which must not race with the editors' copies.
                    if (t == 7 && k == 6) CALL_INT(krel_conf_set_kms_mode, S(sid), I(2));
                }
            }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Consistent end state: 4 editors × (12 created − 4 deleted) distinct names, each with a key.
    int cur = g_encPolicyArray_flag;
    int n = g_numberOfEncPolicy[cur];
    EXPECT_EQ(n, 4 * 8);
    std::set<std::string> names;
    for (int r = 0; r < n; ++r) {
        names.insert(g_encPolicyArray[cur][r].policyID);
        EXPECT_NE(g_makeKeyArray[cur][r], nullptr);
    }
    EXPECT_EQ((int)names.size(), n);
    // The saved file holds the same set.
    resetTables();
    ASSERT_EQ(K3_LoadAllInfo(), 0);
    EXPECT_EQ(g_numberOfEncPolicy[g_encPolicyArray_flag], 4 * 8);
}

// SHOW ALL under SET ORDER ASC: the cost per row with 2000 rows in every table ("ours")
// beside the cost per row with 200 rows ("ref", ten reports per iteration, so both print 2000
// rows of each table per iteration). A ratio under 0.33x means printing or sorting grows
// faster than the rows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "krel/k3_settings.h"
#include "krel/k3_setup.h"
#include "ratio.h"
#include "scratch.h"
#include "setting_exec.h"

namespace {

void removeScratch();

std::string &scratch() {
    static std::string dir;
    return dir;
}

void install() {
    if (!scratch().empty()) return;
    scratch() = krel_test::make_scratch_dir("krel-bench");
    if (scratch().empty()) abort();
    std::string d = scratch() + "/inst";
    char msg[512];
    if (krelCreateInstall(d.c_str(), "bench-password", msg) != 0) abort();
    setenv("KREL_INST_HOME", d.c_str(), 1);
    setenv("KREL_PLUME_CONF", "/nonexistent/plume.xml", 1);  // no audit log is needed
    if (K3_LoadAllInfo() != 0) abort();
    atexit(removeScratch);
}

void removeScratch() { krel_test::remove_tree(scratch()); }

// Rows whose text differs early and late, in an order that is not already sorted.
std::string name(const char *prefix, int i) {
    return prefix + std::to_string((i * 7919) % 10007) + "_" + std::to_string(i);
}

void fill(int rows) {
    const int b = g_encPolicyArray_flag;
    for (int i = 0; i < rows; ++i) {
        K3EncPolicyInfo &p = g_encPolicyArray[b][i];
        p = K3EncPolicyInfo();
        snprintf(p.policyID, sizeof p.policyID, "P%d", (i * 7919) % 10007);
        p.algID = 5;
        p.keyLength = 16;
        p.blockMode = 2;
        p.encPos = i % 3;
        p.encLen = i % 5;
        K3EncColumnInfo &c = g_encColumnInfoArray[i];
        snprintf(c.owner, sizeof c.owner, "%s", name("owner", i).c_str());
        snprintf(c.table, sizeof c.table, "t%d", i % 17);
        snprintf(c.column, sizeof c.column, "%s", name("col", i).c_str());
        snprintf(c.policyID, sizeof c.policyID, "%s", p.policyID);
        K3EncPriv &e = g_encPrivArray[i];
        snprintf(e.user, sizeof e.user, "%s", name("user", i).c_str());
        memcpy(e.owner, c.owner, sizeof e.owner);
        memcpy(e.table, c.table, sizeof e.table);
        memcpy(e.column, c.column, sizeof e.column);
        e.enc_priv = char(i % 2);
        e.dec_priv = 1;
        K3AccessPriv &a = g_accessPrivArray[i];
        snprintf(a.ip, sizeof a.ip, "10.%d.%d.%d", i % 250, i % 13, i % 7);
        memcpy(a.user, e.user, sizeof a.user);
        memcpy(a.owner, c.owner, sizeof a.owner);
        memcpy(a.table, c.table, sizeof a.table);
        memcpy(a.column, c.column, sizeof a.column);
        a.priv = char(i % 2);
    }
    g_numberOfEncPolicy[b] = g_numberOfEncColumn = g_numberOfEncPriv = g_numberOfAccessPriv = rows;
    while (g_numberOfQueryPriv > 0) {
        g_queryPriv[g_numberOfQueryPriv - 1].queryPriv = K3QueryPriv();
        --g_numberOfQueryPriv;
    }
    for (int i = 0; i < rows; ++i) {
        K3QueryPriv rule;
        rule.queryType = i % 5;
        rule.p_queryType = -1;
        rule.queryPattern = "^" + name("select ", i);
        rule.decAction = i % 2;
        if (!K3QueryPriv::insert(rule)) abort();
    }
}

void showAll(benchmark::State &state, int rows, int reports) {
    install();
    fill(rows);
    setOrderMode(1);
    fflush(stdout);
    int saved = dup(1);
    if (!freopen("/dev/null", "w", stdout)) abort();
    for (auto _ : state)
        for (int r = 0; r < reports; ++r) K3_ShowAll();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    state.SetItemsProcessed(state.iterations() * rows * reports);
}

void ShowAllPerRow_ours(benchmark::State &state) { showAll(state, 2000, 1); }
void ShowAllPerRow_ref(benchmark::State &state) { showAll(state, 200, 10); }

}  // namespace

BENCHMARK(ShowAllPerRow_ours)->Name("ShowAllPerRow/ours");
BENCHMARK(ShowAllPerRow_ref)->Name("ShowAllPerRow/ref");

KREL_BENCH_MAIN()

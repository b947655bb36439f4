// The module integrity test: the companion file the build writes, the single-file check against
// OpenSSL's HMAC-SHA1 on prepared files, and the search over the environment, run in child
// processes whose environment each case sets. The search order is observed through the search
// code compiled into this test with a recording check.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "hexutil.h"
#include "module_search.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/selftest_integrity.h"
#include "scratch.h"

using krel_test::Bytes;

namespace {

const char *const kVariables[] = {"OXU_CC_HMAC_PATH", "LD_LIBRARY_PATH", "SHLIB_PATH",
                                  "LIB_PATH",         "LIBPATH",         "DYLD_LIBRARY_PATH"};
const char *const kNames[] = {"/liboxu_cc-3.2.so", "/liboxu_cc-3.2.a", "/liboxu_cc-3.2.sl",
                              "/liboxu_cc-3.2.dylib", "/liboxu_cc-3.2_static.a"};

// The loaded library file (the key's address may be a copy inside this program).
std::string library_path() {
    void *h = dlopen("liboxu_cc-3.2.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr);
    struct link_map *map = nullptr;
    EXPECT_EQ(dlinfo(h, RTLD_DI_LINKMAP, &map), 0);
    std::string path = map != nullptr ? map->l_name : "";
    dlclose(h);
    return path;
}
std::string dir_of(const std::string &p) { return p.substr(0, p.rfind('/')); }

Bytes read_file(const std::string &path) { return krel_test::read_bytes(path); }
void write_file(const std::string &path, const Bytes &b) { krel_test::write_bytes(path, b); }
void write_text(const std::string &path, const std::string &s) { krel_test::write_text(path, s); }

// HMAC-SHA1 under the library's key by OpenSSL, lower-case hex.
std::string oracle_hmac(const Bytes &data) {
    return krel_test::to_hex(
        krel_test::openssl_hmac("SHA1", Bytes(g_hmac_key, g_hmac_key + 16), data));
}

// Runs fn in a child whose search variables are exactly env; returns what fn returned.
std::string in_child(const std::map<std::string, std::string> &env,
                     const std::function<std::string()> &fn) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const char *v : kVariables) unsetenv(v);
        for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::string out = fn();
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) _exit(2);
            done += (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

std::string integrity_result() { return std::to_string(SELFTEST_DoModuleIntegrityTest()); }

// ---- The companion file the build wrote ----

TEST(ModuleIntegrity, TheBuildWritesTheCompanionOfTheLinkedLibrary) {
    std::string lib = library_path();
    ASSERT_EQ(lib.substr(lib.rfind('/')), "/liboxu_cc-3.2.so");
    Bytes companion = read_file(lib + ".hmac");
    // Exactly 40 lower-case digits and a line feed, equal to OpenSSL's HMAC over the file as it
    // is now: a relink that did not rewrite it would leave a stale value here.
    EXPECT_EQ(std::string(companion.begin(), companion.end()), oracle_hmac(read_file(lib)) + "\n");
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC(lib.c_str()), 0);
}

TEST(ModuleIntegrity, TheBuildStepRewritesAStaleCompanion) {
    // What every relink runs: the build-host script, with the key the library was built with.
    krel_test::ScratchDir dir("oxu_integrity");
    std::string lib = library_path(), copy = dir.path() + "/liboxu_cc-3.2.so";
    Bytes image = read_file(lib);
    image[image.size() / 3] ^= 0x01;  // a "relinked" file: the old companion is stale
    write_file(copy, image);
    write_file(copy + ".hmac", read_file(lib + ".hmac"));
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC(copy.c_str()), -1);
    std::string cmd = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                      "/crypto/core/selftest/write_module_hmac.py '" + copy + "' " +
                      krel_test::to_hex(g_hmac_key, sizeof g_hmac_key);
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    Bytes companion = read_file(copy + ".hmac");
    EXPECT_EQ(std::string(companion.begin(), companion.end()), oracle_hmac(image) + "\n");
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC(copy.c_str()), 0);
}

// ---- One file ----

struct FileCase {
    const char *what;
    size_t size;       // library file size (bytes (7 i + 3) mod 256)
    const char *form;  // companion: "ok", "ok\n", "ok+junk", "upper", "39", "wrong", "none"
    int expect;
};
const FileCase kFileCases[] = {
    {"a 64 KiB file", 65536, "ok", 0},
    {"two full reads", 131072, "ok", 0},
    {"one byte past a read", 65537, "ok", 0},
    {"one byte", 1, "ok", 0},
    {"a companion ending in a line feed", 4000, "ok\n", 0},
    {"bytes after the 40 digits", 4000, "ok+junk", 0},
    {"upper-case digits", 4000, "upper", -1},
    {"only 39 digits", 4000, "39", -1},
    {"a wrong digest", 4000, "wrong", -1},
    {"no companion", 4000, "none", -1},
    {"an empty companion", 4000, "", -1},
    {"an empty library with the HMAC of nothing", 0, "ok\n", -1},
};

TEST(ModuleIntegrity, VerifiesOneFileAgainstItsCompanion) {
    krel_test::ScratchDir dir("oxu_integrity");
    for (const FileCase &c : kFileCases) {
        SCOPED_TRACE(c.what);
        std::string lib = dir.path() + "/lib" + std::to_string(&c - kFileCases);
        Bytes data(c.size);
        for (size_t i = 0; i < c.size; ++i) data[i] = (uint8_t)(7 * i + 3);
        write_file(lib, data);
        std::string mac = oracle_hmac(data), form = c.form, text;
        if (form == "ok" || form == "ok\n") text = mac + form.substr(2);
        if (form == "ok+junk") text = mac + "XYZ anything\n";
        if (form == "upper")
            for (char ch : mac) text += (char)toupper((unsigned char)ch);
        if (form == "39") text = mac.substr(0, 39);
        if (form == "wrong") text = oracle_hmac(Bytes(data.begin(), data.end() - 1)) + "\n";
        if (form != "none") write_text(lib + ".hmac", text);
        EXPECT_EQ(SELFTEST_VerifyModuleHMAC(lib.c_str()), c.expect);
    }
}

TEST(ModuleIntegrity, RefusesMissingAndOverLongPathsAndCopiesAlteredAfterTheBuild) {
    krel_test::ScratchDir dir("oxu_integrity");
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC(nullptr), -1);
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((dir.path() + "/missing").c_str()), -1);
    // A companion without its library.
    write_text(dir.path() + "/gone.hmac", oracle_hmac(Bytes(1, 0)) + "\n");
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((dir.path() + "/gone").c_str()), -1);
    // A directory is not a library file.
    mkdir((dir.path() + "/d").c_str(), 0700);
    write_text(dir.path() + "/d.hmac", oracle_hmac(Bytes()) + "\n");
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((dir.path() + "/d").c_str()), -1);

    // A copy of the library with its companion verifies; one altered octet (as stripping does)
    // no longer does.
    std::string lib = library_path();
    Bytes image = read_file(lib);
    write_file(dir.path() + "/liboxu_cc-3.2.so", image);
    write_file(dir.path() + "/liboxu_cc-3.2.so.hmac", read_file(lib + ".hmac"));
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((dir.path() + "/liboxu_cc-3.2.so").c_str()), 0);
    image[image.size() / 2] ^= 0x80;
    write_file(dir.path() + "/liboxu_cc-3.2.so", image);
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((dir.path() + "/liboxu_cc-3.2.so").c_str()), -1);

    // A verifiable file behind a path of 251 characters: its companion would pass 255.
    std::string deep = dir.path();
    while (deep.size() < 230) {
        deep += "/dddddddddd";
        mkdir(deep.c_str(), 0700);
    }
    std::string name = "/" + std::string(250 - deep.size() - 1, 'f');
    Bytes data(100, 1);
    for (const std::string &p : {deep + name, deep + name + "g"}) {
        write_file(p, data);
        write_text(p + ".hmac", oracle_hmac(data));
    }
    EXPECT_EQ((deep + name).size(), 250u);
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((deep + name).c_str()), 0);
    EXPECT_EQ(SELFTEST_VerifyModuleHMAC((deep + name + "g").c_str()), -1);
}

// ---- The search, observed through a recording check ----

struct Recorder {
    std::vector<std::string> tried;
    std::string accept;  // the candidate that "verifies", if any
};
int record(const char *path, void *ctx) {
    Recorder *r = static_cast<Recorder *>(ctx);
    r->tried.push_back(path);
    return r->accept == path ? 0 : -1;
}
// The candidates tried in a child with env, one a line, then the result.
std::string searched(const std::map<std::string, std::string> &env,
                     const std::string &accept = "") {
    return in_child(env, [&] {
        Recorder r;
        r.accept = accept;
        int rc = oxu::selftest::search_module(record, &r);
        std::string out;
        for (const auto &t : r.tried) out += t + "\n";
        return out + "= " + std::to_string(rc);
    });
}
std::string expected(const std::vector<std::string> &dirs, int rc) {
    std::string out;
    for (const auto &d : dirs)
        for (const char *n : kNames) out += d + n + "\n";
    return out + "= " + std::to_string(rc);
}

TEST(ModuleIntegritySearch, TriesTheVariablesAndNamesInOrder) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        std::vector<std::string> dirs;
    };
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"all six, one directory each",
         {{"OXU_CC_HMAC_PATH", "/o"},
          {"LD_LIBRARY_PATH", "/l"},
          {"SHLIB_PATH", "/s"},
          {"LIB_PATH", "/lp"},
          {"LIBPATH", "/lb"},
          {"DYLD_LIBRARY_PATH", "/dy"}},
         {"/o", "/l", "/s", "/lp", "/lb", "/dy"}},
        {"empty entries name no directory",
         {{"LD_LIBRARY_PATH", "a::b:"}, {"SHLIB_PATH", ":c"}},
         {"a", "b", "c"}},
        {"the own variable is never split",
         {{"OXU_CC_HMAC_PATH", "x:y"}, {"LD_LIBRARY_PATH", "x:y"}},
         {"x:y", "x", "y"}},
        {"only separators", {{"LD_LIBRARY_PATH", ":::"}, {"LIBPATH", ""}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(searched(c.env), expected(c.dirs, -9003));
    }
}

TEST(ModuleIntegritySearch, StopsAtTheFirstCandidateThatVerifies) {
    std::string out =
        searched({{"LD_LIBRARY_PATH", "a:b:c"}, {"SHLIB_PATH", "d"}}, "b/liboxu_cc-3.2.sl");
    EXPECT_EQ(out,
              "a/liboxu_cc-3.2.so\na/liboxu_cc-3.2.a\na/liboxu_cc-3.2.sl\n"
              "a/liboxu_cc-3.2.dylib\na/liboxu_cc-3.2_static.a\n"
              "b/liboxu_cc-3.2.so\nb/liboxu_cc-3.2.a\nb/liboxu_cc-3.2.sl\n= 0");
}

TEST(ModuleIntegritySearch, SkipsCandidatesAndVariablesBeyondTheLimits) {
    // 233 + 17 = 250 characters for ".so": tried; the longer names of that directory are not,
    // and one more character leaves only the 16 of ".a".
    std::string d233(233, 'd'), d234(234, 'e');
    std::string out = searched({{"LD_LIBRARY_PATH", d233 + ":" + d234}});
    EXPECT_EQ(out, d233 + "/liboxu_cc-3.2.so\n" + d233 + "/liboxu_cc-3.2.a\n" + d233 +
                       "/liboxu_cc-3.2.sl\n" + d234 + "/liboxu_cc-3.2.a\n= -9003");
    // The own variable under the same rule.
    EXPECT_EQ(searched({{"OXU_CC_HMAC_PATH", std::string(300, 'o')}}), "= -9003");
    // A variable of 1023 characters is searched, one of 1024 is not.
    std::string v1023 = "a:" + std::string(1021, ':'), v1024 = "b:" + std::string(1022, ':');
    EXPECT_EQ(searched({{"LD_LIBRARY_PATH", v1023}, {"SHLIB_PATH", v1024}}),
              expected({"a"}, -9003));
}

// ---- The real search, end to end ----

TEST(ModuleIntegritySearch, FindsTheBuiltLibraryThroughTheEnvironment) {
    std::string lib = library_path(), dir = dir_of(lib);
    krel_test::ScratchDir other("oxu_integrity");
    // A copy under another of the five names, with its companion, is found too.
    write_file(other.path() + "/liboxu_cc-3.2_static.a", read_file(lib));
    write_file(other.path() + "/liboxu_cc-3.2_static.a.hmac", read_file(lib + ".hmac"));
    krel_test::ScratchDir stale("oxu_integrity");
    Bytes altered = read_file(lib);
    altered[100] ^= 1;
    write_file(stale.path() + "/liboxu_cc-3.2.so", altered);
    write_file(stale.path() + "/liboxu_cc-3.2.so.hmac", read_file(lib + ".hmac"));

    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        int expect;
    };
    const Case cases[] = {
        {"the own variable", {{"OXU_CC_HMAC_PATH", dir}}, 0},
        {"a list with empty entries", {{"LD_LIBRARY_PATH", "::/nonexistent:" + dir + ":"}}, 0},
        {"the last list variable", {{"DYLD_LIBRARY_PATH", dir}}, 0},
        {"another of the names", {{"LIB_PATH", other.path()}}, 0},
        {"nothing set", {}, -9003},
        {"the own variable is one directory", {{"OXU_CC_HMAC_PATH", dir + ":" + dir}}, -9003},
        {"a stale companion", {{"OXU_CC_HMAC_PATH", stale.path()}}, -9003},
        {"a stale one first, then the real one",
         {{"OXU_CC_HMAC_PATH", stale.path()}, {"SHLIB_PATH", dir}},
         0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(in_child(c.env, integrity_result), std::to_string(c.expect)) << c.what;
}

TEST(ModuleIntegritySearch, EightThreadsSearchingAtOnceEachSucceed) {
    std::string dir = dir_of(library_path());
    std::string out = in_child({{"LD_LIBRARY_PATH", ":/nonexistent::" + dir + ":"},
                                {"SHLIB_PATH", "/nonexistent:/also/not"}},
                               [] {
                                   std::atomic<int> ready{0};
                                   int results[8];
                                   std::vector<std::thread> threads;
                                   for (int i = 0; i < 8; ++i) {
                                       threads.emplace_back([&, i] {
                                           ++ready;
                                           while (ready.load() < 8) std::this_thread::yield();
                                           results[i] = SELFTEST_DoModuleIntegrityTest();
                                       });
                                   }
                                   for (auto &t : threads) t.join();
                                   std::string s;
                                   for (int r : results) s += std::to_string(r) + " ";
                                   return s;
                               });
    EXPECT_EQ(out, "0 0 0 0 0 0 0 0 ");
}

}  // namespace

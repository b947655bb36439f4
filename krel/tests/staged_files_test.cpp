// Files written together: a stop signal that comes while they are put in place waits until they
// all are, no staged name is left as a second name of a placed file, a killed run is named with
// what it left and how to undo it (a live one as live, another account's names as theirs), a
// file gets its mode only once at its place, and the files go to the directory held, not where
// its name leads now.
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "gtest/gtest.h"
#include "scratch.h"
#include "staged_files.h"

namespace {

using krel::DirFd;
using krel::StagedFiles;

DirFd openDir(const std::string &path) {
    return DirFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

// The step at which the hook acts, and what it does there.
std::string g_step;
size_t g_at = 0;
std::function<void()> g_act;
void hook(const char *step, size_t n, const std::string &) {
    if (g_step == step && g_at == n && g_act) g_act();
}

// The wait status of a child that runs fn, then exits 0; *child gets its process number.
int statusOfChild(const std::function<void()> &fn, pid_t *child = nullptr) {
    fflush(nullptr);
    pid_t pid = fork();
    if (child) *child = pid;
    if (pid == 0) {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);  // SIGQUIT dumps no core
        fn();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// From now on the system call nr fails in this process with err, as on a failing disk or a
// file system or kernel without it; false where no filter can be set.
bool failCall(unsigned nr, int err) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)err),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// One operation of the kind the key generator makes: a new key, a certificate over an old one
// in a, and a store over an old one in b, put in place last. change: a password change instead,
// a key over an old one in a, kept aside as its second name until the store is in place.
struct Operation {
    krel_test::ScratchDir scratch{"krel-staged"};
    std::string a = scratch.file("a"), b = scratch.file("b");
    bool change;
    explicit Operation(bool aChange = false) : change(aChange) {
        EXPECT_EQ(mkdir(a.c_str(), 0700), 0);
        EXPECT_EQ(mkdir(b.c_str(), 0700), 0);
        EXPECT_TRUE(krel_test::write_text(a + "/krel_x.cer", "old certificate"));
        EXPECT_TRUE(krel_test::write_text(b + "/krel_autoload", "old store"));
        if (change) {
            EXPECT_TRUE(krel_test::write_text(a + "/krel_x.key", "old key"));
            EXPECT_EQ(chmod((a + "/krel_x.key").c_str(), 0600), 0);
        }
    }
    // Stages and commits the files; false when the commit fails.
    bool run() {
        if (change) return changeBy("new") == 0;
        StagedFiles files;
        DirFd da = openDir(a), db = openDir(b);
        return files.add(da, "krel_x.key", "new key", 7, 0600, true) &&
               files.add(da, "krel_x.cer", "new certificate", 15, 0644, false) &&
               files.add(db, "krel_autoload", "new store", 9, 0600, false) && files.commit();
    }
    // A password change: the key read, then "<by> key" made from it and "<by> store". 0 when
    // done, 1 when refused as the key was replaced meanwhile, 2 on another failure.
    int changeBy(const std::string &by) {
        StagedFiles files;
        DirFd da = openDir(a), db = openDir(b);
        const std::string key = by + " key", store = by + " store";
        const int read = open((a + "/krel_x.key").c_str(), O_RDONLY | O_CLOEXEC);
        const bool done =
            read >= 0 &&
            files.add(da, "krel_x.key", key.data(), key.size(), 0600, false, nullptr, read) &&
            files.add(db, "krel_autoload", store.data(), store.size(), 0600, false) &&
            files.commit();
        if (read >= 0) close(read);
        return done ? 0 : files.replacedMeanwhile() ? 1 : 2;
    }
    std::string text(const std::string &path) const { return krel_test::read_text(path); }
};

}  // namespace

TEST(StagedFiles, AStopSignalWaitsUntilEveryFileIsInPlace) {
    krel::stagedFilesSeam::setHook(hook);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        Operation op;
        g_step = "place";
        g_at = 2;
        g_act = [sig] { raise(sig); };
        int status = statusOfChild([&] {
            // What the signal does is the product's default, whatever this process inherited (a
            // job started with "&" from a script ignores SIGINT and SIGQUIT).
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            sigprocmask(SIG_UNBLOCK, &one, nullptr);
            op.run();
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "the signal ends the process once the files are in place, as it would have";
        EXPECT_EQ(krel_test::dir_entries(op.a),
                  (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
        EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
        EXPECT_EQ(op.text(op.a + "/krel_x.key"), "new key");
        EXPECT_EQ(op.text(op.a + "/krel_x.cer"), "new certificate");
        EXPECT_EQ(op.text(op.b + "/krel_autoload"), "new store");
        struct stat st;
        ASSERT_EQ(stat((op.a + "/krel_x.key").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << "no staged name is left beside a placed key";
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)), "");
    }
    // Without a signal nothing changes in how the files are put in place.
    g_act = nullptr;
    Operation op;
    EXPECT_EQ(statusOfChild([&] { _exit(op.run() ? 0 : 1); }), 0);
    EXPECT_EQ(krel_test::dir_entries(op.a), (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
    krel::stagedFilesSeam::setHook(nullptr);
}

// A kill cannot be held: what it left is named with how to undo it, and the undo as said gives
// back the directories as they were.
TEST(StagedFiles, AKilledRunIsNamedWithHowToUndoIt) {
    krel::stagedFilesSeam::setHook(hook);
    // Only the key is at its place.
    const char *keyOnlySaid =
        "an earlier run (process P) was stopped while it put its files in place: A/krel_x.key is "
        "in place, A/krel_x.cer and B/krel_autoload are not; to undo it, remove A/krel_x.key, "
        "remove what it left (A/krel_x.cer.tmp.P, B/krel_autoload.tmp.P, A/krel_commit.P and "
        "B/krel_commit.P), then run this again";
    const std::vector<std::pair<std::string, std::string>> keyOnlyUndo = {
        {"A/krel_x.key", ""},
        {"A/krel_x.cer.tmp.P", ""},
        {"B/krel_autoload.tmp.P", ""},
        {"A/krel_commit.P", ""},
        {"B/krel_commit.P", ""}};
    struct Case {
        const char *step;
        size_t at;
        const char *said;  // A, B the directories, P the process
        std::vector<std::pair<std::string, std::string>> undo;  // rename from, to ("" remove)
        bool change = false;                                    // Operation's
    } cases[] = {
        {"stage",
         2,
         "an earlier run (process P) was stopped before it put any of its files in place: remove "
         "what it left (A/krel_x.key.tmp.P), then run this again",
         {{"A/krel_x.key.tmp.P", ""}}},
        {"place",
         1,
         "an earlier run (process P) was stopped before it put any of its files in place: remove "
         "what it left (A/krel_x.key.tmp.P, A/krel_x.cer.tmp.P, B/krel_autoload.tmp.P, "
         "A/krel_commit.P and B/krel_commit.P), then run this again",
         {{"A/krel_x.key.tmp.P", ""},
          {"A/krel_x.cer.tmp.P", ""},
          {"B/krel_autoload.tmp.P", ""},
          {"A/krel_commit.P", ""},
          {"B/krel_commit.P", ""}}},
        {"place", 2, keyOnlySaid, keyOnlyUndo},
        // The key at its name, nothing else done: its staged name is gone with it, not left as a
        // second link that another account could have made.
        {"named", 1, keyOnlySaid, keyOnlyUndo},
        // The certificate kept aside, its new file not yet at its place: still its owner's alone.
        {"name",
         2,
         "an earlier run (process P) was stopped while it put its files in place: A/krel_x.key is "
         "in place, A/krel_x.cer and B/krel_autoload are not; to undo it, remove A/krel_x.key, "
         "remove what it left (A/krel_x.cer.tmp.P, A/krel_x.cer.old.P, B/krel_autoload.tmp.P, "
         "A/krel_commit.P and B/krel_commit.P), then run this again",
         {{"A/krel_x.key", ""},
          {"A/krel_x.cer.tmp.P", ""},
          {"A/krel_x.cer.old.P", ""},
          {"B/krel_autoload.tmp.P", ""},
          {"A/krel_commit.P", ""},
          {"B/krel_commit.P", ""}}},
        {"place",
         3,
         "an earlier run (process P) was stopped while it put its files in place: A/krel_x.key and "
         "A/krel_x.cer are in place, B/krel_autoload is not; to undo it, remove A/krel_x.key, "
         "rename A/krel_x.cer.old.P to A/krel_x.cer, remove what it left (B/krel_autoload.tmp.P, "
         "A/krel_commit.P and B/krel_commit.P), then run this again",
         {{"A/krel_x.key", ""},
          {"A/krel_x.cer.old.P", "A/krel_x.cer"},
          {"B/krel_autoload.tmp.P", ""},
          {"A/krel_commit.P", ""},
          {"B/krel_commit.P", ""}}},
        // Every file in place: nothing to undo, only what it left to remove.
        {"placed",
         3,
         "an earlier run (process P) was stopped after it put its files in place (A/krel_x.key, "
         "A/krel_x.cer and B/krel_autoload): remove what it left (A/krel_x.cer.old.P, "
         "A/krel_commit.P and B/krel_commit.P), then run this again",
         {{"A/krel_x.cer.old.P", ""}, {"A/krel_commit.P", ""}, {"B/krel_commit.P", ""}}},
        // A password change with the key kept aside, a second name of the key at its place: the
        // key is not the run's yet.
        {"name",
         1,
         "an earlier run (process P) was stopped before it put any of its files in place: remove "
         "what it left (A/krel_x.key.tmp.P, A/krel_x.key.old.P, B/krel_autoload.tmp.P, "
         "A/krel_commit.P and B/krel_commit.P), then run this again",
         {{"A/krel_x.key.tmp.P", ""},
          {"A/krel_x.key.old.P", ""},
          {"B/krel_autoload.tmp.P", ""},
          {"A/krel_commit.P", ""},
          {"B/krel_commit.P", ""}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.at) +
                     (c.change ? " change" : ""));
        Operation op(c.change);
        const std::vector<std::string> before = krel_test::dir_entries(op.a);
        g_step = c.step;
        g_at = c.at;
        g_act = [] { kill(getpid(), SIGKILL); };
        pid_t pid = 0;
        int status = statusOfChild([&] { op.run(); }, &pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // One pass over the template: a directory's random name may end in "A" or "B" and must
        // not be read again as a placeholder.
        auto expand = [&](const std::string &text) {
            const std::pair<std::string, std::string> names[] = {
                {"A/", op.a + "/"},
                {"B/", op.b + "/"},
                {".P", "." + std::to_string(pid)},
                {"process P", "process " + std::to_string(pid)}};
            std::string out;
            for (size_t at = 0; at < text.size();) {
                bool named = false;
                for (const auto &[from, to] : names) {
                    if (text.compare(at, from.size(), from) == 0) {
                        out += to;
                        at += from.size();
                        named = true;
                        break;
                    }
                }
                if (!named) out += text[at++];
            }
            return out;
        };
        const std::string said = expand(c.said);
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)), said);
        if (c.step != std::string("stage")) {
            EXPECT_EQ(StagedFiles::leftBehind(openDir(op.b)), said);
        }
        for (const auto &step : c.undo) {
            const std::string from = expand(step.first), to = expand(step.second);
            EXPECT_EQ(to.empty() ? unlink(from.c_str()) : rename(from.c_str(), to.c_str()), 0)
                << from;
        }
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)), "");
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.b)), "");
        if (c.step == std::string("placed")) {
            EXPECT_EQ(krel_test::dir_entries(op.a),
                      (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
            EXPECT_EQ(op.text(op.b + "/krel_autoload"), "new store");
        } else {
            EXPECT_EQ(krel_test::dir_entries(op.a), before) << "as it was";
            EXPECT_EQ(op.text(op.a + "/krel_x.cer"), "old certificate");
            EXPECT_EQ(op.text(op.b + "/krel_autoload"), "old store");
            if (c.change) {
                EXPECT_EQ(op.text(op.a + "/krel_x.key"), "old key");
            }
        }
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// A file is given its mode once at its place: when that fails, it is taken back with the ones
// before it, and a file it replaced is put back as it was, the last to be placed included.
TEST(StagedFiles, AFileWhoseModeCannotBeSetIsTakenBack) {
    krel::stagedFilesSeam::setHook(hook);
    for (bool certLast : {false, true}) {
        SCOPED_TRACE(certLast ? "the certificate last" : "the certificate second");
        Operation op;
        ASSERT_EQ(chmod((op.a + "/krel_x.cer").c_str(), 0640), 0);
        g_step = "name";
        g_at = certLast ? 3 : 2;
        g_act = [] {
            if (!failCall(__NR_fchmod, EIO)) _exit(3);
        };
        int status = statusOfChild([&] {
            StagedFiles files;
            DirFd da = openDir(op.a), db = openDir(op.b);
            auto cert = [&] {
                return files.add(da, "krel_x.cer", "new certificate", 15, 0644, false);
            };
            auto store = [&] {
                return files.add(db, "krel_autoload", "new store", 9, 0600, false);
            };
            if (!files.add(da, "krel_x.key", "new key", 7, 0600, true) ||
                !(certLast ? store() && cert() : cert() && store()))
                _exit(2);
            if (files.commit()) _exit(1);
            _exit(files.failedPath() == op.a + "/krel_x.cer" && files.failedErrno() == EIO ? 0 : 4);
        });
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
            krel::stagedFilesSeam::setHook(nullptr);
            GTEST_SKIP() << "no seccomp filter here";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the commit fails at the certificate's mode (status " << status << ")";
        EXPECT_EQ(krel_test::dir_entries(op.a), std::vector<std::string>{"krel_x.cer"});
        EXPECT_EQ(op.text(op.a + "/krel_x.cer"), "old certificate");
        struct stat st;
        ASSERT_EQ(stat((op.a + "/krel_x.cer").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
        EXPECT_EQ(op.text(op.b + "/krel_autoload"), "old store");
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// A key is put at its name in one step where the file system can, else linked there and its
// staged name removed: either way a name that appears first is never replaced, and the commit is
// taken back.
TEST(StagedFiles, AKeyNeverTakesAnExistingName) {
    krel::stagedFilesSeam::setHook(hook);
    // 0: the move in one step as this file system does it; else how one that cannot refuses it.
    for (int refused : {0, EINVAL, ENOSYS, EOPNOTSUPP}) {
        for (bool taken : {false, true}) {
            SCOPED_TRACE(std::string(refused ? strerror(refused) : "moved in one step") +
                         (taken ? ", the name taken" : ""));
            Operation op;
            g_step = "name";
            g_at = 1;
            // Another key at the name between the check before the run and its commit.
            g_act = [&] {
                if (taken && !krel_test::write_text(op.a + "/krel_x.key", "another key")) _exit(5);
            };
            int status = statusOfChild([&] {
                if (refused && !failCall(__NR_renameat2, refused)) _exit(3);
                StagedFiles files;
                DirFd da = openDir(op.a), db = openDir(op.b);
                if (!files.add(da, "krel_x.key", "new key", 7, 0600, true) ||
                    !files.add(da, "krel_x.cer", "new certificate", 15, 0644, false) ||
                    !files.add(db, "krel_autoload", "new store", 9, 0600, false))
                    _exit(2);
                if (files.commit()) _exit(taken ? 1 : 0);
                _exit(taken && files.failedPath() == op.a + "/krel_x.key" &&
                              files.failedErrno() == EEXIST
                          ? 0
                          : 4);
            });
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
                krel::stagedFilesSeam::setHook(nullptr);
                GTEST_SKIP() << "no seccomp filter here";
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << (taken ? "the commit fails at the key" : "the commit is done") << " (status "
                << status << ")";
            EXPECT_EQ(krel_test::dir_entries(op.a),
                      (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
            EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
            EXPECT_EQ(op.text(op.a + "/krel_x.key"), taken ? "another key" : "new key");
            EXPECT_EQ(op.text(op.a + "/krel_x.cer"), taken ? "old certificate" : "new certificate");
            EXPECT_EQ(op.text(op.b + "/krel_autoload"), taken ? "old store" : "new store");
            struct stat st;
            ASSERT_EQ(stat((op.a + "/krel_x.key").c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
        }
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// A change replaces only the key it read: a second change that runs to its end between the
// first one's read and its commit is the one that stands, and one that comes while the first is
// putting its key in place is refused; the refused one changes nothing.
TEST(StagedFiles, AChangeReplacesOnlyTheKeyItRead) {
    krel::stagedFilesSeam::setHook(hook);
    struct Case {
        const char *step;  // of the first change, where the second runs to its end
        size_t at;
        bool firstStands;
    } cases[] = {{"stage", 1, false}, {"name", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.at));
        Operation op(true);
        g_step = c.step;
        g_at = c.at;
        int second = -1;
        // A process of its own: its own names, and its own reading of the key.
        g_act = [&] {
            g_step.clear();
            int status = statusOfChild([&] { _exit(op.changeBy("other")); });
            second = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        EXPECT_EQ(op.changeBy("new"), c.firstStands ? 0 : 1);
        EXPECT_EQ(second, c.firstStands ? 1 : 0);
        const std::string by = c.firstStands ? "new" : "other";
        EXPECT_EQ(op.text(op.a + "/krel_x.key"), by + " key");
        EXPECT_EQ(op.text(op.b + "/krel_autoload"), by + " store");
        EXPECT_EQ(krel_test::dir_entries(op.a),
                  (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
        EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// A change of the key name in a that adds a line "<by>" to the store in b, made from the store as
// read (none there: from nothing): 0 done, 1 refused as a file read was replaced or made
// meanwhile, 2 another failure.
int changeWithStore(const Operation &op, const std::string &name, const std::string &by) {
    StagedFiles files;
    DirFd da = openDir(op.a), db = openDir(op.b);
    const std::string key = by + " key";
    const int readKey = open((op.a + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const int readStore = open((op.b + "/krel_autoload").c_str(), O_RDONLY | O_CLOEXEC);
    std::string store = readStore >= 0
                            ? krel_test::read_text("/proc/self/fd/" + std::to_string(readStore))
                            : std::string();
    store += by + "\n";
    const bool done = readKey >= 0 &&
                      files.add(da, name, key.data(), key.size(), 0600, false, nullptr, readKey) &&
                      files.add(db, "krel_autoload", store.data(), store.size(), 0600, false,
                                nullptr, readStore >= 0 ? readStore : StagedFiles::kNoneRead) &&
                      files.commit();
    if (readKey >= 0) close(readKey);
    if (readStore >= 0) close(readStore);
    return done ? 0 : files.replacedMeanwhile() ? 1 : 2;
}

// Changes of two keys that both rewrite the store: the one that read the store before the other
// put its own in place puts none of its files in place, so no line the other stored is lost; a
// store that was missing when read is refused alike once the other made one.
TEST(StagedFiles, AStoreReplacesOnlyTheStoreItRead) {
    krel::stagedFilesSeam::setHook(hook);
    struct Case {
        bool storeThere;
        const char *step;  // of the first change, where the second runs to its end
        size_t at;
        bool firstStands;
    } cases[] = {{true, "stage", 2, false},
                 {true, "name", 2, true},
                 {false, "stage", 2, false},
                 {false, "named", 2, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.storeThere ? "store " : "no store ") + c.step + " " +
                     std::to_string(c.at));
        Operation op(true);
        ASSERT_TRUE(krel_test::write_text(op.a + "/krel_y.key", "old key"));
        if (c.storeThere)
            ASSERT_TRUE(krel_test::write_text(op.b + "/krel_autoload", "old\n"));
        else
            ASSERT_EQ(unlink((op.b + "/krel_autoload").c_str()), 0);
        g_step = c.step;
        g_at = c.at;
        int second = -1;
        g_act = [&] {
            g_step.clear();
            int status = statusOfChild([&] { _exit(changeWithStore(op, "krel_y.key", "other")); });
            second = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        EXPECT_EQ(changeWithStore(op, "krel_x.key", "new"), c.firstStands ? 0 : 1);
        EXPECT_EQ(second, c.firstStands ? 1 : 0);
        EXPECT_EQ(op.text(op.a + "/krel_x.key"), c.firstStands ? "new key" : "old key");
        EXPECT_EQ(op.text(op.a + "/krel_y.key"), c.firstStands ? "old key" : "other key");
        EXPECT_EQ(op.text(op.b + "/krel_autoload"), std::string(c.storeThere ? "old\n" : "") +
                                                        (c.firstStands ? "new" : "other") + "\n");
        EXPECT_EQ(krel_test::dir_entries(op.a),
                  (std::vector<std::string>{"krel_x.cer", "krel_x.key", "krel_y.key"}));
        EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// D in a template, where a directory's name is to go (before "/" or ","): one pass, as a
// directory's random name may hold "D".
std::string withDir(const std::string &text, const std::string &dir) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const bool named = text[at] == 'D' && at + 1 < text.size() &&
                           (text[at + 1] == '/' || text[at + 1] == ',') &&
                           (at == 0 || text[at - 1] == ' ' || text[at - 1] == '(');
        out += named ? dir : std::string(1, text[at]);
    }
    return out;
}

// What another run left is read from the directory: names that are not ours are passed over, a
// list that cannot be read says only what it names, and a path it names outside its directory
// is followed only where a list of the same run, this user's, says the same.
TEST(StagedFiles, LeftBehindReadsOnlyItsOwnNames) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;  // name, text (D the directory)
        std::string said;
    } cases[] = {
        {{{"notes.tmp.12", ""},
          {"krel_x.key.tmp.", ""},
          {"krel_x.key.tmp.12a", ""},
          {"krel_commit.x", ""},
          {"krel_x.key.new.12", ""},
          {"krel_.tmp.1234567890", ""}},
         ""},
        {{{"krel_commit.7", ""}},
         "an earlier run (process 7) was stopped before it put any of its files in place: remove "
         "what it left (D/krel_commit.7), then run this again"},
        {{{"krel_commit.7", "new 1 2\nreplace x y /z\nnew 1 2 relative\nold 1 2 /a\n"},
          {"krel_a.key.tmp.7", ""}},
         "an earlier run (process 7) was stopped before it put any of its files in place: remove "
         "what it left (D/krel_a.key.tmp.7 and D/krel_commit.7), then run this again"},
        // A path elsewhere is never a step, whatever file it names.
        {{{"krel_commit.7", "new 1 2 D/krel_a.key\nreplace 3 4 /etc/passwd\n"}},
         "D/krel_commit.7 names /etc/passwd, outside D, which no list of that run there "
         "confirms: the list is not followed; remove it, then run this again"},
        {{{"krel_commit.7", "new 1 2 D/sub/..\n"}, {"sub/x", ""}},
         "D/krel_commit.7 names D/sub/.., outside D, which no list of that run there confirms: "
         "the list is not followed; remove it, then run this again"},
        {{{"krel_commit.7", "new 1 2 D/sub/krel_a.key\n"},
          {"sub/krel_commit.7", "new 1 2 D/sub/krel_b.key\n"}},
         "D/krel_commit.7 names D/sub/krel_a.key, outside D, which no list of that run there "
         "confirms: the list is not followed; remove it, then run this again"},
        // A commit over two directories: each list names the files of both.
        {{{"krel_commit.7", "new 1 2 D/krel_a.key\nnew 3 4 D/sub/krel_b.key\n"},
          {"sub/krel_commit.7", "new 1 2 D/krel_a.key\nnew 3 4 D/sub/krel_b.key\n"},
          {"sub/krel_b.key.tmp.7", ""}},
         "an earlier run (process 7) was stopped before it put any of its files in place: remove "
         "what it left (D/sub/krel_b.key.tmp.7, D/krel_commit.7 and D/sub/krel_commit.7), then "
         "run this again"},
    };
    for (const Case &c : cases) {
        krel_test::ScratchDir one("krel-staged");
        ASSERT_EQ(mkdir(one.file("sub").c_str(), 0700), 0);
        for (const auto &f : c.files) {
            ASSERT_TRUE(krel_test::write_text(one.file(f.first), withDir(f.second, one.path())));
            ASSERT_EQ(chmod(one.file(f.first).c_str(), 0600), 0);  // as a run makes them
        }
        EXPECT_EQ(StagedFiles::leftBehind(openDir(one.path())), withDir(c.said, one.path()));
    }
}

// Names that another account holds in the directory are named as its and never read: not a
// list, nor a staged name, whatever they say.
TEST(StagedFiles, AnotherAccountsNamesAreNotRead) {
    if (std::string why = krel_test::chown_refused(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        std::vector<std::pair<std::string, uid_t>> files;  // name, owner (0: this user)
        std::string said;
    } cases[] = {
        {{{"krel_commit.7", 65534}},
         "D/krel_commit.7 (uid 65534) is another account's: it is not read; remove it, then run "
         "this again"},
        {{{"krel_commit.7", 0}, {"krel_a.key.tmp.7", 65534}, {"krel_b.key.old.9", 40001}},
         "D/krel_a.key.tmp.7 (uid 65534) and D/krel_b.key.old.9 (uid 40001) are another "
         "account's: they are not read; remove them, then run this again"},
    };
    for (const Case &c : cases) {
        krel_test::ScratchDir one("krel-staged");
        for (const auto &f : c.files) {
            ASSERT_TRUE(krel_test::write_text(
                one.file(f.first), withDir("replace 1 2 /etc/passwd\nnew 3 4 D/x\n", one.path())));
            ASSERT_EQ(chmod(one.file(f.first).c_str(), 0600), 0);
            ASSERT_EQ(chown(one.file(f.first).c_str(), f.second, f.second), 0);
        }
        EXPECT_EQ(StagedFiles::leftBehind(openDir(one.path())), withDir(c.said, one.path()));
    }
}

// A list or staged name of ours with a second link, or one that another account may open, may be
// another account's file linked in or hold its lock: it is named and never read, nor its lock
// taken for a run's. A kept name is the file a run replaced, with that file's mode and links: it
// is followed as ours, and never locked by its run.
TEST(StagedFiles, NamesOfOursNotOursAloneAreNotRead) {
    struct Name {
        std::string name;
        mode_t mode;
        bool linked;  // a second name outside the directory
        bool locked;  // held (flock) by another holder
    };
    struct Case {
        std::vector<Name> names;
        std::string said;
    } cases[] = {
        {{{"krel_commit.7", 0600, true, true}},
         "D/krel_commit.7 (2 hard links) is not this user's alone: it is not read; remove it, then "
         "run this again"},
        {{{"krel_commit.7", 0644, false, false}},
         "D/krel_commit.7 (mode 0644) is not this user's alone: it is not read; remove it, then "
         "run this again"},
        {{{"krel_a.key.tmp.7", 0640, false, true}},
         "D/krel_a.key.tmp.7 (mode 0640) is not this user's alone: it is not read; remove it, then "
         "run this again"},
        {{{"krel_a.key.tmp.7", 0666, true, false}, {"krel_commit.7", 0660, false, false}},
         "D/krel_a.key.tmp.7 (2 hard links, mode 0666) and D/krel_commit.7 (mode 0660) are not "
         "this user's alone: they are not read; remove them, then run this again"},
        {{{"krel_commit.7", 0600, false, false}, {"krel_a.key.old.7", 0644, true, true}},
         "an earlier run (process 7) was stopped before it put any of its files in place: remove "
         "what it left (D/krel_a.key.old.7 and D/krel_commit.7), then run this again"},
    };
    for (const Case &c : cases) {
        krel_test::ScratchDir one("krel-staged"), elsewhere("krel-staged");
        std::vector<int> held;
        for (const Name &n : c.names) {
            const std::string path = one.file(n.name);
            ASSERT_TRUE(krel_test::write_text(path, withDir("new 1 2 D/krel_a.key\n", one.path())));
            ASSERT_EQ(chmod(path.c_str(), n.mode), 0);
            if (n.linked) {
                ASSERT_EQ(link(path.c_str(), elsewhere.file(n.name).c_str()), 0);
            }
            if (n.locked) {
                held.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(flock(held.back(), LOCK_EX), 0);
            }
        }
        EXPECT_EQ(StagedFiles::leftBehind(openDir(one.path())), withDir(c.said, one.path()));
        std::vector<std::string> names;
        for (const Name &n : c.names) names.push_back(n.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(krel_test::dir_entries(one.path()), names) << "nothing is removed";
        for (int fd : held) close(fd);
    }
}

// A run that still lives, at work or stopped, holds its names: it is named so, with nothing to
// undo, and once it goes on it puts every file in place with its mode. A file whose mode lets
// others read it (the certificate) is staged its owner's alone until its name is in place, and
// the key leaves no second name as it takes its own.
TEST(StagedFiles, ARunThatLivesIsNoStoppedOne) {
    krel::stagedFilesSeam::setHook(hook);
    struct Case {
        const char *step;
        size_t at;
        bool change = false;  // Operation's: at name 1 the key's second name is its kept one
    } cases[] = {{"stage", 2}, {"place", 1},  {"named", 1},     {"name", 2},
                 {"place", 3}, {"placed", 3}, {"name", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.at) +
                     (c.change ? " change" : ""));
        Operation op(c.change);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        g_step = c.step;
        g_at = c.at;
        // The run waits at the step until the test lets it go on.
        g_act = [&] {
            char byte = 0;
            EXPECT_EQ(write(ready[1], "r", 1), 1);
            EXPECT_EQ(read(go[0], &byte, 1), 1);
        };
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) _exit(op.run() ? 0 : 1);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        const std::string p = std::to_string(pid);
        const std::string working = "a run (process " + p +
                                    ") is still writing its files: wait for it to end, or end "
                                    "it (kill " +
                                    p + "), then run this again";
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)), working);
        if (c.step != std::string("stage")) {
            EXPECT_EQ(StagedFiles::leftBehind(openDir(op.b)), working);
        }
        // Stopped (as by SIGTSTP, which a test's process group may not take).
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)),
                  "a run (process " + p + ") is stopped while it writes its files: let it go on " +
                      "(kill -CONT " + p + ") and wait for it to end, or end it (kill -KILL " + p +
                      "), then run this again");
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        ASSERT_EQ(write(go[1], "g", 1), 1);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
        EXPECT_EQ(krel_test::dir_entries(op.a),
                  (std::vector<std::string>{"krel_x.cer", "krel_x.key"}));
        EXPECT_EQ(op.text(op.a + "/krel_x.key"), "new key");
        EXPECT_EQ(op.text(op.a + "/krel_x.cer"), c.change ? "old certificate" : "new certificate");
        EXPECT_EQ(krel_test::dir_entries(op.b), std::vector<std::string>{"krel_autoload"});
        EXPECT_EQ(op.text(op.b + "/krel_autoload"), "new store");
        for (const auto &[path, mode] : {std::pair<std::string, mode_t>{op.a + "/krel_x.key", 0600},
                                         {op.a + "/krel_x.cer", 0644},
                                         {op.b + "/krel_autoload", 0600}}) {
            if (c.change && path == op.a + "/krel_x.cer") continue;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, mode) << path;
            EXPECT_EQ(st.st_nlink, 1u) << path;
        }
        EXPECT_EQ(StagedFiles::leftBehind(openDir(op.a)), "");
    }
    g_act = nullptr;
    krel::stagedFilesSeam::setHook(nullptr);
}

// The files go to the directory held, whatever its name leads to by the time they are written.
TEST(StagedFiles, FilesGoThroughTheDirectoryHeld) {
    krel_test::ScratchDir s("krel-staged");
    const std::string dir = s.file("keys"), moved = s.file("keys.real"), other = s.file("other");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
    DirFd held = openDir(dir);
    ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), dir.c_str()), 0);
    StagedFiles files;
    ASSERT_TRUE(files.add(held, "krel_x.key", "key", 3, 0600, true));
    ASSERT_TRUE(files.commit());
    EXPECT_EQ(krel_test::dir_entries(moved), std::vector<std::string>{"krel_x.key"});
    EXPECT_EQ(krel_test::dir_entries(other), std::vector<std::string>());
}

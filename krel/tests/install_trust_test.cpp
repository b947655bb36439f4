// krel_setup builds no install in directories another account holds. Objects are planted by other
// accounts for real: these tests run as root and switch a child to nobody or to numbered
// accounts that need no entry in the user database.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "krel_fixture.h"
#include "process.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

const uid_t kNobody = 65534;

struct Identity {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
const Identity kNobodyId = {kNobody, kNobody, {}};

struct Outcome {
    int status = -1;
    std::string err;  // everything the child wrote on standard error
};

// Runs fn in a child with another identity; its result and its standard error.
Outcome runAs(const Identity &who, const std::function<int()> &fn) {
    fflush(nullptr);
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return Outcome();
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        dup2(pipeFd[1], 2);
        if (setgroups(who.groups.size(), who.groups.data()) != 0 ||
            setresgid(who.gid, who.gid, who.gid) != 0 || setresuid(who.uid, who.uid, who.uid) != 0)
            _exit(120);
        int rc = fn();
        fflush(nullptr);
        _exit(rc);
    }
    close(pipeFd[1]);
    Outcome o;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) o.err.append(buf, (size_t)n);
    close(pipeFd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 200;
    return o;
}

mode_t modeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

uid_t ownerOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : (uid_t)-1;
}

// A directory every account may write (sticky, as /tmp) in which nobody makes what the tests
// then move into place, wherever the place is: nobody need not reach it.
std::string g_stage;
void prepareStage(const std::string &scratch) {
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    g_stage = scratch + "/stage";
    ASSERT_EQ(mkdir(g_stage.c_str(), 0700), 0);
    ASSERT_EQ(chmod(g_stage.c_str(), 01777), 0);
}

// Makes path (a directory, or a file holding text) as nobody.
void makeAsNobody(const std::string &path, bool directory, const std::string &text = "",
                  mode_t mode = 0755) {
    static int made = 0;
    const std::string staged = g_stage + "/n" + std::to_string(++made);
    Outcome o = runAs(kNobodyId, [&] {
        umask(0);
        if (directory) return mkdir(staged.c_str(), mode) == 0 ? 0 : 1;
        int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
        return fd >= 0 && close(fd) == 0 && ok ? 0 : 1;
    });
    ASSERT_EQ(o.status, 0) << staged << ": " << o.err;
    ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(ownerOf(path), kNobody);
}

bool skipUnlessRoot() { return geteuid() != 0; }

}  // namespace

// The reported attack: nobody prepares the install directory, root installs into it.
TEST(KrelSetup, RefusesAnInstallDirectoryAnotherUserPrepared) {
    if (skipUnlessRoot()) GTEST_SKIP() << "needs root to act as another user";
    krel_test::ScratchDir s("krel-trust");
    ASSERT_EQ(chmod(s.path().c_str(), 01777), 0);  // as /tmp
    const std::string inst = s.file("pre/inst");
    std::string plant =
        "setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c "
        "'umask 0; mkdir -p " +
        inst + "/key " + inst + "/conf'";
    ASSERT_TRUE(krel_test::run_shell(plant).ok());
    ASSERT_EQ(modeOf(inst + "/key"), 0777u);
    krel_test::RunResult r =
        krel_test::run_shell("KREL_ADMIN_PASSWORD=first-admin-pw " KREL_SETUP " " + inst);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "krel_setup: " + inst +
                         " cannot be used as an install directory: " + "the directory " +
                         s.file("pre") + " belongs to uid 65534, not to this user (root)\n");
    EXPECT_EQ(r.out, "");
    // Nothing was made in it, and nobody's directories are as they were.
    EXPECT_EQ(modeOf(inst + "/key/krel.kek"), 0u);
    EXPECT_EQ(modeOf(inst + "/log"), 0u);
    EXPECT_EQ(modeOf(inst + "/key"), 0777u);
    EXPECT_EQ(ownerOf(inst + "/key"), kNobody);
}

// Each directory an install is made in, as another user or root left it.
TEST(KrelSetup, ExistingDirectoriesMustBeThisUsersAndClosed) {
    if (skipUnlessRoot()) GTEST_SKIP() << "needs root to act as another user";
    krel_test::ScratchDir s("krel-trust");
    prepareStage(s.path());
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char *name;
        const char *inst;  // below a fresh directory of root (^)
        std::function<void(const std::string &top, const std::string &inst)> plant;
        std::string fault;  // after "<inst> cannot be used as an install directory: "; "" passes
    } cases[] = {
        {"install directory of another user", "inst",
         [](const std::string &, const std::string &inst) { makeAsNobody(inst, true); },
         "it belongs to uid 65534, not to this user (root)"},
        {"install directory others may write", "inst",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0700), 0);
             ASSERT_EQ(chmod(inst.c_str(), 0757), 0);
         },
         "it is writable by others (mode 0757)"},
        {"install directory a link to this user's directory", "inst",
         [](const std::string &top, const std::string &inst) {
             ASSERT_EQ(mkdir((top + "/real").c_str(), 0750), 0);
             ASSERT_EQ(symlink((top + "/real").c_str(), inst.c_str()), 0);
         },
         "it is a symbolic link"},
        {"key/ of another user", "inst",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0750), 0);
             makeAsNobody(inst + "/key", true, "", 0700);
         },
         "the directory @/key belongs to uid 65534, not to this user (root)"},
        {"conf/ its group may write", "inst",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0750), 0);
             ASSERT_EQ(mkdir((inst + "/conf").c_str(), 0700), 0);
             ASSERT_EQ(chmod((inst + "/conf").c_str(), 0770), 0);
         },
         "the directory @/conf is writable by its group (mode 0770)"},
        {"log/ a link", "inst",
         [](const std::string &top, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0750), 0);
             ASSERT_EQ(mkdir((top + "/logs").c_str(), 0700), 0);
             ASSERT_EQ(symlink((top + "/logs").c_str(), (inst + "/log").c_str()), 0);
         },
         "the directory @/log is a symbolic link"},
        {"kms/ open to everyone", "inst",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0750), 0);
             ASSERT_EQ(mkdir((inst + "/kms").c_str(), 0700), 0);
             ASSERT_EQ(chmod((inst + "/kms").c_str(), 0777), 0);
         },
         "the directory @/kms is writable by its group and others (mode 0777)"},
        {"a parent of another user", "p/inst",
         [](const std::string &top, const std::string &) { makeAsNobody(top + "/p", true); },
         "the directory ^/p belongs to uid 65534, not to this user (root)"},
        {"a parent others may write", "p/inst",
         [](const std::string &top, const std::string &) {
             ASSERT_EQ(mkdir((top + "/p").c_str(), 0700), 0);
             ASSERT_EQ(chmod((top + "/p").c_str(), 0777), 0);
         },
         "the directory ^/p is writable by its group and others (mode 0777)"},
        // What passes: this user's empty directories, a root-owned sticky parent as /tmp, and
        // parents reached through a link.
        {"this user's empty directories", "inst",
         [](const std::string &, const std::string &inst) {
             ASSERT_EQ(mkdir(inst.c_str(), 0700), 0);
             for (const char *sub : {"/key", "/conf", "/log", "/kms"})
                 ASSERT_EQ(mkdir((inst + sub).c_str(), 0700), 0);
         },
         ""},
        {"a sticky parent of root", "p/inst",
         [](const std::string &top, const std::string &) {
             ASSERT_EQ(mkdir((top + "/p").c_str(), 0700), 0);
             ASSERT_EQ(chmod((top + "/p").c_str(), 01777), 0);
         },
         ""},
        {"a parent through a link", "p/inst",
         [](const std::string &top, const std::string &) {
             ASSERT_EQ(mkdir((top + "/elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(symlink("elsewhere", (top + "/p").c_str()), 0);
         },
         ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string top = s.file("c" + std::to_string(++n)), inst = top + "/" + c.inst;
        ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
        c.plant(top, inst);
        ASSERT_FALSE(HasFatalFailure());
        std::string want = c.fault;
        for (size_t at; (at = want.find_first_of("@^")) != std::string::npos;)
            want.replace(at, 1, want[at] == '@' ? inst : top);
        char msg[512];
        int rc = krelCreateInstall(inst.c_str(), "first-admin-pw", msg);
        if (want.empty()) {
            EXPECT_EQ(rc, 0) << msg;
            EXPECT_EQ(modeOf(inst + "/key/krel.kek"), 0600u);
            EXPECT_EQ(modeOf(inst + "/key"), 0750u);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(std::string(msg), inst + " cannot be used as an install directory: " + want);
            EXPECT_EQ(modeOf(inst + "/key/krel.kek"), 0u) << "nothing is written";
            EXPECT_EQ(modeOf(inst + "/conf/policy.krel"), 0u);
        }
    }
}

// Key and setting files are used only when no account but this user, root and (for the agents
// in its group) the install's owner could have put them there or changed them, and krel_setup
// builds no install in directories another account holds. Objects are planted by other
// accounts for real: these tests run as root and switch a child to nobody or to numbered
// accounts that need no entry in the user database.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "krel_fixture.h"
#include "process.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

const uid_t kNobody = 65534;
// The install owner, an agent in its group, and a third account, for the group arrangement.
const uid_t kOwner = 40001, kAgent = 40002, kThird = 40003;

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

// Replaces a file by nobody's copy of it.
void replaceAsNobody(const std::string &path, mode_t mode = 0640) {
    std::string text = readFile(path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    makeAsNobody(path, false, text, mode);
}

// Replaces a file by a link to a copy of it beside it (the copy itself passes).
void replaceByLink(const std::string &path) {
    std::string copy = path + ".real";
    ASSERT_EQ(rename(path.c_str(), copy.c_str()), 0);
    ASSERT_EQ(symlink(copy.c_str(), path.c_str()), 0);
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

namespace {

// Readers of the install's files, each as its caller sees it: the result, and what the caller
// shows (its message, or libkrel's report on standard error).
struct Reader {
    const char *name;
    const char *file;                             // below the install directory
    std::function<bool(std::string &shown)> use;  // true: the file was used
};

std::string g_loadReports;
void captureLoadFailure(const char *path, const char *reason) {
    g_loadReports += std::string(path) + ": " + reason + "\n";
}

bool capturingStderr(const std::function<bool()> &fn, std::string &shown) {
    testing::internal::CaptureStderr();
    bool ok = fn();
    shown += testing::internal::GetCapturedStderr();
    return ok;
}

const std::vector<Reader> &readers() {
    static const std::vector<Reader> all = {
        {"key-encryption key", "key/krel.kek",
         [](std::string &shown) {
             // Its message in few words, the whole reason on standard error.
             char msg[512] = "";
             bool ok = capturingStderr([&] { return K3_Initialize(msg) == 0; }, shown);
             shown += msg;
             return ok;
         }},
        {"segment key", "key/krel_segment.key",
         [](std::string &shown) {
             return capturingStderr(
                 [] {
                     unsigned char key[24], iv[16];
                     return krelLoadSegmentSecret(key, iv) == 0;
                 },
                 shown);
         }},
        {"agent credential", "key/krel_agent.psk",
         [](std::string &shown) {
             // The key manager's side of the channel, on a connection whose agent has gone:
             // a credential that is used fails later, at the handshake, and reports nothing.
             capturingStderr(
                 [] {
                     int sv[2];
                     if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
                     close(sv[1]);
                     unsigned char key[24];
                     int value = 0;
                     createChannelR2(sv[0], key, &value);
                     close(sv[0]);
                     return true;
                 },
                 shown);
             return shown.find("libkrel: ") == std::string::npos;
         }},
        {"setting file", "conf/column.krel",
         [](std::string &shown) {
             g_loadReports.clear();
             K3_SetLoadFailureHandler(captureLoadFailure);
             bool ok = K3_LoadColumnInfo("") == 0;
             K3_SetLoadFailureHandler(nullptr);
             shown = g_loadReports;
             return ok;
         }},
        {"key manager configuration", "krelserver.cfg",
         [](std::string &shown) {
             return capturingStderr(
                 [] {
                     char out[64];
                     std::string cfg = std::string(getenv("KREL_INST_HOME")) + "/krelserver.cfg";
                     return K3_GetLocalProfile(cfg.c_str(), "COMMON", "LISTEN_PORT", out,
                                               sizeof out) == 0;
                 },
                 shown);
         }},
        {"DB key file", "key/krel_db.key",
         [](std::string &shown) {
             // Not a key: a file that is used is refused later, by its content, unreported.
             capturingStderr(
                 [] {
                     static _stAdmin admin;
                     std::string home = getenv("KREL_INST_HOME");
                     getSaKey(&admin, &home[0], nullptr);
                     return true;
                 },
                 shown);
             return shown.find("libkrel: ") == std::string::npos;
         }},
        {"site certificate", "key/krel_site.cer",
         [](std::string &shown) {
             capturingStderr(
                 [] {
                     std::string key = std::string(getenv("KREL_INST_HOME")) + "/key/";
                     checkCertChain((key + "krel_site.cer").c_str(), (key + "krel_db.cer").c_str());
                     return true;
                 },
                 shown);
             return shown.find("libkrel: ") == std::string::npos;
         }},
    };
    return all;
}

// A fresh install with every file the readers look at.
std::string freshInstall(const std::string &dir) {
    char msg[512];
    EXPECT_EQ(krelCreateInstall(dir.c_str(), "first-admin-pw", msg), 0) << msg;
    writeFile(dir + "/krelserver.cfg", "[COMMON]\nLISTEN_PORT=17001\n");
    for (const char *f : {"krel_db.key", "krel_db.cer", "krel_site.cer"})
        writeFile(dir + "/key/" + f, "not a key or certificate\n");
    setenv("KREL_INST_HOME", dir.c_str(), 1);
    return dir;
}

}  // namespace

// Every reader, with its file planted or its directory opened in the ways an attacker needs,
// refuses and names the file or directory and the reason.
TEST_F(InstallTest, PlantedKeyAndSettingFilesAreRefused) {
    if (skipUnlessRoot()) GTEST_SKIP() << "needs root to act as another user";
    signal(SIGPIPE, SIG_IGN);
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    setenv("KREL_PASSWORD_FD", std::to_string(devNull).c_str(), 1);  // no password prompt
    const std::string scratch = dir.substr(0, dir.rfind('/'));
    prepareStage(scratch);
    ASSERT_FALSE(HasFatalFailure());
    std::string top = dir + "-planted";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    struct Plant {
        const char *name;
        std::function<void(const std::string &inst, const std::string &file)> make;
        std::string why;  // @ the install, # the file
    } plants[] = {
        {"replaced by nobody",
         [](const std::string &, const std::string &f) { replaceAsNobody(f); },
         "the file # belongs to uid 65534, not to this user (root)"},
        {"a link to a good copy",
         [](const std::string &, const std::string &f) { replaceByLink(f); },
         "the file # is a symbolic link"},
        {"group-writable",
         [](const std::string &, const std::string &f) { ASSERT_EQ(chmod(f.c_str(), 0660), 0); },
         "the file # is writable by its group (mode 0660)"},
        {"its directory open to everyone",
         [](const std::string &, const std::string &f) {
             ASSERT_EQ(chmod(f.substr(0, f.rfind('/')).c_str(), 0777), 0);
         },
         "the directory % is writable by its group and others (mode 0777)"},
        {"the install directory of nobody",
         [](const std::string &inst, const std::string &) {
             ASSERT_EQ(chown(inst.c_str(), kNobody, kNobody), 0);
         },
         "the directory @ belongs to uid 65534, not to this user (root)"},
    };
    int n = 0;
    for (const Reader &r : readers()) {
        for (const Plant &p : plants) {
            SCOPED_TRACE(std::string(r.name) + ", " + p.name);
            const std::string inst = freshInstall(top + "/i" + std::to_string(++n));
            const std::string file = inst + "/" + r.file;
            std::string shown;
            ASSERT_TRUE(r.use(shown)) << "before the plant: " << shown;
            p.make(inst, file);
            ASSERT_FALSE(HasFatalFailure());
            std::string why = p.why;
            std::string fileDir = file.substr(0, file.rfind('/'));
            for (size_t at; (at = why.find_first_of("@#%")) != std::string::npos;)
                why.replace(at, 1, why[at] == '@' ? inst : why[at] == '#' ? file : fileDir);
            shown.clear();
            EXPECT_FALSE(r.use(shown));
            EXPECT_NE(shown.find(why), std::string::npos) << shown;
            EXPECT_NE(shown.find(file), std::string::npos) << "names the file it reads: " << shown;
        }
    }
    close(devNull);
    unsetenv("KREL_PASSWORD_FD");
    setenv("KREL_INST_HOME", dir.c_str(), 1);
}

// The agents read the install owner's key files through the owner's group; a third account's
// file, a file or directory the group may write, or a reader outside the group is refused.
TEST_F(InstallTest, TheOwnersGroupReadsTheAgentFiles) {
    if (skipUnlessRoot()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.substr(0, dir.rfind('/')).c_str(), 0755), 0);  // the scratch directory
    std::string inst = dir + "-group";
    char msg[512];
    ASSERT_EQ(krelCreateInstall(inst.c_str(), "first-admin-pw", msg), 0) << msg;
    writeFile(inst + "/krelserver.cfg", "[COMMON]\nLISTEN_PORT=17002\n");
    ASSERT_EQ(chmod((inst + "/krelserver.cfg").c_str(), 0640), 0);
    const std::string seg = inst + "/key/krel_segment.key", psk = inst + "/key/krel_agent.psk";
    // The install handed to its owner, modes kept (the way an administrator gives it away).
    ASSERT_TRUE(krel_test::run_shell("chown -R 40001:40001 " + inst).ok());
    setenv("KREL_INST_HOME", inst.c_str(), 1);
    const Identity agent = {kAgent, kAgent, {kOwner}};
    auto readSegmentKey = [] {
        unsigned char key[24], iv[16];
        return krelLoadSegmentSecret(key, iv) == 0 ? 0 : 1;
    };
    auto readConfig = [&] {
        char out[16];
        return K3_GetLocalProfile((inst + "/krelserver.cfg").c_str(), "COMMON", "LISTEN_PORT", out,
                                  sizeof out) == 0 &&
                       std::string(out) == "17002"
                   ? 0
                   : 1;
    };
    Outcome o = runAs(agent, readSegmentKey);
    EXPECT_EQ(o.status, 0) << o.err;
    o = runAs(agent, readConfig);
    EXPECT_EQ(o.status, 0) << o.err;
    // The owner's files as the owner sees them: its own.
    o = runAs({kOwner, kOwner, {}}, readSegmentKey);
    EXPECT_EQ(o.status, 0) << o.err;
    // Root is no member of the owner's group: not its files.
    testing::internal::CaptureStderr();
    EXPECT_NE(readSegmentKey(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "libkrel: " + seg + " cannot be used: the directory " + inst +
                  " belongs to uid 40001, not to this user (root)\n");

    const std::string agentAccounts =
        "not to this user (uid 40002), root or the install's owner (uid 40001)";
    struct Case {
        const char *name;
        std::function<void()> plant, undo;
        Identity who;
        std::string report;
    } cases[] = {
        {"a third account's file",
         [&] {
             ASSERT_EQ(rename(seg.c_str(), (seg + ".kept").c_str()), 0);
             writeFile(seg, readFile(seg + ".kept"));
             ASSERT_EQ(chown(seg.c_str(), kThird, kThird), 0);
             ASSERT_EQ(chmod(seg.c_str(), 0644), 0);
         },
         [&] { ASSERT_EQ(rename((seg + ".kept").c_str(), seg.c_str()), 0); }, agent,
         "libkrel: " + seg + " cannot be used: the file " + seg + " belongs to uid 40003, " +
             agentAccounts + "\n"},
        {"a file the group may write", [&] { ASSERT_EQ(chmod(seg.c_str(), 0660), 0); },
         [&] { ASSERT_EQ(chmod(seg.c_str(), 0640), 0); }, agent,
         "libkrel: " + seg + " cannot be used: the file " + seg +
             " is writable by its group (mode 0660)\n"},
        {"key/ the group may write", [&] { ASSERT_EQ(chmod((inst + "/key").c_str(), 0770), 0); },
         [&] { ASSERT_EQ(chmod((inst + "/key").c_str(), 0750), 0); }, agent,
         "libkrel: " + seg + " cannot be used: the directory " + inst +
             "/key is writable by its group (mode 0770)\n"},
        {"a reader outside the group, though the modes let it read",
         [&] {
             ASSERT_TRUE(krel_test::run_shell("chmod 0755 " + inst + " " + inst +
                                              "/key && chmod 0644 " + seg)
                             .ok());
         },
         [&] {
             ASSERT_TRUE(krel_test::run_shell("chmod 0750 " + inst + " " + inst +
                                              "/key && chmod 0640 " + seg)
                             .ok());
         },
         Identity{kAgent, kAgent, {}},
         "libkrel: " + seg + " cannot be used: the directory " + inst +
             " belongs to uid 40001, not to this user (uid 40002) or root\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        o = runAs(c.who, readSegmentKey);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.report);
        c.undo();
        ASSERT_FALSE(HasFatalFailure());
        o = runAs(agent, readSegmentKey);
        EXPECT_EQ(o.status, 0) << "after the undo: " << o.err;
    }
    // The credential beside it follows the same rule.
    ASSERT_EQ(chown(psk.c_str(), kThird, kThird), 0);
    o = runAs(agent, [] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
        close(sv[1]);
        unsigned char key[24];
        return krelChannelConnect(sv[0], key) == 0 ? 0 : 1;
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "libkrel: " + psk + " cannot be used: the file " + psk +
                         " belongs to uid 40003, " + agentAccounts + "\n");
    setenv("KREL_INST_HOME", dir.c_str(), 1);
    ASSERT_TRUE(krel_test::run_shell("chown -R 0:0 " + inst).ok());
}

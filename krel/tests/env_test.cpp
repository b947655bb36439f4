// Start-up and environment, weak program symbols, the key-management stand-in, log readers.
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "krel/k3_env.h"
#include "krel/k3_log.h"
#include "krel_fixture.h"
#include "process.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::writeFile;

TEST(Library, ProgramDefinedSymbolsAreWeakReferences) {
    std::string cmd = std::string("nm -D '") + KREL_LIB_FILE + "'";
    const std::string all = krel_test::run_shell(cmd).out;
    for (const char *sym : {"cpKrelservercfgPath", "randKey", "randiv"})
        EXPECT_NE(all.find(std::string(" w ") + sym + "\n"), std::string::npos)
            << sym << "\n"
            << all.substr(0, 300);
    // The tables are defined by the library itself, once.
    EXPECT_NE(all.find(" B g_encPolicyArray\n"), std::string::npos);
}

TEST_F(InstallTest, StartUpAndEnvironment) {
    char msg[512];
    EXPECT_EQ(K3_Initialize(msg), 0) << msg;
    EXPECT_STREQ(K3_getEnv("KREL_INST_HOME"), dir.c_str());
    EXPECT_EQ(K3_getEnv("KREL_SURELY_UNSET_VARIABLE"), nullptr);
    EXPECT_NE(GetAddressShared(), 0);
    writeFile(dir + "/krelserver.cfg",
              "# comment\n[OTHER]\nSHM_KEY=5\n[COMMON]\n LISTEN_IP = 10.1.2.3 \nSHM_KEY=0x1234\n");
    EXPECT_EQ(GetAddressShared(), 0x1234);
    char out[32];
    EXPECT_EQ(K3_GetLocalProfile((dir + "/krelserver.cfg").c_str(), "COMMON", "LISTEN_IP", out,
                                 sizeof out),
              0);
    EXPECT_STREQ(out, "10.1.2.3");
    EXPECT_EQ(
        K3_GetLocalProfile((dir + "/krelserver.cfg").c_str(), "COMMON", "NONE", out, sizeof out),
        -2);
    EXPECT_EQ(K3_GetLocalProfile((dir + "/krelserver.cfg").c_str(), "COMMON", "LISTEN_IP", out, 4),
              -3);
    EXPECT_EQ(K3_GetLocalProfile((dir + "/missing.cfg").c_str(), "COMMON", "X", out, sizeof out),
              -1);
    // A line longer than the reader's buffer is refused whole, wherever it stands: never its
    // tail read as a setting of its own. The longest line read is 4094 bytes and its line feed.
    // krelProfileLongLine names the refused line (the file's first line is "[COMMON]").
    struct LongLine {
        std::string text;
        int expected;
        const char *value;
        int line;
    } longLines[] = {
        {"#" + std::string(4094, 'x') + "LISTEN_PORT=1\nLISTEN_PORT=17000\n", -3, "", 2},
        {"#" + std::string(4093, 'x') + "\nLISTEN_PORT=17000\n", 0, "17000", 0},
        {"#" + std::string(4094, 'x') + "\nLISTEN_PORT=17000\n", -3, "", 2},
        {"OTHER=1\n#" + std::string(4093, 'x'), -2, "", 0},
        {"OTHER=1\n#" + std::string(5000, 'x'), -3, "", 3},
        {"OTHER=1\n" + std::string(9000, 'y') + "\nZ=1\n#" + std::string(5000, 'x'), -3, "", 3},
        {"LISTEN_PORT=17000\nA=1\n\n#" + std::string(4094, 'x') + "\n", 0, "17000", 5},
    };
    for (const LongLine &c : longLines) {
        writeFile(dir + "/long.cfg", "[COMMON]\n" + c.text);
        out[0] = '\0';
        EXPECT_EQ(K3_GetLocalProfile((dir + "/long.cfg").c_str(), "COMMON", "LISTEN_PORT", out,
                                     sizeof out),
                  c.expected)
            << c.text.size();
        if (c.expected == 0) {
            EXPECT_STREQ(out, c.value);
        }
        EXPECT_EQ(krelProfileLongLine((dir + "/long.cfg").c_str()), c.line) << c.text.size();
    }
    errno = 0;
    EXPECT_EQ(krelProfileLongLine((dir + "/missing.cfg").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    // No terminal here: echo switching must simply do nothing.
    EchoOff();
    EchoOn();
    setenv("KREL_DEBUG_LEVEL", "2", 1);
    K3_WriteDebug2(2, "The policy[%s] was created.", "P1");
    K3_WriteDebug2(5, "too detailed");
    unsetenv("KREL_DEBUG_LEVEL");
    std::string trace = readFile(dir + "/log/krel_debug.log");
    EXPECT_NE(trace.find("The policy[P1] was created."), std::string::npos);
    EXPECT_EQ(trace.find("too detailed"), std::string::npos);

    unsetenv("KREL_INST_HOME");
    EXPECT_NE(K3_Initialize(msg), 0);
    EXPECT_NE(std::string(msg).find("KREL_INST_HOME"), std::string::npos);
    EXPECT_EQ(K3_SaveColumnInfo(), 1);
    EXPECT_NE(K3_ReloadAllInfoIfChanged(), 0);
    setenv("KREL_INST_HOME", dir.c_str(), 1);
}

// A database server shows 80 characters of a start-up failure: the reason and the file or
// directory at fault, relative to the install, fit them (a long path outside the install gives
// way from its left); the whole text goes to standard error (the server's error log), once.
TEST_F(InstallTest, UnusableKeyEncryptionKeyIsToldInEightyCharacters) {
    const std::string top = dir + "-kek/" + std::string(60, 'd');
    ASSERT_TRUE(krel_test::run_shell("mkdir -p '" + top + "'").ok());
    struct {
        const char *name;
        std::function<void(const std::string &inst)> make;
        std::string brief, full;  // @ the install
    } cases[] = {
        {"missing", [](const std::string &i) { unlink((i + "/key/krel.kek").c_str()); },
         "does not exist: key/krel.kek", "@/key/krel.kek does not exist"},
        {"group-writable", [](const std::string &i) { chmod((i + "/key/krel.kek").c_str(), 0660); },
         "writable by its group (mode 0660): key/krel.kek",
         "the file @/key/krel.kek is writable by its group (mode 0660)"},
        {"short", [](const std::string &i) { writeFile(i + "/key/krel.kek", "x"); },
         "not 32 bytes long: key/krel.kek", "@/key/krel.kek does not hold exactly 32 bytes"},
        {"a link",
         [](const std::string &i) {
             rename((i + "/key/krel.kek").c_str(), (i + "/key/copy").c_str());
             symlink("copy", (i + "/key/krel.kek").c_str());
         },
         "a symbolic link: key/krel.kek", "the file @/key/krel.kek is a symbolic link"},
        {"key directory open", [](const std::string &i) { chmod((i + "/key").c_str(), 0777); },
         "writable by its group and others (mode 0777): key",
         "the directory @/key is writable by its group and others (mode 0777)"},
        {"install open", [](const std::string &i) { chmod(i.c_str(), 0757); },
         "writable by others (mode 0757): KREL_INST_HOME",
         "the directory @ is writable by others (mode 0757)"},
        {"parent open", [&](const std::string &) { chmod(top.c_str(), 0757); },
         "writable by others (mode 0757): ..." + top.substr(top.size() - 25),
         "the directory " + top + " is writable by others (mode 0757)"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string inst = top + "/i" + std::to_string(++n);
        char msg[512];
        ASSERT_EQ(krelCreateInstall(inst.c_str(), "first-admin-pw", msg), 0) << msg;
        setenv("KREL_INST_HOME", inst.c_str(), 1);
        c.make(inst);
        std::string full = c.full;
        if (full.find('@') != std::string::npos) full.replace(full.find('@'), 1, inst);
        testing::internal::CaptureStderr();
        for (int k = 0; k < 2; ++k) {
            memset(msg, 'Z', sizeof msg);
            EXPECT_NE(K3_Initialize(msg), 0);
            EXPECT_EQ(std::string(msg), "key-encryption key: " + c.brief);
            EXPECT_LE(strlen(msg), 80u);
        }
        std::string err = testing::internal::GetCapturedStderr();
        const std::string head = "libkrel: the key-encryption key of the install cannot be read: ";
        EXPECT_EQ(err.rfind(head, 0), 0u) << err;
        EXPECT_NE(err.find(full), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "written once: " << err;
        chmod(top.c_str(), 0755);
    }
    setenv("KREL_INST_HOME", dir.c_str(), 1);
}

TEST_F(InstallTest, ProfileSaysWhatItCannotRead) {
    // The file as a whole, then why a key is not found, for the programs' messages.
    const std::string cfg = dir + "/p.cfg";
    char why[512];
    errno = 0;
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(std::string(why), cfg + " is missing.");
    writeFile(cfg, "[COMMON]\nA=1\n#" + std::string(5000, 'x') + "\n");
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), -2);
    EXPECT_EQ(std::string(why),
              "Line 3 of " + cfg + " is longer than 4094 characters: the file is refused.");
    writeFile(cfg, "[COMMON]\nA=1\n");
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), 0);
    EXPECT_STREQ(why, "");
    ASSERT_EQ(chmod(cfg.c_str(), 0666), 0);
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), -2);
    EXPECT_EQ(std::string(why), cfg + " is refused: another account could have written it.");
    ASSERT_EQ(chmod(cfg.c_str(), 0600), 0);
    // An install of another account, run by root outside its group: the file is the owner's,
    // and the refusal says to run as that account. A file of a third account is only refused.
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(cfg.c_str(), 65534, 65534), 0);
    struct passwd *pw = getpwuid(65534);
    const std::string owner =
        std::string("uid 65534") + (pw ? " (" + std::string(pw->pw_name) + ")" : "");
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), -2);
    EXPECT_EQ(std::string(why), cfg + " belongs to " + owner +
                                    ", the install's owner, not to this user (root): run this as "
                                    "that user.");
    ASSERT_EQ(chown(cfg.c_str(), 65533, 65533), 0);
    EXPECT_EQ(krelProfileRefusal(cfg.c_str(), why, sizeof why), -2);
    EXPECT_EQ(std::string(why), cfg + " is refused: another account could have written it.");
    ASSERT_EQ(chown(cfg.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(dir.c_str(), st.st_uid, st.st_gid), 0);

    struct Case {
        const char *text;
        int expected;
        const char *spelling;
    } cases[] = {
        {"LISTEN_PORT=1\n", 1, ""},                       // no section line at all
        {"[common]\nLISTEN_PORT=1\n", 1, "[common]"},     // the section in another case
        {"[COMMON]\nlisten_port=1\n", 2, "listen_port"},  // the key in another case
        {"[COMMON]\nListen_Port = 1\n", 2, "Listen_Port"},
        {"[OTHER]\nLISTEN_PORT=1\n[COMMON]\nA=1\n", 0, ""},  // in another section: absent
        {"[COMMON]\nLISTEN_PORT_R=1\nLISTEN=1\n", 0, ""},
        {"[COMMON]\n", 0, ""},
    };
    for (const Case &c : cases) {
        writeFile(cfg, c.text);
        char out[64] = "unchanged";
        EXPECT_EQ(K3_GetLocalProfile(cfg.c_str(), "COMMON", "LISTEN_PORT", why, sizeof why), -2)
            << c.text;
        EXPECT_EQ(krelProfileMissing(cfg.c_str(), "COMMON", "LISTEN_PORT", out, sizeof out),
                  c.expected)
            << c.text;
        EXPECT_STREQ(out, c.spelling) << c.text;
    }
    EXPECT_EQ(krelProfileMissing((dir + "/none.cfg").c_str(), "COMMON", "X", nullptr, 0), -1);
}

TEST_F(InstallTest, KeyManagementStandIn) {
    // Absent server.
    EXPECT_NE(K3_GetPolicyInfoFromKMS(), 0);
    addPolicy("Kms1", K3_ALG_SEED);
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    EXPECT_EQ(compareLocalAndKMSPolicy(), 1);  // no server set to compare with
    // Equal: the server holds the same set.
    writeFile(dir + "/kms/policy.krel", readFile(conf("policy")));
    EXPECT_EQ(compareLocalAndKMSPolicy(), 0);
    // Different: the local set gains a policy.
    addPolicy("Kms2");
    ASSERT_EQ(K3_SavePolicyInfo(), 0);
    EXPECT_EQ(compareLocalAndKMSPolicy(), 1);
    // Fetching puts the server's set into the active buffer, keys included.
    K3EncPolicyInfo first = g_encPolicyArray[g_encPolicyArray_flag][0];
    g_kmsMode = K3_ONLY_KMS_MODE;
    ASSERT_EQ(K3_GetPolicyInfoFromKMS(), 0);
    int b = g_encPolicyArray_flag;
    ASSERT_EQ(g_numberOfEncPolicy[b], 1);
    EXPECT_EQ(memcmp(&g_encPolicyArray[b][0], &first, sizeof first), 0);
    EXPECT_NE(g_makeKeyArray[b][0], nullptr);
    EXPECT_EQ(g_kmsMode, K3_ONLY_KMS_MODE);
    // No local file at all.
    ASSERT_EQ(unlink(conf("policy").c_str()), 0);
    EXPECT_EQ(compareLocalAndKMSPolicy(), -1);
    // A damaged server file is not fetched.
    writeFile(dir + "/kms/policy.krel", "junk\n");
    EXPECT_NE(K3_GetPolicyInfoFromKMS(), 0);
    EXPECT_EQ(g_numberOfEncPolicy[g_encPolicyArray_flag], 1);
}

TEST_F(InstallTest, LogReaderReadsTheDaysFilesInOrder) {
    writeFile(dir + "/log/audit-20260102-000.log", "one\ntwo\n");
    writeFile(dir + "/log/audit-20260102-001.log", "three\n");
    writeFile(dir + "/log/audit-20260103-000.log", "other day\n");
    writeFile(dir + "/log/audit-20260102-x.log", "not ours\n");
    LogFactory *f = LogFactory::getLogFactory();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getLog(7), nullptr);
    Log *log = f->getLog(0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->getNumTotalLines("20260102"), 3u);
    EXPECT_EQ(log->getNumTotalLines("2026-01-02"), 3u);
    EXPECT_STREQ(log->getLog("20260102", 0), "one");
    EXPECT_STREQ(log->getLog("20260102", 2), "three");
    EXPECT_STREQ(log->getLog("20260102", 3), "");
    EXPECT_EQ(log->getNumTotalLines("20260104"), 0u);
    for (const char *bad : {"", "../../etc", "2026010", "2026-0102x", "20260102/../x"})
        EXPECT_EQ(log->getNumTotalLines(bad), 0u) << bad;
    // A file that grows is read again.
    writeFile(dir + "/log/audit-20260102-001.log", "three\nfour\n");
    EXPECT_EQ(log->getNumTotalLines("20260102"), 4u);
}

// The key generator judged by the openssl command, and the calls that read its files back:
// getKeyPair, checkCertChain, getSaKey, the automatic-load store and password changes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "krel/k3_keys.h"
#include "krel_fixture.h"
#include "process.h"
#include "scratch.h"
#include "oxu_ce-3.2/asn1.h"

using krel_test::readFile;
using krel_test::writeFile;

namespace {

const char kDbPw[] = "db-Passw0rd", kConsolePw[] = "console-Pw1", kSitePw[] = "site-Passw0rd";

std::string sh(const std::string &cmd, int *status = nullptr) {
    krel_test::RunResult r = krel_test::run_shell("bash -c '" + cmd + "' 2>&1");
    if (status) *status = r.status;
    return r.out;
}

// The generator's refusal of a call, "" when it passes.
std::string refusalOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const K3KeyForge::Exception &e) {
        return e.what();
    }
    return "";
}

mode_t modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Passwords through a pipe named by KREL_PASSWORD_FD, as a script would give them.
struct PasswordPipe {
    int fds[2];
    explicit PasswordPipe(const std::string &lines) {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], lines.data(), lines.size()), (ssize_t)lines.size());
        close(fds[1]);
        setenv("KREL_PASSWORD_FD", std::to_string(fds[0]).c_str(), 1);
    }
    ~PasswordPipe() {
        close(fds[0]);
        unsetenv("KREL_PASSWORD_FD");
    }
};

// One install with all three key pairs (automatic load on) and a second, unrelated site,
// made once: RSA key generation is the slow part.
class KeyForgeTest : public ::testing::Test {
protected:
    static krel_test::ScratchDir *scratch;
    static std::string top, home, keys, otherSite;
    static void SetUpTestSuite() {
        scratch = new krel_test::ScratchDir("krel-forge");
        top = scratch->path();
        ASSERT_FALSE(top.empty());
        home = top + "/inst";
        char msg[512];
        ASSERT_EQ(krelCreateInstall(home.c_str(), "first-admin-pw", msg), 0) << msg;
        setenv("KREL_INST_HOME", home.c_str(), 1);
        K3KeyForge forge(true);
        keys = forge.defaultKeyDirectory;
        ASSERT_EQ(keys, home + "/key");
        forge.createCnKs(kDbPw, kConsolePw, kSitePw, "ORCL1", true, keys, "DE", "Acme, Inc.",
                         "Data", 3);
        otherSite = top + "/other";
        ASSERT_EQ(mkdir(otherSite.c_str(), 0700), 0);
        forge.createSiteCnKs(kSitePw, otherSite, "DE", "Acme, Inc.", "Data", 3);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }
    void SetUp() override {
        setenv("KREL_INST_HOME", home.c_str(), 1);
        unsetenv("KREL_PASSWORD_FD");
    }
    static std::string key(const char *role, const char *ext) {
        return keys + "/krel_" + role + "." + ext;
    }
    // A copy of the install for tests that change files.
    static std::string copyInstall(const char *name) {
        std::string dst = top + "/" + name;
        EXPECT_EQ(system(("cp -a '" + home + "' '" + dst + "'").c_str()), 0);
        setenv("KREL_INST_HOME", dst.c_str(), 1);
        return dst;
    }
};
krel_test::ScratchDir *KeyForgeTest::scratch = nullptr;
std::string KeyForgeTest::top, KeyForgeTest::home, KeyForgeTest::keys, KeyForgeTest::otherSite;

TEST_F(KeyForgeTest, OpensslVerifiesTheChainAndTheProfile) {
    std::string pem = top + "/site.pem";
    int st;
    sh("openssl x509 -inform DER -in " + key("site", "cer") + " -out " + pem, &st);
    ASSERT_EQ(st, 0);
    std::string eePem;
    for (const char *role : {"db", "console"}) {
        std::string p = top + "/" + role + ".pem";
        sh("openssl x509 -inform DER -in " + key(role, "cer") + " -out " + p, &st);
        ASSERT_EQ(st, 0);
        eePem += " " + p;
    }
    std::string out = sh("openssl verify -CAfile " + pem + eePem, &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(
        sh("openssl verify -CAfile " + otherSite + "/krel_site.cer" + eePem, &st).find(": OK"),
        std::string::npos);

    struct Want {
        const char *role;
        std::vector<std::string> present, absent;
    } wants[] = {
        {"site",
         {"Version: 3", "sha256WithRSAEncryption", "Public-Key: (2048 bit)",
          "Subject: C = DE, O = \"Acme, Inc.\", OU = Data, CN = krel site CA",
          "X509v3 Basic Constraints: critical\n                CA:TRUE",
          "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign",
          "X509v3 Subject Key Identifier"},
         {"Authority Key Identifier"}},
        {"db",
         {"Version: 3", "sha256WithRSAEncryption", "Public-Key: (2048 bit)",
          "Issuer: C = DE, O = \"Acme, Inc.\", OU = Data, CN = krel site CA",
          "Subject: C = DE, O = \"Acme, Inc.\", OU = Data, CN = ORCL1",
          "X509v3 Authority Key Identifier", "X509v3 Subject Key Identifier"},
         {"CA:TRUE", "Certificate Sign"}},
        {"console",
         {"Subject: C = DE, O = \"Acme, Inc.\", CN = krel console",
          "X509v3 Authority Key Identifier"},
         {"CA:TRUE"}},
    };
    for (const Want &w : wants) {
        std::string text = sh("openssl x509 -inform DER -noout -text -in " + key(w.role, "cer"));
        for (const std::string &s : w.present)
            EXPECT_NE(text.find(s), std::string::npos) << w.role << ": " << s << "\n" << text;
        for (const std::string &s : w.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << w.role << ": " << s;
        EXPECT_EQ(modeOf(key(w.role, "cer")), 0644u);
        EXPECT_EQ(modeOf(key(w.role, "key")), 0600u);
    }

    // Each key decrypts with its password, passes openssl's check and is its certificate's.
    struct Pw {
        const char *role, *pw;
    } pws[] = {{"site", kSitePw}, {"db", kDbPw}, {"console", kConsolePw}};
    for (const Pw &p : pws) {
        std::string dec = "openssl pkcs8 -inform DER -in " + key(p.role, "key") +
                          " -passin fd:3 3<<<\"" + p.pw + "\"";
        EXPECT_NE(sh(dec + " | openssl pkey -check -noout").find("Key is valid"), std::string::npos)
            << p.role;
        std::string fromKey = sh(dec + " | openssl pkey -pubout");
        std::string fromCert =
            sh("openssl x509 -inform DER -noout -pubkey -in " + key(p.role, "cer"));
        EXPECT_EQ(fromKey, fromCert) << p.role;
        EXPECT_NE(fromKey.find("BEGIN PUBLIC KEY"), std::string::npos);
        sh("openssl pkcs8 -inform DER -in " + key(p.role, "key") + " -passin pass:wrong-pass1",
           &st);
        EXPECT_NE(st, 0);
        // Password-based scheme and count as promised: 3-key Triple DES under SHA-1, 10,000.
        std::string asn = sh("openssl asn1parse -inform DER -in " + key(p.role, "key"));
        EXPECT_NE(asn.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << asn;
        EXPECT_NE(asn.find("INTEGER           :2710"), std::string::npos) << asn;
    }
    // Salts are random: two keys never share one.
    std::string s1 = sh("openssl asn1parse -inform DER -in " + key("db", "key") +
                        " | grep -m1 \"OCTET STRING\"");
    std::string s2 = sh("openssl asn1parse -inform DER -in " + key("site", "key") +
                        " | grep -m1 \"OCTET STRING\"");
    EXPECT_NE(s1.substr(s1.find(':')), s2.substr(s2.find(':')));
}

TEST_F(KeyForgeTest, CertChainChecks) {
    struct Case {
        std::string ca, cert;
        bool ok;
    } cases[] = {
        {key("site", "cer"), key("db", "cer"), true},
        {key("site", "cer"), key("console", "cer"), true},
        {key("site", "cer"), key("site", "cer"), true},           // self-signed CA
        {otherSite + "/krel_site.cer", key("db", "cer"), false},  // another site
        {key("db", "cer"), key("site", "cer"), false},            // swapped
        {key("db", "cer"), key("db", "cer"), false},              // no CA
        {key("site", "cer"), keys + "/missing.cer", false},
        {key("site", "key"), key("db", "cer"), false},  // not a certificate
    };
    for (const Case &c : cases)
        EXPECT_EQ(checkCertChain(c.ca.c_str(), c.cert.c_str()) == 0, c.ok) << c.ca << " " << c.cert;
}

TEST_F(KeyForgeTest, GetKeyPairPasswordsAndFiles) {
    char buf[64];
    void *k = nullptr, *c = nullptr;
    strcpy(buf, kDbPw);
    ASSERT_EQ(getKeyPair("DB", &k, &c, key("db", "key").c_str(), key("db", "cer").c_str(), buf), 0);
    EXPECT_NE(k, nullptr);
    EXPECT_NE(c, nullptr);
    ASN_Delete((ASN *)k);
    ASN_Delete((ASN *)c);
    EXPECT_STREQ(buf, kDbPw);  // left for the caller to wipe

    {  // a wrong password in the buffer: the descriptor's answer is tried next
        strcpy(buf, "not-the-Passw0rd");
        PasswordPipe pipe(std::string(kDbPw) + "\n");
        EXPECT_EQ(getKeyPair("DB", nullptr, nullptr, key("db", "key").c_str(),
                             key("db", "cer").c_str(), buf),
                  0);
        EXPECT_STREQ(buf, kDbPw);
    }
    struct Case {
        const char *keyRole, *certRole, *pw, *fdLines;
        int rc;
    } cases[] = {
        {"db", "db", "", "wrong-Passw0rd\n", -2}, {"db", "db", "", "", -3},  // nothing to read
        {"db", "console", kDbPw, "", -2},  // swapped: the key is not the certificate's
        {"console", "db", kConsolePw, "", -2},    {"missing", "db", kDbPw, "", -1},
        {"db", "missing", kDbPw, "", -1},
    };
    for (const Case &t : cases) {
        strcpy(buf, t.pw);
        PasswordPipe pipe(t.fdLines);
        k = c = nullptr;
        EXPECT_EQ(getKeyPair("x", &k, &c, key(t.keyRole, "key").c_str(),
                             key(t.certRole, "cer").c_str(), buf),
                  t.rc)
            << t.keyRole << "/" << t.certRole;
        EXPECT_EQ(k, nullptr);
    }
}

// Gives the password lines through a pipe, or names a descriptor that is not open (lines null).
struct PasswordSource {
    std::unique_ptr<PasswordPipe> pipe;
    explicit PasswordSource(const char *lines) {
        if (lines) {
            pipe.reset(new PasswordPipe(lines));
            return;
        }
        // High above what the test opens meanwhile (a closed low number is the next file).
        const int closed = 900;
        EXPECT_EQ(fcntl(closed, F_GETFD), -1);
        setenv("KREL_PASSWORD_FD", std::to_string(closed).c_str(), 1);
    }
    ~PasswordSource() { unsetenv("KREL_PASSWORD_FD"); }
    // The reason with its "%d" replaced by the descriptor.
    std::string expect(std::string why) const {
        size_t at = why.find("%d");
        if (at != std::string::npos) why.replace(at, 2, getenv("KREL_PASSWORD_FD"));
        return why;
    }
};

TEST_F(KeyForgeTest, KeyPairFailuresSayWhy) {
    // Each failure as the caller prints it: the key file, or what is wrong with the password's
    // source, never a wrong password for a descriptor that cannot be read.
    const std::string dbKey = key("db", "key"), dbLine = std::string(kDbPw) + "\n";
    const std::string longLine = std::string(64, 'x') + "1\n";
    writeFile(keys + "/krel_site-as-cer.cer", "not DER\n");
    struct Case {
        const char *name, *keyRole, *certRole, *fdLines;
        int rc;
        std::string why;
    } cases[] = {
        {"wrong password", "db", "db", "wrong-Passw0rd\n", -2,
         "the password does not open " + dbKey},
        {"the key of another certificate", "db", "console", dbLine.c_str(), -2,
         dbKey + " is not the key of " + key("console", "cer")},
        {"descriptor used up", "db", "db", "", -3,
         "descriptor %d (KREL_PASSWORD_FD) has no password line left"},
        {"empty line", "db", "db", "\n", -3, "descriptor %d (KREL_PASSWORD_FD) gave an empty line"},
        {"line too long", "db", "db", longLine.c_str(), -3,
         "a line of descriptor %d (KREL_PASSWORD_FD) is longer than 63 characters"},
        {"descriptor not open", "db", "db", nullptr, -3,
         "descriptor %d (KREL_PASSWORD_FD) cannot be read: it was not open when the program "
         "started"},
        {"missing key file", "missing", "db", dbLine.c_str(), -1,
         key("missing", "key") + " is missing"},
        {"missing certificate", "db", "missing", dbLine.c_str(), -1,
         key("missing", "cer") + " is missing"},
        {"not a certificate", "db", "site-as-cer", dbLine.c_str(), -1,
         key("site-as-cer", "cer") + " holds no certificate"},
    };
    for (const Case &c : cases) {
        const std::string keyPath = key(c.keyRole, "key"), certPath = key(c.certRole, "cer");
        char buf[64] = "", why[512] = "unchanged";
        {
            PasswordSource source(c.fdLines);
            testing::internal::CaptureStderr();
            EXPECT_EQ(krelGetKeyPair("x", nullptr, nullptr, keyPath.c_str(), certPath.c_str(), buf,
                                     why, sizeof why),
                      c.rc)
                << c.name;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
            EXPECT_EQ(std::string(why), source.expect(c.why)) << c.name;
        }
        // getKeyPair answers the same code, without the reason.
        PasswordSource again(c.fdLines);
        buf[0] = '\0';
        EXPECT_EQ(getKeyPair("x", nullptr, nullptr, keyPath.c_str(), certPath.c_str(), buf), c.rc)
            << c.name;
    }
    unlink((keys + "/krel_site-as-cer.cer").c_str());
    // A descriptor of the program's own (close-on-exec) is never read for a password, even one
    // that holds the right one; a read error is named.
    writeFile(top + "/own.txt", dbLine);
    struct Own {
        int fd;
        std::string why;
    } owns[] = {
        {open((top + "/own.txt").c_str(), O_RDONLY | O_CLOEXEC),
         "cannot be read: it was not open when the program started"},
        {open(top.c_str(), O_RDONLY | O_DIRECTORY), "cannot be read (Is a directory)"},
    };
    for (const Own &o : owns) {
        ASSERT_GE(o.fd, 0);
        setenv("KREL_PASSWORD_FD", std::to_string(o.fd).c_str(), 1);
        char buf[64] = "", why[512];
        EXPECT_EQ(krelGetKeyPair("x", nullptr, nullptr, dbKey.c_str(), key("db", "cer").c_str(),
                                 buf, why, sizeof why),
                  -3);
        EXPECT_EQ(std::string(why),
                  "descriptor " + std::to_string(o.fd) + " (KREL_PASSWORD_FD) " + o.why);
        close(o.fd);
    }
    setenv("KREL_PASSWORD_FD", "3x", 1);
    char buf[64] = "", why[512];
    EXPECT_EQ(krelGetKeyPair("x", nullptr, nullptr, dbKey.c_str(), key("db", "cer").c_str(), buf,
                             why, sizeof why),
              -3);
    EXPECT_STREQ(why, "KREL_PASSWORD_FD [3x] names no file descriptor");
    unsetenv("KREL_PASSWORD_FD");
}

TEST_F(KeyForgeTest, SaKeyFailureNamesTheKeySetAndTheSource) {
    std::string copy = copyInstall("sa-why");
    ASSERT_EQ(unlink((copy + "/key/krel_autoload").c_str()), 0);
    const std::string db = "the DB key " + copy + "/key/krel_db.key",
                      site = "the site key " + copy + "/key/krel_site.key";
    const std::string dbLine = std::string(kDbPw) + "\n", siteLine = std::string(kSitePw) + "\n";
    const std::string wrongOrder = siteLine + dbLine, dbTwice = dbLine + dbLine;
    struct Case {
        const char *name, *fdLines;
        std::string why;
    } cases[] = {
        {"wrong order", wrongOrder.c_str(), "the password does not open " + db},
        {"site password missing", dbLine.c_str(),
         "no password for " + site +
             ": none is stored in key/krel_autoload; descriptor %d (KREL_PASSWORD_FD) has no "
             "password line left"},
        {"site password wrong", dbTwice.c_str(), "the password does not open " + site},
        {"descriptor not open", nullptr,
         "no password for " + db +
             ": none is stored in key/krel_autoload; descriptor %d (KREL_PASSWORD_FD) cannot be "
             "read: it was not open when the program started"},
    };
    for (const Case &c : cases) {
        PasswordSource source(c.fdLines);
        _stAdmin admin;
        memset(&admin, 0, sizeof admin);
        char why[1024];
        EXPECT_EQ(krelGetSaKey(&admin, (char *)copy.c_str(), why, sizeof why), -1) << c.name;
        EXPECT_EQ(std::string(why), source.expect(c.why)) << c.name;
        EXPECT_EQ(admin.dbKeyPassword[0], 0) << c.name;
    }
    // A missing file is named with its key set.
    ASSERT_EQ(rename((copy + "/key/krel_site.cer").c_str(), (copy + "/key/away.cer").c_str()), 0);
    PasswordSource both((dbLine + siteLine).c_str());
    _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    char why[1024];
    EXPECT_EQ(krelGetSaKey(&admin, (char *)copy.c_str(), why, sizeof why), -1);
    EXPECT_EQ(std::string(why),
              "the site key pair cannot be read: " + copy + "/key/krel_site.cer is missing");
}

TEST_F(KeyForgeTest, SaKeyFromTheStoreOrTheDescriptor) {
    _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    ASSERT_EQ(getSaKey(&admin, (char *)home.c_str(), nullptr), 0);
    EXPECT_STREQ(admin.dbKeyFile, "krel_db.key");
    EXPECT_STREQ(admin.dbCertFile, "krel_db.cer");
    EXPECT_STREQ(admin.siteKeyFile, "krel_site.key");
    EXPECT_STREQ(admin.siteCertFile, "krel_site.cer");
    EXPECT_STREQ(admin.dbKeyPassword, kDbPw);
    EXPECT_STREQ(admin.siteKeyPassword, kSitePw);
    // The store holds no password in the clear.
    std::string store = readFile(keys + "/krel_autoload");
    EXPECT_EQ(store.find(kDbPw), std::string::npos);
    EXPECT_EQ(store.find(kSitePw), std::string::npos);
    EXPECT_EQ(modeOf(keys + "/krel_autoload"), 0600u);

    std::string copy = copyInstall("no-store");
    ASSERT_EQ(unlink((copy + "/key/krel_autoload").c_str()), 0);
    {
        PasswordPipe pipe(std::string(kDbPw) + "\n" + kSitePw + "\n");
        memset(&admin, 0, sizeof admin);
        EXPECT_EQ(getSaKey(&admin, (char *)copy.c_str(), nullptr), 0);
        EXPECT_STREQ(admin.siteKeyPassword, kSitePw);
    }
    {
        PasswordPipe pipe(std::string(kDbPw) + "\nwrong-Passw0rd\n");
        memset(&admin, 0, sizeof admin);
        EXPECT_EQ(getSaKey(&admin, (char *)copy.c_str(), nullptr), -1);
        EXPECT_EQ(admin.dbKeyPassword[0], 0);  // nothing half-filled is left behind
    }
    // A store from another install (another KEK) does not open.
    ASSERT_EQ(system(("cp '" + keys + "/krel_autoload' '" + copy + "/key/'").c_str()), 0);
    ASSERT_EQ(system(("head -c 32 /dev/urandom > '" + copy + "/key/krel.kek'").c_str()), 0);
    PasswordPipe none("");
    EXPECT_EQ(getSaKey(&admin, (char *)copy.c_str(), nullptr), -1);
}

TEST_F(KeyForgeTest, ChangePinFollowsTheStore) {
    std::string copy = copyInstall("change");
    std::string dbKey = copy + "/key/krel_db.key";
    K3KeyForge forge(true);
    std::string before = readFile(dbKey);
    EXPECT_THROW(forge.changePin("new-Passw0rd", dbKey, "wrong-Passw0rd", false),
                 K3KeyForge::Exception);
    EXPECT_EQ(readFile(dbKey), before);
    EXPECT_THROW(forge.changePin("", dbKey, kDbPw, false), K3KeyForge::Exception);
    EXPECT_THROW(forge.changePin("new-Passw0rd", copy + "/key/none.key", kDbPw, false),
                 K3KeyForge::Exception);

    // Automatic load off, but a stored password exists: it follows the key.
    forge.changePin("new-Passw0rd", dbKey, kDbPw, false);
    EXPECT_EQ(modeOf(dbKey), 0600u);
    _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    PasswordPipe none("");
    ASSERT_EQ(getSaKey(&admin, (char *)copy.c_str(), nullptr), 0);
    EXPECT_STREQ(admin.dbKeyPassword, "new-Passw0rd");
    char buf[64];
    strcpy(buf, kDbPw);
    // The old password no longer opens the key, and the descriptor has no other: -3.
    EXPECT_EQ(
        getKeyPair("DB", nullptr, nullptr, dbKey.c_str(), (copy + "/key/krel_db.cer").c_str(), buf),
        -3);

    // A copy of the install's DB key elsewhere is no key of the install: its new password is
    // not stored, automatic load asked for or not.
    const std::string backup = top + "/backup", copied = backup + "/krel_db.key";
    ASSERT_EQ(mkdir(backup.c_str(), 0700), 0);
    writeFile(copied, readFile(dbKey));
    std::string store = readFile(copy + "/key/krel_autoload");
    forge.changePin("other-Passw0rd", copied, "new-Passw0rd", false);
    forge.changePin("third-Passw0rd", copied, "other-Passw0rd", true);
    EXPECT_EQ(readFile(copy + "/key/krel_autoload"), store);
    memset(&admin, 0, sizeof admin);
    ASSERT_EQ(getSaKey(&admin, (char *)copy.c_str(), nullptr), 0);
    EXPECT_STREQ(admin.dbKeyPassword, "new-Passw0rd");

    // The console key is no automatic-load set: nothing is stored for it.
    forge.changePin("console-Pw2", copy + "/key/krel_console.key", kConsolePw, true);
    EXPECT_EQ(readFile(copy + "/key/krel_autoload"), store);
}

TEST_F(KeyForgeTest, GeneratorRefusals) {
    K3KeyForge forge(true);
    std::string before = readFile(key("site", "key"));
    struct Case {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"existing site key", [&] { forge.createSiteCnKs(kSitePw, keys, "DE", "", "", 1); }},
        {"existing db key",
         [&] { forge.createDBCnKs(kDbPw, "S", keys, kSitePw, false, keys, "DE", "", "", 1); }},
        {"all, some exist",
         [&] { forge.createCnKs(kDbPw, kConsolePw, kSitePw, "S", false, keys, "DE", "", "", 1); }},
        {"validity 0", [&] { forge.createSiteCnKs(kSitePw, top, "DE", "", "", 0); }},
        {"past 9999", [&] { forge.createSiteCnKs(kSitePw, top, "DE", "", "", 8000); }},
        {"country", [&] { forge.createSiteCnKs(kSitePw, top, "Germany", "", "", 1); }},
        {"no password", [&] { forge.createSiteCnKs("", top, "DE", "", "", 1); }},
        {"no directory", [&] { forge.createSiteCnKs(kSitePw, top + "/none", "DE", "", "", 1); }},
        {"wrong site password",
         [&] {
             forge.createDBCnKs(kDbPw, "S", keys, "wrong-Passw0rd", false, top, "DE", "", "", 1);
         }},
        {"no site", [&] { forge.createConsoleCnKs(kConsolePw, top, kSitePw, top, "DE", "", 1); }},
    };
    for (const Case &c : cases) EXPECT_THROW(c.call(), K3KeyForge::Exception) << c.what;
    EXPECT_EQ(readFile(key("site", "key")), before);
    // Nothing was left in the scratch directory by the refused calls.
    EXPECT_EQ(sh("ls " + top + " | grep -c krel_"), "0\n");
}

// The request check a tool runs before its first prompt: each refusal with the text both the
// tool and the generator print, and the first failing check wins.
TEST_F(KeyForgeTest, RequestCheck) {
    // A directory its group may write, and an install without a key-encryption key.
    const std::string shared = top + "/shared", noKek = top + "/no-kek";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
    ASSERT_EQ(mkdir((shared + "/below").c_str(), 0700), 0);
    ASSERT_EQ(system(("mkdir -p '" + noKek + "/key' && chmod 0750 '" + noKek + "/key'").c_str()),
              0);
    struct Case {
        std::function<void()> call;
        std::string refusal;  // "" passes
    } cases[] = {
        {[&] { K3KeyForge::checkRequest(top + "/none", {"krel_site"}, "D", 0); },
         "the key directory " + top + "/none does not exist"},
        {[&] {
             K3KeyForge::checkRequest(keys, {"krel_x", "krel_db"}, "D", 0);
         },
         "the key file " + keys + "/krel_db.key exists already"},
        {[&] { K3KeyForge::checkRequest(top, {"krel_site"}, "D", 0); },
         "the validity must be at least one year"},
        {[&] { K3KeyForge::checkRequest(top, {}, "D", 8000); },
         "the validity ends after the year 9999"},
        {[&] { K3KeyForge::checkRequest(top, {"krel_site"}, "D1", 1); },
         "the country name must be two letters"},
        {[&] {
             K3KeyForge::checkRequest(top + "/", {"krel_site", "krel_db"}, "de", 7000);
         },
         ""},
        // The directory the new files go to, as every reader will check it.
        {[&] { K3KeyForge::checkRequest(shared, {"krel_site"}, "DE", 1); },
         "the key directory " + shared + " cannot be used: the directory " + shared +
             " is writable by its group (mode 0770)"},
        {[&] { K3KeyForge::checkRequest(shared + "/below", {"krel_site"}, "DE", 1); },
         "the key directory " + shared + "/below cannot be used: the directory " + shared +
             " is writable by its group (mode 0770)"},
        // The site key pair that issues the new one, and the store of automatic load.
        {[&] { K3KeyForge::checkRequest(top, {"krel_db"}, "DE", 1, top); },
         "the site key pair in " + top + " cannot be read"},
        {[&] { K3KeyForge::checkRequest(top, {"krel_db"}, "DE", 1, keys, true); }, ""},
        // The store takes only the passwords of the install's own keys: a new key elsewhere
        // stores nothing, so neither the install nor its store is needed.
        {[&] {
             unsetenv("KREL_INST_HOME");
             K3KeyForge::checkRequest(top, {"krel_db"}, "DE", 1, keys, true);
         },
         ""},
        {[&] {
             setenv("KREL_INST_HOME", noKek.c_str(), 1);
             K3KeyForge::checkRequest(top, {"krel_db"}, "DE", 1, keys, true);
         },
         ""},
        {[&] { K3KeyForge::checkRequest(noKek + "/key", {"krel_db"}, "DE", 1, keys, true); },
         "the key passwords cannot be stored for automatic load: the key-encryption key cannot "
         "be read: " +
             noKek + "/key/krel.kek does not exist"},
        {[&] {
             setenv("KREL_INST_HOME", home.c_str(), 1);
             K3KeyForge::checkPinChange(key("db", "key"), true);
         },
         ""},
        {[&] {
             setenv("KREL_INST_HOME", noKek.c_str(), 1);
             K3KeyForge::checkPinChange(key("db", "key"), false);  // no store there: no load
         },
         ""},
        // Another install's key: the store follows the install's own keys only.
        {[&] { K3KeyForge::checkPinChange(key("db", "key"), true); }, ""},
        {[&] {
             writeFile(noKek + "/key/krel_db.key", readFile(key("db", "key")));
             K3KeyForge::checkPinChange(noKek + "/key/krel_db.key", true);
         },
         "the key passwords cannot be stored for automatic load: the key-encryption key cannot "
         "be read: " +
             noKek + "/key/krel.kek does not exist"},
    };
    for (const Case &c : cases) EXPECT_EQ(refusalOf(c.call), c.refusal);
    setenv("KREL_INST_HOME", home.c_str(), 1);
}

// The directory of new keys must be this user's: its files are made for their maker alone.
TEST_F(KeyForgeTest, RequestCheckNamesTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
    const std::string other = top + "/nobodys";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    std::string got;
    try {
        K3KeyForge::checkRequest(other, {"krel_site"}, "DE", 1);
    } catch (const K3KeyForge::Exception &e) {
        got = e.what();
    }
    EXPECT_EQ(got.rfind("the key directory " + other + " belongs to uid 65534", 0), 0u) << got;
    EXPECT_NE(got.find(", not to this user (root): run this as that user"), std::string::npos)
        << got;
}

// A link on the way to the key directory is followed only when a trusted account owns it: in a
// sticky directory such as /tmp its owner may point it elsewhere between the check and the
// writes, whatever the kernel's own rule for such links.
TEST_F(KeyForgeTest, RequestCheckRefusesAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    const std::string sticky = top + "/sticky", mine = top + "/mine", link = sticky + "/keys";
    ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    for (uid_t owner : {65534u, 0u}) {
        ASSERT_EQ(lchown(link.c_str(), owner, owner), 0);
        std::string got;
        try {
            K3KeyForge::checkRequest(link, {"krel_site"}, "DE", 1);
        } catch (const K3KeyForge::Exception &e) {
            got = e.what();
        }
        EXPECT_EQ(got, owner == 0 ? ""
                                  : "the key directory " + link + " cannot be used: the " +
                                        "symbolic link " + link +
                                        " belongs to uid 65534, not to this user (root)");
    }
}

// Key files go only where no other account can make, rename or remove a name: a sticky
// directory such as /tmp, which passes as a place that files are read from, is refused for new
// key files and for a key file whose password changes, as is a key file's directory its group
// may write.
TEST_F(KeyForgeTest, KeyFilesGoNowhereAnotherAccountMayWrite) {
    const std::string sticky = top + "/open-sticky", shared = top + "/open-shared";
    for (const std::string &d : {sticky, shared}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        writeFile(d + "/krel_db.key", readFile(key("db", "key")));
        ASSERT_EQ(chmod((d + "/krel_db.key").c_str(), 0600), 0);
    }
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
    const std::string why = "; key files go only to a directory no other account can write in";
    struct Case {
        bool root;  // the sticky directory passes the readers' checks as root's only
        std::function<void()> call;
        std::string refusal;
    } cases[] = {
        {true, [&] { K3KeyForge::checkRequest(sticky, {"krel_site"}, "DE", 1); },
         "the key directory " + sticky + " cannot be used: " + sticky +
             " is writable by its group and others (mode 1777)" + why},
        {true, [&] { K3KeyForge::checkPinChange(sticky + "/krel_db.key", false); },
         "the directory of the key file " + sticky + "/krel_db.key cannot be used: " + sticky +
             " is writable by its group and others (mode 1777)" + why},
        {false, [&] { K3KeyForge::checkPinChange(shared + "/krel_db.key", false); },
         "the directory of the key file " + shared + "/krel_db.key cannot be used: " + shared +
             " is writable by its group (mode 0770)" + why},
    };
    for (const Case &c : cases) {
        if (c.root && geteuid() != 0) continue;
        EXPECT_EQ(refusalOf(c.call), c.refusal);
    }
    K3KeyForge forge(true);
    EXPECT_THROW(forge.changePin("New-Passw0rd", shared + "/krel_db.key", kDbPw, false),
                 K3KeyForge::Exception);
    EXPECT_EQ(sh("ls -A " + shared), "krel_db.key\n");
    EXPECT_EQ(readFile(shared + "/krel_db.key"), readFile(key("db", "key")));
}

// A request that fails once its files are being put in place leaves none of them: the pairs made
// before the failing file are taken back, and a file that was replaced is restored.
TEST_F(KeyForgeTest, AFailedRequestLeavesNothingBehind) {
    K3KeyForge forge(true);
    const std::string dir = top + "/half";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // An old certificate that the new site certificate would replace, and a directory where the
    // DB certificate is to go, found only once the site pair and the DB key are in place.
    writeFile(dir + "/krel_site.cer", "old certificate");
    ASSERT_EQ(mkdir((dir + "/krel_db.cer").c_str(), 0700), 0);
    std::string got;
    try {
        forge.createCnKs(kDbPw, kConsolePw, kSitePw, "ORCL1", false, dir, "DE", "", "", 1);
    } catch (const K3KeyForge::Exception &e) {
        got = e.what();
    }
    EXPECT_EQ(got, "the file " + dir +
                       "/krel_db.cer cannot be written: Is a directory; nothing "
                       "was written");
    EXPECT_EQ(sh("ls -A " + dir), "krel_db.cer\nkrel_site.cer\n");
    EXPECT_EQ(readFile(dir + "/krel_site.cer"), "old certificate");
    ASSERT_EQ(rmdir((dir + "/krel_db.cer").c_str()), 0);
    forge.createCnKs(kDbPw, kConsolePw, kSitePw, "ORCL1", false, dir, "DE", "", "", 1);
    EXPECT_EQ(sh("ls -A " + dir + " | wc -l"), "6\n");
    EXPECT_EQ(checkCertChain((dir + "/krel_site.cer").c_str(), (dir + "/krel_db.cer").c_str()), 0);
}

}  // namespace

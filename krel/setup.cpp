// Creating an install directory; see k3_setup.h.
#include "krel/k3_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_trust.h"
#include "install_tree.h"
#include "internal.h"
#include "krel/k3_policy.h"
#include "setting_file.h"
#include "setting_text.h"

namespace {

// The install's own directories, each with the mode it is made with (the install directory
// itself and the parents made for it are 0750).
enum { kKey, kConf, kLog, kKms, kSubdirCount };
const struct {
    const char *name;
    mode_t mode;
} kSubdirs[kSubdirCount] = {{"key", 0750}, {"conf", 0700}, {"log", 0700}, {"kms", 0700}};

int fail(char *msg, const std::string &text) {
    if (msg) krel::copyField(msg, 512, text.c_str());
    return -1;
}

// The install's own directories must be this user's, no link, and closed to writes by its group
// and others: anyone else who could change one could later swap the key and setting files
// under the new install. "" when it passes. what names it ("it", "the directory /x/key").
std::string ownDirectoryFault(const std::string &what, const struct stat &st) {
    if (S_ISLNK(st.st_mode)) return what + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return what + " is not a directory";
    if (st.st_uid != geteuid())
        return what + " belongs to uid " + std::to_string((unsigned long)st.st_uid) + ", not to " +
               krel::thisUser();
    std::string open = krel::writableBy(st.st_mode);
    return open.empty() ? std::string() : what + " is " + open;
}

// A directory above the install, as every program will check it (this user and root only, as
// no install owner exists yet).
std::string aboveFault(const std::string &path, const struct stat &st) {
    const std::string what = "the directory " + path;
    if (S_ISLNK(st.st_mode)) return what + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return path + " is not a directory";
    return krel::directoryFault(what, st, krel::ownAccounts());
}

bool absent(const krel::DirFd &dir, const char *name) {
    struct stat st;
    return fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::string xmlEscape(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '&')
            o += "&amp;";
        else if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else if (c == '"')
            o += "&quot;";
        else
            o += c;
    }
    return o;
}

std::string plumeConfig(const std::string &logDir) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- Audit log of this install: one writer process per host, daily rolling files. -->\n"
           "<plume>\n"
           "  <property name=\"array_size\" value=\"1024\"/>\n"
           "  <logq storage=\"posix-shm\" sync=\"sem\"/>\n"
           "  <plumed name=\"process\"/>\n"
           "  <appender name=\"audit-file\" appender-type=\"rolling-file\" layout=\"pattern\">\n"
           "    <property name=\"directory\" value=\"" +
           xmlEscape(logDir) +
           "\"/>\n"
           "    <property name=\"prefix\" value=\"audit\"/>\n"
           "    <property name=\"digits\" value=\"3\"/>\n"
           "    <property name=\"limit_size\" value=\"10M\"/>\n"
           "    <property name=\"limit_dir_size\" value=\"1G\"/>\n"
           "    <property name=\"pattern\" value=\"%{t#%Y-%m-%d %H:%M:%S} %-5{l}[%{c}] %{1}=%{2} "
           "%{3}=%{4} "
           "%{5}=%{6} %{7}=%{8} %{9}=%{10} %{11}=%{12} %{13}=%{14} %{15}=%{16} %{17}=%{18} "
           "%{19}=%{20} "
           "%{21}=%{22} %{23}=%{24} %{25}=%{26} %{27}=%{28} %{29}=%{30}\"/>\n"
           "    <property name=\"omit_missing\" value=\"YES\"/>\n"
           "  </appender>\n"
           "  <category name=\"krel\" forward=\"level\">\n"
           "    <property name=\"level\" value=\"INFO\"/>\n"
           "    <property name=\"block\" value=\"YES\"/>\n"
           "    <appender>audit-file</appender>\n"
           "  </category>\n"
           "</plume>\n";
}

// The install's secrets in key/. The KEK stays with the install's owner; the segment cipher's
// key and IV and the channel credential are read by the agents too, which share the owner's
// group (as for logging).
std::string writeSecrets(const krel::DirFd &keyDir) {
    struct Secret {
        const char *name;
        size_t len;
        mode_t mode;
    };
    const Secret secrets[] = {{"krel.kek", 32, 0600},
                              {"krel_segment.key", krel::kSegmentSecretBytes, 0640},
                              {"krel_agent.psk", krel::kAgentPskBytes, 0640}};
    for (const Secret &sc : secrets) {
        unsigned char buf[64];
        if (BCIPHER_GenKey(buf, (BWT)sc.len) != 0) return "the random generator failed";
        bool ok = krel::writeNewFile(keyDir, sc.name, buf, sc.len, sc.mode);
        krel::wipe(buf, sizeof buf);
        if (!ok) return std::string("cannot write key/") + sc.name;
    }
    return std::string();
}

// Each setting file as its first save writes it, with the lock file the saves take, and the
// logging configuration; the first administrator's check text is the hex SHA-256 of the password
// (checkPasswd).
std::string writeSettings(const krel::DirFd &confDir, const std::string &home,
                          const char *adminPassword) {
    unsigned char d[64];
    int dl = 0;
    krelHashBinary(d, &dl, reinterpret_cast<const unsigned char *>(adminPassword),
                   (int)strlen(adminPassword), 2);
    char hex[129];
    hex[bin2hex(d, hex, dl, 0)] = '\0';
    krel::wipe(d, sizeof d);

    struct File {
        const char *name;
        std::vector<std::string> lines;
    };
    std::vector<File> files = {
        {"policy",
         {krel::joinFields({"kms", "0"}), krel::joinFields({"log", "1", "1", "1", "1", "1"})}},
        {"column", {}},
        {"encpriv", {krel::joinFields({"mode", "0"})}},
        {"access", {krel::joinFields({"mode", "0"})}},
        {"querypriv", {krel::joinFields({"mode", "0"})}},
        {"admin", {krel::joinFields({"admin", "admin", hex})}},
        {"tableinfo", {}},
    };
    krel::wipe(hex, sizeof hex);
    for (File &f : files) {
        std::string records;
        for (std::string &l : f.lines) {
            records += l + "\n";
            krel::wipe(&l[0], l.size());
        }
        std::string text = krel::settingText(f.name, 1, records);
        krel::wipe(&records[0], records.size());
        std::string name = f.name;
        bool ok =
            krel::writeNewFile(confDir, (name + ".krel").c_str(), text.data(), text.size(), 0600) &&
            krel::writeNewFile(confDir, (name + ".lock").c_str(), "", 0, 0600);
        krel::wipe(&text[0], text.size());
        if (!ok) return std::string("cannot write the setting file ") + f.name;
    }
    std::string conf = plumeConfig(home + "/log");
    if (!krel::writeNewFile(confDir, "plume.xml", conf.data(), conf.size(), 0600))
        return "cannot write the logging configuration";
    return std::string();
}

}  // namespace

extern "C" int krelCreateInstall(const char *dir, const char *adminPassword, char *msg) {
    if (!dir || dir[0] != '/') return fail(msg, "the install directory must be an absolute path");
    if (!adminPassword) return fail(msg, "no administrator password");
    size_t pl = strlen(adminPassword);
    if (pl < 8 || pl > 127)
        return fail(msg, "the administrator password must have 8 to 127 characters");
    std::string home = dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (strlen(home.c_str()) != home.size()) return fail(msg, "bad directory name");
    // Nothing is made before everything that exists is known to be trusted: the directories
    // above as every program will check them, the install's own directories as this user's.
    // The names are checked here, with their links resolved; everything is then reached and
    // made again through descriptors (install_tree.h), so a name swapped after this check
    // is refused rather than followed.
    const std::string refused = home + " cannot be used as an install directory: ";
    krel::Walk above = krel::walkTo(home, krel::ownAccounts());
    if (above.result == krel::Trust::refused || above.result == krel::Trust::unreadable)
        return fail(msg, refused + above.why);
    std::string target = above.real + (above.rest.empty() ? "" : "/" + above.rest);
    // Named as given: the install directory itself is "it".
    auto ownJudge = [&](const std::string &path, const struct stat &st) {
        if (path == target) return ownDirectoryFault("it", st);
        bool below = path.compare(0, target.size(), target) == 0;
        return ownDirectoryFault(
            "the directory " + (below ? home + path.substr(target.size()) : path), st);
    };
    // The agents' group must reach the 0640 files of key/: every directory on the way that we
    // create (missing parents as with mkdir -p, the install directory, key/) is 0750; the
    // settings, the log and the stand-in key-management server stay the owner's (0700).
    std::string why;
    krel::DirFd top, dirs[kSubdirCount];
    if (!krel::reachDirectory(target, aboveFault, ownJudge, 0750, top, why))
        return fail(msg, refused + why);
    for (int i = 0; i < kSubdirCount; ++i)
        if (krel::openDir(top, kSubdirs[i].name, ownJudge, dirs[i], why) == krel::Reach::refused)
            return fail(msg, refused + why);
    if ((dirs[kKey].get() >= 0 && !absent(dirs[kKey], "krel.kek")) ||
        (dirs[kConf].get() >= 0 && !absent(dirs[kConf], "policy.krel")))
        return fail(msg, home + " is already an install directory");
    for (int i = 0; i < kSubdirCount; ++i)
        if (dirs[i].get() < 0 &&
            !krel::makeDir(top, kSubdirs[i].name, kSubdirs[i].mode, dirs[i], why))
            return fail(msg, refused + why);
    // key/ of an existing directory is opened to the group too, as its files are.
    if (fchmod(dirs[kKey].get(), 0750) != 0)
        return fail(msg, "cannot set the mode of " + home + "/key: " + strerror(errno));
    why = writeSecrets(dirs[kKey]);
    if (why.empty()) why = writeSettings(dirs[kConf], home, adminPassword);
    if (!why.empty()) return fail(msg, why);
    if (msg) msg[0] = '\0';
    return 0;
}

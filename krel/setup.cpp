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
#include "internal.h"
#include "krel/k3_policy.h"
#include "setting_file.h"

namespace {

int fail(char *msg, const std::string &text) {
    if (msg) krel::copyField(msg, 512, text.c_str());
    return -1;
}

// A directory we create gets mode exactly (whatever the umask); one that exists keeps its own.
bool makeDir(const std::string &path, mode_t mode) {
    if (mkdir(path.c_str(), 0700) == 0) return chmod(path.c_str(), mode) == 0;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeNew(const std::string &path, const void *data, size_t len, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The mode whatever the umask: the group bits of the agents' files are meant.
    bool ok = fchmod(fd, mode) == 0 && write(fd, data, len) == (ssize_t)len && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) unlink(path.c_str());
    return ok;
}

// An existing directory of the install must be this user's own, no link, and closed to writes
// by its group and others: anyone else who could change it could later swap the key and setting
// files under the new install. "" when it passes or does not exist.
std::string ownDirectoryFault(const std::string &what, const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::string() : "cannot examine " + path + ": " + strerror(errno);
    if (S_ISLNK(st.st_mode)) return what + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return what + " is not a directory";
    if (st.st_uid != geteuid())
        return what + " belongs to uid " + std::to_string((unsigned long)st.st_uid) + ", not to " +
               krel::thisUser();
    std::string open = krel::writableBy(st.st_mode);
    return open.empty() ? std::string() : what + " is " + open;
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
    const struct {
        const char *sub;
        mode_t mode;
    } dirs[] = {{"", 0750}, {"/key", 0750}, {"/conf", 0700}, {"/log", 0700}, {"/kms", 0700}};
    // Nothing is made before everything that exists is known to be trusted: the directories
    // above as every program will check them (this user and root only, as no install owner
    // exists yet), the install's own directories as this user's.
    const std::string refused = home + " cannot be used as an install directory: ";
    krel::Walk above = krel::walkTo(home, krel::ownAccounts());
    if (above.result == krel::Trust::refused || above.result == krel::Trust::unreadable)
        return fail(msg, refused + above.why);
    for (const auto &d : dirs) {
        std::string what = d.sub[0] ? "the directory " + home + d.sub : std::string("it");
        std::string fault = ownDirectoryFault(what, home + d.sub);
        if (!fault.empty()) return fail(msg, refused + fault);
    }
    // The agents' group must reach the 0640 files of key/: every directory on the way that we
    // create (missing parents as with mkdir -p, the install directory, key/) is 0750; the
    // settings, the log and the stand-in key-management server stay the owner's (0700).
    for (size_t slash = home.find('/', 1); slash != std::string::npos;
         slash = home.find('/', slash + 1))
        if (!makeDir(home.substr(0, slash), 0750))
            return fail(msg, "cannot create " + home.substr(0, slash) + ": " + strerror(errno));
    for (const auto &d : dirs)
        if (!makeDir(home + d.sub, d.mode))
            return fail(msg, "cannot create " + home + d.sub + ": " + strerror(errno));
    // key/ of an existing directory is opened to the group too, as its files are.
    if (chmod((home + "/key").c_str(), 0750) != 0)
        return fail(msg, "cannot set the mode of " + home + "/key: " + strerror(errno));
    struct stat st;
    if (stat((home + "/key/krel.kek").c_str(), &st) == 0 ||
        stat((home + "/conf/policy.krel").c_str(), &st) == 0)
        return fail(msg, home + " is already an install directory");

    // The KEK stays with the install's owner; the segment cipher's key and IV and the channel
    // credential are read by the agents too, which share the owner's group (as for logging).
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
        if (BCIPHER_GenKey(buf, (BWT)sc.len) != 0) return fail(msg, "the random generator failed");
        bool ok = writeNew(home + "/key/" + sc.name, buf, sc.len, sc.mode);
        krel::wipe(buf, sizeof buf);
        if (!ok) return fail(msg, std::string("cannot write key/") + sc.name);
    }

    // The first administrator's check text: hex SHA-256 of the password (checkPasswd).
    unsigned char d[64];
    int dl = 0;
    krelHashBinary(d, &dl, reinterpret_cast<const unsigned char *>(adminPassword), (int)pl, 2);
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
        krel::FileState fresh;
        int r = krel::saveSettingFile(home + "/conf/" + f.name + ".krel", f.name, f.lines, fresh,
                                      nullptr);
        for (std::string &l : f.lines) krel::wipe(&l[0], l.size());
        if (r != 0) return fail(msg, std::string("cannot write the setting file ") + f.name);
    }
    std::string conf = plumeConfig(home + "/log");
    if (!writeNew(home + "/conf/plume.xml", conf.data(), conf.size(), 0600))
        return fail(msg, "cannot write the logging configuration");
    if (msg) msg[0] = '\0';
    return 0;
}

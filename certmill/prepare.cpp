// What a run needs, settled before the first prompt; see certmill.h.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>

#include "certmill.h"
#include "krel/k3_env.h"

namespace certmill {

namespace {

[[noreturn]] void refuse(const std::string &what) { throw std::runtime_error(what); }

// Without KREL_INST_HOME a directory option has no default: say so, not that "" is missing.
void checkNamed(const std::string &dir, const char *what, const char *option) {
    if (dir.empty())
        refuse(std::string("no ") + what + ": KREL_INST_HOME is not set; name one with " + option);
}

// The generator runs the same checks, but only once it has the passwords: everything the mode
// will read and write (the directories, their owner and modes, the files) is checked here.
// bySite: the new pair is issued by the site key pair in -D's directory.
void checkNewKeys(const Conf &conf, std::initializer_list<const char *> bases, bool bySite) {
    checkNamed(conf.path, "key directory", "-p");
    if (bySite) checkNamed(conf.sitekeyDirectory, "site key directory", "-D");
    K3KeyForge::checkRequest(conf.path, bases, conf.countryName, conf.validity,
                             bySite ? conf.sitekeyDirectory : std::string(),
                             conf.loadingAutomation && (conf.dbKeyMode || conf.allKeyMode));
}

// Without -B the database is the one the install names in the key manager's configuration.
void settleDbSid(Conf &conf) {
    if (!conf.dbSid.empty()) return;
    const char *home = K3_getEnv("KREL_INST_HOME");
    char sid[64];
    if (home && *home &&
        K3_GetLocalProfile((std::string(home) + "/krelserver.cfg").c_str(), "COMMON", "DB_SID", sid,
                           sizeof sid) == 0 &&
        sid[0] != '\0') {
        conf.dbSid = sid;
        return;
    }
    refuse("the database name is missing: name it with -B or as DB_SID in krelserver.cfg");
}

// A link is followed to the key file it names: that file is the one whose password changes
// (a temporary file beside it is renamed over it), and the link stays a link.
std::string resolveKeyFile(const std::string &given) {
    if (given.empty()) refuse("the key file is missing: name it with -I");
    char *real = realpath(given.c_str(), nullptr);
    if (!real) {
        int e = errno;
        if (e == ENOENT) refuse("the key file " + given + " does not exist");
        if (e == ELOOP) refuse("the key file " + given + " is a loop of symbolic links");
        refuse("the key file " + given + " cannot be reached: " + strerror(e));
    }
    std::string path(real);
    free(real);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        refuse(path + " is not a regular file");
    return path;
}

// The new file is renamed over this one name: every other name would keep the old password.
// Checked once the directory is judged: a run that stopped or was killed while it puts the key
// aside gives it a second name, and that run says what to do about it.
void checkOneName(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_nlink != 1)
        refuse(path + " has " + std::to_string((unsigned long long)st.st_nlink) +
               " names (hard links): a new password would reach this one only");
}

}  // namespace

void prepare(Conf &conf) {
    // The first chosen mode runs (see Main::run); only its values are checked.
    if (conf.siteKeyMode) {
        checkNewKeys(conf, {"krel_site"}, false);
    } else if (conf.dbKeyMode) {
        settleDbSid(conf);
        checkNewKeys(conf, {"krel_db"}, true);
    } else if (conf.consoleKeyMode) {
        checkNewKeys(conf, {"krel_console"}, true);
    } else if (conf.changePinMode) {
        conf.keyFilePath = resolveKeyFile(conf.keyFilePath);
        K3KeyForge::checkPinChange(conf.keyFilePath, conf.loadingAutomation);
        checkOneName(conf.keyFilePath);
    } else if (conf.allKeyMode) {
        settleDbSid(conf);
        checkNewKeys(conf, {"krel_site", "krel_console", "krel_db"}, false);
    }
}

}  // namespace certmill

// The driver: start-up, the modes and main(); see certmill.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <iostream>

#include "certmill.h"
#include "krel/k3_env.h"
#include "oxu_cc-3.2/cc_define.h"

namespace certmill {

namespace {

// The generator renames a new file over the key, owned by whoever runs the tool and of mode
// 0600: the key keeps the owner and mode it had, so the service that reads it still can.
void keepOwnerAndMode(const std::string &path, const struct stat &before) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    bool ok = fd >= 0 && fstat(fd, &now) == 0;
    if (ok && (now.st_uid != before.st_uid || now.st_gid != before.st_gid))
        ok = fchown(fd, before.st_uid, before.st_gid) == 0;
    // The mode after the owner: a change of owner may clear mode bits.
    if (ok) ok = fchmod(fd, before.st_mode & 0777) == 0;
    if (!ok)
        std::cerr << "Warning: " << path
                  << " could not keep its owner and mode: " << strerror(errno) << std::endl;
    if (fd >= 0) close(fd);
}

}  // namespace

bool Main::initialize() {
    const char *hmacPath = K3_getEnv("OXU_CC_HMAC_PATH");
    if (hmacPath) setenv("OXU_CC_HMAC_PATH", hmacPath, 1);
    int state = KOXU_CC_GetState();
    if (state == KOXU_CC_STATE_NORMAL || state == KOXU_CC_STATE_VERIFIED) return true;
    state = KOXU_CC_Initialize();
    if (state == 0) state = KOXU_CC_SetStateNotVerifiedService();
    return state == KOXU_CC_STATE_NORMAL || state == KOXU_CC_STATE_VERIFIED;
}

bool Main::run(Conf &conf) {
    generator.silent = conf.silent;
    std::string password, site, console, db;
    bool done = false;
    try {
        prepare(conf);
        if (conf.siteKeyMode) {
            password = getNewPassword("", "Password", "Confirm password");
            generator.createSiteCnKs(password, conf.path, conf.countryName, conf.organizationName,
                                     conf.departmentName, conf.validity);
        } else if (conf.dbKeyMode) {
            site = getPassword(conf.sitekeyPassword, "Sitekey password");
            password = getNewPassword("", "Password", "Confirm password");
            generator.createDBCnKs(password, conf.dbSid, conf.sitekeyDirectory, site,
                                   conf.loadingAutomation, conf.path, conf.countryName,
                                   conf.organizationName, conf.departmentName, conf.validity);
        } else if (conf.consoleKeyMode) {
            site = getPassword(conf.sitekeyPassword, "Sitekey password");
            password = getNewPassword("", "Password", "Confirm password");
            generator.createConsoleCnKs(password, conf.sitekeyDirectory, site, conf.path,
                                        conf.countryName, conf.organizationName, conf.validity);
        } else if (conf.changePinMode) {
            // A new password given on the command line is tested before the old one is asked.
            if (!conf.newPassword.empty())
                password = getNewPassword(conf.newPassword, "New Password", "Confirm New Password");
            site = getPassword(conf.oldPassword, "Password");
            if (password.empty())
                password = getNewPassword("", "New Password", "Confirm New Password");
            struct stat before;
            bool known = stat(conf.keyFilePath.c_str(), &before) == 0;
            generator.changePin(password, conf.keyFilePath, site, conf.loadingAutomation);
            if (known) keepOwnerAndMode(conf.keyFilePath, before);
        } else if (conf.allKeyMode) {
            site = getDefaultOrNewPassword(conf.useDefaultPassword, "Sitekey password",
                                           "Sitekey Confirm password");
            console = getDefaultOrNewPassword(conf.useDefaultPassword, "Console Password",
                                              "Console Confirm Password");
            db = getDefaultOrNewPassword(conf.useDefaultPassword, "DB Password",
                                         "DB Confirm Password");
            generator.createCnKs(db, console, site, conf.dbSid, conf.loadingAutomation, conf.path,
                                 conf.countryName, conf.organizationName, conf.departmentName,
                                 conf.validity);
        }
        done = true;
    } catch (const std::exception &e) {
        std::cout << "Error: " << e.what() << std::endl;
    }
    wipe(password);
    wipe(site);
    wipe(console);
    wipe(db);
    return done;
}

}  // namespace certmill

int main(int argc, char **argv) {
    using namespace certmill;
    if (!Main::initialize()) {
        std::cerr << "Main::initialize failed!!" << std::endl;
        return 1;
    }
    K3KeyForge generator(true);
    Conf conf(generator);
    Main tool(generator);
    printBanner();
    try {
        if (conf.parse(argc, argv)) {
            std::cout << "Invalid operation. Try 'certmill -h' or 'certmill --help' for more "
                         "information."
                      << std::endl;
            return 1;
        }
    } catch (const HelpShown &e) {
        std::cout << e.what() << std::endl;
        return 0;
    } catch (const std::exception &e) {
        std::cout << e.what() << std::endl;
        return 1;
    }
    restoreEchoOnSignals();
    return tool.run(conf) ? 0 : 1;
}

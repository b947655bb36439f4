// The driver: start-up, the modes and main(); see certmill.h.
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <iostream>

#include "certmill.h"
#include "krel/k3_env.h"
#include "oxu_cc-3.2/cc_define.h"

namespace certmill {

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
            generator.changePin(password, conf.keyFilePath, site, conf.loadingAutomation);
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

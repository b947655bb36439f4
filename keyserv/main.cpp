// krel_keyserv's entry: command line, environment, the checks every command makes, then the
// start command (start.cpp) or the stop command (stop.cpp).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "oxu_cc-3.2/cc_define.h"
#include "plume/plume.h"

// Read by libkrel (exported through the dynamic list).
extern "C" {
char cpKrelservercfgPath[512];
unsigned char randKey[24];
unsigned char randiv[16];
const char *krel_keyserv_major_version = "2.3.2.0";
const char *krel_keyserv_minor_version = "21735";
}

namespace krel_tags_Corvane_2_3_2_0_keyserv {
__attribute__((used)) void version_2_3_2_0_21735() {}
}  // namespace krel_tags_Corvane_2_3_2_0_keyserv

namespace {

const char kProgram[] = "ziruzevidi_oxu-3.2";
const char kCfgName[] = "krelserver.cfg";
const size_t kPathRoom = 512;
const size_t kMaxInstallDir = 493;  // "<dir>/key/krel_site.cer" with its terminator fits 512

[[noreturn]] void usage() {
    fprintf(stderr, "%s -start       : Execute Daemon of Corvane software ZirUzevidi\n", kProgram);
    fprintf(stderr, "%s -stop        : Stop Daemon of Corvane software ZirUzevidi\n", kProgram);
    fprintf(stderr, "%s -v           : Corvane software ZirUzevidi Version\n", kProgram);
    keyserv::leave(1);
}

// The install directory from the environment; ends the program when it is unset or too long.
std::string installDirectory() {
    const char *home = K3_getEnv("KREL_INST_HOME");
    if (!home || !*home) {
        printf("\n$KREL_INST_HOME Variable is not defined\n");
        keyserv::leave(1);
    }
    if (strlen(home) > kMaxInstallDir) {
        printf("\n$KREL_INST_HOME is longer than %zu characters.\n", kMaxInstallDir);
        keyserv::audit(PLK_LEVEL_ERROR, "The install directory is too long. Start refused.");
        keyserv::leave(1);
    }
    return home;
}

void startCryptoCore() {
    const char *hmacPath = K3_getEnv("OXU_CC_HMAC_PATH");
    if (!hmacPath) {
        printf("\n$OXU_CC_HMAC_PATH Variable is not defined\n");
        keyserv::leave(1);
    }
    setenv("OXU_CC_HMAC_PATH", std::string(hmacPath).c_str(), 1);
    keyserv::prepareCrashReport();
    int rc = KOXU_CC_Initialize();
    if (rc != 0) {
        printf("OXU_CC Initialization failure! (%d)\n", rc);
        keyserv::leave(-1);
    }
}

// The configuration a command needs: a start its listen address, both the segment's key.
void readConfiguration(_stAdmin *admin, char *cfgPath, bool start) {
    if (start && getMasterInfo(admin, cfgPath, 0) != 0) {
        std::string text =
            std::string("Invalid listen address or port in ") + cfgPath + ". Start refused.";
        keyserv::audit(PLK_LEVEL_ERROR, text.c_str());
        keyserv::leave(1);
    }
    // A stop needs no listen address, but it must look under the running daemon's key.
    if (keyserv::segmentKey(cfgPath) == 0) {
        std::string text = std::string("The configuration ") + cfgPath + " is refused.";
        keyserv::audit(PLK_LEVEL_ERROR, text.c_str());
        keyserv::leave(start ? 1 : -1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    keyserv::crashReportIfAsked();
    if (argc != 2) usage();
    static _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    keyserv::g_admin = &admin;
    keyserv::installHandlers();

    const std::string home = installDirectory();
    // The longest path below fits: the install directory was checked above.
    char installDir[kPathRoom], cfgPath[kPathRoom], siteCert[kPathRoom], dbCert[kPathRoom];
    auto put = [](char *buf, const std::string &text) {
        memcpy(buf, text.c_str(), std::min(text.size() + 1, kPathRoom));
        buf[kPathRoom - 1] = '\0';
    };
    put(installDir, home);
    put(cfgPath, home + "/" + kCfgName);
    memcpy(cpKrelservercfgPath, cfgPath, strlen(cfgPath) + 1);
    setEventType(3);

    startCryptoCore();
    put(siteCert, home + "/key/krel_site.cer");
    put(dbCert, home + "/key/krel_db.cer");
    KOXU_CC_SetStateNotVerifiedService();

    const std::string arg = argv[1];
    bool start = arg == "-start" || arg == "-start_tray_internal";
    bool stop = arg == "-stop" || arg == "-stop_tray_internal";
    if (arg == "-start") printf("\nLog in to start software ZirUzevidi.\n");
    if (arg == "-stop") printf("\nStopping software ZirUzevidi.\n");
    if (arg == "-v") {
        printf("\nSoftware ZirUzevidi version [%s]\n\n", krel_keyserv_major_version);
        keyserv::leave(1);
    }
    if (!start && !stop) {
        printf("\nSoftware ZirUzevidi's Usage is not valid.\n");
        keyserv::leave(1);
    }

    readConfiguration(&admin, cfgPath, start);
    if (checkCertChain(siteCert, dbCert) != 0) {
        printf("Invalid key chain (%s, %s).\n", siteCert, dbCert);
        keyserv::audit(PLK_LEVEL_ERROR, "Invalid key chain (%s, %s).", {siteCert, dbCert});
        keyserv::leave(-1);
    }
    if (start) processStartServer(&admin, installDir, arg != "-start");
    processStopServer();
    keyserv::audit(PLK_LEVEL_INFO, "Stopped software ZirUzevidi");
    KOXU_CC_Finalize();
    keyserv::leave(0);
}

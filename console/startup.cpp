// The console's start-up: command line, banner, key manager check, libkrel, login, settings,
// then one of the loops, and the orderly stop.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "command.h"
#include "console_state.h"
#include "krel/k3_env.h"
#include "krel/k3_log.h"
#include "krel/k3_settings.h"
#include "oxu_cc-3.2/cc_define.h"
#include "plume/plume.h"

extern "C" {
extern const char *krel_cli_major_version;
extern char cpKrelservercfgPath[512];
}

namespace {

void halfSecond() { usleep(500000); }

void printBanner() {
    const std::string border = " " + std::string(53, '=');
    const std::string framed = " |" + std::string(51, ' ') + "|";
    printf("\n%s\n%s\n%s\n", border.c_str(), framed.c_str(), framed.c_str());
    printf(" |  Corvane command line interface(CLI)              |\n");
    printf("%s\n%s\n\n", framed.c_str(), border.c_str());
}

// The longest install directory every derived path still fits: the key paths (512 bytes)
// are the tightest.
constexpr size_t kMaxInstallDir = 512 - sizeof "/key/krel_console.key";

// A step's result when the run goes on; any other value is the run's exit status.
constexpr int kGoOn = -1;

// The command line: only "-start" goes on. Signals and the banner come once the argument count
// is right.
int readOptions(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "krel_cli -start : Execute Corvane CLI\n");
        fprintf(stderr, "krel_cli -v     : Corvane CLI Version\n");
        halfSecond();
        return 1;
    }
    installSignals();
    printBanner();
    K3_GetDebugLevel();
    const std::string arg = argv[1];
    if (arg == "-v" || arg == "-h") {
        printf("\nCLI version [%s]\n\n", krel_cli_major_version);
        if (arg == "-h") K3_processHelp();
        fflush(stdout);
        halfSecond();
        return 1;
    }
    if (arg != "-start") {
        printf("\nCLI's Usage is not valid.\n");
        fflush(stdout);
        halfSecond();
        return 1;
    }
    return kGoOn;
}

// KREL_INST_HOME into installDir; false once it said what is wrong with it.
bool readInstallDir(char (&installDir)[512]) {
    const char *env = K3_getEnv("KREL_INST_HOME");
    if (env == nullptr || *env == '\0') {
        printf("KREL_INST_HOME is not set.\n");
        return false;
    }
    if (strlen(env) > kMaxInstallDir) {
        printf("KREL_INST_HOME is longer than %zu characters.\n", kMaxInstallDir);
        return false;
    }
    snprintf(installDir, sizeof installDir, "%s", env);
    return true;
}

// The segment's key is visible to every local user: only a segment made by a live key manager
// of our own user says that the key manager runs.
int checkKeyManager() {
    char why[1024];
    long shmKey = krelSegmentKey(why, sizeof why);
    if (shmKey == 0) {
        // The configuration names no key: what is wrong with it, then the set line.
        printf("\n%s\nFailed to get shared memory address\n", why);
        return 255;
    }
    KrelSegmentHolder holder;
    int keyManager = krelKeyManagerSegment(shmKey, &holder);
    if (keyManager == 0) {
        printf("\nSoftware ZirUzevidi not operational. Execute software ZirUzevidi\n");
        return 255;
    }
    if (keyManager != 1) {
        char why[512];
        krelDescribeSegment(shmKey, keyManager, &holder, why, sizeof why);
        printf("\n%s\nSoftware ZirUzevidi not operational. Execute software ZirUzevidi\n", why);
        return 255;
    }
    return kGoOn;
}

// libkrel, the login and the settings. Each refusal is audited and closes the log.
int logIn(_stAdmin *admin, char *installDir) {
    char msg[512] = {};
    if (K3_Initialize(msg) != 0) {
        printf("Initialization failed : %s\n", msg);
        std::string text = std::string("CLI initialization failed : ") + msg;
        auditRecord(PLK_LEVEL_ERROR, text.c_str());
        destroyPlume();
        fflush(stdout);
        halfSecond();
        return 1;
    }
    printf("\nLogin to start CLI.\n");
    fflush(stdout);
    int login = checkLogin(admin, installDir);
    checkSignal();
    if (login != 0) {
        printf("!!! FAILED TO LOG-IN. !!!\n\n");
        auditRecord(PLK_LEVEL_ERROR, "FAILED TO LOG INTO CLI");
        destroyPlume();
        fflush(stdout);
        halfSecond();
        return 1;
    }
    auditRecord(PLK_LEVEL_INFO, "CLI has started");
    int loaded = K3_LoadAllInfo();
    if (loaded != 0) {
        std::string text = "Failed to load krel files [ret:" + std::to_string(loaded) + "]";
        auditRecord(PLK_LEVEL_ERROR, text.c_str());
        destroyPlume();
        // The low eight bits are the status; a result whose low bits are 0 must not read as
        // success.
        return (loaded & 0xff) != 0 ? (loaded & 0xff) : 1;
    }
    return kGoOn;
}

// The shell on a terminal, the script from standard input otherwise; then the orderly stop.
int runLoop() {
    Command::initCmd();
    int status = 0;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        Command::shell();
    } else {
        auditRecord(PLK_LEVEL_INFO, "CLI batch mode");
        status = Command::script(stdin);
    }
    checkSignal();
    auditRecord(PLK_LEVEL_INFO, "CLI has stopped");
    fflush(stdout);
    halfSecond();
    KOXU_CC_Finalize();
    destroyPlume();
    halfSecond();
    return status;
}

}  // namespace

void K3_processHelp() { printf(" "); }

int consoleMain(int argc, char **argv) {
    int status = readOptions(argc, argv);
    if (status != kGoOn) return status;
    char installDir[512];
    if (!readInstallDir(installDir)) return 1;
    const std::string cfgPath = std::string(installDir) + "/krelcli.cfg";
    status = checkKeyManager();
    if (status != kGoOn) return status;
    memcpy(cpKrelservercfgPath, cfgPath.c_str(), cfgPath.size() + 1);
    KOXU_CC_SetStateNotVerifiedService();
    setEventType(2);

    _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    status = logIn(&admin, installDir);
    if (status != kGoOn) return status;
    return runLoop();
}

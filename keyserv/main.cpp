// krel_keyserv's entry: command line, environment, configuration, signals, the start command
// (which forks the daemon) and the stop command (which finds the daemon through its segment).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <poll.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "krel/k3_log.h"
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
const size_t kMaxAddress = 47;
const char kStopped[] = "Succeeded to stop software ZirUzevidi.";
// Names the signal and the crashed process to the copy of ourselves that writes its record.
const char kCrashVar[] = "KREL_KEYSERV_CRASH";

_stAdmin *g_admin = nullptr;

// The crash reporter's environment, prepared before any crash can happen: a signal handler
// only fills in numbers and calls execve.
std::vector<char *> g_crashEnv;
char g_crashEntry[64];
size_t g_crashPrefix = 0;

size_t putNumber(char *p, long v) {
    char tmp[24];
    size_t n = 0;
    do tmp[n++] = char('0' + v % 10);
    while ((v /= 10) > 0 && n < sizeof tmp);
    for (size_t i = 0; i < n; ++i) p[i] = tmp[n - 1 - i];
    return n;
}

void prepareCrashReport() {
    int n = snprintf(g_crashEntry, sizeof g_crashEntry, "%s=", kCrashVar);
    g_crashPrefix = size_t(n);
    g_crashEnv.clear();
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, kCrashVar, sizeof kCrashVar - 1) != 0) g_crashEnv.push_back(*e);
    g_crashEnv.push_back(g_crashEntry);
    g_crashEnv.push_back(nullptr);
}

// A fault (or a fault signal sent by someone): our line, then a fresh copy of the program
// writes the ERROR record (nothing here may allocate or take a lock), then the signal is
// raised again with its default action.
void crashFunc(int sig) {
    char line[96];
    size_t n = 0;
    const char head[] = "\nSoftware ZirUzevidi ended on signal ";
    memcpy(line, head, sizeof head - 1);
    n = sizeof head - 1;
    n += putNumber(line + n, sig);
    line[n++] = '.';
    line[n++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, line, n);
    (void)ignored;
    if (g_crashPrefix > 0 && !g_crashEnv.empty()) {
        size_t p = g_crashPrefix;
        p += putNumber(g_crashEntry + p, sig);
        g_crashEntry[p++] = ' ';
        p += putNumber(g_crashEntry + p, (long)getpid());
        g_crashEntry[p] = '\0';
        // The raw system call: no fork handlers of the C library or the sanitizers run.
        long child = syscall(SYS_fork);
        if (child == 0) {
            char name[] = "krel_keyserv";
            char *argv[] = {name, nullptr};
            execve("/proc/self/exe", argv, g_crashEnv.data());
            _exit(127);
        }
        if (child > 0) waitpid(pid_t(child), nullptr, 0);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

bool sameExecutable(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/exe", (long)pid);
    struct stat theirs, ours;
    return stat(path, &theirs) == 0 && stat("/proc/self/exe", &ours) == 0 &&
           theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// The copy started by crashFunc: writes the record only for its own parent, a copy of this
// program; anything else is an ordinary start.
void crashReportIfAsked() {
    const char *v = getenv(kCrashVar);
    if (!v) return;
    int sig = 0;
    long pid = 0;
    bool genuine = sscanf(v, "%d %ld", &sig, &pid) == 2 && pid == (long)getppid() &&
                   sameExecutable(pid_t(pid));
    unsetenv(kCrashVar);
    if (!genuine) return;
    const char *home = K3_getEnv("KREL_INST_HOME");
    if (home && strlen(home) <= kMaxInstallDir)
        snprintf(cpKrelservercfgPath, sizeof cpKrelservercfgPath, "%s/%s", home, kCfgName);
    setEventType(3);
    char text[96];
    snprintf(text, sizeof text, "Software ZirUzevidi ended on signal %d (pid %ld).", sig, pid);
    keyserv::audit(PLK_LEVEL_ERROR, text);
    exit(0);
}

const int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGTTIN, SIGTTOU, SIGTSTP};

void installHandlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a stop signal interrupts a wait, after which the signal is checked.
    sa.sa_handler = exitFunc;
    for (int s : kStopSignals) sigaction(s, &sa, nullptr);
    sa.sa_handler = crashFunc;
    for (int s : {SIGILL, SIGSEGV, SIGBUS, SIGSYS}) sigaction(s, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &sa, nullptr);
}

bool parsePort(const char *text, int *port) {
    if (!*text) return false;
    long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 65535) return false;
    }
    *port = int(v);
    return v > 0;
}

bool readAddress(const char *cfgPath, const char *key, char *field) {
    char buf[kPathRoom] = {};
    int rc = K3_GetLocalProfile(cfgPath, "COMMON", key, buf, sizeof buf);
    if (rc != 0 && rc != -3) buf[0] = '\0';
    if (rc == -3 || strlen(buf) > kMaxAddress) {
        printf("\n%s in %s is longer than %zu characters.\n", key, cfgPath, kMaxAddress);
        return false;
    }
    memcpy(field, buf, strlen(buf) + 1);
    return true;
}

[[noreturn]] void refuse(const std::string &line, const char *record,
                         std::initializer_list<const char *> args = {}) {
    printf("%s\n", line.c_str());
    keyserv::audit(PLK_LEVEL_ERROR, record, args);
    keyserv::leave(1);
}

}  // namespace

namespace keyserv {

volatile sig_atomic_t g_signal = 0;
bool g_connectionChild = false;

void audit(int level, const char *text, std::initializer_list<const char *> args) {
    const char *pieces[1024] = {"group", "status", "desc", text};
    size_t n = 4;
    for (const char *a : args)
        if (n < 1023) pieces[n++] = a;
    plk_category *c = plk_get_category(plumeCategory());
    if (c) plk_log(c, uint32_t(level), pieces);
    // Logging is shut down after each record: the record reaches its file before any exit,
    // and no process forks with the logging library running (a writer thread would not follow).
    destroyPlume();
}

void wipeSecrets(_stAdmin *admin) {
    if (admin) {
        explicit_bzero(admin->dbKeyPassword, sizeof admin->dbKeyPassword);
        explicit_bzero(admin->siteKeyPassword, sizeof admin->siteKeyPassword);
        explicit_bzero(admin->consoleKeyPassword, sizeof admin->consoleKeyPassword);
    }
    explicit_bzero(randKey, sizeof randKey);
    explicit_bzero(randiv, sizeof randiv);
}

void leave(int status) {
    fflush(stdout);
    fflush(stderr);
    wipeSecrets(g_admin);
    // A connection child's connection is closed already: a pause would only hold its place
    // among the daemon's bounded children.
    if (!g_connectionChild) usleep(500000);
    // A connection child skips the exit handlers: libkrel's destructors would write to (and so
    // copy) pages it shares with the daemon, costing the host more than the whole request.
    if (g_connectionChild) _exit(status);
    exit(status);
}

void stopSignals(sigset_t *set) {
    sigemptyset(set);
    for (int s : kStopSignals) sigaddset(set, s);
}

void checkSignal() {
    if (g_signal == 0) return;
    audit(PLK_LEVEL_INFO, "Software ZirUzevidi terminated.");
    printf("%s\n", kStopped);
    leave(1);
}

}  // namespace keyserv

void exitFunc(int sig) {
    if (keyserv::g_signal == 0) keyserv::g_signal = sig;
}

int getMasterInfo(_stAdmin *admin, char *cfgPath, int) {
    char buf[kPathRoom] = {};
    bool ok = readAddress(cfgPath, "LISTEN_IP", admin->listenIp) &&
              readAddress(cfgPath, "LISTEN_IP_R", admin->listenIpR);
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT_R", buf, sizeof buf) != 0) buf[0] = 0;
    admin->listenPortR = 0;
    parsePort(buf, &admin->listenPortR);
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT", buf, sizeof buf) != 0) buf[0] = 0;
    admin->listenPort = 0;
    if (ok && !parsePort(buf, &admin->listenPort)) {
        printf("\nLISTEN_PORT [%s] in %s is not a port number (1-65535).\n", buf, cfgPath);
        ok = false;
    }
    return ok ? 0 : -1;
}

void processStopServer() {
    long key = GetAddressShared();
    KrelSegmentHolder holder;
    int state = krelKeyManagerSegment(key, &holder);
    if (state == 0) {
        printf("\nSoftware ZirUzevidi is not operating. \n");
        keyserv::audit(PLK_LEVEL_ERROR,
                       "Failed to allocate shared memory, that key is already in use.");
        fflush(stdout);
        exit(-1);
    }
    if (state < 0) {
        printf("\nERROR: Failed to get info for shared memory.\n");
        keyserv::audit(PLK_LEVEL_ERROR, "Failed to get info for shared memory.");
        fflush(stdout);
        exit(-1);
    }
    // Only a live key manager of this user is killed: a stale segment's creator id may belong
    // to any process by now.
    pid_t pid = pid_t(holder.creator);
    if (state == 1 && pid != getpid()) {
        if (kill(pid, SIGKILL) == 0) {
            char path[64];
            snprintf(path, sizeof path, "/proc/%ld/exe", (long)pid);
            // Gone, or a zombie whose executable link is already cut; bounded at 10 s.
            bool gone = false;
            for (int i = 0; i < 1000 && !gone; ++i) {
                struct stat st;
                gone = kill(pid, 0) != 0 || stat(path, &st) != 0;
                if (!gone) usleep(10000);
            }
            if (gone)
                printf("%s\n", kStopped);
            else
                printf("\nERROR: software ZirUzevidi (pid %ld) did not end.\n", (long)pid);
        }
    } else {
        printf("\nSoftware ZirUzevidi (pid %ld) is not running; removing its shared memory.\n",
               (long)pid);
    }
    if (shmctl(holder.id, IPC_RMID, nullptr) != 0) {
        printf("ERROR: Could not erase shared memory.\n");
        keyserv::audit(PLK_LEVEL_ERROR, "Could not erase shared memory.");
        fflush(stdout);
        exit(-1);
    }
}

namespace {

// The launcher's wait for the daemon's outcome: the daemon reports once its segment is
// published, or why it ended. Bounded, in case the daemon hangs.
const int kStartWaitSeconds = 120;

// Reads the daemon's report: "K" (serving), or "F" line NUL record NUL argument NUL...
// An end of stream without a report is a daemon that died.
[[noreturn]] void awaitDaemon(int fd, pid_t daemon) {
    std::string report;
    char buf[1024];
    bool timedOut = false;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, kStartWaitSeconds * 1000);
        if (n < 0 && errno == EINTR) {
            keyserv::checkSignal();
            continue;
        }
        if (n == 0) {
            timedOut = true;
            break;
        }
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        report.append(buf, size_t(r));
        if (report == "K" || report.size() > 8192) break;
    }
    close(fd);
    if (report == "K") {
        fputs("parent end\n", stderr);
        keyserv::leave(2);
    }
    std::vector<std::string> parts;
    if (!report.empty() && report[0] == 'F') {
        size_t at = 1;
        while (at < report.size()) {
            size_t end = report.find('\0', at);
            if (end == std::string::npos) end = report.size();
            parts.push_back(report.substr(at, end - at));
            at = end + 1;
        }
    }
    if (parts.size() < 2) {
        if (timedOut) kill(daemon, SIGKILL);
        parts = {timedOut ? "\nSoftware ZirUzevidi did not report its start in time and was "
                            "stopped."
                          : "\nSoftware ZirUzevidi ended before it served.",
                 "Software ZirUzevidi ended before it served. Start failed."};
    }
    printf("%s\n", parts[0].c_str());
    std::vector<const char *> args;
    for (size_t i = 2; i < parts.size() && i < 6; ++i) args.push_back(parts[i].c_str());
    const char *a[4] = {};
    for (size_t i = 0; i < args.size(); ++i) a[i] = args[i];
    keyserv::audit(PLK_LEVEL_ERROR, parts[1].c_str(), {a[0], a[1], a[2], a[3]});
    keyserv::leave(1);
}

}  // namespace

namespace keyserv {

int g_reportFd = -1;

void daemonReady() {
    if (g_reportFd < 0) return;
    send(g_reportFd, "K", 1, MSG_NOSIGNAL);
    close(g_reportFd);
    g_reportFd = -1;
}

void daemonFailed(const std::string &line, const char *record,
                  std::initializer_list<const char *> args) {
    if (g_reportFd >= 0) {
        std::string report = "F" + line + std::string(1, '\0') + record;
        for (const char *a : args)
            if (a) report += std::string(1, '\0') + a;
        send(g_reportFd, report.data(), report.size(), MSG_NOSIGNAL);
        close(g_reportFd);
        g_reportFd = -1;
    } else {
        audit(PLK_LEVEL_ERROR, record, args);
    }
    leave(1);
}

}  // namespace keyserv

void processStartServer(_stAdmin *admin, char *installDir, bool) {
    // A segment under our key: a running key manager is left alone; anything else is named
    // before a daemon is forked, with the way out.
    long key = GetAddressShared();
    KrelSegmentHolder holder;
    int state = krelKeyManagerSegment(key, &holder);
    if (state == 1) {
        printf("\nSoftware ZirUzevidi is already running (pid %ld).\n", holder.creator);
        fputs("parent end\n", stderr);
        keyserv::leave(2);
    }
    if (state != 0) {
        char line[512], keyText[24];
        krelDescribeSegment(key, state, &holder, line, sizeof line);
        snprintf(keyText, sizeof keyText, "0x%08lx", key);
        refuse(std::string("\n") + line,
               "The shared memory of key %s is not held by software ZirUzevidi. Start refused.",
               {keyText});
    }
    if (krelLoadSegmentSecret(randKey, randiv) != 0)
        refuse("\nThe segment key file key/krel_segment.key of the install cannot be read.",
               "The segment key file cannot be read. Start refused.");
    if (getSaKey(admin, installDir, const_cast<char *>(kCfgName)) != 0) {
        keyserv::checkSignal();
        refuse("Failed to get SA Key", "PASSWD of DB-key is not valid.");
    }
    keyserv::checkSignal();
    keyserv::audit(PLK_LEVEL_INFO, "Software ZirUzevidi will start.");
    fflush(stdout);
    fflush(stderr);
    // The daemon tells the launcher how its start went: "started" only once it serves.
    int report[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
        printf("\nNo channel to the daemon: %s\n", strerror(errno));
        keyserv::leave(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        printf("fork %d\n", int(pid));
        keyserv::leave(1);
    }
    if (pid > 0) {
        close(report[1]);
        awaitDaemon(report[0], pid);
    }
    close(report[0]);
    keyserv::g_reportFd = report[1];
    keyserv::serve(admin, installDir);
}

int main(int argc, char **argv) {
    crashReportIfAsked();
    if (argc != 2) {
        fprintf(stderr, "%s -start       : Execute Daemon of Corvane software ZirUzevidi\n",
                kProgram);
        fprintf(stderr, "%s -stop        : Stop Daemon of Corvane software ZirUzevidi\n", kProgram);
        fprintf(stderr, "%s -v           : Corvane software ZirUzevidi Version\n", kProgram);
        keyserv::leave(1);
    }
    static _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    g_admin = &admin;
    installHandlers();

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
    // The longest path below fits: the install directory was checked above.
    char installDir[kPathRoom], cfgPath[kPathRoom], siteCert[kPathRoom], dbCert[kPathRoom];
    auto put = [](char *buf, const std::string &text) {
        memcpy(buf, text.c_str(), std::min(text.size() + 1, kPathRoom));
        buf[kPathRoom - 1] = '\0';
    };
    put(installDir, home);
    put(cfgPath, std::string(home) + "/" + kCfgName);
    memcpy(cpKrelservercfgPath, cfgPath, strlen(cfgPath) + 1);
    setEventType(3);

    const char *hmacPath = K3_getEnv("OXU_CC_HMAC_PATH");
    if (!hmacPath) {
        printf("\n$OXU_CC_HMAC_PATH Variable is not defined\n");
        keyserv::leave(1);
    }
    setenv("OXU_CC_HMAC_PATH", std::string(hmacPath).c_str(), 1);
    prepareCrashReport();
    int rc = KOXU_CC_Initialize();
    if (rc != 0) {
        printf("OXU_CC Initialization failure! (%d)\n", rc);
        keyserv::leave(-1);
    }
    put(siteCert, std::string(home) + "/key/krel_site.cer");
    put(dbCert, std::string(home) + "/key/krel_db.cer");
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

    // A stop needs no listen address: a broken configuration must not keep a daemon running.
    if (getMasterInfo(&admin, cfgPath, 0) != 0 && start) {
        keyserv::audit(PLK_LEVEL_ERROR, "Invalid listen address or port in %s. Start refused.",
                       {cfgPath});
        keyserv::leave(1);
    }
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

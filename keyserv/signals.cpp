// Signals: the stop signals (a flag the main flow looks at) and the crash report (a fault
// signal writes its record through a fresh copy of the program).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

extern "C" char cpKrelservercfgPath[512];

namespace {

// Names the signal and the crashed process to the copy of ourselves that writes its record.
const char kCrashVar[] = "KREL_KEYSERV_CRASH";
const char kCfgName[] = "krelserver.cfg";
const size_t kMaxInstallDir = 493;

// Every signal whose default action would end the daemon without a word, other than the faults:
// each is a stop with its record. The daemon has no terminal (it runs in a session of its own),
// so a hang-up is someone's request to stop it too.
const int kStopSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGTTIN, SIGTTOU,
                            SIGTSTP, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM};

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

}  // namespace

namespace keyserv {

volatile sig_atomic_t g_signal = 0;

void prepareCrashReport() {
    int n = snprintf(g_crashEntry, sizeof g_crashEntry, "%s=", kCrashVar);
    g_crashPrefix = size_t(n);
    g_crashEnv.clear();
    for (char **e = environ; e && *e; ++e)
        if (strncmp(*e, kCrashVar, sizeof kCrashVar - 1) != 0) g_crashEnv.push_back(*e);
    g_crashEnv.push_back(g_crashEntry);
    g_crashEnv.push_back(nullptr);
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
    audit(PLK_LEVEL_ERROR, text);
    exit(0);
}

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

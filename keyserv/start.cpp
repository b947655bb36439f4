// The start command: checks the segment and the key sets, forks the daemon and answers
// "started" (status 2) only once the daemon reports that it serves.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "plume/plume.h"

extern "C" {
extern unsigned char randKey[24];
extern unsigned char randiv[16];
}

namespace {

// The launcher's wait for the daemon's outcome: the daemon reports once its segment is
// published, or why it ended. Bounded, in case the daemon hangs.
const int kStartWaitSeconds = 120;

// The agents' credential: held by the daemon for its life, wiped and freed at any exit of the
// program's main flow.
struct Gate {
    KrelChannelGate *held = nullptr;
    ~Gate() { krelChannelGateClose(held); }
} g_gate;

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

[[noreturn]] void refuse(const std::string &line, const char *record,
                         std::initializer_list<const char *> args = {}) {
    printf("%s\n", line.c_str());
    keyserv::audit(PLK_LEVEL_ERROR, record, args);
    keyserv::leave(1);
}

// Reads the daemon's report: "K" (serving), or "F" line NUL record NUL argument NUL...
// An end of stream without a report is a daemon that died.
std::string readReport(int fd, bool *timedOut) {
    std::string report;
    char buf[1024];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, kStartWaitSeconds * 1000);
        if (n < 0 && errno == EINTR) {
            keyserv::checkSignal();
            continue;
        }
        if (n == 0) {
            *timedOut = true;
            return report;
        }
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return report;
        report.append(buf, size_t(r));
        if (report == "K" || report.size() > 8192) return report;
    }
}

[[noreturn]] void awaitDaemon(int fd, pid_t daemon) {
    bool timedOut = false;
    std::string report = readReport(fd, &timedOut);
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
    const char *a[4] = {};
    for (size_t i = 2; i < parts.size() && i < 6; ++i) a[i - 2] = parts[i].c_str();
    keyserv::audit(PLK_LEVEL_ERROR, parts[1].c_str(), {a[0], a[1], a[2], a[3]});
    keyserv::leave(1);
}

// A segment under our key: a running key manager is left alone; anything else is named before
// a daemon is forked, with the way out.
void checkSegment() {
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
        std::string record = std::string("The shared memory of key ") + keyText +
                             " is not held by software ZirUzevidi. Start refused.";
        refuse(std::string("\n") + line, record.c_str());
    }
}

// The daemon's bounds, its descriptor limits raised for them (inherited across the fork). Where
// the hard limit cannot be raised, the start says how many places the smaller table has and
// which limit to raise, and records it.
keyserv::Limits fittedLimits() {
    keyserv::Limits limits = keyserv::limitsOfThisBuild();
    keyserv::DescriptorFit fit;
    if (keyserv::fitDescriptors(&limits, &fit)) return limits;
    printf(
        "\nThe hard limit of open files (%llu) leaves software ZirUzevidi %d of its %d places "
        "for connections waiting for their agent's answer: raise it to %llu (ulimit -Hn %llu "
        "before the start, or LimitNOFILE=%llu in its systemd unit).\n",
        fit.hard, limits.pending, fit.wanted, fit.need, fit.need, fit.need);
    std::string places = std::to_string(limits.pending), wanted = std::to_string(fit.wanted),
                hard = std::to_string(fit.hard), need = std::to_string(fit.need);
    keyserv::audit(PLK_LEVEL_WARN,
                   "The hard limit of open files leaves fewer places for connections waiting for "
                   "their agent's answer; raise it (ulimit -Hn, systemd's LimitNOFILE).",
                   {"places", places.c_str(), "of", wanted.c_str(), "hard_limit", hard.c_str(),
                    "needed", need.c_str()});
    return limits;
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
    checkSegment();
    if (krelLoadSegmentSecret(randKey, randiv) != 0)
        refuse("\nThe segment key file key/krel_segment.key of the install cannot be read.",
               "The segment key file cannot be read. Start refused.");
    char why[1024];
    // Held for the daemon's life: it checks each agent's proof before any other work.
    g_gate.held = krelChannelGateOpen(why, sizeof why);
    if (!g_gate.held)
        refuse("\nThe agent credential key/krel_agent.psk of the install cannot be used: " +
                   std::string(why) + ".",
               "The agent credential cannot be used. Start refused.");
    if (krelGetSaKey(admin, installDir, why, sizeof why) != 0) {
        keyserv::checkSignal();
        // The set texts first, then which key failed and why.
        std::string reason = why;
        refuse("Failed to get SA Key: " + reason + ".",
               ("PASSWD of DB-key is not valid. " + capitalised(reason) + ".").c_str());
    }
    keyserv::checkSignal();
    keyserv::audit(PLK_LEVEL_INFO, "Software ZirUzevidi will start.");
    const keyserv::Limits limits = fittedLimits();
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
        krelChannelGateClose(g_gate.held);
        g_gate.held = nullptr;
        awaitDaemon(report[0], pid);
    }
    close(report[0]);
    keyserv::g_reportFd = report[1];
    // A session of its own: the signals of the starter's terminal (Ctrl-C, hang-up) are not
    // meant for the daemon.
    setsid();
    keyserv::serve(admin, installDir, g_gate.held, limits);
}

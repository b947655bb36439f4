// Audit records. A short-lived process (launcher, stop command, crash report) writes its own
// records, shutting logging down after each: the record reaches its file before any exit, and
// nothing forks with the logging library running (a writer thread would not follow a fork).
// The daemon and its connection children instead hand their records, one datagram each, to a
// record writer: a child forked before the accept loop that keeps logging loaded for the
// daemon's life. Setting logging up costs tens of milliseconds a record; the datagram costs
// the accept loop microseconds, and never blocks it: a record the writer has no room for is
// counted and the count recorded later.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "keyserv.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

extern "C" {
extern unsigned char randKey[24];
extern unsigned char randiv[16];
}

namespace {

const size_t kMaxRecord = 4096;
const size_t kMaxPieces = 1024;
// The daemon's wait for its writer to write what it was sent and end.
const int kWriterEndMs = 5000;

int g_channel = -1;     // datagrams to the writer (daemon and connection children)
int g_writerLife = -1;  // the daemon's end: its close (or death) tells the writer to finish
pid_t g_writer = 0;
unsigned long g_lost = 0;  // records the daemon could not hand over
// A writer that ends is replaced, at most kWriterRestarts times in a row (one that keeps
// failing at once must not keep the loop forking); a writer that ran for an hour starts the
// count again.
const int kWriterRestarts = 5;
const long long kWriterSettledMs = 3600000;
int g_restarts = 0;
long long g_writerStartMs = 0;

void writeRecord(int level, const char *const *pieces) {
    plk_category *c = plk_get_category(plumeCategory());
    if (c) plk_log(c, uint32_t(level), pieces);
}

// One record as it travels: the level byte, then each piece NUL-terminated.
std::string encode(int level, const char *text, std::initializer_list<const char *> args) {
    std::string r(1, char(level));
    r.append(text).push_back('\0');
    for (const char *a : args) {
        if (!a) break;
        r.append(a).push_back('\0');
    }
    if (r.size() > kMaxRecord) r.resize(kMaxRecord);
    return r;
}

bool handOver(const std::string &record) {
    return send(g_channel, record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           ssize_t(record.size());
}

void writeDatagram(const char *data, size_t n) {
    if (n < 2) return;
    std::vector<const char *> pieces = {"group", "status", "desc"};
    std::string copy(data + 1, n - 1);
    if (copy.back() != '\0') copy.push_back('\0');
    for (size_t at = 0; at < copy.size() && pieces.size() < kMaxPieces - 1;) {
        pieces.push_back(copy.c_str() + at);
        at += strlen(copy.c_str() + at) + 1;
    }
    pieces.push_back(nullptr);
    writeRecord(int((unsigned char)data[0]), pieces.data());
}

// Writes every datagram waiting; false once the channel has nothing more.
void drain(int fd) {
    char buf[kMaxRecord];
    for (;;) {
        ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        writeDatagram(buf, size_t(r));
    }
}

// The writer process: records until the daemon's end of the life pipe closes (the daemon
// finished, or died), then the rest, then logging is shut down.
[[noreturn]] void writerMain(int channel, int life) {
    prctl(PR_SET_NAME, "krel_ks_audit", 0, 0, 0);
    // It ends with the daemon, not on a stop signal meant for the daemon's process group.
    sigset_t stops;
    keyserv::stopSignals(&stops);
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&stops, s) == 1) signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
        struct pollfd p[2] = {{channel, POLLIN, 0}, {life, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents & POLLIN) drain(channel);
        if (p[1].revents) break;
    }
    drain(channel);
    destroyPlume();
    _exit(0);
}

}  // namespace

namespace keyserv {

bool g_connectionChild = false;
_stAdmin *g_admin = nullptr;

void audit(int level, const char *text, std::initializer_list<const char *> args) {
    if (g_channel >= 0) {
        std::string record = encode(level, text, args);
        if (g_lost > 0 && !g_connectionChild) {
            std::string count = std::to_string(g_lost);
            if (handOver(encode(PLK_LEVEL_ERROR,
                                "Audit records lost: the record writer was behind.",
                                {"count", count.c_str()})))
                g_lost = 0;
        }
        if (handOver(record)) return;
        // Full: the daemon counts it rather than wait; a child, which has time, writes it.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !g_connectionChild) {
            ++g_lost;
            return;
        }
    }
    const char *pieces[kMaxPieces] = {"group", "status", "desc", text};
    size_t n = 4;
    for (const char *a : args) {
        if (!a) break;
        if (n < kMaxPieces - 1) pieces[n++] = a;
    }
    writeRecord(level, pieces);
    destroyPlume();
}

bool startRecordWriter(const std::vector<int> &daemonOnly) {
    int channel[2], life[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) return false;
    if (pipe2(life, O_CLOEXEC) != 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[1]);
        close(life[1]);
        for (int fd : daemonOnly)
            if (fd >= 0) close(fd);
        writerMain(channel[0], life[0]);
    }
    close(channel[0]);
    close(life[0]);
    if (pid < 0) {
        close(channel[1]);
        close(life[1]);
        return false;
    }
    g_channel = channel[1];
    g_writerLife = life[1];
    g_writer = pid;
    g_writerStartMs = nowMs();
    return true;
}

void leaveRecordWriter() {
    if (g_writerLife >= 0) close(g_writerLife);
    g_writerLife = -1;
    g_writer = 0;
}

pid_t recordWriterPid() { return g_writer; }

void recordWriterEnded(int status, const std::vector<int> &daemonOnly) {
    if (g_channel >= 0) close(g_channel);
    g_channel = -1;
    leaveRecordWriter();
    bool signalled = WIFSIGNALED(status);
    const char *how = signalled ? "signal" : "status";
    std::string code = std::to_string(signalled ? WTERMSIG(status) : WEXITSTATUS(status));
    if (nowMs() - g_writerStartMs >= kWriterSettledMs) g_restarts = 0;
    // Until a new writer runs, the daemon writes its records itself, one at a time.
    if (g_restarts < kWriterRestarts && startRecordWriter(daemonOnly)) {
        ++g_restarts;
        std::string pid = std::to_string(g_writer), n = std::to_string(g_restarts);
        audit(PLK_LEVEL_ERROR, "The audit record writer ended; a new one was started.",
              {how, code.c_str(), "pid", pid.c_str(), "restarts", n.c_str()});
        return;
    }
    audit(PLK_LEVEL_ERROR,
          "The audit record writer ended; the key manager writes its records itself from now on.",
          {how, code.c_str()});
}

void stopRecordWriter(int signalFd) {
    if (g_writer <= 0) return;
    pid_t writer = g_writer;
    close(g_writerLife);
    g_writerLife = -1;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    // The writer's end arrives as SIGCHLD on the daemon's signal descriptor.
    for (;;) {
        if (waitpid(writer, nullptr, WNOHANG) != 0) break;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = kWriterEndMs - ((now.tv_sec - start.tv_sec) * 1000LL +
                                         (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0) break;
        struct pollfd p = {signalFd, POLLIN, 0};
        poll(&p, 1, int(left > 100 ? 100 : left));
        if (p.revents & POLLIN) {
            char buf[1024];
            ssize_t r = read(signalFd, buf, sizeof buf);
            (void)r;
        }
    }
    if (g_channel >= 0) close(g_channel);
    g_channel = -1;
    g_writer = 0;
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

}  // namespace keyserv

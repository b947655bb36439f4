// The start of a writer: a double fork under the attach lock, and the wait for its report.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "writer_process.h"

namespace plk {

bool g_forking_writer = false;

namespace {

// First, what the process that forked the writer reports of that fork (rc kForked), with a
// pidfd of the writer where the kernel has them; then the writer's own report.
const int32_t kForked = -1;

bool send_forked(int sock, pid_t writer) {
    start_report rep = {kForked, (int32_t)writer};
    struct iovec iov = {&rep, sizeof rep};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Its parent makes it race-free: the writer cannot be reaped, nor its pid reused, before.
    int pfd = (int)syscall(SYS_pidfd_open, writer, 0);
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    if (pfd >= 0) {
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &pfd, sizeof pfd);
    }
    return sendmsg(sock, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof rep;
}

// One report; a pidfd that came with it goes to *pidfd.
bool receive(int sock, start_report *rep, int *pidfd) {
    struct iovec iov = {rep, sizeof *rep};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))];
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    ssize_t n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    for (struct cmsghdr *c = n > 0 ? CMSG_FIRSTHDR(&msg) : nullptr; c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd;
            memcpy(&fd, CMSG_DATA(c), sizeof fd);
            if (*pidfd >= 0) close(*pidfd);
            *pidfd = fd;
        }
    return n == (ssize_t)sizeof *rep;
}

// A start given up on is ended here: continued later (a frozen group of processes, a stalled
// file system, a stop signal), it would run beside the next writer. Only through its pidfd, or
// once its lock confirms it: its pid may belong to another process by now.
void end_given_up(pid_t writer, int pidfd) {
    if (pidfd >= 0) {
        if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
            struct pollfd p = {pidfd, POLLIN, 0};
            while (poll(&p, 1, 1000) < 0 && errno == EINTR) {}  // gone before the next start
        }
    } else if (writer > 0) {
        kill_confirmed_writer(writer);
    }
}

}  // namespace

int start_writer(plk_event_fn event, plk_log_q *q, const attach_lock &attach, pid_t *out) {
    // Fresh for the writer about to be forked. Only a start pays for it under the attach lock:
    // it takes milliseconds, and loaders that attach to a running writer queue on that lock.
    time_zone_snapshot();
    // The ring's writer runs on an attach file that is no longer named: a second one on the
    // same ring would take records from under it.
    if (std::string held = ring_held_by_a_writer(q); !held.empty()) {
        PLK_REPORT(PLK_E_SEM,
                   "%s refused: its log writer runs on a removed or replaced %s, whose users "
                   "still run; loads work again once they have ended",
                   held.c_str(), PLK_ATTACH_FILE);
        return PLK_E_SEM;
    }
    int pid_fd;
    if (int rc = prepare_writer_names(&pid_fd); rc != 0) {
        unmake_writer_names();
        return rc;
    }
    struct stat at;
    int sv[2];
    if (fstat(attach.fd, &at) != 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
        close(pid_fd);
        unmake_writer_names();
        return PLK_E_FORK;
    }
    g_forking_writer = true;
    pid_t child = fork();
    g_forking_writer = child == 0;  // stays set in the writer's own line
    if (child == 0) {
        // Double fork: the writer belongs to no loader, so no loader has to reap it. It leaves
        // the loader's process group, so a terminal's job control signals miss it; it stays in
        // the session: a session of its own is a scheduling group of its own where the kernel
        // groups by session, and a new one can wait tens of seconds for a processor on a busy
        // host.
        close(sv[0]);
        close(attach.fd);  // the loader keeps the lock until the writer reports
        setpgid(0, 0);
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild > 0 && send_forked(sv[1], grandchild) ? 0 : 1);
        writer_main(event, q, sv[1], pid_fd, at.st_dev, at.st_ino);
    }
    close(sv[1]);
    close(pid_fd);
    if (child < 0) {
        close(sv[0]);
        unmake_writer_names();
        return PLK_E_FORK;
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    start_report rep = {PLK_E_FORK, 0};
    pid_t writer = 0;
    int pidfd = -1;
    bool given_up = false;
    const int64_t start = monotonic_ms();
    for (;;) {
        const int64_t left = kStartBoundMs - (monotonic_ms() - start);
        // The writer's end is seen on its pidfd: the socket's other end may also be held by a
        // child that another thread of this process forked meanwhile.
        struct pollfd p[2] = {{sv[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = left <= 0 ? 0 : poll(p, pidfd >= 0 ? 2 : 1, (int)left);
        if (ready < 0 && errno == EINTR) continue;
        given_up = ready == 0;
        start_report got;
        if (ready <= 0 || !(p[0].revents & POLLIN) || !receive(sv[0], &got, &pidfd)) {
            rep.rc = PLK_E_FORK;
            PLK_REPORT(PLK_E_FORK, "log writer %s before it reported its start",
                       given_up ? "did not start within the bound" : "ended");
            break;
        }
        if (got.rc != kForked) {
            rep = got;
            break;
        }
        writer = got.pid;
    }
    close(sv[0]);
    if (rep.rc != 0 && given_up) end_given_up(writer, pidfd);
    if (pidfd >= 0) close(pidfd);
    if (rep.rc != 0) {
        unmake_writer_names();
        return rep.rc;
    }
    *out = rep.pid;
    return 0;
}

}  // namespace plk

// The daemon: the listener, the PID file, the segment, then the accept loop (accept_loop.cpp).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <string>

#include "keyserv.h"
#include "krel/k3_env.h"

namespace {

[[noreturn]] void listenerFailed(const char *record, const _stAdmin *admin) {
    int err = errno;
    char line[256];
    snprintf(line, sizeof line, "\n%s (%s port %d: %s)", record,
             admin->listenIp[0] ? admin->listenIp : "any address", admin->listenPort,
             strerror(err));
    keyserv::daemonFailed(line, record, {"error", strerror(err)});
}

int openListener(const _stAdmin *admin) {
    int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) listenerFailed("Failed to create socket. termination.", admin);
    int one = 1;
    setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(admin->listenPort));
    bool addressOk = true;
    if (admin->listenIp[0]) {
        fprintf(stderr, "host server [%s]\n", admin->listenIp);
        // Dotted text only: "255.255.255.255" is an address, not a parse failure.
        addressOk = inet_pton(AF_INET, admin->listenIp, &addr.sin_addr) == 1;
    } else {
        fprintf(stderr, "server port [%d]\n", admin->listenPort);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (!addressOk) errno = EINVAL;
    if (!addressOk || bind(lsock, (struct sockaddr *)&addr, sizeof addr) != 0)
        listenerFailed("Failed to BIND socket. termination.", admin);
    // Room for every agent of a site connecting at once: a dropped attempt is retried by TCP
    // only after a second.
    if (listen(lsock, SOMAXCONN) != 0)
        listenerFailed("Failed to LISTEN socket. termination.", admin);
    // The listener only reports connections; they are taken without blocking.
    fcntl(lsock, F_SETFL, fcntl(lsock, F_GETFL) | O_NONBLOCK);
    return lsock;
}

void publish(_stAdmin *admin) {
    if (K3_WriteKeypairtoSM(admin) == 0) {
        // The daemon keeps its segment attached (read-only) for its life: the console and the
        // stop command tell it by that from a process that got its pid later, also after a
        // step of the wall clock has made its start look later than the segment.
        int id = shmget(key_t(GetAddressShared()), 0, 0);
        if (id < 0 || shmat(id, nullptr, SHM_RDONLY) == (void *)-1)
            keyserv::failedAfterPublish(
                "\nSoftware ZirUzevidi could not attach its shared memory.");
        return;
    }
    fputs("Check Share Memory. Program Terminated...\n", stderr);
    long key = GetAddressShared();
    KrelSegmentHolder holder;
    int state = krelKeyManagerSegment(key, &holder);
    char line[512] = "\nSoftware ZirUzevidi could not publish its shared memory.";
    if (state != 0) {
        line[0] = '\n';
        krelDescribeSegment(key, state, &holder, line + 1, sizeof line - 1);
    }
    keyserv::daemonFailed(line, "Check Share Memory. Program Terminated...");
}

}  // namespace

namespace keyserv {

// The segment goes too, so that no console takes the key manager for running.
void failedAfterPublish(const char *line) {
    std::string error = strerror(errno);
    int id = shmget(key_t(GetAddressShared()), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    daemonFailed(line, "Software ZirUzevidi could not start its service. Start failed.",
                 {"error", error.c_str()});
}

void serve(_stAdmin *admin, const std::string &installDir, const KrelChannelGate *gate,
           const Limits &limits) {
    // The name the console and the stop command know the daemon by, also where an emulator
    // runs it.
    prctl(PR_SET_NAME, "krel_keyserv", 0, 0, 0);
    int lsock = openListener(admin);
    writePidFile();
    publish(admin);
    // Start-up's freed memory merged and returned before the first fork: otherwise each
    // connection child's first allocation would walk it, copying every page it touches.
    malloc_trim(0);
    if (!startRecordWriter({lsock, g_reportFd}))
        failedAfterPublish("\nNo process for the audit records.");
    acceptLoop(admin, installDir, lsock, gate, limits);
}

}  // namespace keyserv

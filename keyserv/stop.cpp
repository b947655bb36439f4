// The stop command: finds the daemon through its segment, asks it to stop (SIGTERM, so that it
// writes what it still counts and its record), kills it only when it does not end in time, and
// removes the segment.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "plume/plume.h"

namespace {

// Gone, or a zombie whose executable link is already cut; looked at every 10 ms.
bool awaitEnd(pid_t pid, int seconds) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/exe", (long)pid);
    for (int i = 0;; ++i) {
        struct stat st;
        if (kill(pid, 0) != 0 || stat(path, &st) != 0) return true;
        if (i >= seconds * 100) return false;
        usleep(10000);
    }
}

[[noreturn]] void fail(const char *line, const char *record) {
    printf("%s\n", line);
    keyserv::audit(PLK_LEVEL_ERROR, record);
    fflush(stdout);
    exit(-1);
}

}  // namespace

void processStopServer() {
    long key = GetAddressShared();
    KrelSegmentHolder holder;
    int state = krelKeyManagerSegment(key, &holder);
    if (state == 0)
        fail("\nSoftware ZirUzevidi is not operating. ",
             "Failed to allocate shared memory, that key is already in use.");
    if (state < 0)
        fail("\nERROR: Failed to get info for shared memory.",
             "Failed to get info for shared memory.");
    // Only a live key manager of this user is signalled: a stale segment's creator id may
    // belong to any process by now.
    pid_t pid = pid_t(holder.creator);
    if (state == 1) {
        kill(pid, SIGTERM);
        bool gone = awaitEnd(pid, keyserv::limitsOfThisBuild().stopWaitSeconds);
        // The seam stands for a daemon that outlives SIGKILL (stuck in the kernel).
        if (!gone && !keyserv::seam("KREL_KEYSERV_STOP_NO_KILL") && kill(pid, SIGKILL) == 0)
            gone = awaitEnd(pid, 10);
        // A daemon still running keeps its segment: the agents and the console go on seeing it.
        if (!gone) {
            char line[96];
            snprintf(line, sizeof line, "\nERROR: software ZirUzevidi (pid %ld) did not end.",
                     (long)pid);
            fail(line, "Software ZirUzevidi did not end; its shared memory is kept.");
        }
        printf("%s\n", keyserv::kStopped);
    } else {
        printf("\nSoftware ZirUzevidi (pid %ld) is not running; removing its shared memory.\n",
               (long)pid);
    }
    if (shmctl(holder.id, IPC_RMID, nullptr) != 0)
        fail("ERROR: Could not erase shared memory.", "Could not erase shared memory.");
}

// Who holds the key manager's segment; see k3_env.h. The segment's key is visible to every
// local user, so its existence alone proves nothing: its creator must be a live key manager of
// our own user, which also owns the segment, and the very process that made it (not one that
// got its pid later).
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "krel/k3_env.h"

namespace {

const char kDaemonName[] = "krel_keyserv";

// The process's executable is named krel_keyserv, or (a daemon run by an emulator, whose
// executable is the emulator's) the process name it gives itself is; and it runs as uid. Both
// are in the hands of the process's own user only, whom the uid check names. A zombie has no
// executable link.
bool liveKeyManager(long pid, unsigned uid) {
    if (pid <= 0) return false;
    char path[64], exe[4096];
    snprintf(path, sizeof path, "/proc/%ld/exe", pid);
    ssize_t n = readlink(path, exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    // A daemon whose file was replaced by an update keeps running under the old, deleted one.
    const char deleted[] = " (deleted)";
    size_t len = size_t(n);
    if (len > sizeof deleted - 1 && strcmp(exe + len - (sizeof deleted - 1), deleted) == 0)
        exe[len -= sizeof deleted - 1] = '\0';
    const char *base = strrchr(exe, '/');
    base = base ? base + 1 : exe;
    bool named = strcmp(base, kDaemonName) == 0;
    if (!named) {
        char comm[32] = {};
        snprintf(path, sizeof path, "/proc/%ld/comm", pid);
        FILE *f = fopen(path, "re");
        if (f) {
            named = fgets(comm, sizeof comm, f) && strcmp(comm, "krel_keyserv\n") == 0;
            fclose(f);
        }
    }
    if (!named) return false;
    snprintf(path, sizeof path, "/proc/%ld", pid);
    struct stat st;
    return stat(path, &st) == 0 && st.st_uid == uid;
}

// The creator of a segment is the process with its pid that started no later than the segment
// was made, or that has it attached. A pid reused after a killed daemon belongs to a younger
// process that does not have the segment attached. The start time alone is not enough: it
// counts from boot, the segment's change time is wall-clock time in whole seconds, and a step
// of the wall clock after the start makes a running daemon look younger than its segment; the
// key manager therefore keeps its segment attached for its life.
bool startedBy(long pid, time_t made) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "re");
    if (!f) return false;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The name may hold blanks and parentheses: the fields follow its last ')'. The start
    // time is field 22, the 20th after the name.
    const char *p = strrchr(buf, ')');
    unsigned long long ticks = 0;
    for (int field = 0; p && field < 20; ++field) p = strchr(p + 1, ' ');
    if (!p || sscanf(p + 1, "%llu", &ticks) != 1) return false;
    long hz = sysconf(_SC_CLK_TCK);
    struct timespec boot, real;
    if (hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        clock_gettime(CLOCK_REALTIME, &real) != 0)
        return false;
    double age = double(boot.tv_sec) + boot.tv_nsec / 1e9 - double(ticks) / double(hz);
    double started = double(real.tv_sec) + real.tv_nsec / 1e9 - age;
    // The change time has whole seconds; a tenth more covers the kernel's tick.
    return started < double(made) + 1.1;
}

// The segment's change time. Its upper 32 bits are taken as 0: qemu-i386 leaves the upper half
// of the 64-bit time it hands a 32-bit program undefined, and no segment was made after 2106.
time_t madeAt(const struct shmid_ds &ds) { return time_t(uint32_t(ds.shm_ctime)); }

// In /proc/PID/maps a System V segment shows as "/SYSV<key>" with its id as the inode.
bool holdsSegment(long pid, int id) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/maps", pid);
    FILE *f = fopen(path, "re");
    if (!f) return false;
    char *line = nullptr;
    size_t room = 0;
    bool found = false;
    while (!found && getline(&line, &room, f) > 0) {
        unsigned long inode = 0;
        int at = 0;
        if (sscanf(line, "%*s %*s %*s %*s %lu %n", &inode, &at) == 1 && at > 0)
            found = strncmp(line + at, "/SYSV", 5) == 0 && inode == (unsigned long)id;
    }
    free(line);
    fclose(f);
    return found;
}

}  // namespace

int krelKeyManagerSegment(long key, KrelSegmentHolder *holder) {
    KrelSegmentHolder h = {-1, 0, 0, 0};
    if (holder) *holder = h;
    // Key 0 is IPC_PRIVATE, no key: no lookup may make a segment.
    if (key_t(key) == IPC_PRIVATE) return -1;
    // Size 0: any segment under the key is found, whatever its size.
    int id = shmget(key_t(key), 0, 0);
    if (id < 0) return errno == ENOENT ? 0 : -1;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        h.id = id;
        if (holder) *holder = h;
        return -1;
    }
    h.id = id;
    h.creator = long(ds.shm_cpid);
    h.owner = unsigned(ds.shm_perm.uid);
    h.creatorUid = unsigned(ds.shm_perm.cuid);
    if (holder) *holder = h;
    unsigned me = unsigned(geteuid());
    // The caller itself is never the holder: a launcher may have got a dead daemon's pid.
    bool ours = h.owner == me && h.creatorUid == me && h.creator != long(getpid()) &&
                liveKeyManager(h.creator, me) &&
                (holdsSegment(h.creator, id) || startedBy(h.creator, madeAt(ds)));
    return ours ? 1 : 2;
}

void krelDescribeSegment(long key, int state, const KrelSegmentHolder *h, char *out,
                         unsigned size) {
    if (!out || size == 0) return;
    if (state == 0 || !h) {
        snprintf(out, size, "No shared memory segment of key 0x%08lx.", key);
    } else if (state == 1) {
        snprintf(out, size, "Software ZirUzevidi runs (pid %ld, shared memory id %d).", h->creator,
                 h->id);
    } else if (state == -1) {
        snprintf(out, size,
                 "The shared memory segment of key 0x%08lx (id %d) cannot be examined; remove it "
                 "(ipcrm -m %d) and start software ZirUzevidi again.",
                 key, h->id, h->id);
    } else if (h->owner != unsigned(geteuid()) || h->creatorUid != unsigned(geteuid())) {
        snprintf(out, size,
                 "The shared memory segment of key 0x%08lx (id %d) belongs to uid %u (creator "
                 "pid %ld), not to this user: it is no key manager of this install. Remove it "
                 "(\"krel_keyserv -stop\" as root, or ipcrm -m %d as its owner) and start "
                 "software ZirUzevidi again.",
                 key, h->id, h->owner, h->creator, h->id);
    } else {
        snprintf(out, size,
                 "The shared memory segment of key 0x%08lx (id %d) was left by process %ld, "
                 "which is no running software ZirUzevidi. Run \"krel_keyserv -stop\" to remove "
                 "it, then start software ZirUzevidi again.",
                 key, h->id, h->creator);
    }
}

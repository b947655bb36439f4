// Writer mode "process": what its units share. One detached writer process per host, started by
// the first process that loads the library and shared by every later one.
//
// The host's writer is known by locks, never by a pid: pids mean nothing across PID namespaces,
// may be reused, and hidepid or another account's process hides or shields them. The attach file
// (PLK_ATTACH_FILE) carries three locks, all dropped by the kernel when their holder ends:
// - flock: taken around every start, attach and leave decision, so two loaders never both start
//   a writer (see attach_lock);
// - a read lock on byte 0, held by each process that loaded the library with the writer for as
//   long as it is loaded (its users; a forked child shares its parent's);
// - a write lock on byte 1, held by the writer for its whole life.
// Open-file-description locks: a process may open and close the file again without losing them,
// and whoever holds them, in any account or PID namespace, is seen.
//
// The file's text is "<holds> <PID namespace>\n": a count bumped by each holder of the flock, by
// which a waiter tells a queue of short holds from one holder that is stuck, and the PID
// namespace of its users. The queue lock's dead-holder recovery compares pids, so processes of
// another PID namespace are refused rather than let in beside them, and so is a process that
// cannot tell its own. A text that names no namespace (a member of the group wrote over it)
// refuses only a process that the writer's lock on its pid file shows to be of another; the next
// load names its own.
//
// The writer's pid file (PLK_PID_FILE, locked by the writer with a POSIX lock, which names its
// holder) and the marker semaphore are kept for those who look for the writer by name; only a
// pid confirmed by that lock is ever signalled.
#ifndef PLUME_WRITER_PROCESS_H
#define PLUME_WRITER_PROCESS_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "internal.h"

namespace plk {

const int kStartBoundMs = 10000;  // a writer reports its start within this
const int kStopBoundMs = 60000;   // a writer asked to stop has ended within this
// A loader waits this long for the attach file's flock while the same holder keeps it: longer
// than a start takes (the longest hold) however many holds come one after the other.
const int kAttachHoldBoundMs = 3 * kStartBoundMs;
const int kLookMs = 2000;  // how often a writer looks whether it still has users and its names

int64_t monotonic_ms();
// Waits a while that doubles from 100 us up to `cap_us`: the host's lock files take well under a
// millisecond, and processes that start together would otherwise each sleep a step behind one
// another. The bounds these waits serve are read from the clock.
void back_off(int64_t *step_us, int64_t cap_us);

// ---- The attach file (attach_file.cpp) ----

// The attach file under its flock: `fd` is -1 when it could not be had (reported, unless
// `try_only`). `busy` is set when one holder kept it for the whole bound.
struct attach_lock {
    int fd = -1;
    bool created = false;  // this open made the file
    bool busy = false;
    std::string pid_ns;  // the PID namespace of its users, "" while the text names none
    uint64_t holds = 0;
};
// Opens (making it when missing, unless `existing_only`) and locks the file that holds the name.
// With `try_only`, never waits, reports nothing, and does not make the file.
attach_lock lock_attach_file(bool try_only = false, bool existing_only = false);
void unlock_attach_file(attach_lock *a);
// The text written back under the lock: `pid_ns` as the namespace of its users.
void write_attach_text(const attach_lock &a, const std::string &pid_ns);
// Whether the attach file's name still holds the file open as `fd`.
bool attach_file_named(int fd);

// This process's PID namespace as the kernel names it ("pid:[4026531836]"), "" where /proc
// cannot say (`err` then gets why).
std::string own_pid_namespace(int *err = nullptr);

// The locks on the file open as `fd`, seen from it: another description's, of any process.
bool users_present(int fd);
bool writer_present(int fd);
// This process as a user: a descriptor of its own holding the user lock, kept while it is loaded
// (close-on-exec; a forked child shares it, and so stays a user). -1 when it cannot be had.
int take_user_lock(int locked_fd);
// The writer's lock, on its own descriptor of the file open as `locked_fd` in its starter.
bool take_writer_lock(int fd);

// ---- The writer's locks on its ring's objects (writer_ring_lock.cpp) ----

// In the writer: its lock on each object of its ring whose name still holds it, on descriptors of
// its own (added to `fds`). False, reported, when another writer holds one.
bool take_ring_locks(plk_log_q *q, std::vector<int> *fds);
// The first object of `q`'s ring that a writer holds, "" for none.
std::string ring_held_by_a_writer(plk_log_q *q);
// The first object of `q`'s ring that no writer holds (or that its name no longer holds), ""
// when a writer holds them all.
std::string ring_not_the_writers(plk_log_q *q);

// ---- The writer's names (writer_names.cpp) ----

// Made or taken over by the starter under the attach lock, before the fork: the marker, and the
// pid file, whose descriptor the writer inherits (-1 with a refusal's code when either is
// another account's, a link, or locked by a process that is not the writer of this attach file).
int prepare_writer_names(int *pid_fd);
// A start that failed takes away what prepare_writer_names made, and nothing else.
void unmake_writer_names();
// In the writer: locks the pid file it inherited and writes its pid into it, and notes the
// marker its starter made or took over (the only one it removes).
bool hold_writer_names(int fd);
// In the writer, at its look: its pid file put back when a cleaner removed it, and the times of
// every name of the host made new before an age-based cleaner would find them old.
void keep_names(plk_log_q *q);
// The writer's own marker and pid file go (never another's put under their names since).
void remove_own_names();
// Stale names of a writer that has ended; one of another account may stay (sticky /tmp and
// /dev/shm), and is taken over by the next start.
void remove_stale_names();
// The writer's pid as its lock on the pid file names it; 0 when none can be confirmed.
pid_t confirmed_writer_pid();
// Whether the running writer lives in another PID namespace than this process, by its lock on
// the pid file: held out of this namespace's sight, or by a pid other than the one the writer
// wrote (its own in a namespace nested in this one). False where the pid file cannot say.
bool writer_elsewhere();
// SIGKILL to the writer confirmed as `pid`, never to another process (a pidfd checked against
// the lock after it was opened). 0, or the errno of the refusal (EPERM for another account's).
int kill_confirmed_writer(pid_t pid);

// ---- The start (writer_start.cpp) ----

// What the writer reports of its start to its starter (rc 0: it runs).
struct start_report {
    int32_t rc;
    int32_t pid;
};

// Forks a writer (under the attach lock held as `attach`); 0 with its pid, or a code, reported.
int start_writer(plk_event_fn event, plk_log_q *q, const attach_lock &attach, pid_t *out);

// ---- The writer's own loop (writer_main.cpp) ----

[[noreturn]] void writer_main(plk_event_fn event, plk_log_q *q, int report_fd, int pid_fd,
                              dev_t attach_dev, ino_t attach_ino);
// Nobody uses the ring any more and no writer runs: its names go, the attach file with them
// (still locked, so a loader waiting for it moves on to a new one).
void remove_host_objects(plk_log_q *q);

// ---- Between the writer and its users, through the ring's control block (writer_ring.cpp) ----

// Asks the writer to look now whether it still has users (the last one leaving), and wakes it.
void ask_writer_to_look(plk_log_q *q);
// In the writer: a report of its own, for its users.
void publish_writer_error(plk_log_q *q, uint32_t code, const char *message);
// In a user: the writer's newest report since `*seen` (bounded, escaped as plk_log escapes a
// piece), or false. `*seen` then marks it.
bool take_writer_error(plk_log_q *q, uint32_t *seen, uint32_t *code, char *text, size_t size);
uint32_t writer_errors_seen(plk_log_q *q);

// Set in the line of processes that become a writer: a writer's forks are not users.
extern bool g_forking_writer;

}  // namespace plk

#endif

// Internal helpers shared by the library's units (not installed).
#ifndef PLUME_INTERNAL_H
#define PLUME_INTERNAL_H

#include <apr_pools.h>
#include <apr_time.h>
#include <semaphore.h>
#include <sys/types.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "plume/plume.h"

extern "C" {
extern plk_debug_fn g_fnDebug;
extern apr_time_t (*g_fnTime)(void);
PLK_API extern void *g_proc_data;
}

namespace plk {

// Failure reported to the error callback with its code; the message is formatted bounded.
void report(uint32_t code, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

apr_pool_t *root_pool();
// A pool under the root pool (or under `parent`); null on failure.
apr_pool_t *sub_pool(apr_pool_t *parent = nullptr);

// Name copy cut to 31 characters, NUL-padded.
void copy_name(char dst[PLK_NAME_SIZE], const char *src);

// Joins pieces with the separator, each piece escaped as plk_log says. Cut to size - 1 bytes,
// never inside an escape or a UTF-8 sequence.
void join_escaped(char *dst, uint32_t size, const char *const *pieces, uint32_t count);

// Objects shared with other processes get mode 0660 whatever the umask: processes of different
// users that share one writer share a group.
void set_shared_mode(int fd);
// A log file opened for writing (`flags` without O_CREAT), made when missing: group-writable
// whatever the umask, so that a writer of another account of the logging group appends to it
// too, and never world-writable. -1 with errno.
int open_log_file(const char *path, int flags);

// An existing object of the host is used only when this user made it, or a member of the
// logging group (the effective group, which the objects are made with): its owner must be
// one of them, its mode must keep out everyone else, and it must be a regular file with one
// link (`links` where its maker links it in place). Otherwise the refusal is reported under
// `code` and false returned.
bool trusted_object(int fd, const char *name, uint32_t code, nlink_t links = 1);
// The same check of a status already read (one read: a second could see another state);
// `quiet`: a refusal is not reported.
bool trusted_stat(const struct stat &st, const char *name, uint32_t code, nlink_t links = 1,
                  bool quiet = false);
// Opens an existing object of the host (no link followed) and checks it: the descriptor, or -1
// when it does not exist (also when it was removed while being opened) or (`refused` set,
// reported) may not be used.
int open_trusted(const char *path, int flags, uint32_t code, bool *refused, nlink_t links = 1);
// Makes the named semaphore `name` (value `value`, mode 0660) whole under its name, never under
// another (named_sem.cpp): 0, or the errno (EEXIST when the name exists).
int make_shared_sem(const char *name, unsigned value);
// Makes `path` in /dev/shm whole before it has its name (whole_file.cpp): `size` bytes, the first
// `len` of them `data`, the rest zero, mode 0660. 0; EEXIST when the name exists; ENOSYS where no
// file without a name can be made or linked (no /proc, a /dev/shm without them), for the caller
// to make it its own way; another errno.
int make_whole_shm_file(const char *path, const void *data, size_t len, size_t size);
// A named semaphore of the host, created (value `value`) when missing, otherwise used only
// when trusted, and mapped only when whole; null when it cannot be had (`refused` set when
// refused). Released with shared_sem_close. `opened`, when given, gets the status of the file
// mapped.
sem_t *shared_sem_open(const char *name, unsigned value, bool *refused,
                       struct stat *opened = nullptr);
void shared_sem_close(sem_t *s);
// Whether a named semaphore exists: 1 yes, 0 no, -1 it exists and is refused (reported).
int shared_sem_state(const char *name);
// An account as a report names it: "name (uid N)", or "(uid N)" where it has no name.
std::string account_name(uid_t uid);
// The file that holds a named semaphore ("/x": /dev/shm/sem.x).
std::string sem_path(const char *sem_name);

// The names of the host's ring: the storage "posix-shm" and the four semaphores of the lock "sem".
const char kRingShm[] = "/plume.logq.shm";
const char kRingLockSem[] = "/plume.logq.lock.sem";
const char kRingEmptySem[] = "/plume.logq.empty.sem";
const char kRingFillSem[] = "/plume.logq.fill.sem";
const char kRingWakeSem[] = "/plume.logq.wake.sem";
// An object of the host as its name held it when this process opened it.
struct host_object {
    std::string path;  // its file ("/dev/shm/...")
    dev_t dev;
    ino_t ino;
};
// The objects of the host that `q`'s ring is made of, appended to `out`: the storage
// "posix-shm"'s, and the lock "sem"'s (other kinds have none).
void ring_shm_object(plk_log_q *q, std::vector<host_object> *out);
void ring_sem_objects(plk_log_q *q, std::vector<host_object> *out);

// The ring's and the semaphores' names that a load made, so that a load that fails removes them
// again, as the last user's writer does: nobody else uses objects that did not exist before. A
// load that succeeds, or that leaves them to other processes, forgets them.
enum made_kind { made_sem, made_shm };
void note_made(made_kind kind, const char *name);
void remove_made();
void forget_made();
// The files of the names made so far ("/dev/shm/plume.logq.shm, ..."), "" for none.
std::string made_names();

// Whether another process lives, also where /proc hides it (a zombie counts as gone where its
// entry can be read). A live pid may be a reused one: the writer is known by its lock instead.
bool pid_alive(pid_t pid);

// Control block after the record area of a shared ring. It is not trusted either: the lock
// owner is a hint for recovering a lock whose holder died. The ring's state is kept here and
// mirrored into the header, changed only under the queue lock: a header changed by anyone
// else is put back from this copy, so no record is lost to it.
struct queue_ctl {
    uint32_t magic;
    uint32_t capacity;
    uint32_t record_size;
    uint32_t lock_owner;  // pid holding the lock semaphore, 0 when free
    uint32_t lock_gen;    // counts acquisitions: shows whether the lock still moves
    uint32_t read;        // the ring's read offset, write offset and count
    uint32_t write;
    uint32_t count;
    uint32_t tampered;  // 1 while the header is found changed outside the lock (reported once)
    // Wake-ups are posted only to processes that wait: the producers waiting for a free slot
    // (changed atomically), and whether the writer waits for a record (under the lock).
    uint32_t room_waiters;
    uint32_t writer_waits;
    uint32_t lock_sleepers;  // processes asleep waiting for the lock (changed atomically)
    uint32_t turn_claim;     // lock_gen + 1 when a starved producer claimed the next turn
    uint32_t resets;         // rings reset for damage: a peek before one is not taken after it
    // The pid of the writer process draining the ring, 0 once it has drained it for the last
    // time (changed under the lock): a producer that finds it 0 after its push starts a new
    // writer at once.
    uint32_t writer;
    // Set by a user that leaves as the last one: the writer looks at once whether any is left.
    uint32_t look_asked;
    // The writer's newest report, for its users' error callbacks: `error_seq` is odd while the
    // writer changes it.
    uint32_t error_seq;
    uint32_t error_code;
    char error_text[244];
    // Records pushed since the ring was made, and those taken out of it (written, or thrown
    // away by a reset): the n-th pushed is handled once `taken` has reached n, which a leaving
    // producer waits for. Both wrap, and change under the lock only.
    uint32_t pushed;
    uint32_t taken;
    // Records the writer could not write (an appender failed on them), for its users.
    uint32_t unwritten;
};
const uint32_t kQueueMagic = 0x504c4b52;  // "PLKR": a ring of another layout is refused
queue_ctl *queue_ctl_of(plk_log_q *q);
size_t queue_total_size(uint32_t capacity, uint32_t record_size);
// Makes the ring consistent again (called under the queue lock): after a holder died, or after
// the header or the control block was changed from outside. When nothing locates the records
// any more the ring starts empty; the records it held are counted, reported, and announced by
// an ERROR record per category of this process, queued into the emptied ring.
void queue_repair(plk_log_q *q);
// Writes every page of the ring once, so that no push or pop of this process faults one in
// while it holds the lock. Called after the ring is mapped, and by a writer after its fork.
void queue_touch(plk_log_q *q);
// Records in the ring (never above the capacity), from the control block.
uint32_t queue_count(plk_log_q *q);
// Pops up to max records into out (called under the queue lock) with one check and one update
// of the ring's state; the number popped.
uint32_t queue_pop_many(plk_log_q *q, plk_log_record *out, uint32_t max);
// Where a peek started: the read offset, and the resets seen.
struct peek_mark {
    uint32_t read, resets;
};
// Copies up to max records out under the queue lock without taking them, after `skip` already
// copied since `from` (set when skip is 0); 0 when the ring moved since. A writer takes them
// (queue_commit, again under the lock) only once they are written, so a writer killed between
// the two loses none: the next one writes them again.
uint32_t queue_peek_many(plk_log_q *q, plk_log_record *out, uint32_t skip, uint32_t max,
                         peek_mark *from);
uint32_t queue_commit(plk_log_q *q, const peek_mark &from, uint32_t n);
// Whether the record pushed as `ticket` has left the ring (written, or counted as lost).
bool queue_handled(plk_log_q *q, uint32_t ticket);

// Appenders of this process's table.
int appenders_init_all();
void appenders_destroy_all();

// Process mode: a producer checks (at most once a second, while the ring stays full and after
// a push) that the host's writer is alive and starts a new one when it is gone, at once when the
// ring says its writer ended.
void writer_watch();
// After a push; `writer_ended`: the ring's writer mark was 0 under the lock; `ticket`: the
// ring's push count after it.
void after_push(bool writer_ended, uint32_t ticket);
// Producers of this process hold the ring's mapping while they push (ring_gate.cpp): a process
// that moves to a new ring closes the gate, and waits for those inside, before it unmaps.
void ring_enter();
void ring_leave();
bool ring_close(int bound_ms);  // false (and still open) when those inside did not leave
void ring_open();
bool ring_inside();  // whether this thread is inside
// A look inside the gate found that the process must move: producers waiting for room give up
// their wait (PLK_E_QUEUE_FULL), move it outside the gate, and push again.
void ring_want_move(bool wanted);
bool ring_move_wanted();
void move_ring_now();

// An appender could not write a text (see the dispatcher, which counts the records it lost).
void note_write_failed();
// Records the dispatcher could not write since the last call.
uint32_t take_unwritten();
// Wakes a writer that waits for a record (lock "sem"; others wait one slice at most).
void wake_writer(plk_log_q *q);
// Process mode, under the attach lock with no user and no writer left: no process holds the
// queue lock, whatever its record says; one left held is given back (lock "sem"), and reported.
void free_queue_lock(plk_log_q *q);

// Local time and its formatting, safe in a writer forked from a threaded loader: see
// local_time.cpp. The snapshot is taken by the loader before the fork.
void time_zone_snapshot();
void time_zone_snapshot_only();
void local_time(int64_t usec, apr_time_exp_t *e);
size_t format_time(char *out, size_t size, const char *fmt, const apr_time_exp_t *e);

// Time slice of every bounded wait, and the bounds.
const int kWaitSliceMs = 100;
const int kLockBoundMs = 5000;   // exclusive access to the ring
const int kRoomBoundMs = 30000;  // a blocking producer waiting for a free slot

}  // namespace plk

#define PLK_REPORT(code, ...) ::plk::report((code), __FILE__, __LINE__, __VA_ARGS__)
#define PLK_TRACE(fmt, ...)                                                              \
    do {                                                                                 \
        if (g_fnDebug)                                                                   \
            plk_debug("%5s[%s]::%d - " fmt, "DEBUG", __func__, __LINE__, ##__VA_ARGS__); \
    } while (0)

#endif

// Ring storage in the POSIX shared-memory object "plume.logq.shm", shared by every process of
// the host. An existing object is reused as it is, so records written before a writer restart
// are still delivered; one of another size, or one that this user or its logging group did not
// make, is refused rather than used.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal.h"

namespace {

const char *const kName = plk::kRingShm;

struct state {
    int fd;
    dev_t dev;  // the object mapped, as its name held it when opened
    ino_t ino;
    size_t total;
    uint32_t header_size;
    void *addr;
    apr_pool_t *pool;
};

// A ring of another size cannot be used, and in the sticky /dev/shm only its owner or root may
// remove it: the refusal says whose it is and what it was made for.
void refuse_size(const struct stat &st, uint32_t capacity) {
    const size_t fixed = plk::queue_total_size(0, PLK_RECORD_SIZE), size = (size_t)st.st_size;
    char made_for[64] = "by a build of another layout";
    if (size > fixed && (size - fixed) % PLK_RECORD_SIZE == 0)
        plk_snprintf(made_for, sizeof made_for, "for array_size %u",
                     (unsigned)((size - fixed) / PLK_RECORD_SIZE));
    PLK_REPORT(PLK_E_SHM,
               "/dev/shm%s exists with another size: made by %s %s, this process has array_size "
               "%u; it is removed by its owner%s or root once no process uses it",
               kName, plk::account_name(st.st_uid).c_str(), made_for, capacity,
               st.st_uid == geteuid() ? " (this user)" : "");
}

int open_object(size_t total, uint32_t capacity, int *out_fd) {
    // Sized before it has its name: a loader killed meanwhile leaves no empty ring behind.
    int err = plk::make_whole_shm_file("/dev/shm/plume.logq.shm", nullptr, 0, total);
    if (err == 0) plk::note_made(plk::made_shm, kName);
    if (err == ENOSYS) {  // no /proc: made and sized under its name
        int fd = shm_open(kName, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0660);
        if (fd >= 0) {
            plk::set_shared_mode(fd);
            if (ftruncate(fd, (off_t)total) != 0) {
                PLK_REPORT(PLK_E_SHM, "ftruncate is failed");
                close(fd);
                shm_unlink(kName);
                return PLK_E_SHM;
            }
            plk::note_made(plk::made_shm, kName);
            *out_fd = fd;
            return 0;
        }
        err = errno;
    }
    if (err != 0 && err != EEXIST) {
        PLK_REPORT(PLK_E_SHM, "shm_open failed error:%s, name:%s", strerror(err), kName);
        return PLK_E_SHM;
    }
    // Without waiting: a FIFO planted under the name would hold the open (refused below).
    int fd = shm_open(kName, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        PLK_REPORT(PLK_E_SHM, "shm_open failed error:%s, name:%s", strerror(errno), kName);
        return PLK_E_SHM;
    }
    // Anyone may create the name first: the ring of another user would hand our records to
    // its owner and let it rewrite them before the writer drains them.
    if (!plk::trusted_object(fd, "/dev/shm/plume.logq.shm", PLK_E_SHM)) {
        close(fd);
        return PLK_E_SHM;
    }
    // The creator may still be sizing it.
    struct stat st;
    for (int i = 0; i < 100; ++i) {
        if (fstat(fd, &st) != 0 || st.st_size != 0) break;
        plk_sleep(10);
    }
    if (fstat(fd, &st) != 0 || (size_t)st.st_size != total) {
        if (fstat(fd, &st) == 0)
            refuse_size(st, capacity);
        else
            PLK_REPORT(PLK_E_SHM, "shm_open failed error:%s, name:%s", strerror(errno), kName);
        close(fd);
        return PLK_E_SHM;
    }
    *out_fd = fd;
    return 0;
}

int init(plk_log_q *q, uint32_t data_size, void **header, uint32_t header_size) {
    apr_pool_t *pool = plk::sub_pool();
    if (!pool) return PLK_E_POOL;
    size_t total = (size_t)header_size + data_size;
    int fd = -1;
    int rc = open_object(total, q->capacity, &fd);
    if (rc != 0) {
        apr_pool_destroy(pool);
        return rc;
    }
    // Mapped in whole now: a page first touched by a push or a pop would be faulted in while
    // the queue lock is held, holding up every other process.
    void *addr = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    int err = errno;
    struct stat st = {};
    fstat(fd, &st);  // what the writer finds its ring by (unknown, it is found by nobody)
    close(fd);       // the mapping stays; a forked writer then holds no descriptor of it
    if (addr == MAP_FAILED) {
        PLK_REPORT(PLK_E_SHM, "mmap failed errno:%d, name:%s", err, kName);
        apr_pool_destroy(pool);
        return PLK_E_SHM;
    }
    state *s = (state *)apr_pcalloc(pool, sizeof *s);
    s->fd = -1;
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    s->total = total;
    s->header_size = header_size;
    s->addr = addr;
    s->pool = pool;
    q->storage_state = s;
    *header = addr;
    return 0;
}

size_t size(plk_log_q *q) { return q->storage_state ? ((state *)q->storage_state)->total : 0; }

void *get(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    return s ? (char *)s->addr + s->header_size : nullptr;
}

int destroy(plk_log_q *q) {
    state *s = (state *)q->storage_state;
    if (!s) return 0;
    munmap(s->addr, s->total);
    apr_pool_destroy(s->pool);
    q->storage_state = nullptr;
    return 0;
}

int remove_name(void) {
    shm_unlink(kName);
    return 0;
}

}  // namespace

void plk::ring_shm_object(plk_log_q *q, std::vector<host_object> *out) {
    const state *s =
        q->storage && q->storage->get == get ? (const state *)q->storage_state : nullptr;
    if (s) out->push_back({std::string("/dev/shm") + kName, s->dev, s->ino});
}

extern "C" const plk_log_storage plk_log_storage_posix_shm = {"posix-shm", init,    size,
                                                              get,         destroy, remove_name};

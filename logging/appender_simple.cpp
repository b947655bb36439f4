// Appender types "stdout", "file" and "noop".
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "internal.h"

namespace plk {
// Writes all of it, across short writes and interrupts; false on failure, which the dispatcher
// counts against the records it was writing.
bool write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            note_write_failed();
            return false;
        }
        text += n;
        len -= (size_t)n;
    }
    return true;
}
}  // namespace plk

namespace {

// stdout goes through write(2), not stdio: the writer process may be a fork of a threaded
// loader whose threads held stdio locks at the fork.
int stdout_init(plk_appender *) { return 0; }
void nothing(plk_appender *) {}
void stdout_append(plk_appender *, const char *text, uint32_t) {
    plk::write_all(1, text, strlen(text));
}

struct file_state {
    apr_pool_t *pool;
    int fd;
};

int file_init(plk_appender *a) {
    apr_pool_t *pool = plk::sub_pool();
    if (!pool) return PLK_E_POOL;
    const char *path = plk_prop_get(&a->props, "out_file");
    int fd = path ? plk::open_log_file(path, O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
    if (fd < 0) {
        PLK_REPORT(PLK_E_ARG, "apr_message:%s\n", path ? strerror(errno) : "out_file is not set");
        apr_pool_destroy(pool);
        return PLK_E_OPEN;
    }
    file_state *s = (file_state *)apr_pcalloc(pool, sizeof *s);
    s->pool = pool;
    s->fd = fd;
    a->type_state = s;
    return 0;
}

void file_append(plk_appender *a, const char *text, uint32_t len) {
    file_state *s = (file_state *)a->type_state;
    if (!s) {
        plk::note_write_failed();
        PLK_REPORT(PLK_E_OPEN, "file not opened[fp:%p]", (void *)nullptr);
        return;
    }
    if (!plk::write_all(s->fd, text, len))
        PLK_REPORT(PLK_E_WRITE, "Log file write failed: %s", strerror(errno));
}

void file_destroy(plk_appender *a) {
    file_state *s = (file_state *)a->type_state;
    if (!s) return;
    close(s->fd);
    apr_pool_destroy(s->pool);
    a->type_state = nullptr;
}

int noop_init(plk_appender *) { return 0; }
void noop_append(plk_appender *, const char *, uint32_t) {}

}  // namespace

extern "C" {
const plk_appender_type plk_appender_type_stdout = {"stdout",      stdout_init, nothing,
                                                    stdout_append, nothing,     nothing};
const plk_appender_type plk_appender_type_file = {"file",      file_init, nothing,
                                                  file_append, nothing,   file_destroy};
const plk_appender_type plk_appender_type_noop = {"noop",      noop_init, nothing,
                                                  noop_append, nothing,   nothing};
}

// Appender type "rolling-file": one file per local day, numbered, begun anew at a size limit,
// refusing records while its directory is over a size limit.
// Names: <directory>/<prefix>-<YYYYMMDD>-<index zero-padded to digits>.log
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal.h"

namespace plk {
bool write_all(int fd, const char *text, size_t len);
}

namespace {

const int64_t kDirCheckEvery = 5LL * 60 * 1000000;  // microseconds

struct plk_rolling_file {
    uint32_t index;
    uint32_t size;
    int64_t date;
    apr_pool_t *pool;
    plk_prop *props;
    int64_t last_dir_check;
    uint8_t dir_full;
    char file_name[512];
    int fd;     // -1 when no file is open; kept open between batches
    dev_t dev;  // identity of the open file, to see it moved away or replaced
    ino_t ino;
    apr_pool_t *file_pool;
    char *wbuf;  // texts between open and close, written at close (or when full)
    uint32_t wlen;
    uint32_t limit;  // limit_size, digits and limit_dir_size, read once at init
    uint32_t digits;
    int64_t dir_limit;
    int64_t same_day_second;  // a second found to be in the day of `date`; -1 for none
};

const uint32_t kWriteBuffer = 64 * 1024;

void flush(plk_rolling_file *s) {
    if (s->wlen && s->fd >= 0 && !plk::write_all(s->fd, s->wbuf, s->wlen))
        PLK_REPORT(PLK_E_WRITE, "Log file write failed: %s", strerror(errno));
    s->wlen = 0;
}

void day_text(int64_t t, char out[16]) {
    apr_time_exp_t e;
    plk::local_time(t, &e);
    plk_snprintf(out, 16, "%04d%02d%02d", e.tm_year + 1900, e.tm_mon + 1, e.tm_mday);
}

// False when the name would not fit.
bool build_name(plk_rolling_file *s) {
    const char *dir = plk_prop_get(s->props, "directory"),
               *prefix = plk_prop_get(s->props, "prefix");
    int digits = plk_prop_get_i(s->props, "digits");
    char day[16], index[16];
    day_text(s->date, day);
    plk_snprintf(index, sizeof index, "%0*u", digits, s->index);
    size_t need = strlen(dir) + strlen(prefix) + strlen(day) + strlen(index) + 7;
    if (need > sizeof s->file_name - 1) return false;
    plk_snprintf(s->file_name, sizeof s->file_name, "%s/%s-%s-%s.log", dir, prefix, day, index);
    return true;
}

// Continues the numbering of today's files: the byte-wise last name that matches.
uint32_t last_index(const char *dir, const char *prefix, int digits, int64_t now) {
    char day[16];
    day_text(now, day);
    std::string head = std::string(prefix) + "-" + day + "-";
    std::string best;
    if (DIR *d = opendir(dir)) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() != head.size() + (size_t)digits + 4 ||
                n.compare(0, head.size(), head) != 0 || n.compare(n.size() - 4, 4, ".log") != 0)
                continue;
            if (n > best) best = n;
        }
        closedir(d);
    }
    PLK_TRACE("lastFilename: %s\n", best.c_str());
    size_t dash = best.rfind('-');
    return dash == std::string::npos ? 0 : (uint32_t)strtoul(best.c_str() + dash + 1, nullptr, 10);
}

int rolling_init(plk_appender *a) {
    PLK_TRACE("plk_appender_rolling_file init START\n");
    const char *dir = plk_prop_get(&a->props, "directory"),
               *prefix = plk_prop_get(&a->props, "prefix");
    int digits = plk_prop_get_i(&a->props, "digits");
    struct stat st;
    if (!dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        PLK_REPORT(PLK_E_NO_DIR, "not exists dir[%s]", dir);
        return PLK_E_NO_DIR;
    }
    if (!prefix || digits < 1 || digits > 9) {
        PLK_REPORT(PLK_E_ARG, "rolling-file[name:%s] needs prefix and digits 1..9", a->name);
        return PLK_E_ARG;
    }
    apr_pool_t *pool = plk::sub_pool(), *file_pool = nullptr;
    if (!pool) return PLK_E_POOL;
    if (apr_pool_create(&file_pool, pool) != APR_SUCCESS) {
        apr_pool_destroy(pool);
        return PLK_E_POOL;
    }
    plk_rolling_file *s = (plk_rolling_file *)apr_pcalloc(pool, sizeof *s);
    s->date = plk_time_now();
    s->same_day_second = -1;
    s->props = &a->props;
    s->fd = -1;
    s->pool = pool;
    s->file_pool = file_pool;
    s->wbuf = (char *)apr_palloc(pool, kWriteBuffer);
    s->limit = (uint32_t)getMemorySize(plk_prop_get(&a->props, "limit_size"));
    s->digits = (uint32_t)digits;
    s->dir_limit = getMemorySize(plk_prop_get(&a->props, "limit_dir_size"));
    s->index = last_index(dir, prefix, digits, s->date);
    if (!build_name(s)) {
        PLK_REPORT(PLK_E_ARG, "rolling-file[name:%s] file name too long", a->name);
        apr_pool_destroy(pool);
        return PLK_E_ARG;
    }
    if (stat(s->file_name, &st) == 0) s->size = (uint32_t)st.st_size;
    a->type_state = s;
    PLK_TRACE("plk_appender_rolling_file init END\n");
    return 0;
}

void close_file(plk_rolling_file *s) {
    flush(s);
    close(s->fd);
    s->fd = -1;
}

// The file stays open from batch to batch. A file moved away, removed or replaced under its name
// (by log rotation outside, or by hand) is let go, so the next text goes to the configured name
// again; the size counted so far belonged to the old file.
void rolling_open(plk_appender *a) {
    plk_rolling_file *s = (plk_rolling_file *)a->type_state;
    if (!s) return;
    bool replaced = false;
    if (s->fd >= 0) {
        struct stat st;
        if (stat(s->file_name, &st) == 0 && st.st_dev == s->dev && st.st_ino == s->ino) return;
        close_file(s);
        replaced = true;
    }
    s->fd = open(s->file_name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                 0664);  // never world-writable
    if (s->fd < 0) {
        PLK_REPORT(PLK_E_OPEN, "file opened error[filename:%s, apr:%s]", s->file_name,
                   strerror(errno));
        return;
    }
    struct stat st;
    if (fstat(s->fd, &st) != 0) {
        s->dev = 0;
        s->ino = 0;  // no identity: the next batch opens the name again
        return;
    }
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    if (replaced) s->size = (uint32_t)st.st_size;
}

void rolling_append(plk_appender *a, const char *text, uint32_t len) {
    plk_rolling_file *s = (plk_rolling_file *)a->type_state;
    if (!s) {
        PLK_REPORT(PLK_E_WRITE, "Appender[name:%s] isn`t normally initialized", a->name);
        return;
    }
    int64_t now = plk_time_now();
    bool changed = false;
    if ((uint64_t)s->size + len >= s->limit) {
        ++s->index;
        s->size = 0;
        changed = true;
    }
    s->size += len;
    if (!isInDigits(s->index, s->digits)) {
        s->index = 0;
        changed = true;
    }
    // The day changes only at a second's boundary: records within a second already compared
    // need no local time of their own.
    const int64_t second = now >= 0 ? now / 1000000 : -((-now - 1) / 1000000) - 1;
    if (second != s->same_day_second) {
        if (isChangedDate(now, s->date)) {
            s->date = now;
            s->index = 0;
            s->size = 0;
            changed = true;
        }
        s->same_day_second = second;
    }
    if (changed) build_name(s);  // fits: the name's length does not change within a day
    // The directory walk is rate-limited by elapsed time.
    if (s->last_dir_check == 0 || now - s->last_dir_check >= kDirCheckEvery ||
        now < s->last_dir_check) {
        s->dir_full = getDirSize(plk_prop_get(s->props, "directory"), nullptr) > s->dir_limit;
        s->last_dir_check = now;
    }
    if (s->dir_full) {
        PLK_REPORT(PLK_E_DIR_FULL, "directory is full and not logged");
        return;
    }
    PLK_TRACE("LOG: %s\n", text);
    if (s->fd < 0) rolling_open(a);  // after a roll within one batch
    if (s->fd < 0) {
        PLK_REPORT(PLK_E_WRITE, "Log file write failed: %s", "no open file");
        return;
    }
    if (s->wlen + len > kWriteBuffer) flush(s);
    if (len > kWriteBuffer) {
        if (!plk::write_all(s->fd, text, len))
            PLK_REPORT(PLK_E_WRITE, "Log file write failed: %s", strerror(errno));
    } else {
        memcpy(s->wbuf + s->wlen, text, len);
        s->wlen += len;
    }
    if (changed)
        close_file(s);  // this text went to the current file; the next one opens the new name
}

// The end of a batch: its texts are written, the file stays open for the next one.
void rolling_close(plk_appender *a) {
    plk_rolling_file *s = (plk_rolling_file *)a->type_state;
    if (s && s->fd >= 0) flush(s);
}

void rolling_destroy(plk_appender *a) {
    plk_rolling_file *s = (plk_rolling_file *)a->type_state;
    if (!s) return;
    if (s->fd >= 0) close_file(s);
    apr_pool_destroy(s->pool);
    a->type_state = nullptr;
}

}  // namespace

extern "C" const plk_appender_type plk_appender_type_rolling_file = {
    "rolling-file", rolling_init, rolling_open, rolling_append, rolling_close, rolling_destroy};

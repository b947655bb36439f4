// Appender type "rolling-file": one file per local day, numbered, begun anew at a size limit;
// its directory is kept within a size limit by removing this appender's oldest files.
// Names: <directory>/<prefix>-<YYYYMMDD>-<index zero-padded to digits>.log
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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
    bool over_noted;  // said that the directory stays over its limit (until it is under again)
    char file_name[512];
    int fd;     // -1 when no file is open; kept open between batches
    dev_t dev;  // identity of the open file, to see it moved away or replaced
    ino_t ino;
    apr_pool_t *file_pool;
    char *wbuf;  // texts between open and close, written at close (or when full)
    uint32_t wlen;
    uint32_t limit;  // limit_size, digits and limit_dir_size, read once at init
    uint32_t digits;
    int64_t dir_limit;        // 0: none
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
    s->fd = plk::open_log_file(s->file_name, O_WRONLY | O_APPEND | O_CLOEXEC);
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

// Queues a text for the open file (opening it after a roll).
void put_text(plk_appender *a, plk_rolling_file *s, const char *text, uint32_t len) {
    if (s->fd < 0) rolling_open(a);
    if (s->fd < 0) {
        plk::note_write_failed();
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
}

// A record of the appender itself, formatted by its layout like any other and written to its
// current file.
void notice(plk_appender *a, plk_rolling_file *s, const char *const *pieces) {
    if (!a->layout) return;
    uint32_t n = 0;
    while (pieces[n]) ++n;
    char out[PLK_OUT_SIZE];
    uint32_t len = 0;
    if (a->layout->format(a, a->name, PLK_LEVEL_WARN, pieces, n, out, &len) == 0 && len > 0) {
        put_text(a, s, out, len);
        s->size += len;
    }
    a->layout->free(a, out);
}

// A rolled file of this appender: "<prefix>-<8 digits>-<1 to 9 digits>.log".
struct rolled {
    std::string name;
    std::string day;
    struct timespec mtime;
    uint32_t index;
    int64_t size;
};

bool own_name(const std::string &n, const std::string &prefix, rolled *r) {
    const size_t head = prefix.size() + 1, at = head + 9;
    if (n.size() < at + 5 || n.size() > at + 13 || n.compare(0, prefix.size(), prefix) != 0 ||
        n[prefix.size()] != '-' || n[head + 8] != '-' || n.compare(n.size() - 4, 4, ".log") != 0)
        return false;
    std::string day = n.substr(head, 8), index = n.substr(at, n.size() - 4 - at);
    if (day.find_first_not_of("0123456789") != std::string::npos ||
        index.find_first_not_of("0123456789") != std::string::npos)
        return false;
    r->name = n;
    r->day = day;
    r->index = (uint32_t)strtoul(index.c_str(), nullptr, 10);
    return true;
}

// This appender's files other than the one it writes, oldest first: by the day in the name,
// then by last change (an index that wrapped to 0 is newer than the 9s before it).
std::vector<rolled> rolled_files(int dfd, const std::string &prefix, const plk_rolling_file *s) {
    std::vector<rolled> out;
    const char *slash = strrchr(s->file_name, '/');
    std::string active = slash ? slash + 1 : s->file_name;
    int listing = dup(dfd);
    DIR *d = listing < 0 ? nullptr : fdopendir(listing);
    if (!d) {
        if (listing >= 0) close(listing);
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        rolled r;
        struct stat st;
        if (!own_name(e->d_name, prefix, &r) || r.name == active ||
            fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (s->fd >= 0 && st.st_dev == s->dev && st.st_ino == s->ino) continue;
        r.mtime = st.st_mtim;
        r.size = st.st_size;
        out.push_back(r);
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const rolled &x, const rolled &y) {
        if (x.day != y.day) return x.day < y.day;
        if (x.mtime.tv_sec != y.mtime.tv_sec) return x.mtime.tv_sec < y.mtime.tv_sec;
        if (x.mtime.tv_nsec != y.mtime.tv_nsec) return x.mtime.tv_nsec < y.mtime.tv_nsec;
        return x.index < y.index;
    });
    return out;
}

// The directory over its limit: this appender's oldest files give way until the rest fits, as
// log rotation with a kept count does, and a record names them. Other files of the directory
// and the file being written are never removed: when they alone pass the limit, no history is
// given up for nothing, the records are still written and a record says so once.
void keep_dir_limit(plk_appender *a, plk_rolling_file *s) {
    if (s->dir_limit <= 0) return;
    const char *dir = plk_prop_get(s->props, "directory"),
               *prefix = plk_prop_get(s->props, "prefix");
    flush(s);  // what is buffered counts
    int64_t total = getDirSize(dir, nullptr);
    if (total <= s->dir_limit) {
        s->over_noted = false;
        return;
    }
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    std::vector<rolled> files = rolled_files(dfd, prefix, s);
    int64_t own = 0;
    for (const rolled &r : files) own += r.size;
    if (total - own > s->dir_limit) files.clear();
    std::vector<std::string> removed;
    for (const rolled &r : files) {
        if (total <= s->dir_limit) break;
        if (unlinkat(dfd, r.name.c_str(), 0) != 0) continue;
        total -= r.size;
        removed.push_back(r.name);
    }
    close(dfd);
    static const char kRemoved[] =
        "Oldest log files removed to keep the directory within its size limit.";
    static const char kOver[] =
        "The log directory stays over its size limit by files other "
        "than this log's older ones; records are still written.";
    std::string limit = std::to_string((long long)s->dir_limit);
    // Names in groups that fit one record each.
    for (size_t i = 0; i < removed.size();) {
        std::string names;
        size_t count = 0;
        for (; i < removed.size() && (names.empty() || names.size() + removed[i].size() < 2048);
             ++i, ++count)
            names += (names.empty() ? "" : ",") + removed[i];
        std::string n = std::to_string(count);
        const char *pieces[] = {"group", "status",  "desc",  kRemoved,      "limit", limit.c_str(),
                                "count", n.c_str(), "files", names.c_str(), nullptr};
        notice(a, s, pieces);
    }
    if (total <= s->dir_limit) {
        s->over_noted = false;
    } else if (!s->over_noted) {
        std::string size = std::to_string((long long)total);
        const char *pieces[] = {"group",       "status", "desc",       kOver,  "limit",
                                limit.c_str(), "size",   size.c_str(), nullptr};
        notice(a, s, pieces);
        s->over_noted = true;
    }
}

void rolling_append(plk_appender *a, const char *text, uint32_t len) {
    plk_rolling_file *s = (plk_rolling_file *)a->type_state;
    if (!s) {
        plk::note_write_failed();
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
    PLK_TRACE("LOG: %s\n", text);
    put_text(a, s, text, len);
    if (changed)
        close_file(s);  // this text went to the current file; the next one opens the new name
    // The directory walk: at the first text, at each new file and otherwise rate-limited by
    // elapsed time.
    if (changed || s->last_dir_check == 0 || now - s->last_dir_check >= kDirCheckEvery ||
        now < s->last_dir_check) {
        s->last_dir_check = now;
        keep_dir_limit(a, s);
    }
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

// Small utilities: bounded formatting, level names, the debug trace, clock, number and size texts.
#include <apr_lib.h>
#include <apr_strings.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "internal.h"

extern "C" {
// Small helpers for the rest of the library: text formatting, level names, time, number checks and
// size totals. Most work only on their arguments; the shared state is these two function pointers,
// for debug output and the clock, and the buffer behind the error texts.
plk_debug_fn g_fnDebug = nullptr;
apr_time_t (*g_fnTime)(void) = apr_time_now;
}

namespace {
// Indexed by level number; slot 0 is empty because 0 means no level.
const char *const kLevelNames[] = {nullptr, "DEBUG", "INFO", "WARN", "ERROR"};
}

int plk_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    if (!buf || size == 0) return 0;
    return apr_vsnprintf(buf, size, fmt, ap);
}

int plk_snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = plk_vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

// Null for a level outside 1 to 4.
const char *plk_levelToString(uint32_t level) {
    return level >= 1 && level <= 4 ? kLevelNames[level] : nullptr;
}

// Ignores case, so "warn" gives 3; null or an unknown name gives 0.
uint32_t plk_stringToLevel(const char *text) {
    if (!text) return 0;
    for (uint32_t l = 1; l <= 4; ++l)
        if (strcasecmp(text, kLevelNames[l]) == 0) return l;
    return 0;
}

// APR sleeps in microseconds; the cast comes before the multiplication so that a large ms does not
// overflow 32 bits.
void plk_sleep(uint32_t ms) { apr_sleep((apr_interval_time_t)ms * 1000); }

int64_t plk_time_now(void) { return g_fnTime(); }

// The text lives in one static buffer, which the next call overwrites.
const char *plk_aprStrError(int status) {
    static char buf[512];
    apr_strerror(status, buf, sizeof buf);
    return buf;
}

void plk_set_debug(plk_debug_fn hook) { g_fnDebug = hook; }

void plk_debug(const char *fmt, ...) {
    // Read once, so that the pointer tested is the pointer called.
    plk_debug_fn hook = g_fnDebug;
    if (!hook) return;
    char line[1024] = {0};
    va_list ap;
    va_start(ap, fmt);
    plk_vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    hook(line);
}

int isNumeric(const char *text) {
    if (!text || !*text) return 0;
    char *end = nullptr;
    // Numeric only if strtod stops at the terminator: "12a" leaves "a" and fails.
    strtod(text, &end);
    return *end == '\0';
}

int isInteger(const char *text) { return isNumeric(text) && !strchr(text, '.'); }

// 999 fits in 3 digits, 1000 does not; zero fits any count.
int isInDigits(uint32_t number, uint32_t digits) {
    if (number == 0) return 1;
    uint32_t n = 0;
    for (; number; number /= 10) ++n;
    return n <= digits;
}

int isChangedDate(int64_t a, int64_t b) {
    apr_time_exp_t ea, eb;
    plk::local_time(a, &ea);
    plk::local_time(b, &eb);
    // The year is compared too, as the same day number recurs each year.
    return ea.tm_year != eb.tm_year || ea.tm_yday != eb.tm_yday;
}

int strcmpForQsort(const void *a, const void *b) {
    // qsort passes pointers to the elements, which are themselves string pointers.
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

// Replaces the first match only and returns its offset: "%" by "xy" in "a%b" gives "axyb" and 1.
// Without a match dst stays untouched. The caller provides room for the result.
uint32_t strrep(char *dst, const char *text, const char *search, const char *replacement) {
    const char *at = strstr(text, search);
    if (!at) return 0xFFFFFFFFu;
    size_t pos = (size_t)(at - text), sl = strlen(search), rl = strlen(replacement);
    memmove(dst, text, pos);
    memcpy(dst + pos, replacement, rl);
    strcpy(dst + pos + rl, at + sl);
    return (uint32_t)pos;
}

// "1.5K" gives 1536 and "10MB" 10485760; anything after the unit but one "B" gives 0.
int64_t getMemorySize(const char *text) {
    if (!text) return 0;
    size_t n = 0;
    while ((text[n] >= '0' && text[n] <= '9') || text[n] == '.') ++n;
    double mult = 1;
    if (text[n] != '\0') {
        char unit = text[n];
        if (!apr_isalpha(unit) || (text[n + 1] != '\0' && text[n + 1] != 'B')) return 0;
        if (unit == 'K')
            mult = 1024.0;
        else if (unit == 'M')
            mult = 1024.0 * 1024;
        else if (unit == 'G')
            mult = 1024.0 * 1024 * 1024;
    }
    char num[64];
    if (n >= sizeof num) return 0;
    memcpy(num, text, n);
    num[n] = '\0';
    double v = n ? strtod(num, nullptr) * mult : 0;
    if (!(v < 9.2e18)) return 0;  // out of range of the result: no size
    return (int64_t)v;
}

namespace {
// Owns dirfd: closedir releases it, or the close below when fdopendir fails.
int64_t dir_size(int dirfd, int depth) {
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return 0;
    }
    int64_t sum = 0;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        struct stat st;
        // Symbolic links are not followed, so their targets are not counted and a link cannot
        // cause a loop.
        if (fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            // Adds the file's length, not the blocks it occupies.
            sum += st.st_size;
        } else if (S_ISDIR(st.st_mode) && depth < 64) {
            // Each level keeps its descriptor open during the recursion, which the depth limit
            // bounds.
            int sub =
                openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) sum += dir_size(sub, depth + 1);
        } else {
            PLK_TRACE("%s is not directory and file\n", e->d_name);
        }
    }
    closedir(d);
    return sum;
}
}  // namespace

// A directory that cannot be opened counts as empty.
int64_t getDirSize(const char *dir, apr_pool_t *) {
    if (!dir) return 0;
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : dir_size(fd, 0);
}

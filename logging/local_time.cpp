// Local time without the C library's time-zone lock.
//
// The writer process is forked from the first loader, which may be a threaded server: if one of
// its threads was inside localtime() or strftime() at the fork, the C library's time-zone lock
// stays taken for ever in the child. So the library converts and formats times itself, from a
// table of UTC offsets that the loader takes (safely, before forking) for the coming year.
#include <string.h>
#include <time.h>

#include "internal.h"

namespace {

struct step {
    int64_t from;  // seconds since the epoch
    long gmtoff;
    int isdst;
};

const int kMaxSteps = 64;
step g_steps[kMaxSteps];
int g_nsteps = 0;
int64_t g_until = 0;          // the table covers [g_steps[0].from, g_until)
bool g_no_libc_time = false;  // set in the writer process

const int64_t kSpan = 400LL * 86400;

void offset_at(int64_t t, long *gmtoff, int *isdst) {
    time_t tt = (time_t)t;
    struct tm tm;
    localtime_r(&tt, &tm);
    *gmtoff = tm.tm_gmtoff;
    *isdst = tm.tm_isdst;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t z, int *y, int *m, int *d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = (int64_t)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yy + (*m <= 2));
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

const char *const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char *const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

}  // namespace

namespace plk {

void time_zone_snapshot() {
    int64_t now = (int64_t)time(nullptr);
    int n = 0;
    long off;
    int dst;
    offset_at(now, &off, &dst);
    g_steps[n++] = {now - 86400, off, dst};
    for (int64_t t = now - 86400 + 3600; t < now + kSpan && n < kMaxSteps; t += 3600) {
        long o;
        int d;
        offset_at(t, &o, &d);
        if (o == g_steps[n - 1].gmtoff && d == g_steps[n - 1].isdst) continue;
        // Find the changing second within the hour.
        int64_t lo = t - 3600, hi = t;
        while (hi - lo > 1) {
            int64_t mid = lo + (hi - lo) / 2;
            long mo;
            int md;
            offset_at(mid, &mo, &md);
            if (mo == o && md == d)
                hi = mid;
            else
                lo = mid;
        }
        g_steps[n++] = {hi, o, d};
    }
    g_nsteps = n;
    g_until = now + kSpan;
}

void time_zone_snapshot_only() { g_no_libc_time = true; }

void local_time(int64_t usec, apr_time_exp_t *e) {
    int64_t t = usec / 1000000;
    if (usec % 1000000 < 0) --t;
    bool in_table = g_nsteps > 0 && t >= g_steps[0].from && t < g_until;
    if (!in_table && !g_no_libc_time) {
        apr_time_exp_lt(e, usec);
        return;
    }
    long off = 0;
    int dst = 0;
    for (int i = 0; i < g_nsteps && g_steps[i].from <= t; ++i) {
        off = g_steps[i].gmtoff;
        dst = g_steps[i].isdst;
    }
    int64_t local = t + off;
    int64_t days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    int y, m, d;
    civil_from_days(days, &y, &m, &d);
    static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    memset(e, 0, sizeof *e);
    e->tm_usec = (apr_int32_t)(usec - t * 1000000);
    e->tm_sec = (int)(secs % 60);
    e->tm_min = (int)(secs / 60 % 60);
    e->tm_hour = (int)(secs / 3600);
    e->tm_mday = d;
    e->tm_mon = m - 1;
    e->tm_year = y - 1900;
    e->tm_wday = (int)(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    e->tm_yday = kCum[m - 1] + d - 1 + (m > 2 && leap(y));
    e->tm_isdst = dst;
    e->tm_gmtoff = (apr_int32_t)off;
}

namespace {

// The text of one conversion: written into num, or a constant; any other is copied as written.
const char *conversion(char c, const apr_time_exp_t *e, char (&num)[32]) {
    int y = e->tm_year + 1900, h12 = e->tm_hour % 12 ? e->tm_hour % 12 : 12;
    const size_t n = sizeof num;
    switch (c) {
    case 'Y': plk_snprintf(num, n, "%d", y); return num;
    case 'C': plk_snprintf(num, n, "%02d", y / 100); return num;
    case 'y': plk_snprintf(num, n, "%02d", y % 100); return num;
    case 'm': plk_snprintf(num, n, "%02d", e->tm_mon + 1); return num;
    case 'd': plk_snprintf(num, n, "%02d", e->tm_mday); return num;
    case 'e': plk_snprintf(num, n, "%2d", e->tm_mday); return num;
    case 'H': plk_snprintf(num, n, "%02d", e->tm_hour); return num;
    case 'I': plk_snprintf(num, n, "%02d", h12); return num;
    case 'M': plk_snprintf(num, n, "%02d", e->tm_min); return num;
    case 'S': plk_snprintf(num, n, "%02d", e->tm_sec); return num;
    case 'j': plk_snprintf(num, n, "%03d", e->tm_yday + 1); return num;
    case 'u': plk_snprintf(num, n, "%d", e->tm_wday ? e->tm_wday : 7); return num;
    case 'w': plk_snprintf(num, n, "%d", e->tm_wday); return num;
    case 'p': return e->tm_hour < 12 ? "AM" : "PM";
    case 'a': plk_snprintf(num, 4, "%s", kDays[e->tm_wday % 7]); return num;
    case 'A': return kDays[e->tm_wday % 7];
    case 'b':
    case 'h': plk_snprintf(num, 4, "%s", kMonths[e->tm_mon % 12]); return num;
    case 'B': return kMonths[e->tm_mon % 12];
    case 'F': plk_snprintf(num, n, "%d-%02d-%02d", y, e->tm_mon + 1, e->tm_mday); return num;
    case 'T': plk_snprintf(num, n, "%02d:%02d:%02d", e->tm_hour, e->tm_min, e->tm_sec); return num;
    case 'R': plk_snprintf(num, n, "%02d:%02d", e->tm_hour, e->tm_min); return num;
    case 'D':
        plk_snprintf(num, n, "%02d/%02d/%02d", e->tm_mon + 1, e->tm_mday, y % 100);
        return num;
    case 'z': {
        long o = e->tm_gmtoff, a = o < 0 ? -o : o;
        plk_snprintf(num, n, "%c%02ld%02ld", o < 0 ? '-' : '+', a / 3600, a / 60 % 60);
        return num;
    }
    case 'n': return "\n";
    case 't': return "\t";
    case '%': return "%";
    default:
        num[0] = '%';
        num[1] = c;
        num[2] = '\0';
        return num;
    }
}

}  // namespace

// The common strftime conversions in the C locale.
size_t format_time(char *out, size_t size, const char *fmt, const apr_time_exp_t *e) {
    if (size == 0) return 0;
    size_t at = 0;
    char num[32];
    for (const char *p = fmt; *p && at + 1 < size; ++p) {
        if (*p != '%' || !p[1]) {
            out[at++] = *p;
            continue;
        }
        for (const char *s = conversion(*++p, e, num); *s && at + 1 < size; ++s) out[at++] = *s;
    }
    out[at] = '\0';
    return at;
}

}  // namespace plk

// Proleptic Gregorian calendar arithmetic in UTC on 64-bit seconds, independent of the local
// zone and of the width of time_t (the i386 build must agree with x86-64 past 2038).
#ifndef OXU_CE_UTC_CALENDAR_H
#define OXU_CE_UTC_CALENDAR_H

#include <stdint.h>
#include <string.h>
#include <time.h>

namespace oxu_ce {

// Days since 1970-01-01 of a civil date (month 1-12); H. Hinnant's days_from_civil.
inline int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Seconds since the epoch of the UTC fields, carrying out-of-range values like mktime.
inline int64_t utc_to_seconds(const struct tm *t) {
    int64_t mon = t->tm_mon;
    int64_t year = (int64_t)t->tm_year + 1900 + floor_div(mon, 12);
    mon -= floor_div(mon, 12) * 12;
    int64_t days = days_from_civil(year, mon + 1, 1) + (int64_t)t->tm_mday - 1;
    return days * 86400 + (int64_t)t->tm_hour * 3600 + (int64_t)t->tm_min * 60 + t->tm_sec;
}

// UTC broken-down time of s (weekday and day of year filled, no daylight saving, zone "GMT").
inline void utc_from_seconds(struct tm *t, int64_t s) {
    int64_t days = floor_div(s, 86400);
    int64_t rem = s - days * 86400;
    int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const int64_t y = yoe + era * 400 + (m <= 2);
    memset(t, 0, sizeof *t);
    t->tm_year = (int)(y - 1900);
    t->tm_mon = (int)(m - 1);
    t->tm_mday = (int)d;
    t->tm_hour = (int)(rem / 3600);
    t->tm_min = (int)(rem / 60 % 60);
    t->tm_sec = (int)(rem % 60);
    t->tm_wday = (int)(days + 4 - floor_div(days + 4, 7) * 7);
    t->tm_yday = (int)(days - days_from_civil(y, 1, 1));
    t->tm_zone = "GMT";
}

// Normalises UTC fields in place: carries, weekday, day of year; daylight-saving flag cleared.
inline void utc_normalise(struct tm *t) { utc_from_seconds(t, utc_to_seconds(t)); }

}  // namespace oxu_ce

#endif

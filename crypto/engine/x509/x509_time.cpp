// X.509 Time and Validity; see x509_time.h.
#include "oxu_ce-3.2/x509_time.h"

#include <stdio.h>
#include <string.h>

#include "asn1_internal.h"
#include "utc_calendar.h"

using namespace oxu_ce;

const ASNDescriptor AD_Time[] = {ASN_DESCRIPTOR_HEAD(ASNChoice_New, 0), ASN_ENTRY(AD_UTCTime, 0, 0),
                                 ASN_ENTRY(AD_GeneralizedTime, 0, 0), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_Validity[] = {ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30),
                                     ASN_ENTRY(AD_Time, 0, 0), ASN_ENTRY(AD_Time, 0, 0),
                                     ASN_DESCRIPTOR_END};

namespace {

int cmp_int(int a, int b) { return a > b ? 1 : (a < b ? -1 : 0); }

int select_and_copy(Time *time, int kind, const struct tm *t) {
    if (ASNChoice_Select(time, kind) != 0 || time->choice == nullptr) return -1;
    ((ASNUTCTime *)time->choice)->time = *t;
    return 0;
}

// Local broken-down time of a Time value; false when it has no alternative.
bool local_of(struct tm *out, const Time *time) {
    struct tm utc;
    if (Time_Get(&utc, time) != 0) return false;
    return GmtimeToLocaltime(out, &utc) != (time_t)-1;
}

}  // namespace

int TM_Compare(const struct tm *a, const struct tm *b) {
    if (a == nullptr || b == nullptr) return -1;
    int r = cmp_int(a->tm_year, b->tm_year);
    if (r == 0) r = cmp_int(a->tm_mon, b->tm_mon);
    if (r == 0) r = cmp_int(a->tm_mday, b->tm_mday);
    if (r == 0) r = cmp_int(a->tm_hour, b->tm_hour);
    if (r == 0) r = cmp_int(a->tm_min, b->tm_min);
    if (r == 0) r = cmp_int(a->tm_sec, b->tm_sec);
    return r;
}

Time *Time_New(const struct tm *t, int kind) {
    if (t == nullptr || kind < 0 || kind > TIME_GENERALIZED_TIME) return nullptr;
    Time *time = (Time *)ASNChoice_New(AD_Time, nullptr, 0);
    if (time == nullptr) return nullptr;
    if (select_and_copy(time, kind == TIME_UTC_TIME ? TIME_UTC_TIME : TIME_GENERALIZED_TIME, t) !=
        0) {
        ASN_Delete(&time->asn);
        return nullptr;
    }
    return time;
}

int Time_Set(Time *time, const struct tm *t) {
    if (time == nullptr) return -3;
    if (t == nullptr) return -1;
    return select_and_copy(time, t->tm_year < 150 ? TIME_UTC_TIME : TIME_GENERALIZED_TIME, t);
}

int Time_Get(struct tm *out, const Time *time) {
    if (out == nullptr || time == nullptr || time->select == ASN_CHOICE_NONE ||
        time->choice == nullptr)
        return -1;
    *out = ((const ASNUTCTime *)time->choice)->time;
    return 0;
}

int Validity_SetByPeriod(Validity *v, const struct tm *start, int years, int months, int days) {
    if (v == nullptr) return -1;
    struct tm from;
    if (start != nullptr) {
        from = *start;
    } else {
        time_t now = time(nullptr);
        gmtime_r(&now, &from);
    }
    struct tm to = from;
    to.tm_year += years;
    to.tm_mon += months;
    to.tm_mday += days;
    to.tm_isdst = 0;
    utc_normalise(&to);
    if (v->notBefore == nullptr && ASNSeq_NewOptional((ASN **)&v->notBefore, &v->seq) != 0)
        return -1;
    if (v->notAfter == nullptr && ASNSeq_NewOptional((ASN **)&v->notAfter, &v->seq) != 0) return -1;
    if (Time_Set(v->notBefore, &from) != 0 || Time_Set(v->notAfter, &to) != 0) return -1;
    return 0;
}

int Time_Sprint(char *buffer, int size, const Time *time) {
    if (buffer == nullptr) return -1;
    struct tm local;
    if (!local_of(&local, time)) return -1;
    char text[64];  // asctime_r needs 26; a year beyond 9999 makes the text longer
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) return -1;
    // The asctime form, written here so an unusual year cannot overflow the C library's buffer.
    int n = snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday],
                     kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                     local.tm_sec, local.tm_year + 1900);
    if (n < 0 || n >= size) return -1;
    memcpy(buffer, text, (size_t)n + 1);
    return 0;
}

int Time_SprintByFormat(char *buffer, int size, const Time *time, const char *format) {
    if (buffer == nullptr || format == nullptr) return -1;
    size_t flen = strlen(format);
    if (flen > 63 || (int)flen >= size) return -1;
    struct tm local;
    if (!local_of(&local, time)) return -1;
    char work[64];
    int year = local.tm_year + 1900;
    int two = 0;
    size_t o = 0;
    for (size_t i = 0; i < flen;) {
        const char *p = format + i;
        int value = -1, width = 2;
        if (strncmp(p, "YYYY", 4) == 0) {
            value = year;
            width = 4;
        } else if (strncmp(p, "YY", 2) == 0) {
            value = year;
        } else if (strncmp(p, "MM", 2) == 0) {
            value = local.tm_mon + 1;
        } else if (strncmp(p, "DD", 2) == 0) {
            value = local.tm_mday;
        } else if (strncmp(p, "hh", 2) == 0) {
            value = local.tm_hour;
        } else if (strncmp(p, "mm", 2) == 0) {
            value = local.tm_min;
        } else if (strncmp(p, "ss", 2) == 0) {
            value = local.tm_sec;
        }
        if (value < 0) {
            work[o++] = format[i++];
            continue;
        }
        if (width == 4) {
            work[o++] = (char)('0' + value / 1000 % 10);
            work[o++] = (char)('0' + value / 100 % 10);
        }
        two = value % 100;
        work[o++] = (char)('0' + two / 10);
        work[o++] = (char)('0' + two % 10);
        i += (size_t)width;
    }
    work[o] = 0;
    memcpy(buffer, work, o + 1);
    return 0;
}

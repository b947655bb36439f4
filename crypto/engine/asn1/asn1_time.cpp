// UTCTime and GeneralizedTime values; see asn1_time.h.
#include "oxu_ce-3.2/asn1_time.h"

#include <stdio.h>

#include "asn1_internal.h"
#include "utc_calendar.h"

using namespace oxu_ce;

const ASNDescriptor AD_UTCTime[] = {ASN_DESCRIPTOR_HEAD(ASNUTCTime_New, 0x17), ASN_DESCRIPTOR_END};
const ASNDescriptor AD_GeneralizedTime[] = {ASN_DESCRIPTOR_HEAD(ASNGenTime_New, 0x18),
                                            ASN_DESCRIPTOR_END};

namespace {

// Reads n decimal digits at *p; false (and *p unchanged) when they are not all digits.
bool digits(const char **p, int n, int *out) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        char c = (*p)[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *p += n;
    *out = v;
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of month mon (1-12) of a Gregorian year.
int month_days(int year, int mon) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 2 && leap(year) ? 29 : kDays[mon - 1];
}

// Reads a differential "+hhmm" / "-hhmm" at r (r[0] is the sign) into signed minutes east of
// UTC; false when its fields are not digits or out of range.
bool read_offset(const char *r, int *minutes) {
    int hh = 0, mm = 0;
    const char *p = r + 1;
    if (!digits(&p, 2, &hh) || !digits(&p, 2, &mm) || hh > 23 || mm > 59) return false;
    *minutes = (r[0] == '+' ? 1 : -1) * (hh * 60 + mm);
    return true;
}

// Decodes the text into UTC fields. A field out of its range (month 13, day 30 of February,
// hour 24, second 60 ...) or not made of digits is refused rather than carried into the next
// one: such a time names no instant, and carrying would let two encodings mean one time.
bool parse_time(struct tm *t, const char *text, bool general) {
    memset(t, 0, sizeof *t);
    const char *p = text;
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    if (!digits(&p, general ? 4 : 2, &year) || !digits(&p, 2, &mon) || !digits(&p, 2, &day) ||
        !digits(&p, 2, &hour) || !digits(&p, 2, &min))
        return false;
    if (!general) year += year < 50 ? 2000 : 1900;
    if (mon < 1 || mon > 12 || day < 1 || day > month_days(year, mon) || hour > 23 || min > 59)
        return false;
    int offset = 0;
    if (*p != 'Z' && *p != '+' && *p != '-') {
        if (digits(&p, 2, &sec) && sec > 59) return false;
        if (*p == '.' || *p == ',') {  // a fraction of a second is ignored
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
    }
    if ((*p == '+' || *p == '-') && !read_offset(p, &offset)) return false;
    t->tm_year = year - 1900;
    t->tm_mon = mon - 1;
    t->tm_mday = day;
    t->tm_hour = hour;
    t->tm_min = min - offset;  // local = UTC + offset
    t->tm_sec = sec;
    utc_normalise(t);
    // A differential can move the time out of the years the kind can write.
    const long long utc_year = (long long)t->tm_year + 1900;
    return general ? utc_year >= 0 && utc_year <= 9999 : utc_year >= 1950 && utc_year <= 2049;
}

ASN *time_new(const ASNDescriptor *desc, ASNBuf *in, int flags, bool general) {
    static const Ops utc_ops = {ASNUTCTime_encodeDER, ASN_getDER, ASNUTCTime_copy, ASN_defaultDel};
    static const Ops gen_ops = {ASNGenTime_encodeDER, ASN_getDER, ASNUTCTime_copy, ASN_defaultDel};
    ASNUTCTime *v =
        (ASNUTCTime *)alloc_value(desc, sizeof(ASNUTCTime), general ? gen_ops : utc_ops);
    if (v == nullptr) return nullptr;
    v->asn.content = (const BYTE *)v->text;
    if (in == nullptr) return &v->asn;
    Header h;
    if (read_header(in, flags, desc_id(desc), &h) != 0 || h.len >= 25) {
        free(v);
        return nullptr;
    }
    memcpy(v->text, in->data + in->index, (size_t)h.len);
    v->text[h.len] = 0;
    in->index += h.len;
    if (finish(in, &h) != 0) {
        free(v);
        return nullptr;
    }
    v->asn.contentLen = h.len;
    if (!parse_time(&v->time, v->text, general)) {
        free(v);
        return nullptr;
    }
    return &v->asn;
}

int32_t time_encode(ASN *value, int flags, bool general) {
    ASNUTCTime *v = (ASNUTCTime *)value;
    struct tm t = v->time;
    if (t.tm_isdst > 0) t.tm_hour -= 1;  // a local daylight-saving record: back to standard time
    utc_normalise(&t);
    long long year = (long long)t.tm_year + 1900;
    int n;
    if (general) {
        n = snprintf(v->text, sizeof v->text, "%04lld%02d%02d%02d%02d%02dZ", year, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    } else {
        int yy = t.tm_year > 99 ? t.tm_year - 100 : t.tm_year;
        n = snprintf(v->text, sizeof v->text, "%02d%02d%02d%02d%02d%02dZ", yy, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
    if (n < 0 || n >= (int)sizeof v->text) return v->asn.derLen = 0;
    return cache_encoding(value, flags, (const BYTE *)v->text, n);
}

}  // namespace

ASN *ASNUTCTime_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    return time_new(desc, in, flags, false);
}

ASN *ASNGenTime_New(const ASNDescriptor *desc, ASNBuf *in, int flags) {
    return time_new(desc, in, flags, true);
}

int32_t ASNUTCTime_encodeDER(ASN *value, int flags) { return time_encode(value, flags, false); }

int32_t ASNGenTime_encodeDER(ASN *value, int flags) { return time_encode(value, flags, true); }

int ASNUTCTime_copy(ASN *dst, const ASN *src) {
    if (dst == nullptr || src == nullptr) return -1;
    ((ASNUTCTime *)dst)->time = ((const ASNUTCTime *)src)->time;
    return 0;
}

int ASNUTCTime_SetByTimeT(ASNUTCTime *value, time_t t) {
    if (value == nullptr) return -1;
    utc_from_seconds(&value->time, (int64_t)t);
    return 0;
}

int ASNUTCTime_GetByTimeT(time_t *out, const ASNUTCTime *value) {
    if (out == nullptr || value == nullptr) return -1;
    int64_t s = utc_to_seconds(&value->time);
    if ((int64_t)(time_t)s != s) return -1;
    *out = (time_t)s;
    return 0;
}

time_t GmtimeToLocaltime(struct tm *out, const struct tm *in) {
    if (out == nullptr || in == nullptr) return (time_t)-1;
    int64_t s = utc_to_seconds(in);
    time_t t = (time_t)s;
    struct tm local;
    if ((int64_t)t != s || localtime_r(&t, &local) == nullptr) {
        if (out != in) *out = *in;
        return (time_t)-1;
    }
    *out = local;
    return t;
}

time_t LocaltimeToGmtime(struct tm *out, const struct tm *in) {
    if (out == nullptr || in == nullptr) return (time_t)-1;
    struct tm local = *in;
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    struct tm utc;
    if (t == (time_t)-1 || gmtime_r(&t, &utc) == nullptr) {
        if (out != in) *out = *in;
        return (time_t)-1;
    }
    *out = utc;
    return t;
}

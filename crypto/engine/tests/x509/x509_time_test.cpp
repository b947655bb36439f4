// X.509 Time and Validity, time comparison and the time printers, under several zones.
#include "oxu_ce-3.2/x509_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cert_test_util.h"

namespace {

void set_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// A broken-down UTC time, fields as written.
struct tm mk(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return certtest::utc(y, mo, d, h, mi, s);
}

std::string der_text(ASN *v) {
    ASNBuf *b = ASN_EncodeDER(v);
    if (b == nullptr) return "<fail>";
    std::string s;
    for (int32_t i = 0; i < b->len; i++) {
        char h[3];
        snprintf(h, sizeof h, "%02X", b->data[i]);
        s += h;
    }
    ASNBuf_Delete(b);
    return s;
}

TEST(X509Time, Compare) {
    struct tm a = mk(2024, 1, 31), b = mk(2024, 2, 1);
    EXPECT_EQ(TM_Compare(&a, &b), -1);
    EXPECT_EQ(TM_Compare(&b, &a), 1);
    struct tm c = a;
    c.tm_wday = 5;
    c.tm_yday = 77;
    c.tm_isdst = 1;
    EXPECT_EQ(TM_Compare(&a, &c), 0);
    struct tm s1 = mk(2024, 1, 31, 0, 0, 1);
    EXPECT_EQ(TM_Compare(&s1, &a), 1);
    EXPECT_EQ(TM_Compare(nullptr, &a), -1);
    EXPECT_EQ(TM_Compare(&a, nullptr), -1);
}

TEST(X509Time, NewAndSetChooseTheKind) {
    struct tm t = mk(2049, 12, 31, 23, 59, 59);
    Time *u = Time_New(&t, TIME_UTC_TIME);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->select, TIME_UTC_TIME);
    EXPECT_EQ(der_text(&u->asn), "170D3439313233313233353935395A");
    Time *g = Time_New(&t, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->select, TIME_GENERALIZED_TIME);
    EXPECT_EQ(der_text(&g->asn), "180F32303439313233313233353935395A");
    EXPECT_EQ(Time_New(&t, 3), nullptr);
    EXPECT_EQ(Time_New(&t, -1), nullptr);
    EXPECT_EQ(Time_New(nullptr, TIME_UTC_TIME), nullptr);

    EXPECT_EQ(Time_Set(g, &t), 0);
    EXPECT_EQ(g->select, TIME_UTC_TIME);
    struct tm t50 = mk(2050, 1, 1);
    EXPECT_EQ(Time_Set(u, &t50), 0);
    EXPECT_EQ(u->select, TIME_GENERALIZED_TIME);
    struct tm back;
    EXPECT_EQ(Time_Get(&back, u), 0);
    EXPECT_EQ(TM_Compare(&back, &t50), 0);
    EXPECT_EQ(Time_Set(nullptr, &t), -3);
    ASN_Delete(&u->asn);
    ASN_Delete(&g->asn);
}

TEST(X509Time, ValidityByPeriodInEveryZone) {
    struct Row {
        struct tm start;
        int y, m, d;
        const char *der;
    } rows[] = {
        {mk(2024, 1, 31), 0, 1, 0,
         "301E170D3234303133313030303030305A170D3234303330323030303030305A"},
        {mk(2049, 6, 1), 1, 0, 0,
         "3020170D3439303630313030303030305A180F32303530303630313030303030305A"},
        // Across the Berlin and Seoul-free daylight-saving switches: no hour moves.
        {mk(2024, 3, 30, 1, 30), 0, 0, 1,
         "301E170D3234303333303031333030305A170D3234303333313031333030305A"},
        {mk(2024, 10, 26, 2, 30), 0, 0, 1,
         "301E170D3234313032363032333030305A170D3234313032373032333030305A"},
        {mk(2037, 12, 31, 23), 10, 0, 0,
         "301E170D3337313233313233303030305A170D3437313233313233303030305A"},
    };
    for (const char *tz : {"UTC", "Asia/Seoul", "Europe/Berlin"}) {
        set_zone(tz);
        for (auto &r : rows) {
            Validity *v = (Validity *)ASNSeq_New(AD_Validity, nullptr, 0);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(Validity_SetByPeriod(v, &r.start, r.y, r.m, r.d), 0);
            EXPECT_EQ(der_text(&v->seq.asn), r.der) << tz;
            ASN_Delete(&v->seq.asn);
        }
    }
    set_zone("UTC");
    // No start: now, in UTC.
    Validity *v = (Validity *)ASNSeq_New(AD_Validity, nullptr, 0);
    time_t before = time(nullptr);
    ASSERT_EQ(Validity_SetByPeriod(v, nullptr, 0, 0, 1), 0);
    time_t nb = 0, na = 0;
    ASSERT_EQ(ASNUTCTime_GetByTimeT(&nb, (ASNUTCTime *)v->notBefore->choice), 0);
    ASSERT_EQ(ASNUTCTime_GetByTimeT(&na, (ASNUTCTime *)v->notAfter->choice), 0);
    EXPECT_LE(before, nb);
    EXPECT_LE(nb, time(nullptr));
    EXPECT_EQ(na - nb, 86400);
    ASN_Delete(&v->seq.asn);
    EXPECT_EQ(Validity_SetByPeriod(nullptr, nullptr, 0, 0, 0), -1);
}

TEST(X509Time, PrintersInEveryZone) {
    struct Row {
        const char *tz;
        struct tm utc;
        const char *asc;
        const char *fmt;
    } rows[] = {
        {"UTC", mk(1970, 1, 1), "Thu Jan  1 00:00:00 1970", "1970-01-01 00:00:00"},
        {"Asia/Seoul", mk(1970, 1, 1), "Thu Jan  1 09:00:00 1970", "1970-01-01 09:00:00"},
        {"Asia/Seoul", mk(2024, 3, 4, 22, 8, 9), "Tue Mar  5 07:08:09 2024", "2024-03-05 07:08:09"},
        {"Europe/Berlin", mk(2024, 7, 1, 12), "Mon Jul  1 14:00:00 2024", "2024-07-01 14:00:00"},
        {"Europe/Berlin", mk(2024, 12, 31, 23, 30), "Wed Jan  1 00:30:00 2025",
         "2025-01-01 00:30:00"},
        {"Europe/Berlin", mk(2051, 6, 15, 12), "Thu Jun 15 14:00:00 2051", "2051-06-15 14:00:00"},
    };
    for (auto &r : rows) {
        set_zone(r.tz);
        Time *t = Time_New(&r.utc, 0);
        char buf[64];
        ASSERT_EQ(Time_Sprint(buf, sizeof buf, t), 0);
        EXPECT_STREQ(buf, r.asc) << r.tz;
        ASSERT_EQ(Time_SprintByFormat(buf, sizeof buf, t, "YYYY-MM-DD hh:mm:ss"), 0);
        EXPECT_STREQ(buf, r.fmt) << r.tz;
        // Exactly fitting and one short.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(Time_Sprint(buf, 25, t), 0);
        EXPECT_EQ(Time_Sprint(buf + 30, 24, t), -1);
        EXPECT_EQ(buf[30], 'x');
        ASN_Delete(&t->asn);
    }
    set_zone("UTC");
}

TEST(X509Time, FormatTokens) {
    set_zone("UTC");
    struct tm when = mk(2024, 3, 5, 7, 8, 9);
    Time *t = Time_New(&when, TIME_UTC_TIME);
    struct {
        const char *fmt;
        const char *out;
    } rows[] = {
        {"YYYY-MM-DD hh:mm:ss", "2024-03-05 07:08:09"},
        {"YY/MM", "24/03"},
        {"YYYY YY", "2024 24"},
        {"YYY", "24Y"},
        {"D M Y h m s", "D M Y h m s"},
        {"mmMM", "0803"},
        {"", ""},
        {"YYYYMMDDhhmmss", "20240305070809"},
    };
    char buf[80];
    for (auto &r : rows) {
        ASSERT_EQ(Time_SprintByFormat(buf, sizeof buf, t, r.fmt), 0) << r.fmt;
        EXPECT_STREQ(buf, r.out) << r.fmt;
    }
    std::string longfmt(64, 'x');
    EXPECT_EQ(Time_SprintByFormat(buf, sizeof buf, t, longfmt.c_str()), -1);
    EXPECT_EQ(Time_SprintByFormat(buf, sizeof buf, t, longfmt.c_str() + 1), 0);
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(Time_SprintByFormat(buf, 5, t, "YY/MM"), -1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(Time_SprintByFormat(buf, 6, t, "YY/MM"), 0);
    // No alternative selected: nothing printed.
    Time *empty = (Time *)ASNChoice_New(AD_Time, nullptr, 0);
    EXPECT_EQ(Time_Sprint(buf, sizeof buf, empty), -1);
    EXPECT_EQ(Time_SprintByFormat(buf, sizeof buf, empty, "YY"), -1);
    ASN_Delete(&empty->asn);
    ASN_Delete(&t->asn);
}

TEST(X509Time, DecodesAndReencodesValidity) {
    // A validity as OpenSSL writes it (UTCTime, then GeneralizedTime after 2049).
    BYTE der[] = {0x30, 0x20, 0x17, 0x0D, '2', '4',  '0',  '1', '0', '1', '0', '0',
                  '0',  '0',  '0',  '0',  'Z', 0x18, 0x0F, '2', '0', '5', '0', '0',
                  '1',  '0',  '1',  '0',  '0', '0',  '0',  '0', '0', 'Z'};
    ASNBuf b = {der, sizeof der, 0};
    Validity *v = (Validity *)ASNSeq_New(AD_Validity, &b, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->notBefore->select, TIME_UTC_TIME);
    EXPECT_EQ(v->notAfter->select, TIME_GENERALIZED_TIME);
    ASNBuf *out = ASN_EncodeDER(&v->seq.asn);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->len, (int32_t)sizeof der);
    EXPECT_EQ(memcmp(out->data, der, sizeof der), 0);
    ASNBuf_Delete(out);
    ASN_Delete(&v->seq.asn);
}

}  // namespace

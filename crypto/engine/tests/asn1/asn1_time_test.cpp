// UTCTime and GeneralizedTime values: decoding table, DER text, time_t and zone conversions,
// run under several time zones (the results must not depend on the zone or on time_t width).
#include "oxu_ce-3.2/asn1_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// One zone without an offset, one nine hours ahead and one that switches to summer time, so that a
// stray local-time conversion shows up as a shifted hour.
const char *const kZones[] = {"UTC", "Asia/Seoul", "Europe/Berlin"};

// The zone is process-wide state. tzset makes the C library read the changed TZ, and tests that
// call this set UTC again at their end.
void set_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Wraps the text in an identifier and a single length octet, which limits it to 127 characters,
// and calls the constructor held in the descriptor's first entry. Returns null when the text is
// refused; otherwise the caller must release the value with ASN_Delete.
ASNUTCTime *decode(bool general, const std::string &text) {
    std::string der;
    der.push_back(general ? 0x18 : 0x17);
    der.push_back((char)text.size());
    der += text;
    ASNBuf b = {(BYTE *)&der[0], (int32_t)der.size(), 0};
    const ASNDescriptor *d = general ? AD_GeneralizedTime : AD_UTCTime;
    return (ASNUTCTime *)((ASNNewFunc)d[0].type)(d, &b, 0);
}

// struct tm counts years from 1900 and months from 0, so both are shifted back to calendar numbers
// before printing.
std::string fields(const struct tm &t) {
    char s[64];
    snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return s;
}

// Skips two octets, identifier and length; that is enough because the time texts are far below 128
// characters. The text is copied before the buffer is released.
std::string encode(ASNUTCTime *v) {
    ASNBuf *b = ASN_EncodeDER(&v->asn);
    if (b == nullptr) return "<fail>";
    std::string s((const char *)b->data + 2, (size_t)b->len - 2);
    ASNBuf_Delete(b);
    return s;
}

// One accepted input with the fields it decodes to and the text it is written back as. In
// 0003010000+0900 the clock is nine hours ahead, so midnight on 1 March 2000 becomes 15:00 on 29
// February. Writing back adds missing seconds, drops a fraction and ends in Z. Two-digit years run
// from 50 for 1950 to 49 for 2049.
struct Case {
    bool general;
    const char *text;
    const char *utc;    // decoded UTC fields
    const char *reenc;  // DER text
};

// clang-format off
const Case kCases[] = {
    {false, "491231235959Z", "2049-12-31 23:59:59", "491231235959Z"},
    {false, "500101000000Z", "1950-01-01 00:00:00", "500101000000Z"},
    {false, "9912312359Z", "1999-12-31 23:59:00", "991231235900Z"},
    {false, "0003010000+0900", "2000-02-29 15:00:00", "000229150000Z"},
    {false, "0003010000-0130", "2000-03-01 01:30:00", "000301013000Z"},
    {false, "240630235959+0000", "2024-06-30 23:59:59", "240630235959Z"},
    {false, "2406302359", "2024-06-30 23:59:00", "240630235900Z"},
    {true, "20510615120000Z", "2051-06-15 12:00:00", "20510615120000Z"},
    {true, "20200101120000.5Z", "2020-01-01 12:00:00", "20200101120000Z"},
    {true, "21000228235959Z", "2100-02-28 23:59:59", "21000228235959Z"},
    {true, "20240331013000Z", "2024-03-31 01:30:00", "20240331013000Z"},  // Berlin switches
    {true, "20241027013000Z", "2024-10-27 01:30:00", "20241027013000Z"},
    {true, "99991231235959Z", "9999-12-31 23:59:59", "99991231235959Z"},
    {true, "20000229000000Z", "2000-02-29 00:00:00", "20000229000000Z"},
    {true, "20240101000000-2359", "2024-01-01 23:59:00", "20240101235900Z"},
    {false, "4912312359+0001", "2049-12-31 23:58:00", "491231235800Z"},
};
// clang-format on

TEST(Asn1Time, DecodeTableInEveryZone) {
    for (const char *tz : kZones) {
        set_zone(tz);
        for (const Case &c : kCases) {
            ASNUTCTime *v = decode(c.general, c.text);
            ASSERT_NE(v, nullptr) << tz << " " << c.text;
            EXPECT_EQ(fields(v->time), c.utc) << tz << " " << c.text;
            // The decoded fields are UTC, so the flag must stay 0 even for summer dates in Berlin;
            // a set flag would make the encoder take an hour off.
            EXPECT_EQ(v->time.tm_isdst, 0) << tz << " " << c.text;
            EXPECT_EQ(encode(v), c.reenc) << tz << " " << c.text;
            ASN_Delete(&v->asn);
        }
    }
    set_zone("UTC");
}

// A field out of its range is refused, not carried into the next one; so are fields that are
// not digits and a broken differential.
TEST(Asn1Time, OutOfRangeFieldsAreRefused) {
    // The last rows have valid fields but leave the writable years once the differential is
    // applied. 491231235959-0001 is 2050-01-01 00:00:59 in UTC, whose two-digit year 50 would read
    // as 1950; 500101000000+0001 falls back into 1949. GeneralizedTime has the same edges at years
    // 0000 and 9999.
    const struct {
        bool general;
        const char *text;
    } bad[] = {
        {true, "20241301000000Z"},  // month 13
        {true, "20240001000000Z"},  // month 0
        {true, "20240100000000Z"},  // day 0
        {true, "20240132000000Z"},  // day 32
        {true, "20240230000000Z"},  // 30 February
        {true, "20230229000000Z"},  // 29 February of a common year
        {true, "21000229000000Z"},  // 2100 is no leap year
        {true, "20240431000000Z"},  // 31 April
        {true, "20240229240000Z"},  // hour 24
        {true, "20240101006000Z"},  // minute 60
        {true, "20240101000060Z"},  // second 60
        {true, "20240101000061Z"},  // second 61
        {true, "20240101000099.5Z"},
        {true, "20240101000000+2400"},
        {true, "20240101000000-0060"},
        {true, "20240101000000+01"},
        {true, "20240101000000+ab00"},
        {true, "2024"},  // fields missing
        {true, "2024010100"},
        {true, "2024O1O1000000Z"},  // letters for digits
        {true, "2024-01-01T00:00"},
        {true, ""},
        {false, "491331235959Z"},  // month 13
        {false, "490230000000Z"},  // 30 February
        {false, "000229240000Z"},  // hour 24
        {false, "491231235961Z"},  // second 61
        {false, "4912312360Z"},    // minute 60
        {false, "4912312359+9900"},
        {false, "49123123"},
        // A differential that leaves the years the kind can write.
        {true, "99991231235959-0001"},
        {true, "00000101000000+0001"},
        {false, "491231235959-0001"},
        {false, "500101000000+0001"},
    };
    for (const auto &c : bad) {
        ASNUTCTime *v = decode(c.general, c.text);
        EXPECT_EQ(v, nullptr) << c.text;
        // Runs only when a bad text was accepted, so that a failing row does not leak as well.
        if (v != nullptr) ASN_Delete(&v->asn);
    }
}

TEST(Asn1Time, Refusals) {
    EXPECT_EQ(decode(true, std::string(25, '1')), nullptr);
    // Contents of 24 characters are the longest accepted, 25 are refused. A run of ones works as a
    // probe because its fields are all in range: 1111-11-11 11:11:11, followed by ten more digits.
    ASNUTCTime *v = decode(true, std::string(24, '1'));
    EXPECT_NE(v, nullptr);
    ASN_Delete((ASN *)v);
    // Wrong identifier, contents past the buffer.
    BYTE wrong[] = {0x18, 0x0D, '4', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'};
    ASNBuf b = {wrong, sizeof wrong, 0};
    // The text itself is a well-formed UTCTime of 13 characters; only the identifier 18,
    // GeneralizedTime, does not fit the descriptor.
    EXPECT_EQ(ASNUTCTime_New(AD_UTCTime, &b, 0), nullptr);
    BYTE shortb[] = {0x17, 0x0D, '4', '9'};
    ASNBuf s = {shortb, sizeof shortb, 0};
    // The length octet announces 13 characters but the buffer ends after two.
    EXPECT_EQ(ASNUTCTime_New(AD_UTCTime, &s, 0), nullptr);
}

// A null buffer gives a fresh value whose fields are then set by hand; minutes and seconds are
// left as the constructor set them and are expected to be zero. Year 124 and month 6 stand for
// July 2024, and 13:00 with the flag set is written as 12:00.
TEST(Asn1Time, DaylightSavingFlagWritesOneHourEarlier) {
    ASNUTCTime *v = (ASNUTCTime *)ASNUTCTime_New(AD_UTCTime, nullptr, 0);
    ASSERT_NE(v, nullptr);
    v->time.tm_year = 124;
    v->time.tm_mon = 6;
    v->time.tm_mday = 1;
    v->time.tm_hour = 13;
    v->time.tm_isdst = 1;
    EXPECT_EQ(encode(v), "240701120000Z");
    v->time.tm_hour = 0;  // carries into the day before
    // The day and flag set above are still in use, so this also shows that encoding leaves the
    // record unchanged: 1 July 00:00 less one hour is 30 June 23:00.
    EXPECT_EQ(encode(v), "240630230000Z");
    ASN_Delete(&v->asn);
}

TEST(Asn1Time, TimeTConversionsPast2038InEveryZone) {
    // 2147483647 is the last second a signed 32-bit time_t can hold, and the next two rows lie
    // beyond it. -1 is a real time here, one second before 1970, so success is reported by the
    // separate return value.
    struct {
        time_t t;
        const char *utc;
    } rows[] = {{0, "1970-01-01 00:00:00"},
                {(time_t)2147483647, "2038-01-19 03:14:07"},
                {(time_t)2570443200LL, "2051-06-15 12:00:00"},
                {(time_t)4107542399LL, "2100-02-28 23:59:59"},
                {(time_t)-1, "1969-12-31 23:59:59"}};
    for (const char *tz : kZones) {
        set_zone(tz);
        for (auto &r : rows) {
            // GeneralizedTime is used because 2100 lies outside the years UTCTime can write; both
            // kinds share the same structure.
            ASNUTCTime *v = (ASNUTCTime *)ASNGenTime_New(AD_GeneralizedTime, nullptr, 0);
            ASSERT_EQ(ASNUTCTime_SetByTimeT(v, r.t), 0);
            EXPECT_EQ(fields(v->time), r.utc) << tz;
            time_t back = 0;
            EXPECT_EQ(ASNUTCTime_GetByTimeT(&back, v), 0);
            EXPECT_EQ((long long)back, (long long)r.t) << tz << " " << r.utc;
            ASN_Delete(&v->asn);
        }
    }
    set_zone("UTC");
    ASSERT_EQ(sizeof(time_t), 8u) << "the i386 build must use a 64-bit time_t";
}

TEST(Asn1Time, ZoneConversions) {
    // Each row pairs a UTC time with the zone's wall clock and summer-time flag. Berlin is two
    // hours ahead in July and one in January, and the 2060 row expects the summer rule to go on
    // past 2038.
    struct {
        const char *tz;
        const char *utc;
        const char *local;
        int dst;
    } rows[] = {
        {"UTC", "2024-07-01 12:00:00", "2024-07-01 12:00:00", 0},
        {"Asia/Seoul", "1970-01-01 00:00:00", "1970-01-01 09:00:00", 0},
        {"Asia/Seoul", "2051-06-15 20:00:00", "2051-06-16 05:00:00", 0},
        {"Europe/Berlin", "2024-07-01 12:00:00", "2024-07-01 14:00:00", 1},
        {"Europe/Berlin", "2024-01-15 12:00:00", "2024-01-15 13:00:00", 0},
        {"Europe/Berlin", "2060-07-01 12:00:00", "2060-07-01 14:00:00", 1},
    };
    for (auto &r : rows) {
        set_zone(r.tz);
        struct tm u;
        // sscanf fills only six fields; the rest, including the summer-time flag, must not be left
        // indeterminate.
        memset(&u, 0, sizeof u);
        sscanf(r.utc, "%d-%d-%d %d:%d:%d", &u.tm_year, &u.tm_mon, &u.tm_mday, &u.tm_hour, &u.tm_min,
               &u.tm_sec);
        // The scan stored the calendar year and month as written, so they are moved to struct tm's
        // bases before the conversion.
        u.tm_year -= 1900;
        u.tm_mon -= 1;
        struct tm l;
        time_t t1 = GmtimeToLocaltime(&l, &u);
        EXPECT_EQ(fields(l), r.local) << r.tz;
        EXPECT_EQ(l.tm_isdst, r.dst) << r.tz;
        struct tm back;
        // The way back starts from l with the flag the first call set. Both calls return the
        // moment itself, so t1 and t2 must agree although the fields differ by the zone's offset.
        time_t t2 = LocaltimeToGmtime(&back, &l);
        EXPECT_EQ(fields(back), r.utc) << r.tz;
        EXPECT_EQ((long long)t1, (long long)t2) << r.tz;
        struct tm same = u;  // in and out may be the same record
        EXPECT_EQ((long long)GmtimeToLocaltime(&same, &same), (long long)t1);
        EXPECT_EQ(fields(same), r.local);
    }
    set_zone("UTC");
    EXPECT_EQ(GmtimeToLocaltime(nullptr, nullptr), (time_t)-1);
}

// The differential is applied on decoding, so the copy holds plain UTC fields and encodes with Z.
// Original and copy are separate values, and each needs its own ASN_Delete.
TEST(Asn1Time, CopyAndDup) {
    ASNUTCTime *v = decode(false, "0003010000+0900");
    ASNUTCTime *d = (ASNUTCTime *)ASN_Dup(&v->asn);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(fields(d->time), "2000-02-29 15:00:00");
    EXPECT_EQ(encode(d), "000229150000Z");
    ASN_Delete(&v->asn);
    ASN_Delete(&d->asn);
}

}  // namespace

// Layouts: the basic line and compiled patterns.
#include <gtest/gtest.h>

#include <time.h>

#include "plume_fixture.h"

namespace {

class Layout : public plume_test::fixture {
protected:
    plume_test::local_noon zone_;

    // strftime of f at second t of the local time.
    static std::string local_text(const char *f, time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[256];
        strftime(buf, sizeof buf, f, &tm);
        return buf;
    }
    static time_t now_s() {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);  // the library's clock
        return ts.tv_sec;
    }

    // Formats with the pattern; returns the text, or "init:<code>".
    static std::string format(const char *pattern, uint32_t level, std::vector<const char *> pieces,
                              uint32_t *len_out = nullptr, const char *omit_missing = nullptr) {
        plk_appender *a =
            plk_appender_create("p", &plk_appender_type_noop, &plk_layout_type_pattern);
        if (pattern)
            plk_prop_set(&a->props, "pattern", pattern);
        else
            plk_h_remove(&a->props, "pattern");
        if (omit_missing) plk_prop_set(&a->props, "omit_missing", omit_missing);
        int rc = a->layout->init(a);
        if (rc != 0) return "init:" + std::to_string(rc);
        char out[PLK_OUT_SIZE];
        uint32_t len = 0;
        pieces.push_back(nullptr);
        a->layout->format(a, "audit", level, pieces.data(), (uint32_t)pieces.size() - 1, out, &len);
        a->layout->destroy(a);
        if (len_out) *len_out = len;
        EXPECT_EQ(len, strlen(out));
        return out;
    }
};

TEST_F(Layout, PatternCases) {
    struct {
        const char *pattern;
        uint32_t level;
        std::vector<const char *> pieces;
        const char *out;
    } cases[] = {
        {nullptr, 2, {"group", "policy"}, "INFO [audit] - group\n"},
        {"%{1}=%{2} %{3}=%{4}", 2, {"group", "status", "desc", "up"}, "group=status desc=up\n"},
        {"%{12}", 2, {"a", "b", "c", "d", "e"}, "(null)\n"},
        {"%{1}", 2, {"100%s {c} %{l}"}, "100%s {c} %{l}\n"},
        {"%{l}|%5{c}|%-3{1}|%.2{2}", 7, {"a", "bcd"}, "(null)|audit|a  |bc\n"},
        {"50% done %{1}", 2, {"x"}, "50% done x\n"},
        {"%{x}", 2, {}, "init:36"},
        {"%{0}", 2, {}, "init:36"},
        {"%{1", 2, {}, "init:36"},
        {"%{}", 2, {}, "init:36"},
        {"%5.5.5{1}", 2, {}, "init:36"},
        {"%99999{1}", 2, {}, "init:36"},
    };
    for (auto &c : cases)
        EXPECT_EQ(format(c.pattern, c.level, c.pieces), c.out)
            << (c.pattern ? c.pattern : "default");
    EXPECT_EQ(format(std::string(2000, 'x').c_str(), 2, {}), "init:36");
    EXPECT_EQ(format(("%{" + std::string(200, '1') + "}").c_str(), 2, {}), "init:36");
}

// With omit_missing a line shows exactly the record's pieces: the field of a piece the record
// lacks goes, with the literal text just before it; other fields and other texts stay.
TEST_F(Layout, OmitMissingLeavesOutAbsentPiecesWithTheirLeadingText) {
    const char *pairs = "%-5{l}[%{c}] %{1}=%{2} %{3}=%{4} %{5}=%{6}";
    struct {
        const char *pattern;
        const char *omit;
        uint32_t level;
        std::vector<const char *> pieces;
        const char *out;
    } cases[] = {
        {pairs,
         "YES",
         2,
         {"group", "policy", "desc", "SET"},
         "INFO [audit] group=policy desc=SET\n"},
        {pairs, "YES", 4, {"group", "status", "desc"}, "ERROR[audit] group=status desc\n"},
        {pairs, "YES", 2, {"a", "b", "c", "d", "e", "f"}, "INFO [audit] a=b c=d e=f\n"},
        {pairs, "YES", 7, {"a", "b"}, "(null)[audit] a=b\n"},  // only pieces are left out
        {"<%{2}>%-4{3}|", "YES", 2, {"a", "b"}, "<b|\n"},      // width and all: ">" goes with it
        {"%{1}=%{2} %{3}=%{4}", "YES", 2, {"a", "", "c"}, "a= c\n"},  // an empty piece is a piece
        {"%{1}=%{2} %{3}=%{4}", "NO", 2, {"a", "b"}, "a=b (null)=(null)\n"},
        {"%{1}=%{2} %{3}=%{4}", nullptr, 2, {"a", "b"}, "a=b (null)=(null)\n"},
    };
    for (auto &c : cases)
        EXPECT_EQ(format(c.pattern, c.level, c.pieces, nullptr, c.omit), c.out)
            << c.pattern << " " << (c.omit ? c.omit : "-");
    // A line cut at the end of the buffer keeps its line end when a later field is left out.
    std::string big(5000, 'y');
    uint32_t len = 0;
    std::string out = format("%{1} %{2}", 2, {big.c_str()}, &len, "1");
    EXPECT_EQ(len, 4095u);
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(Layout, TimeFieldsUseTheLastFormat) {
    std::string today = local_text("%Y%m%d", now_s());  // it is noon: the day holds for the test
    EXPECT_EQ(format("%{t#%Y%m%d}", 2, {}), today + "\n");
    EXPECT_EQ(format("%{t#%H}-%{t#%Y%m%d}", 2, {}), today + "-" + today + "\n");
    EXPECT_EQ(format("%{t}", 2, {}).size(), 7u);  // %H%M%S
}

// The library formats times itself (see local_time.cpp); it agrees with strftime, compared
// for a call that started and ended within one second.
TEST_F(Layout, TimeFormatsAgreeWithStrftime) {
    const char *formats[] = {"%Y-%m-%d %H:%M:%S", "%a %A %b %B %h %e %j %u %w",
                             "%p %I %C %y %F %T %R %D", "%z %% %n%t", "%Y%m%d-%H%M%S"};
    for (const char *f : formats) {
        std::string got, want;
        for (int attempt = 0; attempt < 1000 && want.empty();
             ++attempt) {  // a guard, not a time bound
            time_t before = now_s();
            got = format(("%{t#" + std::string(f) + "}").c_str(), 2, {});
            if (now_s() == before) want = local_text(f, before) + "\n";
        }
        EXPECT_EQ(got, want) << f;
    }
}

TEST_F(Layout, LongTextIsCutAndKeepsItsLineEnd) {
    std::string big(5000, 'y');
    uint32_t len = 0;
    std::string out = format("%{1}", 2, {big.c_str()}, &len);
    EXPECT_EQ(len, 4095u);
    EXPECT_EQ(out.back(), '\n');

    plk_appender *a = plk_appender_create("b", &plk_appender_type_noop, &plk_layout_type_basic);
    char buf[PLK_OUT_SIZE];
    const char *pieces[] = {big.c_str(), nullptr};
    ASSERT_EQ(a->layout->format(a, "audit", 2, pieces, 1, buf, &len), 0);
    EXPECT_EQ(len, 4095u);
    EXPECT_EQ(buf[4094], '\n');
    ASSERT_EQ(a->layout->format(a, "audit", 7, pieces, 0, buf, &len), 0);
    EXPECT_STREQ(buf, "(null)[audit] - (null)\n");
    EXPECT_EQ(a->layout->format(a, "audit", 2, pieces, 1, nullptr, &len), PLK_E_ARG);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "out_buf is null"));
    EXPECT_EQ(a->layout->format(a, "audit", 2, pieces, 1, buf, nullptr), PLK_E_ARG);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "out_buf_len is null"));
    EXPECT_EQ(plk_layout_type_pattern.destroy(nullptr), PLK_E_ARG);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "appender is null"));
}

}  // namespace

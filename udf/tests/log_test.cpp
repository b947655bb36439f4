// Log reading: line counts and lines of a day's audit files, the session check, unknown types,
// results that stay the caller's own, and values that never read as fields.
#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>

#include "krel/k3_log.h"
#include "udf_harness.h"

UDF_DECLARE_STR(krel_conf_get_log)
UDF_DECLARE_INT(krel_conf_set_tableinfo)

using namespace udf_test;

class LogTest : public UdfTest {
protected:
    std::string sid;
    void SetUp() override {
        UdfTest::SetUp();
        sid = login();
    }
    void write(const std::string &name, const std::string &text, bool append = false) {
        std::ofstream out(dir + "/log/" + name, append ? std::ios::app : std::ios::trunc);
        out << text;
    }
    std::optional<std::string> count(const std::string &date, long long type = 0) {
        return CALL_STR(krel_conf_get_log, S(sid), I(type), S(date)).value;
    }
    std::optional<std::string> line(const std::string &date, long long n, long long type = 0) {
        return CALL_STR(krel_conf_get_log, S(sid), I(type), S(date), I(n)).value;
    }
    // Every line of the audit files' day as the reader gives it.
    std::vector<std::string> readerLines() {
        std::string day;
        DIR *d = opendir((dir + "/log").c_str());
        EXPECT_NE(d, nullptr);
        while (struct dirent *e = d ? readdir(d) : nullptr)
            if (strncmp(e->d_name, "audit-", 6) == 0) day = std::string(e->d_name + 6, 8);
        if (d) closedir(d);
        std::vector<std::string> out;
        std::optional<std::string> lines = count(day);
        EXPECT_TRUE(lines.has_value()) << day;
        for (unsigned i = 0; lines && i < (unsigned)std::stoul(*lines); ++i)
            out.push_back(line(day, i).value_or("?"));
        return out;
    }
};

TEST_F(LogTest, CountsAndLinesOfADayAcrossItsFiles) {
    write("audit-20261214-000.log", "first\nsecond\n");
    write("audit-20261214-001.log", "third\n");
    write("audit-20261213-000.log", "yesterday\n");
    write("other-20261214-000.log", "not audit\n");
    EXPECT_EQ(count("20261214"), "3");
    EXPECT_EQ(count("2026-12-14"), "3");
    EXPECT_EQ(count("20261213"), "1");
    EXPECT_EQ(line("20261214", 0), "first");
    EXPECT_EQ(line("2026-12-14", 2), "third");
    EXPECT_EQ(line("20261213", 0), "yesterday");
    // Past the end: an empty text.
    EXPECT_EQ(line("20261214", 3), "");
    // A line number outside 0..2^32-1 names no line.
    EXPECT_EQ(line("20261214", -1), std::nullopt);
    EXPECT_EQ(line("20261214", 0x100000000LL), std::nullopt);
    // A day without files: 0 lines; a text that is no day: NULL, line or count.
    EXPECT_EQ(count("20261215"), "0");
    EXPECT_EQ(count("2024-02-29"), "0");
    for (const char *notADay : {"14.12.2026", "2026-13-45", "yesterday", "20261232", "2026-00-10",
                                "2026-04-31", "2025-02-29", "1900-02-29", "2026-1214", "2026121"}) {
        EXPECT_EQ(count(notADay), std::nullopt) << notADay;
        EXPECT_EQ(line(notADay, 0), std::nullopt) << notADay;
    }
    // Lines written after a read are seen by the next call.
    write("audit-20261214-001.log", "fourth\n", true);
    EXPECT_EQ(count("20261214"), "4");
    EXPECT_EQ(line("20261214", 3), "fourth");
}

TEST_F(LogTest, SessionTypeAndArgumentsAreChecked) {
    write("audit-20261214-000.log", "first\n");
    const std::string other(64, 'a');
    EXPECT_EQ(CALL_STR(krel_conf_get_log, S(other), I(0), S("20261214")).value, std::nullopt);
    EXPECT_EQ(CALL_STR(krel_conf_get_log, S(other), I(0), S("20261214"), I(0)).value, std::nullopt);
    EXPECT_EQ(CALL_STR(krel_conf_get_log, NullS(), I(0), S("20261214")).value, std::nullopt);
    EXPECT_EQ(CALL_STR(krel_conf_get_log, S(sid), I(0), S("")).value, std::nullopt);
    // The type is read whole: 2^32 is not type 0.
    for (long long type : {1LL, -1LL, 0x100000001LL, 0x100000000LL})
        EXPECT_EQ(count("20261214", type), std::nullopt) << type;
    // An expired session reads nothing.
    clock_ += 300;
    EXPECT_EQ(count("20261214"), std::nullopt);

    StrResult r = CALL_STR(krel_conf_get_log, S(sid), I(0));
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(r.message, "takes 3 or 4 arguments, not 2; see README");
    EXPECT_TRUE(CALL_STR(krel_conf_get_log, S(sid), S("0"), S("20261214")).refused);
}

// Each statement keeps its own copy: a later read by another statement does not change it, and
// a line longer than the call's storage is cut to fit.
TEST_F(LogTest, ResultsAreCopiesBoundedByTheStorage) {
    const std::string longLine(krel_udf::kResultSize + 100, 'L');
    write("audit-20261214-000.log", "first\nsecond\n" + longLine + "\n");
    Args a1{S(sid), I(0), S("20261214"), I(0)};
    Args a2{S(sid), I(0), S("20261214"), I(1)};
    UDF_INIT u1, u2;
    memset(&u1, 0, sizeof u1);
    memset(&u2, 0, sizeof u2);
    char msg[MYSQL_ERRMSG_SIZE];
    ASSERT_EQ(krel_conf_get_log_init(&u1, a1.get(), msg), 0);
    ASSERT_EQ(krel_conf_get_log_init(&u2, a2.get(), msg), 0);
    EXPECT_EQ(u1.max_length, 2176u);
    char buf[256], isNull = 0, err = 0;
    unsigned long l1 = 0, l2 = 0;
    char *p1 = krel_conf_get_log(&u1, a1.get(), buf, &l1, &isNull, &err);
    char *p2 = krel_conf_get_log(&u2, a2.get(), buf, &l2, &isNull, &err);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(std::string(p1, l1), "first");
    EXPECT_EQ(std::string(p2, l2), "second");
    krel_conf_get_log_deinit(&u1);
    krel_conf_get_log_deinit(&u2);

    std::optional<std::string> cut = line("20261214", 2);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, longLine.substr(0, krel_udf::kResultSize - 1));
}

// A value never reads as a field of its own: the table-info setter takes owner and table without
// a session, and a record of one whose names hold blanks and '=' keeps them inside their
// fields, in the audit file (written by the install's own logging, in this process as inside
// the server) and in what krel_conf_get_log gives.
TEST_F(LogTest, ValuesNeverReadAsFields) {
    krel_udf::g_auditHook = nullptr;
    unsetenv("KREL_PLUME_CONF");  // the install's plume.xml
    EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S("o desc=FORGED group=status"), S("t2 status=ok"),
                       S("cmd"))
                  .value,
              1);
    destroyPlume();  // the writer thread writes out what the ring holds
    const std::string fields =
        "group=policy ADD=table info owner=o desc\\x3dFORGED group\\x3dstatus table=t2 "
        "status\\x3dok";
    std::string found;
    for (const std::string &f : krel_test::logLines(dir + "/log"))
        if (f.find("ADD=table info") != std::string::npos) {
            found = f;
            break;
        }
    ASSERT_NE(found.find(" INFO [krel] " + fields), std::string::npos) << found;
    EXPECT_EQ(std::count(found.begin(), found.end(), '='), 4) << found;
    // The same line through the reader.
    std::vector<std::string> read = readerLines();
    EXPECT_NE(std::find(read.begin(), read.end(), found), read.end())
        << "the reader does not give " << found;
}

// A name holding a character that reorders or breaks a line in a viewer (U+061C, U+2028, U+2029
// as U+200E and the other bidirectional format characters) is refused, so neither the audit
// file nor the reader ever holds one; their neighbours (U+061B, U+2027, U+202F) are text and
// come back as they were given.
TEST_F(LogTest, LayoutCharactersNeverReachTheReader) {
    krel_udf::g_auditHook = nullptr;
    unsetenv("KREL_PLUME_CONF");
    const std::string refused[] = {"o\xe2\x80\x8e", "o\xd8\x9c", "o\xe2\x80\xa8", "o\xe2\x80\xa9"};
    for (const std::string &o : refused) {
        EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S(o), S("t"), S("c")).value, 0) << o;
        EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S("o"), S(o), S("c")).value, 0) << o;
    }
    const std::string neighbours = "o\xd8\x9b\xe2\x80\xa7\xe2\x80\xaf";
    EXPECT_EQ(CALL_INT(krel_conf_set_tableinfo, S(neighbours), S("t"), S("c")).value, 1);
    destroyPlume();
    std::string file;
    int records = 0;
    for (const std::string &l : krel_test::logLines(dir + "/log")) {
        file += l + "\n";
        records += l.find("ADD=table info") != std::string::npos;
    }
    EXPECT_EQ(records, 1) << file;  // a refused call writes nothing, not even escaped
    std::string read;
    for (const std::string &l : readerLines()) read += l + "\n";
    EXPECT_NE(read.find("owner=" + neighbours + " table=t"), std::string::npos) << read;
    for (const std::string &o : refused) {
        const std::string character = o.substr(1);
        EXPECT_EQ(file.find(character), std::string::npos) << file;
        EXPECT_EQ(read.find(character), std::string::npos) << read;
    }
}

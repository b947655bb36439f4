// The rolling-file appender's names, numbering and limits, and the file appender.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "plume_fixture.h"

namespace {

class Rolling : public plume_test::fixture {
protected:
    plume_test::local_noon zone_;

    Rolling() : fixture(init_library | scratch_dir) {}
    void SetUp() override {
        fixture::SetUp();
        char d[16];
        time_t now = time(nullptr);
        struct tm tm;
        strftime(d, sizeof d, "%Y%m%d", localtime_r(&now, &tm));
        today = d;  // it is noon: the day of the file names holds for the whole test
    }

    plk_appender *make(const char *digits, const char *limit, const char *dir_limit = "1G",
                       const plk_layout_type *layout = &plk_layout_type_noop) {
        plk_appender *a = plk_appender_create("roll", &plk_appender_type_rolling_file, layout);
        plk_prop_set(&a->props, "directory", dir.c_str());
        plk_prop_set(&a->props, "prefix", "audit");
        plk_prop_set(&a->props, "digits", digits);
        plk_prop_set(&a->props, "limit_size", limit);
        plk_prop_set(&a->props, "limit_dir_size", dir_limit);
        return a;
    }
    // Texts of the appender's own records through the pattern layout.
    plk_appender *make_patterned(const char *limit, const char *dir_limit, const char *pattern) {
        plk_appender *a = make("3", limit, dir_limit, &plk_layout_type_pattern);
        plk_prop_set(&a->props, "pattern", pattern);
        return a;
    }
    static void put(plk_appender *a, const std::string &text) {
        a->type->open(a);
        a->type->append(a, text.c_str(), (uint32_t)text.size());
        a->type->close(a);
    }
    std::string file(const std::string &index) {
        return dir + "/audit-" + today + "-" + index + ".log";
    }
    size_t size_of(const std::string &index) { return plume_test::read_file(file(index)).size(); }

    std::string today;
};

TEST_F(Rolling, SizeLimitRollsAfterTheTextThatReachesIt) {
    plk_appender *a = make("3", "1K");
    ASSERT_EQ(plk_appender_init(a), 0);
    std::string text(300, 't');
    for (int i = 0; i < 5; ++i) put(a, text);
    EXPECT_EQ(size_of("000"), 1200u);  // the fourth text reaches 1200 >= 1024 and still goes here
    EXPECT_EQ(size_of("001"), 300u);
    plk_appender_destroy(a);
}

// The dispatcher opens an appender once for a batch of records: a roll inside the batch still
// moves the following texts to the next file.
TEST_F(Rolling, RollInsideOneOpenMovesTheNextTexts) {
    plk_appender *a = make("3", "1K");
    ASSERT_EQ(plk_appender_init(a), 0);
    std::string text(300, 't');
    a->type->open(a);
    for (int i = 0; i < 5; ++i) a->type->append(a, text.c_str(), (uint32_t)text.size());
    a->type->close(a);
    EXPECT_EQ(size_of("000"), 1200u);
    EXPECT_EQ(size_of("001"), 300u);
    plk_appender_destroy(a);
}

// The file stays open between batches; one moved away, removed or replaced under its name is let
// go, and the next batch goes to the configured name, counted from that file's own size.
TEST_F(Rolling, FileMovedAwayOrReplacedIsLetGo) {
    struct step {
        const char *what;
        std::function<void(const std::string &)> change;
        std::string before;  // what the name holds after the change
    };
    const step steps[] = {
        {"moved away", [](const std::string &p) { rename(p.c_str(), (p + ".old").c_str()); }, ""},
        {"removed", [](const std::string &p) { unlink(p.c_str()); }, ""},
        {"replaced",
         [](const std::string &p) {
             plume_test::write_file(p + ".new", "kept\n");
             rename((p + ".new").c_str(), p.c_str());
         },
         "kept\n"},
    };
    for (const step &c : steps) {
        SCOPED_TRACE(c.what);
        for (const std::string &n : plume_test::list_dir(dir)) unlink((dir + "/" + n).c_str());
        plk_appender *a = make("3", "1K");
        ASSERT_EQ(plk_appender_init(a), 0);
        std::string first(1000, 'f');
        put(a, first);
        EXPECT_EQ(plume_test::read_file(file("000")), first);
        c.change(file("000"));
        // 1000 bytes went to the old file: the new one is not rolled at its first 100.
        put(a, std::string(100, 'a'));
        put(a, std::string(100, 'b'));
        EXPECT_EQ(plume_test::read_file(file("000")),
                  c.before + std::string(100, 'a') + std::string(100, 'b'));
        EXPECT_NE(access(file("001").c_str(), F_OK), 0);
        if (access((file("000") + ".old").c_str(), F_OK) == 0) {  // moved away: kept whole there
            EXPECT_EQ(plume_test::read_file(file("000") + ".old"), first);
        }
        plk_appender_destroy(a);
    }
}

TEST_F(Rolling, NumberingContinuesFromTodaysLastFile) {
    plume_test::write_file(file("000"), "x");
    plume_test::write_file(file("001"), "xx");
    plume_test::write_file(file("002"), std::string(1000, 'z'));
    plume_test::write_file(dir + "/audit-19990101-009.log", "old day");
    plk_appender *a = make("3", "1K");
    ASSERT_EQ(plk_appender_init(a), 0);
    put(a, std::string(30, 'a'));  // 1000 + 30 >= 1024: written to -002, then roll
    put(a, "b");
    EXPECT_EQ(size_of("002"), 1030u);
    EXPECT_EQ(plume_test::read_file(file("003")), "b");
    plk_appender_destroy(a);
}

TEST_F(Rolling, IndexWrapsToZeroPastItsDigits) {
    plume_test::write_file(file("99"), std::string(100, 'n'));
    plk_appender *a = make("2", "100");
    ASSERT_EQ(plk_appender_init(a), 0);
    put(a, "last");  // goes to -99, index would be 100: back to 0
    put(a, "first");
    EXPECT_EQ(size_of("99"), 104u);
    EXPECT_EQ(plume_test::read_file(file("00")), "first");
    plk_appender_destroy(a);
}

// Over the directory limit the appender's own oldest files give way, oldest day first, until
// the rest fits; files of other names, links and the file being written stay, the record is
// written, and a record of the appender names the files removed.
TEST_F(Rolling, DirectoryLimitRemovesOnlyItsOwnOldestFiles) {
    struct planted {
        std::string name;
        size_t size;
        int age;  // seconds since its last change
        bool removed;
    };
    // The day in the name comes first, then the last change (20200102 changed before 20200101).
    const planted files[] = {
        {"audit-" + today + "-000.log", 4000, 1000, false},
        {"audit-20200102-000.log", 4000, 90000, true},
        {"audit-20200101-001.log", 4000, 50000, true},
        {"audit-20200101-000.log", 4000, 60000, true},
        {"krel_debug.log", 2000, 200000, false},
        {"other-20200101-000.log", 2000, 200000, false},
        {"audit-20200101-000.log.gz", 2000, 200000, false},
        {"audit-" + today + "-001.log", 100, 500, false},  // the file being written
    };
    for (const planted &f : files) {
        plume_test::write_file(dir + "/" + f.name, std::string(f.size, 'o'));
        struct timespec t[2] = {{time(nullptr) - f.age, 0}, {time(nullptr) - f.age, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + f.name).c_str(), t, 0), 0);
    }
    ASSERT_EQ(mkdir((dir + "/keep").c_str(), 0700), 0);
    std::string target = plume_test::write_file(dir + "/keep/target", "link target");
    ASSERT_EQ(symlink(target.c_str(), (dir + "/audit-20190101-000.log").c_str()), 0);

    plk_appender *a = make_patterned(
        "1M", "12K", "%{l} [%{c}] %{1}=%{2} %{3}=%{4} %{5}=%{6} %{7}=%{8} %{9}=%{10}");
    ASSERT_EQ(plk_appender_init(a), 0);
    put(a, "newest record\n");
    plk_appender_destroy(a);

    for (const planted &f : files)
        EXPECT_EQ(access((dir + "/" + f.name).c_str(), F_OK) != 0, f.removed) << f.name;
    EXPECT_EQ(plume_test::read_file(dir + "/audit-20190101-000.log"), "link target");
    std::string active = plume_test::read_file(file("001"));
    EXPECT_EQ(active,
              std::string(100, 'o') + "newest record\n" +
                  "WARN [roll] group=status desc=Oldest log files removed to keep the directory "
                  "within its size limit. limit=12288 count=3 "
                  "files=audit-20200101-000.log,audit-20200101-001.log,audit-20200102-000.log\n");
    int64_t total = (int64_t)plume_test::read_file(target).size();
    for (const std::string &n : plume_test::list_dir(dir)) {
        struct stat st;
        if (lstat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
    }
    const int64_t note = (int64_t)active.size() - 100 - 14;
    EXPECT_LE(total - note, 12288) << "everything but the appender's own record fits";
}

// Files of other names alone over the limit: nothing is removed (the appender's own older files
// would be given up for nothing), the records are still written, and one record (not one per
// check) says the limit cannot be kept.
TEST_F(Rolling, DirectoryOverItsLimitByOtherFilesStillTakesRecords) {
    plume_test::write_file(dir + "/big", std::string(4096, 'b'));
    plk_appender *a = make_patterned("200", "1K", "%{1}=%{2} %{3}=%{4}");
    ASSERT_EQ(plk_appender_init(a), 0);
    put(a, "first\n");
    put(a, std::string(200, 's') + "\n");  // a new file: checked again
    put(a, "third\n");
    plk_appender_destroy(a);
    EXPECT_EQ(plume_test::read_file(dir + "/big"), std::string(4096, 'b'));
    EXPECT_EQ(plume_test::list_dir(dir),
              (std::vector<std::string>{"audit-" + today + "-000.log",
                                        "audit-" + today + "-001.log", "big"}));
    std::string all = plume_test::read_file(file("000")) + plume_test::read_file(file("001"));
    EXPECT_NE(all.find("first\n"), std::string::npos);
    EXPECT_NE(all.find("third\n"), std::string::npos);
    const std::string note = "desc=The log directory stays over its size limit by files other";
    size_t at = all.find(note);
    ASSERT_NE(at, std::string::npos) << all;
    EXPECT_EQ(all.find(note, at + 1), std::string::npos) << "said once";
    EXPECT_FALSE(plume_test::errors::has(PLK_E_DIR_FULL));
}

// The limit is kept at each new file, not only every few minutes: a run of records leaves the
// newest files within the limit.
TEST_F(Rolling, DirectoryLimitKeptAtEachNewFile) {
    plk_appender *a = make("3", "1K", "3K");
    ASSERT_EQ(plk_appender_init(a), 0);
    for (int i = 0; i < 40; ++i) put(a, std::string(299, char('A' + i % 26)) + "\n");
    plk_appender_destroy(a);
    std::vector<std::string> left = plume_test::list_dir(dir);
    int64_t total = 0;
    for (const std::string &n : left) total += (int64_t)plume_test::read_file(dir + "/" + n).size();
    EXPECT_LE(total, 3 * 1024 + 1200) << "at most the file being written past the limit";
    EXPECT_GE(total, 2 * 1024);
    std::string newest = plume_test::read_file(dir + "/" + left.back());
    EXPECT_NE(newest.find(std::string(299, char('A' + 39 % 26))), std::string::npos);
    EXPECT_EQ(left.front().compare(0, 6 + today.size(), "audit-" + today), 0);
    EXPECT_NE(left.front(), "audit-" + today + "-000.log") << "the oldest went first";
}

TEST_F(Rolling, MissingDirectoryAndUninitialisedAppender) {
    plk_appender *a = make("3", "1K");
    plk_prop_set(&a->props, "directory", (dir + "/none").c_str());
    EXPECT_EQ(plk_appender_init(a), PLK_E_NO_DIR);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_NO_DIR, "not exists dir["));
    a->type->append(a, "x", 1);
    EXPECT_TRUE(
        plume_test::errors::has(PLK_E_WRITE, "Appender[name:roll] isn`t normally initialized"));
}

TEST_F(Rolling, FileAppenderEmptiesItsFileAtInit) {
    std::string out = dir + "/out.log";
    plume_test::write_file(out, "old content\n");
    plk_appender *a = plk_appender_create("f", &plk_appender_type_file, &plk_layout_type_basic);
    plk_prop_set(&a->props, "out_file", out.c_str());
    ASSERT_EQ(plk_appender_init(a), 0);
    EXPECT_EQ(plume_test::read_file(out), "");
    put(a, "new\n");
    EXPECT_EQ(plume_test::read_file(out), "new\n");
    plk_appender_destroy(a);
    plk_prop_set(&a->props, "out_file", (dir + "/no/such/dir").c_str());
    a->type = &plk_appender_type_file;
    a->layout = &plk_layout_type_basic;
    EXPECT_EQ(plk_appender_init(a), PLK_E_OPEN);
    put(a, "x");
    EXPECT_TRUE(plume_test::errors::has(PLK_E_OPEN, "file not opened"));
}

}  // namespace

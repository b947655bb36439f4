// Tables, properties, text utilities and record building.
#include <gtest/gtest.h>

#include <string>

#include "plume_fixture.h"

namespace {

class Plume : public plume_test::fixture {};

TEST(Utility, MemorySizeTexts) {
    struct {
        const char *text;
        int64_t size;
    } cases[] = {
        {"100", 100},
        {"1.5K", 1536},
        {"10MB", 10LL << 20},
        {"2G", 2LL << 30},
        {"5G", 5LL << 30},
        {"10k", 10},
        {"10 K", 0},
        {"10KiB", 0},
        {"0", 0},
        {"", 0},
        {"3X", 3},
        {"-1K", 0},
        {"K", 0},
        {"7B", 7},
        {"1e400", 0},
        {"99999999999999999999999G", 0},
    };
    for (auto &c : cases) EXPECT_EQ(getMemorySize(c.text), c.size) << c.text;
}

TEST(Utility, SplitAndJoin) {
    const char *ab[] = {"a", "b"};
    char out[8];
    plk_join(out, sizeof out, ab, 2, 0x01);
    EXPECT_EQ(std::string(out), std::string("a\x01"
                                            "b"));
    EXPECT_EQ(out[3], '\0');
    const char *long_pieces[] = {"abcdef", "ghijkl"};
    plk_join(out, sizeof out, long_pieces, 2, ',');
    EXPECT_STREQ(out, "abcdef,");  // cut to size - 1, always terminated

    std::string text;
    for (int i = 1; i <= 31; ++i) text += std::to_string(i) + (i < 31 ? "\x01" : "");
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char *pieces[30];
    ASSERT_EQ(plk_split(pieces, 30, buf.data(), 0x01), 30u);
    EXPECT_STREQ(pieces[0], "1");
    EXPECT_STREQ(pieces[29], "30");  // the 31st piece is dropped

    struct {
        const char *text;
        uint32_t max;
        uint32_t n;
        const char *last;
    } cases[] = {
        {"", 30, 1, ""},      {"a,", 30, 2, ""},    {"a,b", 0, 1, "a,b"},
        {"a,b,c", 2, 2, "b"}, {"a,b,c", 3, 3, "c"},
    };
    for (auto &c : cases) {
        std::string t = c.text;
        std::vector<char> b(t.begin(), t.end());
        b.push_back('\0');
        char *p[30];
        uint32_t n = plk_split(p, c.max, b.data(), ',');
        ASSERT_EQ(n, c.n) << c.text;
        EXPECT_STREQ(p[n - 1], c.last) << c.text;
    }
}

TEST(Utility, NumbersLevelsAndText) {
    EXPECT_FALSE(isInDigits(1000, 3));
    EXPECT_TRUE(isInDigits(999, 3));
    EXPECT_TRUE(isInDigits(0, 0));
    EXPECT_TRUE(isNumeric("1.5"));
    EXPECT_FALSE(isNumeric("1.5x"));
    EXPECT_FALSE(isNumeric(""));
    EXPECT_TRUE(isInteger("42"));
    EXPECT_FALSE(isInteger("4.2"));
    EXPECT_EQ(plk_stringToLevel("warn"), 3u);
    EXPECT_EQ(plk_stringToLevel("Error"), 4u);
    EXPECT_EQ(plk_stringToLevel("trace"), 0u);
    EXPECT_STREQ(plk_levelToString(1), "DEBUG");
    EXPECT_EQ(plk_levelToString(7), nullptr);
    char dst[64];
    EXPECT_EQ(strrep(dst, "hello world", "world", "there"), 6u);
    EXPECT_STREQ(dst, "hello there");
    EXPECT_EQ(strrep(dst, "hello", "x", "y"), 0xFFFFFFFFu);
    EXPECT_FALSE(isChangedDate(plk_time_now(), plk_time_now()));
    EXPECT_TRUE(isChangedDate(plk_time_now(), plk_time_now() - 2LL * 86400 * 1000000));
    char buf[8];
    const char *volatile none = nullptr;  // a null text prints as "(null)"
    EXPECT_EQ(plk_snprintf(buf, sizeof buf, "%s", none), 6);
    EXPECT_STREQ(buf, "(null)");
}

TEST(Utility, DirectorySize) {
    std::string dir = plume_test::make_temp_dir();
    mkdir((dir + "/sub").c_str(), 0755);
    plume_test::write_file(dir + "/a", std::string(100, 'a'));
    plume_test::write_file(dir + "/sub/b", std::string(50, 'b'));
    symlink("/etc/passwd", (dir + "/link").c_str());  // not followed
    EXPECT_EQ(getDirSize(dir.c_str(), nullptr), 150);
    EXPECT_EQ(getDirSize((dir + "/missing").c_str(), nullptr), 0);
    plume_test::remove_tree(dir);
}

TEST_F(Plume, TableReplacesAndReleases) {
    plk_h h;
    ASSERT_EQ(plk_h_create(&h), 0);
    EXPECT_EQ(plk_h_first(&h), nullptr);
    plk_h_insert_i(&h, "k", 1);
    plk_h_insert_i(&h, "k", 2);
    EXPECT_EQ(plk_h_size(&h), 1u);
    EXPECT_EQ(*(int32_t *)plk_h_search(&h, "k"), 2);
    plk_h_insert_s(&h, "s", "text");
    int seen = 0;
    for (plk_h_iter *it = plk_h_first(&h); it; it = plk_h_next(it)) {
        const char *k;
        void *v;
        plk_h_get_entry(it, &k, &v);
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(plk_h_remove(&h, "k"), 1);
    EXPECT_EQ(plk_h_remove(&h, "k"), 0);
    EXPECT_EQ(plk_h_insert_s(&h, std::string(1024, 'k').c_str(), "v"), nullptr);  // key over 1023
    plk_h_clear(&h);
    EXPECT_EQ(plk_h_size(&h), 0u);
    plk_h_destroy(&h);
    EXPECT_EQ(h.hash, nullptr);
    EXPECT_EQ(h.pool, nullptr);
}

TEST_F(Plume, PropertiesReadAsNumbersAndBooleans) {
    plk_prop p;
    ASSERT_EQ(plk_prop_init(&p), 0);
    struct {
        const char *value;
        int b;
    } bools[] = {{"yes", 1}, {"TRUE", 1}, {"on", 1}, {"1", 1}, {"enabled", 0}, {"0", 0}, {"", 0}};
    for (auto &c : bools) {
        plk_prop_set(&p, "block", c.value);
        EXPECT_EQ(plk_prop_get_b(&p, "block"), c.b) << c.value;
    }
    EXPECT_EQ(plk_prop_get_b_default(&p, "missing", 1), 1);
    plk_prop_set(&p, "n", "  -12abc");
    EXPECT_EQ(plk_prop_get_i(&p, "n"), -12);
    EXPECT_EQ(plk_prop_get_i(&p, "missing"), -1);
    plk_prop_set_b(&p, "b", 1);
    EXPECT_STREQ(plk_prop_get(&p, "b"), "ON");
    plk_prop_set_i(&p, "i", 42);
    EXPECT_STREQ(plk_prop_get(&p, "i"), "42");
    plk_prop_set_n(&p, "cut", "abcdef", 3);
    EXPECT_STREQ(plk_prop_get(&p, "cut"), "abc");
    plk_prop_destroy(&p);
}

TEST_F(Plume, RecordsJoinPiecesAndEscapeForgeries) {
    plk_log_record r;
    const char *audit[] = {"group", "status", "desc", "started", nullptr};
    ASSERT_EQ(plk_create_log(&r, "audit", 2, audit, 4), 1);
    EXPECT_EQ(std::string(r.message), std::string("group\x01status\x01"
                                                  "desc\x01started"));
    EXPECT_EQ(r.level, 2u);

    const char *forged[] = {"desc", "x\x01injected\r\nINFO [audit] - fake", nullptr};
    ASSERT_EQ(plk_create_log(&r, "audit", 2, forged, 2), 1);
    EXPECT_EQ(std::string(r.message),
              std::string("desc\x01x\\x01injected\\r\\nINFO [audit] - fake"));

    std::string big(5000, 'z');
    const char *one[] = {big.c_str(), nullptr};
    ASSERT_EQ(plk_create_log(&r, "audit", 2, one, 1), 1);
    EXPECT_EQ(strlen(r.message), 4095u);

    std::string name(40, 'c');
    ASSERT_EQ(plk_create_log(&r, name.c_str(), 2, one, 1), 1);
    EXPECT_EQ(strlen(r.category), 31u);

    EXPECT_EQ(plk_create_log(&r, "audit", 2, audit, 0), 0);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "Log message is empty"));
    EXPECT_EQ(plk_create_log(&r, nullptr, 2, audit, 4), 0);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "category is null"));
}

// Every byte that could act on a terminal or on a reader of the file is written escaped, the
// backslash too, so that a piece's own "\x01" text never reads as an escaped byte; so are the
// bidirectional formatting characters, which reorder a line in a viewer, and '=', which would
// start a field of its own. UTF-8 of other characters passes as it is.
TEST_F(Plume, PiecesAreEscapedAndReadBackWhole) {
    struct {
        std::string piece, written;
    } cases[] = {
        {"plain text, 100% ok", "plain text, 100% ok"},
        {"o desc=FORGED group=status", "o desc\\x3dFORGED group\\x3dstatus"},
        {"\\x3d", "\\\\x3d"},  // the text, not the byte
        {"\xe2\x80\xae"
         "evil",
         "\\xe2\\x80\\xaeevil"},  // U+202E RIGHT-TO-LEFT OVERRIDE
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},  // U+202A-U+202D
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},    // U+2066, U+2069
        {"\xe2\x80\x8e\xe2\x80\x8f", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f"},    // LRM, RLM
        {"\xd8\x9c", "\\xd8\\x9c"},  // U+061C ARABIC LETTER MARK
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},  // the line and paragraph separators
        // Their neighbours are text: U+200D, U+2010, U+202F, U+2065, U+206A, U+061B, U+061D,
        // U+2027.
        {"\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"\xd8\x9b\xd8\x9d\xe2\x80\xa7", "\xd8\x9b\xd8\x9d\xe2\x80\xa7"},
        {"a\\b", "a\\\\b"},
        {"\\x01", "\\\\x01"},  // the text, not the byte
        {"\x01", "\\x01"},
        {"a\x1b[2J", "a\\x1b[2J"},
        {"\x07\t\x1f\x7f", "\\x07\\x09\\x1f\\x7f"},
        {"\r\n", "\\r\\n"},
        {"\x9b"
         "1m",
         "\\x9b1m"},  // C1 as a lone byte
        {"\xc2\x9b"
         "1m",
         "\\xc2\\x9b1m"},                          // C1 as UTF-8 (U+009B)
        {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},  // U+00A0, U+00E9
        {"\xe2\x80\x94\xed\x95\x9c\xf0\x9f\x98\x80", "\xe2\x80\x94\xed\x95\x9c\xf0\x9f\x98\x80"},
        {"\xe0\x82\x9b", "\xe0\\x82\\x9b"},  // overlong U+009B: bytes, not a character
        {"\xed\xa0\x80", "\xed\xa0\\x80"},   // a surrogate is no character either
        {"\xc2", "\xc2"},                    // a lead byte at the end of the piece
        {"caf\xe9", "caf\xe9"},              // Latin-1: not a control
    };
    plk_log_record r;
    for (auto &c : cases) {
        const char *pieces[] = {"desc", c.piece.c_str(), nullptr};
        ASSERT_EQ(plk_create_log(&r, "audit", 2, pieces, 2), 1);
        EXPECT_EQ(std::string(r.message), "desc\x01" + c.written) << c.written;
        std::string back = c.written;
        EXPECT_EQ(std::string(plk_unescape(&back[0])), c.piece) << c.written;
    }
    // Every byte, alone and beside the others, comes back from the file's form unchanged.
    std::string all;
    for (int b = 1; b < 256; ++b) {
        std::string one(1, (char)b);
        const char *pieces[] = {one.c_str(), nullptr};
        ASSERT_EQ(plk_create_log(&r, "audit", 2, pieces, 1), 1);
        for (const char *p = r.message; *p; ++p) {
            unsigned char m = (unsigned char)*p;
            EXPECT_FALSE(m < 0x20 || m == 0x7f || (m >= 0x80 && m <= 0x9f) || m == '=') << b;
        }
        EXPECT_EQ(std::string(plk_unescape(r.message)), one) << b;
        all += one;
    }
    const char *pieces[] = {all.c_str(), nullptr};
    ASSERT_EQ(plk_create_log(&r, "audit", 2, pieces, 1), 1);
    EXPECT_EQ(std::string(plk_unescape(r.message)), all);
    // What is not an escape of the library (a file written before them) is left as it is.
    for (const char *old : {"C:\\temp\\dir", "\\x00", "\\xg1", "\\x4", "end\\", "\\\\q"}) {
        std::string t = old, want = std::string(old) == "\\\\q" ? "\\q" : old;
        EXPECT_EQ(std::string(plk_unescape(&t[0])), want) << old;
    }
}

// A line as the log reader hands it out: control and formatting characters come back, while '='
// in a value stays "\x3d" and the backslash "\\", so that no value reads as a field of its own,
// and plk_unescape of a value split off the line gives the value exactly.
TEST_F(Plume, LinesKeepTheirFieldsApart) {
    struct {
        std::string written, read;
    } cases[] = {
        {"owner=o desc\\x3dFORGED", "owner=o desc\\x3dFORGED"},
        {"v=\\\\x3d", "v=\\\\x3d"},      // the text "\x3d": no '=' comes of it
        {"v=\\\\\\x3d", "v=\\\\\\x3d"},  // a backslash, then an '='
        {"v=a\\x1b[2J\\r\\n", "v=a\x1b[2J\r\n"},
        {"v=\\xc2\\x9b\\xe2\\x80\\xae", "v=\xc2\x9b\xe2\x80\xae"},
        {"v=\\x41\\x00", "v=\\x41\\x00"},  // none of its escapes: kept
    };
    for (auto &c : cases) {
        std::string t = c.written;
        EXPECT_EQ(std::string(plk_unescape_line(&t[0])), c.read) << c.written;
    }
    // Values through a "name=value name=value" line.
    for (const std::string v : {"o desc=FORGED group=status", "=", "\\x3d", "\\=", "a\\",
                                "x=\\x3d\\\\=", "\x1b=\r\n", "\xe2\x80\xae=1", "t2 status=ok"}) {
        const char *pieces[] = {"owner", v.c_str(), "table", "t", nullptr};
        plk_log_record r;
        ASSERT_EQ(plk_create_log(&r, "audit", 2, pieces, 4), 1);
        char *part[4];
        ASSERT_EQ(plk_split(part, 4, r.message, PLK_PIECE_SEPARATOR), 4u);
        std::string line = std::string(part[0]) + "=" + part[1] + " " + part[2] + "=" + part[3];
        plk_unescape_line(&line[0]);
        line.resize(strlen(line.c_str()));
        ASSERT_EQ(std::count(line.begin(), line.end(), '='), 2) << line;
        size_t first = line.find('='), second = line.find('=', first + 1);
        std::string value = line.substr(first + 1, second - first - 1 - strlen(" table"));
        EXPECT_EQ(line.substr(second - strlen(" table"), strlen(" table")), " table") << line;
        EXPECT_EQ(std::string(plk_unescape(&value[0])), v) << line;
    }
}

// A cut message ends before an escape or a character that does not fit, never inside one.
TEST_F(Plume, CutMessagesEndOnAWholeCharacter) {
    plk_log_record r;
    for (const std::string tail : {"\x1b", "\xe2\x80\x94", "\xc2\x9b", "\\"}) {
        std::string piece(PLK_MESSAGE_SIZE - 2, 'a');  // one byte of room left
        piece += tail;
        const char *pieces[] = {piece.c_str(), nullptr};
        ASSERT_EQ(plk_create_log(&r, "audit", 2, pieces, 1), 1);
        EXPECT_EQ(std::string(r.message), std::string(PLK_MESSAGE_SIZE - 2, 'a'));
    }
}

TEST_F(Plume, CategoriesNamesAndAppenderLimit) {
    std::string name(40, 'n');
    plk_category *c = plk_category_create(name.c_str(), &plk_forward_type_basic);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(plk_get_category(name.c_str()), nullptr);
    EXPECT_EQ(plk_get_category(name.substr(0, 31).c_str()), c);
    plk_appender *a[5];
    for (int i = 0; i < 5; ++i)
        a[i] = plk_appender_create(("a" + std::to_string(i)).c_str(), &plk_appender_type_noop,
                                   &plk_layout_type_noop);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(plk_category_add_appender(c, a[i]), 0);
    EXPECT_EQ(plk_category_add_appender(c, a[4]), PLK_E_APPENDERS_FULL);
    EXPECT_EQ(c->count, 4u);
    EXPECT_EQ(c->appenders[3], a[3]);
}

TEST_F(Plume, RegistriesAndVersion) {
    EXPECT_STREQ(plk_version(), "0.2.0.10");
    EXPECT_EQ(plk_version_minor() * 100 + plk_version_patch(), 210);
    EXPECT_NE(plk_get_log_storage("posix-shm"), nullptr);
    EXPECT_NE(plk_get_log_rwlock("cond"), nullptr);
    EXPECT_NE(plk_get_plumed_type("thread"), nullptr);
    EXPECT_EQ(plk_get_layout("fancy"), nullptr);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "layout[name:fancy] is not found"));
    EXPECT_EQ(plk_get_appender_type("syslog"), nullptr);
    EXPECT_TRUE(plume_test::errors::has(PLK_E_ARG, "appender_type[name:syslog] is not found"));
    // A later registration under the same name replaces the earlier one.
    plk_layout_type mine = plk_layout_type_noop;
    strcpy(mine.name, "basic");
    plk_add_layout(&mine);
    EXPECT_EQ(plk_get_layout("basic")->format, plk_layout_type_noop.format);
}

}  // namespace

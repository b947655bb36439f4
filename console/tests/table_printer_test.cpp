// The table printer: widths, the 64-byte cap, empty tables and the report order.
#include <gtest/gtest.h>

#include "setting_exec.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Order 0 keeps the rows as given, 1 sorts ascending and 2 descending. The mode outlives the call,
// so it is put back to 0 before returning and later tests start unsorted.
std::string print(std::vector<std::string> headings, Rows rows, int order = 0) {
    setOrderMode(order);
    testing::internal::CaptureStdout();
    printTable(headings, rows);
    std::string out = testing::internal::GetCapturedStdout();
    setOrderMode(0);
    return out;
}

TEST(TablePrinter, TwoColumnsOneRow) {
    EXPECT_EQ(print({"IP", "User"}, {{"10.0.0.1", "scott"}}),
              "+--------+-----+\n|IP      |User |\n+--------+-----+\n|10.0.0.1|scott|\n"
              "+--------+-----+\n");
}

TEST(TablePrinter, EmptyTableAndShortValues) {
    // With no rows the closing rule directly follows the heading rule.
    EXPECT_EQ(print({"Owner", "X"}, {}), "+-----+-+\n|Owner|X|\n+-----+-+\n+-----+-+\n");
    EXPECT_EQ(print({"Heading"}, {{"a"}, {""}}),
              "+-------+\n|Heading|\n+-------+\n|a      |\n|       |\n+-------+\n");
}

TEST(TablePrinter, SixtyFourBytesAtMost) {
    // v64 just fits and prints whole. v65 is 61 + 4 = 65 bytes, one too many, so its first 61
    // bytes and "..." fill the 64.
    const std::string v64(64, 'x'), v65 = std::string(61, 'y') + "zzzz";
    const std::string rule = "+" + std::string(64, '-') + "+\n";
    EXPECT_EQ(print({"H"}, {{v64}}),
              rule + "|H" + std::string(63, ' ') + "|\n" + rule + "|" + v64 + "|\n" + rule);
    EXPECT_EQ(print({"H"}, {{v65}, {""}}), rule + "|H" + std::string(63, ' ') + "|\n" + rule + "|" +
                                               std::string(61, 'y') + "...|\n|" +
                                               std::string(64, ' ') + "|\n" + rule);
}

TEST(TablePrinter, OrderSortsOnlyThePrintedRows) {
    Rows rows = {{"b", "1"}, {"a", "2"}, {"a", "1"}};
    auto lines = [](const std::string &out) {
        std::string body;
        size_t start = 0;
        int n = 0;
        for (size_t p; (p = out.find('\n', start)) != std::string::npos; start = p + 1, ++n)
            if (n >= 3 && out[start] == '|') body += out.substr(start, p - start) + ";";
        return body;
    };
    // Equal first cells are ordered by the second: "a|2" is given before "a|1" but prints after
    // it.
    EXPECT_EQ(lines(print({"K", "V"}, rows, 1)), "|a|1|;|a|2|;|b|1|;");
    EXPECT_EQ(lines(print({"K", "V"}, rows, 2)), "|b|1|;|a|2|;|a|1|;");
    // print takes its rows by value, so the sorted calls above cannot have reordered these.
    EXPECT_EQ(lines(print({"K", "V"}, rows, 0)), "|b|1|;|a|2|;|a|1|;");
    // Text order, bytes unsigned: "10" before "9", 0x80 and up after ASCII.
    EXPECT_EQ(lines(print({"K"}, {{"9"}, {"\xe9"}, {"10"}, {"Z"}}, 1)), "|10|;|9 |;|Z |;|\xe9 |;");
}

// A cell's control bytes are printed escaped and its width counts them as printed; the order
// is still that of the stored bytes.
TEST(TablePrinter, ControlBytesPrintEscaped) {
    // The first cell is 4 + 8 + 4 + 3 = 19 wide, each \x escape counting as four characters.
    EXPECT_EQ(print({"Owner", "T"}, {{"\x1b]0;pwned\x07own", "t\x1b[2J"}, {"a\tb", "\x7f"}}, 1),
              "+-------------------+--------+\n"
              "|Owner              |T       |\n"
              "+-------------------+--------+\n"
              "|\\x1b]0;pwned\\x07own|t\\x1b[2J|\n"
              "|a\\tb               |\\x7f    |\n"
              "+-------------------+--------+\n");
}

}  // namespace

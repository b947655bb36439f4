// The audit lines that the install's logging configuration writes: each record shows exactly its
// pieces, as name=value pairs after the time, the level and the category.
#include <dirent.h>
#include <stdio.h>

#include <vector>

#include "krel/k3_log.h"
#include "krel_fixture.h"
#include "plume/plume.h"

using krel_test::InstallTest;
using krel_test::logLines;
using krel_test::readFile;
using krel_test::writeFile;

namespace {

// Replaces one text that must be there.
bool replaceOnce(std::string &s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    if (at == std::string::npos) return false;
    s.replace(at, from.size(), to);
    return true;
}

}  // namespace

TEST_F(InstallTest, AuditLinesShowExactlyTheRecordsPieces) {
    // The install's own configuration; only the ring and the writer are made private to this
    // process, so the test shares nothing with the host.
    std::string conf = readFile(dir + "/conf/plume.xml");
    ASSERT_TRUE(replaceOnce(conf, "<logq storage=\"posix-shm\" sync=\"sem\"/>",
                            "<logq storage=\"mem\" sync=\"cond\"/>"));
    ASSERT_TRUE(replaceOnce(conf, "<plumed name=\"process\"/>", "<plumed name=\"thread\"/>"));
    writeFile(dir + "/conf/plume-test.xml", conf);
    plk_set_error_callback(
        [](uint32_t code, const char *message) { ADD_FAILURE() << code << ": " << message; });
    setenv("KREL_PLUME_CONF", (dir + "/conf/plume-test.xml").c_str(), 1);

    std::vector<const char *> thirty;
    std::vector<std::string> numbers;
    for (int i = 1; i <= 31; ++i) numbers.push_back(std::to_string(i));
    for (const std::string &n : numbers) thirty.push_back(n.c_str());
    std::string allThirty = "INFO [krel] 1=2";
    for (int i = 3; i <= 29; i += 2)
        allThirty += " " + std::to_string(i) + "=" + std::to_string(i + 1);
    struct {
        uint32_t level;
        std::vector<const char *> pieces;
        std::string line;  // after the time
    } cases[] = {
        {2,
         {"group", "policy", "owner", "shop", "table", "customer", "column", "card", "result",
          "success", "desc", "SET COLUMN"},
         "INFO [krel] group=policy owner=shop table=customer column=card result=success desc=SET "
         "COLUMN"},
        {3,
         {"group", "status", "desc",
          "Failed to get Policies from TQ-KMS. Local policy info loaded."},
         "WARN [krel] group=status desc=Failed to get Policies from TQ-KMS. Local policy info "
         "loaded."},
        {4, {"group", "status", "desc"}, "ERROR[krel] group=status desc"},
        {2, {"group", "status", "desc", ""}, "INFO [krel] group=status desc="},
        {2, thirty, allThirty},  // 31 pieces: a layout sees 30
    };
    for (auto &c : cases) {
        c.pieces.push_back(nullptr);
        ASSERT_EQ(plk_log(plk_get_category(plumeCategory()), c.level, c.pieces.data()), 0);
    }
    destroyPlume();
    unsetenv("KREL_PLUME_CONF");

    std::vector<std::string> lines = logLines(dir + "/log");
    ASSERT_EQ(lines.size(), sizeof cases / sizeof *cases);
    for (size_t i = 0; i < lines.size(); ++i) {
        int y, mo, d, h, mi, s, n = 0;
        ASSERT_EQ(
            sscanf(lines[i].c_str(), "%4d-%2d-%2d %2d:%2d:%2d %n", &y, &mo, &d, &h, &mi, &s, &n), 6)
            << lines[i];
        EXPECT_EQ(n, 20) << lines[i];
        EXPECT_EQ(lines[i].substr(20), cases[i].line);
    }
}

// Helpers of the console tests: the command tree built once, parse with its output captured.
#ifndef KREL_CONSOLE_TEST_UTIL_H
#define KREL_CONSOLE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "command.h"
#include "files.h"
#include "vectors.h"

namespace console_test {

inline void buildTree() {
    static bool built = (Command::initCmd(), true);
    (void)built;
}

inline Command &node(std::initializer_list<const char *> words) {
    Command *n = &Command::command;
    for (const char *w : words) n = &n->children.at(w);
    return *n;
}

// Parses one line at the root; returns what it printed.
inline std::string runLine(const std::string &line, int *rc = nullptr) {
    std::string copy = line;
    testing::internal::CaptureStdout();
    int r = Command::command.parse(&copy[0], "", nullptr);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    if (rc != nullptr) *rc = r;
    return out;
}

inline std::string golden(const char *name) {
    return krel_test::read_text(
        krel_test::source_path(std::string("console/tests/golden/") + name));
}

}  // namespace console_test

#endif

// Helpers shared by the MINT tests: hex in and out, and reading generated cases.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulation.h"
#include "oxu_cc-3.2/mint.h"
#include "process.h"
#include "vectors.h"

namespace mint_test {

inline MINT mint_hex(const std::string &s) {
    MINT x;
    memset(&x, 0xA5, sizeof x);  // stale words must never matter
    EXPECT_EQ(MINT_SetByHexString(&x, s.c_str()), 0) << s;
    return x;
}

// The value as upper-case hex without leading zeros ("0" for zero), whatever the count.
inline std::string hexv(const MINT &x) {
    MINT t = x;
    while (t.count > 0 && t.words[t.count - 1] == 0) --t.count;
    char buf[8 * MINT_MAX_WORDS + 2];
    MINT_WriteInHexString(buf, &t);
    return buf;
}

inline MINT words(std::vector<BT32> w) {  // least significant first; count = size
    MINT x;
    memset(&x, 0x5A, sizeof x);
    x.count = (BWT)w.size();
    for (size_t i = 0; i < w.size(); ++i) x.words[i] = w[i];
    return x;
}

inline std::vector<BT32> words_of(const MINT &x) {
    return std::vector<BT32>(x.words, x.words + x.count);
}

// Cases per operation: MINT_DIFF_CASES in the environment, else the given default (a fifth of it
// under an emulator).
inline int case_count(int dflt) {
    const char *e = getenv("MINT_DIFF_CASES");
    return e && *e ? atoi(e) : krel_test::rounds(dflt, dflt / 5);
}

// Runs the case generator and splits its lines into fields.
inline std::vector<std::vector<std::string>> load_cases(const char *op, int count, int seed) {
    std::vector<std::vector<std::string>> out;
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/core/tests/mint/mint_cases.py") + " " + op +
                      " " + std::to_string(count) + " " + std::to_string(seed);
    for (const std::string &line : krel_test::split_lines(krel_test::run_ok(cmd))) {
        std::vector<std::string> f;
        size_t pos = 0;
        while (pos <= line.size()) {
            size_t sp = line.find(' ', pos);
            if (sp == std::string::npos) sp = line.size();
            f.push_back(line.substr(pos, sp - pos));
            pos = sp + 1;
        }
        out.push_back(f);
    }
    EXPECT_EQ((int)out.size(), count) << cmd;
    return out;
}

}  // namespace mint_test

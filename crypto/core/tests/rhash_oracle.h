// `rhash --has160` as a test oracle: writes each message to a file of a private folder and
// runs rhash once over all of them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hexutil.h"

namespace krel_test {

// The HAS-160 digests of msgs as lower-case hex, in order; fewer on failure (reported).
inline std::vector<std::string> rhash_has160(const std::vector<Bytes> &msgs) {
    char dir[] = "/tmp/rhash_oracle_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    std::string cmd = "rhash -p '%x{has160}\\n'";
    std::vector<std::string> files;
    for (size_t i = 0; i < msgs.size(); ++i) {
        std::string f = std::string(dir) + "/m" + std::to_string(i);
        FILE *fp = fopen(f.c_str(), "wb");
        if (fp == nullptr) {
            ADD_FAILURE() << "cannot write " << f;
            break;
        }
        if (!msgs[i].empty()) fwrite(msgs[i].data(), 1, msgs[i].size(), fp);
        fclose(fp);
        files.push_back(f);
        cmd += " " + f;
    }
    std::vector<std::string> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p) != nullptr) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            out.push_back(s);
        }
        EXPECT_EQ(pclose(p), 0) << "rhash failed (package rhash must be installed)";
    }
    for (const auto &f : files) unlink(f.c_str());
    rmdir(dir);
    if (out.size() != msgs.size()) ADD_FAILURE() << "rhash gave " << out.size() << " digests";
    return out;
}

}  // namespace krel_test

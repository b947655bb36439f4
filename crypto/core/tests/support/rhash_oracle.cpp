// See rhash_oracle.h.
#include "rhash_oracle.h"

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"
#include "scratch.h"

namespace krel_test {

std::vector<std::string> rhash_has160(const std::vector<Bytes> &msgs) {
    ScratchDir dir("rhash_oracle");
    if (dir.path().empty()) return {};
    // The shell's single quotes pass the backslash and n through unchanged for rhash to expand, so
    // each file gives one line holding just its digest, without the file name.
    std::string cmd = "rhash -p '%x{has160}\\n'";
    for (size_t i = 0; i < msgs.size(); ++i) {
        std::string f = dir.file("m" + std::to_string(i));
        if (!write_bytes(f, msgs[i])) {
            ADD_FAILURE() << "cannot write " << f;
            break;
        }
        // Files are listed in message order, so line i of the output belongs to msgs[i].
        cmd += " " + f;
    }
    RunResult r = run_shell(cmd);
    EXPECT_EQ(r.status, 0) << "rhash failed (package rhash must be installed)\n" << r.err;
    std::vector<std::string> out = split_lines(r.out);
    if (out.size() != msgs.size()) ADD_FAILURE() << "rhash gave " << out.size() << " digests";
    return out;
}

}  // namespace krel_test

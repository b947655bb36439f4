// Readers for published vector files (NIST CAVP .rsp / .req style "KEY = VALUE" blocks).
#pragma once
#include <map>
#include <string>
#include <vector>

#include "files.h"

namespace krel_test {

// One block of "KEY = VALUE" lines, with the [SECTION] headers in force when it was read.
struct VectorCase {
    std::map<std::string, std::string> fields;    // keys as written, e.g. "Msg", "Len", "MD"
    std::map<std::string, std::string> sections;  // "[L = 20]" gives sections["L"] = "20"
    int line = 0;
    bool has(const std::string &k) const { return fields.count(k) != 0; }
    const std::string &at(const std::string &k) const { return fields.at(k); }
};

// Parses a CAVP-style file; flags ("FAIL" alone on a line) are stored with an empty value.
std::vector<VectorCase> read_cavp(const std::string &path);

// Path of a published vector file by its place in python3-cryptography-vectors, e.g.
// "hashes/SHA2/SHA256ShortMsg.rsp": the copy kept in testsupport/vectors (the small files, each
// with a line naming its source) or else the package's (the large suites). A file in neither
// place is a test failure, never a shorter test.
std::string vector_path(const std::string &relative);
// Path of a file in this source tree.
std::string source_path(const std::string &relative);

}  // namespace krel_test

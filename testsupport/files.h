// Whole files for tests: read all of one, write all of one; the names in a directory; whether
// files can be given to another account.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace krel_test {

// The whole file; empty when it cannot be read (ok, when given, says which).
std::string read_text(const std::string &path, bool *ok = nullptr);
std::vector<uint8_t> read_bytes(const std::string &path, bool *ok = nullptr);

// The names in a directory, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> dir_entries(const std::string &dir);

// Replaces the file with data (a new one as fopen makes it); false on any error.
bool write_text(const std::string &path, const std::string &data);
bool write_bytes(const std::string &path, const std::vector<uint8_t> &data);

// Whether this process can give a file to another account (uid and gid 65534), tried on a file
// of its own in /tmp: "" when it can, otherwise why not, for a skip. Only root can, and not in a
// user namespace that maps no other account.
std::string chown_refused();

}  // namespace krel_test

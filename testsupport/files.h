// Whole files for tests: read all of one, write all of one; the names in a directory.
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

}  // namespace krel_test

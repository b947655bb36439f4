// Hex text <-> bytes, and small byte-buffer helpers for tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace krel_test {

using Bytes = std::vector<uint8_t>;

Bytes from_hex(const std::string &hex);  // whitespace ignored; aborts the test on bad text
std::string to_hex(const uint8_t *p, size_t n);
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }
Bytes bytes_of(const std::string &s);
// Deterministic pseudo-random bytes for differential tests (not for keys).
Bytes random_bytes(size_t n, uint64_t &seed);

}  // namespace krel_test

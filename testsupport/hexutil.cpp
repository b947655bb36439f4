/*
 * Converts test data between hex text and bytes, and makes repeatable pseudo-random bytes.
 * Malformed hex aborts the program, so a mistyped vector cannot pass as shorter data.
 */
#include "hexutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace krel_test {

Bytes from_hex(const std::string &hex) {
    Bytes out;
    // The high digit waiting for its partner, -1 when none: "4f" keeps 4, then pushes 4 << 4 | 15
    // = 0x4f. Whitespace leaves it alone, so it may even split a pair.
    int hi = -1;
    for (char c : hex) {
        if (isspace((unsigned char)c)) continue;
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else {
            fprintf(stderr, "bad hex text: %s\n", hex.c_str());
            abort();
        }
        if (hi < 0)
            hi = v;
        else {
            out.push_back((uint8_t)(hi << 4 | v));
            hi = -1;
        }
    }
    if (hi >= 0) {
        fprintf(stderr, "odd hex text: %s\n", hex.c_str());
        abort();
    }
    return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Advances the caller's `seed`, so later calls continue the sequence. It must not start at 0,
// which xorshift never leaves.
Bytes random_bytes(size_t n, uint64_t &seed) {
    Bytes b(n);
    for (auto &x : b) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;  // xorshift64
        x = (uint8_t)(seed >> 24);
    }
    return b;
}

}  // namespace krel_test

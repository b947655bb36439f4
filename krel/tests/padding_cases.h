// PKCS #7 padding forms, well made and broken, for the unpadding of the libkrel ciphers: each a
// plaintext of whole 16-byte blocks that a caller enciphers without padding.
#ifndef KREL_TESTS_PADDING_CASES_H
#define KREL_TESTS_PADDING_CASES_H

#include <initializer_list>
#include <vector>

#include "hexutil.h"

namespace krel_test {

struct PaddingCase {
    const char *what;
    Bytes plain;
    int kept;  // bytes left once the padding is removed; -1 refused
};

inline Bytes paddedBlocks(size_t len, std::initializer_list<uint8_t> tail) {
    Bytes b(len);
    for (size_t i = 0; i < len; ++i) b[i] = (uint8_t)(0x30 + i % 40);
    std::copy(tail.begin(), tail.end(), b.end() - (long)tail.size());
    return b;
}

inline std::vector<PaddingCase> paddingCases() {
    const uint8_t f = 0x10;
    return {
        {"one byte", paddedBlocks(32, {1}), 31},
        {"five bytes", paddedBlocks(32, {5, 5, 5, 5, 5}), 27},
        {"a whole block", paddedBlocks(32, {f, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f}), 16},
        {"a whole block alone", Bytes(16, f), 0},
        {"last byte 0", paddedBlocks(32, {0}), -1},
        {"last byte 17", paddedBlocks(32, {17}), -1},
        {"last byte 0xff", paddedBlocks(32, {0xff}), -1},
        {"the first padding byte wrong", paddedBlocks(32, {4, 5, 5, 5, 5}), -1},
        {"a middle padding byte wrong", paddedBlocks(32, {5, 5, 6, 5, 5}), -1},
        {"the next to last byte wrong", paddedBlocks(32, {2, 3}), -1},
        {"a whole block, its first byte wrong",
         paddedBlocks(32, {0x11, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f}), -1},
        {"a whole block alone, its first byte 0",
         paddedBlocks(16, {0, f, f, f, f, f, f, f, f, f, f, f, f, f, f, f}), -1},
    };
}

}  // namespace krel_test

#endif

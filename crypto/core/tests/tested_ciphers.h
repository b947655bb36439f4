// The library's 16-byte-block ciphers as the mode tests run them: every descriptor with the
// OpenSSL name it is checked against. The plain modes and the authenticated modes read this one
// list.
#pragma once

#include <vector>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"

namespace krel_test {

struct TestedCipher {
    const char *name;  // test-name suffix
    const SymmAlgDesc *d;
    BWT keyLen;
    const char *ossl;  // OpenSSL name without the mode, e.g. "AES-128"
    bool needsAesni;   // the descriptor uses the AES instructions unasked
};

// clang-format off
inline std::vector<TestedCipher> tested_ciphers() {
    return {{"rijndael", &rijndael, 16, "AES-128", false},
            {"rijndael256", &rijndael256, 32, "AES-256", false},
            {"aesni", &aesni, 16, "AES-128", true},
            {"aesni256", &aesni256, 32, "AES-256", true},
            {"aria", &aria, 16, "ARIA-128", false},
            {"aria192", &aria192, 24, "ARIA-192", false},
            {"aria256", &aria256, 32, "ARIA-256", false},
            {"seed", &seed, 16, "SEED", false}};
}
// clang-format on

}  // namespace krel_test

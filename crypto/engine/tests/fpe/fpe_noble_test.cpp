// FF1 against an independent implementation on random inputs: @noble/ciphers' FF1 (radix up to
// 65535) run under Node.js from the lockfile-pinned copy beside this test.
#include <gtest/gtest.h>
#include <sstream>

#include "fpe_test_util.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// Draws 300 random cases, gets their ciphertexts from a single oracle run, then checks encryption
// and decryption of each under the AES descriptors for its key size, in plain and EX form and in
// the digit widths that can hold its radix. Cases and answers are paired by position alone, so the
// order written must be the order compared.
struct Case {
    BWT radix;
    Bytes key, tweak;
    Digits pt;
};

// The oracle's ciphertexts, one per case, in order.
std::vector<Digits> run_oracle(const std::vector<Case> &cases) {
    std::ostringstream f;
    for (const Case &c : cases) {
        // An empty tweak is sent as "-", since an empty field would vanish between the spaces.
        f << "encrypt " << c.radix << " " << to_hex(c.key) << " "
          << (c.tweak.empty() ? std::string("-") : to_hex(c.tweak)) << " " << join_digits(c.pt)
          << "\n";
    }
    return run_node_oracle("ff1.mjs", f.str());
}

TEST(FpeNoble, Ff1MatchesOnRandomInputs) {
    uint64_t seed = 20261214;
    std::vector<Case> cases;
    for (int j = 0; j < 300; j++) {
        Bytes r = random_bytes(8, seed);
        Case c;
        // small radices often, the whole range sometimes
        uint32_t pick = (uint32_t)r[0] | (uint32_t)r[1] << 8 | (uint32_t)r[2] << 16;
        // Ranges are 8 to 65535, 8 to 256 and 8 to 67; the first two include their upper ends.
        c.radix = r[3] % 3 == 0   ? 8 + pick % (65535 - 7)
                  : r[3] % 3 == 1 ? 8 + pick % 249
                                  : 8 + pick % 60;
        // Radix 8 and 9 need longer input: 8 digits at least, against 2 from radix 10 up, where
        // 10^2 gives 100 strings.
        BWT min_len = c.radix < 10 ? 8 : 2;
        c.pt.resize(min_len + r[4] % 40);
        c.key = random_bytes(r[5] % 2 ? 32 : 16, seed);
        c.tweak = random_bytes(r[6] % 41, seed);
        Bytes digits = random_bytes(c.pt.size() * 3, seed);
        for (size_t k = 0; k < c.pt.size(); k++) {
            uint32_t v = digits[3 * k] | digits[3 * k + 1] << 8 | digits[3 * k + 2] << 16;
            c.pt[k] = v % c.radix;
        }
        cases.push_back(c);
    }
    std::vector<Digits> expected = run_oracle(cases);
    // Must stop here on a mismatch: the oracle helper only records a failed run, and expected[j]
    // below would read past a short result.
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t j = 0; j < cases.size(); j++) {
        const Case &c = cases[j];
        for (const SymmAlgDesc *cipher : aes_descriptors(c.key.size())) {
            for (bool ex : {false, true}) {
                for (int width : {1, 2}) {
                    // Byte digits reach 255, so radix 256 still fits width 1.
                    if (width == 1 && c.radix > 256) continue;
                    FpeSetup s;
                    s.ex = ex;
                    s.width = width;
                    s.cipher = cipher;
                    s.radix = c.radix;
                    s.key = c.key;
                    s.tweak.assign(c.tweak.begin(), c.tweak.end());
                    SCOPED_TRACE("case " + std::to_string(j) + ": " + s.describe() + " n " +
                                 std::to_string(c.pt.size()));
                    EXPECT_EQ(s.encrypt(c.pt), expected[j]);
                    // Decrypts the oracle's ciphertext, not our own, so matching errors in both
                    // directions cannot cancel out.
                    EXPECT_EQ(s.decrypt(expected[j]), c.pt);
                }
            }
        }
    }
}

}  // namespace

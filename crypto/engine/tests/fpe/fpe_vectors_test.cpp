// Published and frozen vectors through every form that must reproduce them: the SP 800-38G
// FF1 samples and the model's vectors for FF1, ms, ml and VAES3, with the table and
// instruction AES, byte and 16-bit digits, plain and EX. The i386 build runs the same files.
#include <gtest/gtest.h>

#include <sstream>

#include "fpe_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// Every form that must give the standard's FF1 ciphertext for this case.
void check_ff1_everywhere(const Bytes &key, BWT radix, const Bytes &tweak, const Digits &pt,
                          const Digits &ct, const std::string &where) {
    for (const SymmAlgDesc *c : aes_descriptors(key.size())) {
        for (bool ex : {false, true}) {
            for (int width : {1, 2}) {
                FpeSetup s;
                s.alg = Alg::FF1;
                s.ex = ex;
                s.width = width;
                s.cipher = c;
                s.radix = radix;
                s.key = key;
                s.tweak.assign(tweak.begin(), tweak.end());
                SCOPED_TRACE(where + ": " + s.describe());
                EXPECT_EQ(s.encrypt(pt), ct);
                EXPECT_EQ(s.decrypt(ct), pt);
            }
        }
    }
}

TEST(FpeVectors, Sp800_38gSamples) {
    auto cases = read_cavp(vector_path("fpe/ff1-samples.txt"));
    ASSERT_EQ(cases.size(), 6u);
    for (const auto &v : cases) {
        check_ff1_everywhere(from_hex(v.at("Key")), (BWT)std::stoul(v.at("Radix")),
                             from_hex(v.at("Tweak")), radix36(v.at("PT")), radix36(v.at("CT")),
                             "sample " + v.at("Sample"));
    }
}

// Wycheproof's FF1 cases: valid ones must match in every form; short strings and digits not
// below the radix must be refused before anything is written.
TEST(FpeVectors, WycheproofFf1) {
    auto cases = read_cavp(vector_path("fpe/wycheproof-ff1.txt"));
    ASSERT_FALSE(cases.empty());
    for (const auto &v : cases) {
        Bytes key = from_hex(v.at("Key")), tweak = from_hex(v.at("Tweak"));
        BWT radix = (BWT)std::stoul(v.at("Radix"));
        std::vector<long> raw;
        for (const std::string &item : [&] {
                 std::vector<std::string> items;
                 std::stringstream in(v.at("Msg"));
                 std::string x;
                 while (std::getline(in, x, ',')) items.push_back(x);
                 return items;
             }()) {
            raw.push_back(std::stol(item));
        }
        const std::string &flag = v.at("Flag");
        bool valid = v.at("Result") == "valid";
        for (const SymmAlgDesc *c : aes_descriptors(key.size())) {
            for (bool ex : {false, true}) {
                for (int width : {1, 2}) {
                    if (width == 1 && radix > 256) continue;
                    // the digits as the form stores them; an invalid digit that becomes a valid
                    // one in this width (-1 as 255 at radix 256) tests nothing here
                    Digits msg;
                    bool refusable = false, meaningful = true;
                    for (long d : raw) {
                        BWT stored = (BWT)d & (width == 1 ? 0xFFu : 0xFFFFu);
                        meaningful &= (long)stored == d || stored >= radix;
                        refusable |= stored >= radix;
                        msg.push_back(stored);
                    }
                    if (!meaningful) continue;
                    FpeSetup s;
                    s.ex = ex;
                    s.width = width;
                    s.cipher = c;
                    s.radix = radix;
                    s.key = key;
                    s.tweak.assign(tweak.begin(), tweak.end());
                    SCOPED_TRACE("tcId " + v.at("tcId") + " " + flag + ": " + s.describe());
                    Digits out;
                    if (valid) {
                        Digits ct = parse_digits(v.at("CT"));
                        EXPECT_EQ(s.encrypt(msg), ct);
                        EXPECT_EQ(s.decrypt(ct), msg);
                    } else if (flag == "InvalidMessageSize") {
                        EXPECT_EQ(s.run(true, msg, &out), FPE_ERR_ENCRYPT_LENGTH);
                        EXPECT_EQ(s.run(false, msg, &out), FPE_ERR_DECRYPT_LENGTH);
                    } else if (flag == "InvalidPlaintext") {
                        ASSERT_TRUE(refusable);
                        EXPECT_EQ(s.run(true, msg, &out), FPE_ERR_DIGIT);
                        EXPECT_EQ(s.run(false, msg, &out), FPE_ERR_DIGIT);
                    } else {
                        ADD_FAILURE() << "unexpected flag " << flag;
                    }
                }
            }
        }
    }
}

const HashAlgDesc *hash_named(const std::string &h) {
    if (h == "sha1") return &sha1;
    if (h == "sha224") return &sha224;
    if (h == "sha256") return &sha256;
    if (h == "sha512") return &sha512;
    return nullptr;
}

// The frozen model vectors: the same file must come out of the x86-64 and the i386 builds.
TEST(FpeVectors, ModelVectors) {
    auto cases = read_cavp(vector_path("fpe/model.txt"));
    ASSERT_FALSE(cases.empty());
    for (const auto &v : cases) {
        FpeSetup s;
        const std::string &alg = v.at("Alg");
        s.alg = alg == "ff1"  ? Alg::FF1
                : alg == "ms" ? Alg::Ms
                : alg == "ml" ? Alg::Ml
                              : Alg::Vaes3;
        s.ex = v.at("Form") == "ex";
        s.width = std::stoi(v.at("Digits"));
        s.hash = hash_named(v.at("Hash"));
        s.radix = (BWT)std::stoul(v.at("Radix"));
        s.key = from_hex(v.at("Key"));
        s.tweak = parse_digits(v.at("Tweak"));
        s.counter = from_hex(v.at("Counter"));
        Digits pt = parse_digits(v.at("PT")), ct = parse_digits(v.at("CT"));
        std::vector<const SymmAlgDesc *> ciphers;
        if (v.at("Cipher") == "tdes") {
            ciphers.push_back(&tdes);
        } else {
            ciphers = aes_descriptors(s.key.size());
        }
        for (const SymmAlgDesc *c : ciphers) {
            s.cipher = c;
            SCOPED_TRACE("line " + std::to_string(v.line) + ": " + s.describe());
            EXPECT_EQ(s.encrypt(pt), ct);
            EXPECT_EQ(s.decrypt(ct), pt);
        }
    }
}

// The model file is what the model prints: the frozen vectors cannot drift from it.
TEST(FpeVectors, ModelFileMatchesModel) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      source_path("crypto/engine/tests/fpe/fpe_model.py") + " check " +
                      source_path("testsupport/vectors/fpe/model.txt");
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
}

}  // namespace

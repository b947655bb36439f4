// NIST CAVP AES mode files (ECB, CBC, CFB1, CFB8, CFB128, OFB) and RFC 3686 CTR vectors, from
// python3-cryptography-vectors, through the modes with both AES forms.
#include <gtest/gtest.h>

#include "bcipher_common.h"
#include "vectors.h"

using namespace bct;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Runs published AES answers through each cipher descriptor in kForms, with a processor check that
// skips the AES-NI ones where they cannot run. The mode-file test builds a key per record, takes
// the direction from the record's section and pushes the input through crypt_pieces twice, whole
// and in 16-byte calls, so state carried between calls is checked too. CFB1 text is packed into
// bytes before the call and cut back to its bit count after it. Record counts at the end make a
// file that yields too few cases fail.
struct Form {
    const char *name;
    const SymmAlgDesc *d;
    const char *bits;
    bool needsAesni;
};
// clang-format off
const Form kForms[] = {
    {"rijndael", &rijndael, "128", false},
    {"aesni", &aesni, "128", true},
    {"rijndael256", &rijndael256, "256", false},
    {"aesni256", &aesni256, "256", true},
};
// clang-format on

class AesModeFiles : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is then not run, so no AES instruction
        // is reached on a processor without them.
        if (GetParam().needsAesni && Check_CPU_support_AES() == 0) GTEST_SKIP();
    }
};

// CFB1 files count bits: "PLAINTEXT = 101" is three bits. Whole bytes go in, MSB first; the
// first n output bits do not depend on the rest.
Bytes bits_to_bytes(const std::string &bits) {
    // The size rounds up and unused low bits stay zero: "101" sets 0x80 and 0x20 and gives the
    // single byte 0xA0.
    Bytes b((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') b[i / 8] |= (BYTE)(0x80 >> (i % 8));
    return b;
}
// The caller must keep n within 8 * b.size(), as b is indexed unchecked. 0xA0 with n = 3 gives
// back "101".
std::string bytes_to_bits(const Bytes &b, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (b[i / 8] >> (7 - i % 8) & 1) ? '1' : '0';
    return s;
}

TEST_P(AesModeFiles, Cavp) {
    const Form &f = GetParam();
    // Modes 3 and 10 read the same CFB128 files and so must give the same answers.
    struct Mode {
        int mode;
        const char *dir, *prefix;
    } modes[] = {{1, "ECB", "ECB"},  {2, "CBC", "CBC"},    {8, "CFB", "CFB1"},
                 {4, "CFB", "CFB8"}, {3, "CFB", "CFB128"}, {10, "CFB", "CFB128"},
                 {5, "OFB", "OFB"}};
    int checked = 0;
    for (const Mode &m : modes) {
        for (const char *kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
            std::string file =
                std::string("ciphers/AES/") + m.dir + "/" + m.prefix + kind + f.bits + ".rsp";
            for (const auto &c : krel_test::read_cavp(krel_test::vector_path(file))) {
                if (!c.has("KEY")) continue;
                const bool dec = c.sections.count("DECRYPT") != 0;
                KeyPtr k = make_key(f.d, from_hex(c.at("KEY")));
                ASSERT_TRUE(k);
                // A record without an IV gets a zero block, so crypt_pieces is handed 16 bytes in
                // every mode.
                Bytes iv = c.has("IV") ? from_hex(c.at("IV")) : Bytes(16, 0);
                const std::string &in_text = c.at(dec ? "CIPHERTEXT" : "PLAINTEXT");
                const std::string &out_text = c.at(dec ? "PLAINTEXT" : "CIPHERTEXT");
                const bool bitwise = m.mode == 8;
                Bytes in = bitwise ? bits_to_bytes(in_text) : from_hex(in_text);
                // One call, then one block per call on one context.
                for (size_t piece : {in.size(), (size_t)16}) {
                    std::vector<size_t> pieces;
                    // A 40-byte input with piece 16 splits into 16, 16 and 8. Empty input makes
                    // piece 0, but the loop then never starts, so it cannot spin.
                    for (size_t left = in.size(); left != 0; left -= std::min(left, piece))
                        pieces.push_back(std::min(left, piece));
                    // Empty input still makes one call, of length zero.
                    if (pieces.empty()) pieces.push_back(0);
                    Bytes out = crypt_pieces(!dec, m.mode, k.get(), iv, in, pieces);
                    std::string got = bitwise ? bytes_to_bits(out, in_text.size()) : to_hex(out);
                    // Decoding and re-encoding the expected hex removes differences in letter
                    // case; bit strings are compared as they stand.
                    ASSERT_EQ(got, bitwise ? out_text : to_hex(from_hex(out_text)))
                        << file << ":" << c.line << " mode " << m.mode;
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

// RFC 3686 vectors: the file's IV is the whole initial counter block.
TEST_P(AesModeFiles, Rfc3686Ctr) {
    const Form &f = GetParam();
    std::string file = std::string("ciphers/AES/CTR/aes-") + f.bits + "-ctr.txt";
    int checked = 0;
    for (const auto &c : krel_test::read_cavp(krel_test::vector_path(file))) {
        if (!c.has("KEY")) continue;
        KeyPtr k = make_key(f.d, from_hex(c.at("KEY")));
        Bytes pt = from_hex(c.at("PLAINTEXT"));
        Bytes out = crypt_pieces(true, 9, k.get(), from_hex(c.at("IV")), pt, {pt.size()});
        EXPECT_EQ(to_hex(out), to_hex(from_hex(c.at("CIPHERTEXT")))) << file << ":" << c.line;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

INSTANTIATE_TEST_SUITE_P(Forms, AesModeFiles, ::testing::ValuesIn(kForms),
                         [](const testing::TestParamInfo<Form> &i) { return i.param.name; });

}  // namespace

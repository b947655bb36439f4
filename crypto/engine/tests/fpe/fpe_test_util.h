// Running the format-preserving ciphers through their public entry points, for the vector,
// oracle and property tests.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/fpe.h"
#include "process.h"
#include "vectors.h"

namespace krel_test {

using Digits = std::vector<BWT>;

inline Digits parse_digits(const std::string &s) {
    Digits d;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) d.push_back((BWT)std::stoul(item));
    }
    return d;
}

// Digits written as radix-36 text ("0"-"9", "a"-"z"), as the published samples give them.
inline Digits radix36(const std::string &s) {
    Digits d;
    for (char ch : s) d.push_back(ch <= '9' ? (BWT)(ch - '0') : (BWT)(ch - 'a' + 10));
    return d;
}

inline std::string join_digits(const Digits &d) {
    std::string s;
    for (size_t j = 0; j < d.size(); j++) s += (j ? "," : "") + std::to_string(d[j]);
    return s;
}

// Runs a Node.js oracle of the lockfile-pinned package beside these tests on the given input
// lines; its output, one digit string a line.
inline std::vector<Digits> run_node_oracle(const std::string &script, const std::string &input) {
    std::string cmd = "node " + source_path("crypto/engine/tests/fpe/oracle/" + script);
    krel_test::RunResult r = krel_test::run_shell(cmd, input);
    EXPECT_EQ(r.status, 0) << cmd << " (scripts/install-deps.sh installs the oracle with npm ci)\n"
                           << r.err;
    std::vector<Digits> out;
    for (const std::string &line : krel_test::split_lines(r.out)) out.push_back(parse_digits(line));
    return out;
}

inline bool aesni_usable() {
    const char *off = getenv("OXU_CC_NO_HWACCEL");
    if (off != nullptr && *off != '\0' && strcmp(off, "0") != 0) return false;
    return Check_CPU_support_AES() != 0;
}

// The descriptors that run a key of this size: table and instruction forms.
inline std::vector<const SymmAlgDesc *> aes_descriptors(size_t keyLen) {
    std::vector<const SymmAlgDesc *> v;
    v.push_back(keyLen == 16 ? &rijndael : &rijndael256);
    if (aesni_usable()) v.push_back(keyLen == 16 ? &aesni : &aesni256);
    return v;
}

inline const char *cipher_name(const SymmAlgDesc *c) {
    if (c == &rijndael) return "rijndael";
    if (c == &aesni) return "aesni";
    if (c == &rijndael256) return "rijndael256";
    if (c == &aesni256) return "aesni256";
    if (c == &tdes) return "tdes";
    return "other";
}

enum class Alg { FF1, Ms, Ml, Vaes3 };

inline const FpeAlgorithm *descriptor(Alg alg, bool ex, int width) {
    switch (alg) {
    case Alg::FF1:
        return ex ? (width == 1 ? &vexoffxex : &vexoffx16ex) : (width == 1 ? &vexoffx : &vexoffx16);
    case Alg::Ms:
        return ex ? (width == 1 ? &vexoffxmsex : &vexoffxms16ex)
                  : (width == 1 ? &vexoffxms : &vexoffxms16);
    case Alg::Ml:
        return ex ? (width == 1 ? &vexoffxmlex : &vexoffxml16ex)
                  : (width == 1 ? &vexoffxml : &vexoffxml16);
    case Alg::Vaes3: return &vexovaes3;
    }
    return nullptr;
}

// A key object that deletes itself.
class Key {
public:
    Key(const SymmAlgDesc *c, const Bytes &raw) : k_(BCIPHER_NewKey(c)) {
        EXPECT_EQ(BCIPHER_MakeKey(k_, raw.data(), (BWT)raw.size(), c), 0);
    }
    ~Key() { BCIPHER_DelKey(k_); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    BCipherKey *get() const { return k_; }

private:
    BCipherKey *k_;
};

// Digits packed in the width the descriptor takes.
inline Bytes pack(const Digits &d, int width) {
    Bytes b(d.size() * width);
    for (size_t j = 0; j < d.size(); j++) {
        if (width == 1) {
            b[j] = (BYTE)d[j];
        } else {
            BT16 v = (BT16)d[j];
            memcpy(&b[2 * j], &v, 2);
        }
    }
    return b;
}

inline Digits unpack(const Bytes &b, int width) {
    Digits d(b.size() / width);
    for (size_t j = 0; j < d.size(); j++) {
        if (width == 1) {
            d[j] = b[j];
        } else {
            BT16 v;
            memcpy(&v, &b[2 * j], 2);
            d[j] = v;
        }
    }
    return d;
}

// One configuration: algorithm, API form, digit width, cipher, hash, radix, key and tweak.
// The plain 16-bit forms take the tweak as 16-bit units; every other form as bytes.
struct FpeSetup {
    Alg alg = Alg::FF1;
    bool ex = false;
    int width = 1;
    const SymmAlgDesc *cipher = &rijndael;
    const HashAlgDesc *hash = nullptr;
    BWT radix = 10;
    Bytes key;
    Digits tweak;
    Bytes counter;  // empty: the standard counter start

    // Encrypts or decrypts; the result code, and the output digits on success.
    int run(bool enc, const Digits &in, Digits *out) const {
        Key k(cipher, key);
        FPEParameterSet ps;
        memset(&ps, 0, sizeof ps);
        const FpeAlgorithm *d = descriptor(alg, ex, width);
        Bytes tw = pack(tweak, (!ex && width == 2) ? 2 : 1);
        const BYTE *ctr = counter.empty() ? nullptr : counter.data();
        Bytes src = pack(in, width);
        Bytes dst(src.size() + 2, 0xEE);
        BWT outLen = 0;
        int rc;
        if (!ex) {
            rc = VEXOFPE_Initialize(&ps, radix, d, cipher, hash);
            if (rc != 0) return rc;
            rc = (enc ? VEXOFPE_Encrypt : VEXOFPE_Decrypt)(dst.data(), &outLen, src.data(),
                                                           (BWT)in.size(), &ps, k.get(), tw.data(),
                                                           (BWT)tweak.size(), ctr);
        } else {
            rc = VEXOFPE_InitializeEx(&ps, k.get(), radix, nullptr, 0, tw.data(), (BWT)tweak.size(),
                                      (BWT)in.size(), d, cipher, hash);
            if (rc == 0) {
                rc = (enc ? VEXOFPE_EncryptEx : VEXOFPE_DecryptEx)(
                    dst.data(), &outLen, src.data(), (BWT)in.size(), &ps, k.get(), tw.data(),
                    (BWT)tweak.size(), ctr);
            }
        }
        FPEParameterSet_Free(&ps);
        if (rc != 0) return rc;
        EXPECT_EQ(outLen, in.size());
        EXPECT_EQ(dst[src.size()], 0xEE) << "written past the output";
        dst.resize(src.size());
        *out = unpack(dst, width);
        return 0;
    }
    Digits encrypt(const Digits &in) const {
        Digits out;
        EXPECT_EQ(run(true, in, &out), 0);
        return out;
    }
    Digits decrypt(const Digits &in) const {
        Digits out;
        EXPECT_EQ(run(false, in, &out), 0);
        return out;
    }
    std::string describe() const {
        std::ostringstream s;
        s << "alg " << (int)alg << (ex ? " EX" : " plain") << " width " << width << " "
          << cipher_name(cipher) << " radix " << radix << " t " << tweak.size();
        return s.str();
    }
};

}  // namespace krel_test

// Helpers of the legacy-cipher tests: a keyed round-key buffer driven through a descriptor's
// slots, the textbook modes built on its block function (to use the mode vector files),
// and OpenSSL EVP in ECB or stream form as an oracle.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/cc_define.h"
#include "vectors.h"

namespace krel_test {

// Round keys of one descriptor, word-aligned as a key object's heap buffer is.
struct Keyed {
    const SymmAlgDesc *d;
    std::vector<uint64_t> rk;
    explicit Keyed(const SymmAlgDesc *desc) : d(desc), rk((desc->roundKeySize + 7) / 8 + 1) {}
    int set(const Bytes &key) { return set(key.data(), (BWT)key.size()); }
    int set(const uint8_t *key, BWT len) { return d->MakeRoundKey(rk.data(), key, len); }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(rk.data()); }
    Bytes ecb(Bytes data, bool enc) const {
        for (size_t off = 0; off + d->blockSize <= data.size(); off += d->blockSize)
            (enc ? d->EncryptBlock : d->DecryptBlock)(data.data() + off, rk.data());
        return data;
    }
    Bytes block(const Bytes &b) const { return ecb(b, true); }
    void enc(uint8_t *b) const { d->EncryptBlock(b, rk.data()); }
};

// Textbook CBC, full-block CFB and OFB, and a big-endian CTR over the block function.
inline Bytes mode_crypt(const Keyed &k, const std::string &mode, const Bytes &iv, Bytes data,
                        bool enc) {
    const size_t B = k.d->blockSize;
    Bytes r = iv;
    for (size_t off = 0; off < data.size(); off += B) {
        size_t n = std::min(B, data.size() - off);
        uint8_t *p = data.data() + off;
        if (mode == "CBC") {
            if (enc) {
                for (size_t i = 0; i < B; ++i) p[i] ^= r[i];
                k.enc(p);
                r.assign(p, p + B);
            } else {
                Bytes c(p, p + B);
                k.d->DecryptBlock(p, k.rk.data());
                for (size_t i = 0; i < B; ++i) p[i] ^= r[i];
                r = c;
            }
        } else if (mode == "CFB") {
            Bytes c(p, p + n);
            k.enc(r.data());
            for (size_t i = 0; i < n; ++i) p[i] ^= r[i];
            if (enc)
                std::memcpy(r.data(), p, n);
            else
                std::memcpy(r.data(), c.data(), n);
        } else if (mode == "OFB") {
            k.enc(r.data());
            for (size_t i = 0; i < n; ++i) p[i] ^= r[i];
        } else if (mode == "CTR") {
            Bytes ks = r;
            k.enc(ks.data());
            for (size_t i = 0; i < n; ++i) p[i] ^= ks[i];
            for (size_t i = B; i-- > 0;)
                if (++r[i] != 0) break;
        } else {
            ADD_FAILURE() << "unknown mode " << mode;
        }
    }
    return data;
}

inline std::string field(const VectorCase &c, const char *upper) {
    std::string lower(upper);
    for (auto &ch : lower) ch = (char)std::tolower((unsigned char)ch);
    if (c.has(upper)) return c.at(upper);
    if (c.has(lower)) return c.at(lower);
    return "";
}

// Runs one vector file of a mode (KEY/IV/PLAINTEXT/CIPHERTEXT, any case) in both directions;
// keys of other lengths than keyLen are skipped. Returns the number of cases checked.
inline int run_mode_file(const SymmAlgDesc *d, const std::string &file, const std::string &mode,
                         size_t keyLen) {
    int n = 0;
    for (const auto &c : read_cavp(vector_path(file))) {
        Bytes key = from_hex(field(c, "KEY"));
        if (key.size() != keyLen) continue;
        Bytes iv = from_hex(field(c, "IV")), pt = from_hex(field(c, "PLAINTEXT"));
        Bytes ct = from_hex(field(c, "CIPHERTEXT"));
        Keyed k(d);
        EXPECT_EQ(k.set(key), 0);
        if (mode == "ECB") {
            EXPECT_EQ(to_hex(k.ecb(pt, true)), to_hex(ct)) << file << ":" << c.line;
            EXPECT_EQ(to_hex(k.ecb(ct, false)), to_hex(pt)) << file << ":" << c.line;
        } else {
            EXPECT_EQ(to_hex(mode_crypt(k, mode, iv, pt, true)), to_hex(ct))
                << file << ":" << c.line;
            EXPECT_EQ(to_hex(mode_crypt(k, mode, iv, ct, false)), to_hex(pt))
                << file << ":" << c.line;
        }
        ++n;
    }
    return n;
}

// OpenSSL EVP one-shot without padding. rc2Bits > 0 sets RC2's effective key bits.
inline Bytes evp_crypt(const char *name, const Bytes &key, const Bytes &iv, const Bytes &data,
                       bool enc, int rc2Bits = 0) {
    CipherOptions opt;
    opt.rc2_bits = rc2Bits;
    return openssl_cipher(name, key, iv, data, enc, opt);
}

}  // namespace krel_test

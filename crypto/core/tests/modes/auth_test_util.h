// Shared by the GCM and CCM tests: keyed ciphers through the key objects, OpenSSL's AEAD modes as
// an oracle, and plain reference models of GCM and CCM over any single-block function.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "block_cipher_check.h"
#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_auth.h"
#include "oxu_cc-3.2/seed.h"
#include "tested_ciphers.h"

namespace auth_test {

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;

// A key object and a context for one mode, released at scope end.
struct Keyed {
    BCipherKey *key = nullptr;
    BCipherInfo info{};
    // EXPECT rather than ASSERT, since ASSERT returns from the function and a constructor cannot
    // use it; a failed setup is recorded and construction goes on.
    Keyed(const SymmAlgDesc *d, const Bytes &k, int mode) {
        key = BCIPHER_NewKey(d);
        EXPECT_EQ(0, BCIPHER_MakeKey(key, k.data(), (BWT)k.size(), d));
        // No IV is set here: seal and open pass a nonce on each call, so one object serves many
        // messages.
        EXPECT_EQ(0, BCIPHER_Initialize(&info, (BYTE)mode, nullptr, d));
    }
    ~Keyed() { BCIPHER_DelKey(key); }
    // A copy would hold the same key pointer, and both destructors would delete it.
    Keyed(const Keyed &) = delete;
    Keyed &operator=(const Keyed &) = delete;

    // ct || tag, or the result code as a string on failure.
    int seal(Bytes &out, const Bytes &pt, const Bytes &aad, const Bytes &nonce, BWT tagLen) {
        // The extra byte keeps data() pointing at real storage even when the text is empty.
        out.assign(pt.size() + tagLen + 1, 0);
        BWT outLen = 0;
        int r = BCIPHER_EncryptAuth(out.data(), &outLen, pt.data(), (BWT)pt.size(), aad.data(),
                                    (BWT)aad.size(), nonce.data(), (BWT)nonce.size(), &info, key,
                                    tagLen);
        out.resize(r == 0 ? outLen : 0);
        return r;
    }
    int open(Bytes &out, const Bytes &ct, const Bytes &aad, const Bytes &nonce, BWT tagLen) {
        // The filler makes bytes the call did not write recognisable.
        out.assign(ct.size() + 1, 0x5a);
        BWT outLen = 0xdead;
        int r = BCIPHER_DecryptAuth(out.data(), &outLen, ct.data(), (BWT)ct.size(), aad.data(),
                                    (BWT)aad.size(), nonce.data(), (BWT)nonce.size(), &info, key,
                                    tagLen);
        // On failure out keeps its full ct.size() + 1 bytes, so a test can check what a refused
        // open left in the buffer.
        if (r == 0) out.resize(outLen);
        return r;
    }
};

using BlockFn = std::function<void(uint8_t *)>;

// One block through OpenSSL's ECB ("SEED-ECB"...), for models independent of our ciphers.
inline BlockFn ossl_ecb(const char *name, const Bytes &key) {
    std::string n(name);
    // Name and key are captured by value, so the function may outlive the arguments it was made
    // from.
    return [n, key](uint8_t *b) { krel_test::openssl_block(n.c_str(), key.data(), key.size(), b); };
}

// SP 800-38D 6.3, bit by bit: the definition, with no shortcut.
inline void model_mult(uint8_t z[16], const uint8_t x[16], const uint8_t y[16]) {
    // Working in local copies lets z be the same array as x or y, which model_ghash relies on.
    uint8_t Z[16] = {0}, V[16];
    memcpy(V, y, 16);
    for (int i = 0; i < 128; ++i) {
        // Bit 0 is the top bit of byte 0: i = 9 reads x[1] >> 6.
        if (x[i / 8] >> (7 - i % 8) & 1)
            for (int j = 0; j < 16; ++j) Z[j] ^= V[j];
        const bool lsb = V[15] & 1;
        // Runs from the last byte down so that V[j - 1] still holds its old value when its low bit
        // is carried in.
        for (int j = 15; j > 0; --j) V[j] = (uint8_t)(V[j] >> 1 | V[j - 1] << 7);
        V[0] >>= 1;
        // The bit shifted out stands for x^128, which reduces to 1 + x + x^2 + x^7; in this bit
        // order that is 0xe1 in the first byte.
        if (lsb) V[0] ^= 0xe1;
    }
    memcpy(z, Z, 16);
}

// Folds data into y in place, so the caller zeroes y first. A short last block counts as
// zero-padded, and empty data leaves y unchanged.
inline void model_ghash(uint8_t y[16], const uint8_t h[16], const Bytes &data) {
    for (size_t i = 0; i < data.size(); i += 16) {
        for (size_t j = 0; j < 16 && i + j < data.size(); ++j) y[j] ^= data[i + j];
        model_mult(y, y, h);
    }
}

inline Bytes be64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = (uint8_t)(v >> (56 - 8 * i));
    return b;
}

// GCM per SP 800-38D 7.1 over E: ct || tag (tagLen bytes).
inline Bytes model_gcm(const BlockFn &E, const Bytes &iv, const Bytes &aad, const Bytes &pt,
                       size_t tagLen) {
    uint8_t h[16] = {0}, j0[16] = {0};
    E(h);
    if (iv.size() == 12) {
        memcpy(j0, iv.data(), 12);
        j0[15] = 1;
    } else {
        Bytes s = iv;
        // Pads to whole blocks and adds eight zero bytes; the 64-bit length in bits then completes
        // the last block. A 60-byte IV gives 64 + 8 + 8 = 80 bytes.
        s.resize((iv.size() + 15) / 16 * 16 + 8, 0);
        Bytes l = be64((uint64_t)iv.size() * 8);
        s.insert(s.end(), l.begin(), l.end());
        model_ghash(j0, h, s);
    }
    Bytes ct = pt;
    uint8_t cb[16];
    memcpy(cb, j0, 16);
    for (size_t i = 0; i < ct.size(); i += 16) {
        // Stepping before use makes the first keystream block j0 + 1 and keeps j0 for the tag. The
        // carry stops at byte 12, so ffffffff wraps to 00000000 and the first twelve bytes stay
        // fixed.
        for (int k = 15; k >= 12; --k)
            if (++cb[k] != 0) break;
        uint8_t ks[16];
        memcpy(ks, cb, 16);
        E(ks);
        for (size_t j = 0; j < 16 && i + j < ct.size(); ++j) ct[i + j] ^= ks[j];
    }
    Bytes s = aad;
    s.resize((aad.size() + 15) / 16 * 16, 0);
    s.insert(s.end(), ct.begin(), ct.end());
    s.resize((s.size() + 15) / 16 * 16, 0);
    Bytes l1 = be64((uint64_t)aad.size() * 8), l2 = be64((uint64_t)pt.size() * 8);
    s.insert(s.end(), l1.begin(), l1.end());
    s.insert(s.end(), l2.begin(), l2.end());
    uint8_t S[16] = {0};
    model_ghash(S, h, s);
    // Turns j0 into the tag mask in place, so it must follow the copy into cb.
    E(j0);
    for (size_t i = 0; i < tagLen; ++i) ct.push_back(S[i] ^ j0[i]);
    return ct;
}

// CCM per SP 800-38C 6.1 and appendix A over E: ct || tag.
inline Bytes model_ccm(const BlockFn &E, const Bytes &nonce, const Bytes &aad, const Bytes &pt,
                       size_t t) {
    // The nonce and the length field share 15 bytes: a 7-byte nonce leaves q = 8, a 13-byte one q
    // = 2.
    const size_t n = nonce.size(), q = 15 - n;
    Bytes b(16);
    // With associated data, a 16-byte tag and a 12-byte nonce this is 0x40 | 7 << 3 | 2 = 0x7a.
    b[0] = (uint8_t)((aad.empty() ? 0 : 0x40) | ((t - 2) / 2) << 3 | (q - 1));
    memcpy(&b[1], nonce.data(), n);
    for (size_t i = 0; i < q; ++i) b[15 - i] = (uint8_t)((uint64_t)pt.size() >> (8 * i));
    if (!aad.empty()) {
        if (aad.size() < 0xff00) {
            // The length prefix is part of the padded run: 600 bytes give 02 58, and 16 + 2 + 600
            // = 618 is padded to 624.
            b.push_back((uint8_t)(aad.size() >> 8));
            b.push_back((uint8_t)aad.size());
        } else {
            b.push_back(0xff);
            b.push_back(0xfe);
            for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(aad.size() >> (8 * i)));
        }
        b.insert(b.end(), aad.begin(), aad.end());
        b.resize((b.size() + 15) / 16 * 16, 0);
    }
    b.insert(b.end(), pt.begin(), pt.end());
    b.resize((b.size() + 15) / 16 * 16, 0);
    uint8_t y[16] = {0};
    for (size_t i = 0; i < b.size(); i += 16) {
        for (int j = 0; j < 16; ++j) y[j] ^= b[i + j];
        // CBC-MAC from a zero state; its first t bytes become the unmasked tag.
        E(y);
    }
    auto ctr = [&](uint64_t j, uint8_t out[16]) {
        memset(out, 0, 16);
        out[0] = (uint8_t)(q - 1);
        memcpy(out + 1, nonce.data(), n);
        for (size_t i = 0; i < q && i < 8; ++i) out[15 - i] = (uint8_t)(j >> (8 * i));
        E(out);
    };
    Bytes ct = pt;
    uint8_t s[16];
    for (size_t i = 0; i < ct.size(); i += 16) {
        // Text blocks count from 1, because counter 0 is kept for masking the tag.
        ctr(i / 16 + 1, s);
        for (size_t j = 0; j < 16 && i + j < ct.size(); ++j) ct[i + j] ^= s[j];
    }
    ctr(0, s);
    for (size_t i = 0; i < t; ++i) ct.push_back(y[i] ^ s[i]);
    return ct;
}

using AeadCipher = krel_test::TestedCipher;

// OpenSSL has SEED in the plain modes only: its GCM and CCM are checked against the models.
inline std::vector<AeadCipher> aead_ciphers() {
    std::vector<AeadCipher> v = krel_test::tested_ciphers();
    for (AeadCipher &c : v)
        if (c.d == &seed) c.ossl = nullptr;
    return v;
}

// Only entries that need AES-NI depend on the machine or its settings.
inline bool runnable(const AeadCipher &c) { return !c.needsAesni || krel_test::aesni_allowed(); }

}  // namespace auth_test

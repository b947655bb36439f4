// Checks shared by the AES, SEED and ARIA tests: calling descriptor slots directly, OpenSSL ECB
// as an oracle, and the round-key buffer's bounds.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/cc_define.h"

namespace krel_test {

// The AES-instruction descriptors may run only when the processor has the instructions and the
// hardware-path switch is not set (the second run of every core test sets it).
inline bool aesni_allowed() {
    const char *off = getenv("OXU_CC_NO_HWACCEL");
    if (off != nullptr && *off != '\0' && strcmp(off, "0") != 0) return false;
    return Check_CPU_support_AES() != 0;
}

// A keyed round-key buffer with guard bytes on both sides.
class RoundKeys {
public:
    static const size_t kGuard = 32;
    explicit RoundKeys(const SymmAlgDesc *d, uint8_t fill = 0xa5)
        : d_(d), buf_(d->roundKeySize + 2 * kGuard, fill) {}
    int make(const Bytes &key) { return make(key.data(), (BWT)key.size()); }
    // The key is copied to a heap block of exactly len bytes (an empty one for 0), so that ASan
    // reports any read past the declared length.
    int make(const uint8_t *key, BWT len) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[len]);
        if (len) memcpy(exact.get(), key, len);
        return d_->MakeRoundKey(rk(), exact.get(), len);
    }
    // The whole of keyBuf is readable, but only `declared` bytes are announced.
    int make_declared(const Bytes &keyBuf, BWT declared) {
        return d_->MakeRoundKey(rk(), keyBuf.data(), declared);
    }
    void *rk() { return buf_.data() + kGuard; }
    Bytes contents() const {
        return Bytes(buf_.begin() + kGuard, buf_.begin() + kGuard + d_->roundKeySize);
    }
    bool guards_intact(uint8_t fill = 0xa5) const {
        for (size_t i = 0; i < kGuard; ++i)
            if (buf_[i] != fill || buf_[buf_.size() - 1 - i] != fill) return false;
        return true;
    }

private:
    const SymmAlgDesc *d_;
    std::vector<uint8_t> buf_;
};

inline Bytes ecb(const SymmAlgDesc *d, const void *rk, Bytes data, bool enc) {
    for (size_t i = 0; i + d->blockSize <= data.size(); i += d->blockSize)
        (enc ? d->EncryptBlock : d->DecryptBlock)(data.data() + i, rk);
    return data;
}

// Random keys and messages of 1 to 8 blocks through the descriptor and through OpenSSL.
inline void check_against_openssl(const SymmAlgDesc *d, const char *ossl_name, size_t keyLen,
                                  int rounds, uint64_t seed) {
    for (int i = 0; i < rounds; ++i) {
        Bytes key = random_bytes(keyLen, seed);
        size_t blocks = 1 + (size_t)(seed % 8);
        Bytes pt = random_bytes(blocks * d->blockSize, seed);
        RoundKeys rk(d);
        ASSERT_EQ(0, rk.make(key));
        Bytes ct = ecb(d, rk.rk(), pt, true);
        ASSERT_EQ(to_hex(openssl_ecb(ossl_name, key, pt, true)), to_hex(ct))
            << ossl_name << " key " << to_hex(key);
        ASSERT_EQ(to_hex(pt), to_hex(ecb(d, rk.rk(), ct, false))) << ossl_name;
    }
}

// MakeRoundKey writes every byte of its buffer and nothing beside it: two buffers filled with
// different patterns end up identical and the guards keep their pattern.
inline void check_writes_exactly_buffer(const SymmAlgDesc *d, const Bytes &key) {
    RoundKeys a(d, 0xa5), b(d, 0x5a);
    ASSERT_EQ(0, a.make(key));
    ASSERT_EQ(0, b.make(key));
    EXPECT_EQ(to_hex(a.contents()), to_hex(b.contents()));
    EXPECT_TRUE(a.guards_intact(0xa5));
    EXPECT_TRUE(b.guards_intact(0x5a));
}

// A block at an odd address enciphers like an aligned one.
inline void check_unaligned(const SymmAlgDesc *d, const Bytes &key) {
    RoundKeys rk(d);
    ASSERT_EQ(0, rk.make(key));
    uint64_t seed = 77;
    Bytes pt = random_bytes(d->blockSize, seed);
    Bytes aligned = ecb(d, rk.rk(), pt, true);
    std::vector<uint8_t> raw(d->blockSize + 3);
    memcpy(raw.data() + 1, pt.data(), pt.size());
    d->EncryptBlock(raw.data() + 1, rk.rk());
    EXPECT_EQ(to_hex(aligned), to_hex(raw.data() + 1, d->blockSize));
    d->DecryptBlock(raw.data() + 1, rk.rk());
    EXPECT_EQ(to_hex(pt), to_hex(raw.data() + 1, d->blockSize));
}

}  // namespace krel_test

// Shared by the block-cipher interface tests: the ciphers under test, OpenSSL as an oracle, and a
// plain reference model of the ten modes over a cipher's single-block functions.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hexutil.h"
#include "openssl_oracle.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "tested_ciphers.h"

namespace bct {

using krel_test::Bytes;

// A test-only 8-byte-block cipher: Triple DES (three keys) run block by block through OpenSSL's
// ECB, so the modes' 8-byte paths have an oracle too. The round-key buffer holds the 24 key bytes.
inline int tdes_make(void *rk, const BYTE *key, BWT len) {
    if (len < 24) return -1;
    memcpy(rk, key, 24);
    return 0;
}
inline void tdes_block(BYTE *b, const void *rk, bool enc) {
    krel_test::openssl_block("DES-EDE3-ECB", static_cast<const BYTE *>(rk), 24, b, enc);
}
inline void tdes_enc(BYTE *b, const void *rk) { tdes_block(b, rk, true); }
inline void tdes_dec(BYTE *b, const void *rk) { tdes_block(b, rk, false); }
inline const SymmAlgDesc test_tdes = {8, 24, tdes_make, tdes_enc, tdes_dec, nullptr, nullptr};

using Cipher = krel_test::TestedCipher;

// The library's ciphers and the test-only Triple DES.
inline std::vector<Cipher> ciphers() {
    std::vector<Cipher> v = krel_test::tested_ciphers();
    v.push_back({"test_tdes", &test_tdes, 24, "DES-EDE3", false});
    return v;
}

inline std::string cipher_name(const testing::TestParamInfo<Cipher> &i) { return i.param.name; }

// Whether this machine can run the cipher (the aesni descriptors use the instructions unasked).
inline bool runnable(const Cipher &c) { return !c.needsAesni || Check_CPU_support_AES() != 0; }

struct KeyDel {
    void operator()(BCipherKey *k) const { BCIPHER_DelKey(k); }
};
using KeyPtr = std::unique_ptr<BCipherKey, KeyDel>;

inline KeyPtr make_key(const SymmAlgDesc *d, const Bytes &raw) {
    KeyPtr k(BCIPHER_NewKey(d));
    if (k && BCIPHER_MakeKey(k.get(), raw.data(), (BWT)raw.size(), d) != 0) k.reset();
    return k;
}

// One call of ours on a copy of data; out gets room for padding.
struct Result {
    int rc;
    Bytes out;
};
inline Result crypt(bool enc, BCipherInfo &info, const BCipherKey *key, const Bytes &in,
                    BYTE pad = 0) {
    Bytes buf(in.size() + 16);
    BWT n = 0xdeadbeef;
    int rc = enc ? BCIPHER_Encrypt(buf.data(), &n, in.data(), (BWT)in.size(), &info, key, pad)
                 : BCIPHER_Decrypt(buf.data(), &n, in.data(), (BWT)in.size(), &info, key, pad);
    if (n <= buf.size()) buf.resize(n);
    return {rc, buf};
}

// Our result over data cut into the given pieces (lengths summing to data's size), one context.
inline Bytes crypt_pieces(bool enc, int mode, const BCipherKey *key, const Bytes &iv,
                          const Bytes &data, const std::vector<size_t> &pieces, BYTE pad_last = 0,
                          int *rc_out = nullptr) {
    BCipherInfo info;
    BCIPHER_Initialize(&info, (BYTE)mode, iv.data(), key->alg);
    Bytes out;
    size_t pos = 0;
    int rc = 0;
    for (size_t i = 0; i < pieces.size() && rc == 0; ++i) {
        Bytes piece(data.begin() + pos, data.begin() + pos + pieces[i]);
        pos += pieces[i];
        Result r = crypt(enc, info, key, piece, i + 1 == pieces.size() ? pad_last : 0);
        rc = r.rc;
        out.insert(out.end(), r.out.begin(), r.out.end());
    }
    if (rc_out != nullptr) *rc_out = rc;
    return out;
}

// OpenSSL's result; ok is false when OpenSSL lacks the cipher in that mode.
struct Oracle {
    bool ok;
    Bytes out;
};
inline const char *ossl_suffix(int mode) {
    switch (mode) {
    case 1: return "-ECB";
    case 2: return "-CBC";
    case 3:
    case 10: return "-CFB";
    case 4: return "-CFB8";
    case 5: return "-OFB";
    case 8: return "-CFB1";
    case 9: return "-CTR";
    default: return nullptr;
    }
}
inline Oracle ossl_crypt(const Cipher &c, int mode, bool enc, const Bytes &key, const Bytes &iv,
                         const Bytes &in, bool pad, const std::vector<size_t> &pieces = {}) {
    const char *suffix = ossl_suffix(mode);
    if (suffix == nullptr) return {false, {}};
    krel_test::CipherOptions opt;
    opt.pad = pad;
    opt.pieces = pieces;
    Oracle r;
    r.ok = krel_test::openssl_cipher_try((std::string(c.ossl) + suffix).c_str(), key,
                                         mode == 1 ? Bytes() : iv, in, enc, r.out, opt);
    return r;
}

// The ten modes written plainly from their definitions, byte by byte over the cipher's single
// block functions. Independent of the library's mode code.
struct Model {
    const SymmAlgDesc *d;
    const void *rk;
    Bytes iv;
    unsigned num = 0;

    size_t B() const { return d->blockSize; }
    Bytes E(Bytes b) const {
        d->EncryptBlock(b.data(), rk);
        return b;
    }
    Bytes D(Bytes b) const {
        d->DecryptBlock(b.data(), rk);
        return b;
    }
    Bytes blk(const Bytes &v, size_t at) const {
        return Bytes(v.begin() + at, v.begin() + at + B());
    }
    static void inc(Bytes &ctr) {
        for (size_t j = ctr.size(); j-- > 0;)
            if (++ctr[j] != 0) break;
    }

    // Returns the output; mode 7 input must be longer than one block.
    Bytes run(int mode, const Bytes &in, bool enc) {
        const size_t b = B(), n = in.size();
        Bytes out(in);
        switch (mode) {
        case 1:
            for (size_t i = 0; i + b <= n; i += b) {
                Bytes x = enc ? E(blk(in, i)) : D(blk(in, i));
                std::copy(x.begin(), x.end(), out.begin() + i);
            }
            break;
        case 2: {
            Bytes r = iv;
            for (size_t i = 0; i + b <= n; i += b) {
                Bytes x = blk(in, i);
                if (enc) {
                    for (size_t j = 0; j < b; ++j) x[j] ^= r[j];
                    x = E(x);
                    r = x;
                } else {
                    x = D(x);
                    for (size_t j = 0; j < b; ++j) x[j] ^= r[j];
                    r = blk(in, i);
                }
                std::copy(x.begin(), x.end(), out.begin() + i);
            }
            iv = r;
            break;
        }
        case 3: {
            Bytes r = iv;
            size_t i = 0;
            for (; i + b <= n; i += b) {
                Bytes k = E(r);
                for (size_t j = 0; j < b; ++j) out[i + j] = in[i + j] ^ k[j];
                r = enc ? blk(out, i) : blk(in, i);
            }
            iv = r;
            if (i < n) {
                size_t rem = n - i;
                Bytes k = E(r);
                for (size_t j = 0; j < rem; ++j) out[i + j] = in[i + j] ^ k[j];
                Bytes niv(r.begin() + rem, r.end());
                niv.insert(niv.end(), k.begin(), k.begin() + rem);
                iv = niv;
            }
            break;
        }
        case 4:
            for (size_t i = 0; i < n; ++i) {
                Bytes k = E(iv);
                out[i] = in[i] ^ k[0];
                iv.erase(iv.begin());
                iv.push_back(enc ? out[i] : in[i]);
            }
            break;
        case 5: {
            Bytes r = iv;
            size_t i = 0;
            for (; n - i > b; i += b) {
                r = E(r);
                for (size_t j = 0; j < b; ++j) out[i + j] ^= r[j];
            }
            r = E(r);
            for (size_t j = 0; i + j < n; ++j) out[i + j] ^= r[j];
            iv = r;
            break;
        }
        case 6: {
            Bytes r = iv;
            for (size_t i = 0; i < n; ++i) {
                r = E(r);
                out[i] ^= r[0];
            }
            break;
        }
        case 7: out = enc ? cts_encrypt(in) : cts_decrypt(in); break;
        case 8:
            for (size_t i = 0; i < n; ++i) {
                BYTE o = 0;
                for (int bit = 7; bit >= 0; --bit) {
                    Bytes k = E(iv);
                    int x = in[i] >> bit & 1, y = x ^ (k[0] >> 7);
                    o |= (BYTE)(y << bit);
                    int ct = enc ? y : x;
                    for (size_t j = 0; j + 1 < b; ++j) iv[j] = (BYTE)(iv[j] << 1 | iv[j + 1] >> 7);
                    iv[b - 1] = (BYTE)(iv[b - 1] << 1 | ct);
                }
                out[i] = o;
            }
            break;
        case 9: {
            size_t i = 0;
            for (; n - i > b; i += b) {
                Bytes k = E(iv);
                for (size_t j = 0; j < b; ++j) out[i + j] ^= k[j];
                inc(iv);
            }
            Bytes k = E(iv);
            for (size_t j = 0; i + j < n; ++j) out[i + j] ^= k[j];
            inc(iv);
            break;
        }
        case 10:
            // OpenSSL's CFB128 with num, byte by byte: the register is enciphered in place when
            // a new block starts, and each ciphertext byte replaces the keystream byte it used.
            for (size_t i = 0; i < n; ++i) {
                if (num == 0) iv = E(iv);
                out[i] = in[i] ^ iv[num];
                iv[num] = enc ? out[i] : in[i];
                num = (num + 1) % b;
            }
            break;
        }
        return out;
    }

    // CBC-CS3: zero-pad, run plain CBC, swap the last two blocks, cut the last to r bytes.
    Bytes cts_encrypt(const Bytes &in) {
        const size_t b = B();
        size_t r = in.size() % b == 0 ? b : in.size() % b;
        Bytes p(in);
        p.resize(in.size() - r + b, 0);
        Bytes saved = iv;
        Bytes c = run(2, p, true);
        iv = saved;
        size_t last = c.size() - b, pen = last - b;
        Bytes out(c.begin(), c.begin() + pen);
        out.insert(out.end(), c.begin() + last, c.end());
        out.insert(out.end(), c.begin() + pen, c.begin() + pen + r);
        return out;
    }
    Bytes cts_decrypt(const Bytes &in) {
        const size_t b = B();
        size_t r = in.size() % b == 0 ? b : in.size() % b;
        size_t pen = in.size() - r - b;  // start of the swapped full block (the real last)
        Bytes cn = blk(in, pen);
        Bytes x = D(cn);
        Bytes cp_full(in.begin() + pen + b, in.end());
        cp_full.insert(cp_full.end(), x.begin() + r, x.end());
        // Reorder into plain CBC ciphertext and decipher that.
        Bytes c(in.begin(), in.begin() + pen);
        c.insert(c.end(), cp_full.begin(), cp_full.end());
        c.insert(c.end(), cn.begin(), cn.end());
        Bytes saved = iv;
        Bytes p = run(2, c, false);
        iv = saved;
        p.resize(in.size());
        return p;
    }
};

}  // namespace bct

/*
 * Runs digests, MACs, ciphers, AEAD modes and RSA, DSA or EC operations through OpenSSL's EVP
 * interface, so that tests can compare another implementation with the results. Symmetric calls
 * look up their cipher in a shared, locked cache that loads the providers before its first fetch,
 * then key a context in the order OpenSSL demands and feed it the data. CMAC is the exception: it
 * uses the cache just for the block size and leaves the computation to a child process. Most
 * errors are recorded as test failures, while a cipher trial, a tag mismatch or a bad signature is
 * reported through a bool. Public-key calls ask for the output size first, then run the operation
 * and trim the buffer to the real length.
 */
#include "openssl_oracle.h"

#include "process.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace krel_test {

namespace {

// Lets CtxPtr release the context on every early return of the functions below.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Fetched once per name and kept for the program's life; null when OpenSSL lacks it.
EVP_CIPHER *cipher_named(const char *name) {
    // This has to come before the first fetch: a legacy cipher looked up too early would be stored
    // as null and stay missing for the rest of the run.
    openssl_load_providers();
    static std::mutex lock;
    static std::map<std::string, EVP_CIPHER *> fetched;
    std::lock_guard<std::mutex> hold(lock);
    auto it = fetched.find(name);
    // A null result is stored too, so a missing cipher is searched for once. The map keeps the
    // reference, and callers must not free what they get.
    if (it == fetched.end())
        it = fetched.emplace(name, EVP_CIPHER_fetch(nullptr, name, nullptr)).first;
    return it->second;
}

// A context keyed for the cipher: variable key lengths set first, RC2's effective bits, the
// CTS variant, and no padding unless asked.
CtxPtr keyed_ctx(EVP_CIPHER *c, const Bytes &key, const Bytes &iv, bool enc,
                 const CipherOptions &opt) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    const int e = enc ? 1 : 0;
    // This first init sets just the cipher and direction. The key waits for the second init,
    // because the key length and RC2 bits must be settled before the key schedule is computed.
    bool ok = ctx && EVP_CipherInit_ex2(ctx.get(), c, nullptr, nullptr, e, nullptr) == 1;
    // A cipher with a fixed key length refuses a different one here, so a key of the wrong size
    // ends in a null context instead of being read past its end.
    if (ok && (int)key.size() != EVP_CIPHER_CTX_get_key_length(ctx.get()))
        ok = EVP_CIPHER_CTX_set_key_length(ctx.get(), (int)key.size()) == 1;
    if (ok && opt.rc2_bits > 0)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, opt.rc2_bits, nullptr) == 1;
    // Both entries start as end markers, so without a CTS mode the list is simply empty. With one,
    // the first entry is replaced and the second still ends the list.
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
    if (opt.cts_mode != nullptr)
        params[0] = OSSL_PARAM_construct_utf8_string(OSSL_CIPHER_PARAM_CTS_MODE,
                                                     const_cast<char *>(opt.cts_mode), 0);
    ok = ok && EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                  e, params) == 1;
    // OpenSSL pads by default, so padding has to be switched off explicitly for raw block results.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx.get(), opt.pad ? 1 : 0) == 1;
    if (!ok) ctx.reset();
    return ctx;
}

}  // namespace

bool openssl_load_providers() {
    // The static initialiser runs once, even with several threads, and later calls reuse its
    // result. "default" is loaded by name because loading another provider explicitly stops
    // OpenSSL from loading it by itself.
    static bool ok = [] {
        OSSL_PROVIDER *d = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER *l = OSSL_PROVIDER_load(nullptr, "legacy");
        return d != nullptr && l != nullptr;
    }();
    return ok;
}

Bytes openssl_digest(const char *name, const Bytes &msg) {
    openssl_load_providers();
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    // Without a digest there is no size for the buffer, so an unknown name ends the whole program
    // rather than one test.
    if (md == nullptr) abort();
    Bytes out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

Bytes openssl_hmac(const char *digest, const Bytes &key, const Bytes &msg) {
    openssl_load_providers();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *c = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(digest), 0),
        OSSL_PARAM_construct_end()};
    // An empty vector may have a null data pointer, which EVP_MAC_init takes as "no key given".
    // This byte supplies a valid address, and the length passed is still 0.
    static const unsigned char none = 0;
    Bytes out(EVP_MAX_MD_SIZE);
    size_t n = 0;
    bool ok = EVP_MAC_init(c, key.empty() ? &none : key.data(), key.size(), params) &&
              EVP_MAC_update(c, msg.data(), msg.size()) &&
              EVP_MAC_final(c, out.data(), &n, out.size());
    EVP_MAC_CTX_free(c);
    EVP_MAC_free(mac);
    if (!ok) ADD_FAILURE() << "OpenSSL HMAC-" << digest << " failed";
    // n is trusted only after success; a failed HMAC returns an empty result next to the recorded
    // failure.
    out.resize(ok ? n : 0);
    return out;
}

Bytes openssl_cmac(const char *cipher, const Bytes &key, const Bytes &msg) {
    EVP_CIPHER *c = cipher_named(cipher);
    if (c == nullptr) {
        ADD_FAILURE() << "OpenSSL lacks " << cipher;
        return {};
    }
    // A full CMAC is one cipher block: 16 bytes or 32 hex digits for AES, 8 bytes or 16 digits for
    // DES-EDE3. The check below relies on this.
    const size_t macLen = (size_t)EVP_CIPHER_get_block_size(c);
    // The message goes in on standard input: no file to name, clean up or race for.
    std::string cmd = std::string("openssl mac -provider legacy -provider default -cipher ") +
                      cipher + " -macopt hexkey:" + to_hex(key) + " CMAC 2>&1";
    // The command joins stderr to stdout, so when it fails its error text lands in the first line
    // and is shown in the failure message.
    std::vector<std::string> lines =
        split_lines(run_shell(cmd, std::string(msg.begin(), msg.end())).out);
    std::string hex = lines.empty() ? "" : lines[0];
    for (char &ch : hex) ch = (char)tolower((unsigned char)ch);
    // Both the length and the alphabet are checked before from_hex, which aborts the test on bad
    // text.
    if (hex.size() != 2 * macLen ||
        hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        ADD_FAILURE() << cmd << ": " << hex;
        return {};
    }
    return from_hex(hex);
}

bool openssl_cipher_try(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in,
                        bool enc, Bytes &out, const CipherOptions &opt) {
    // Clearing first makes every false return leave out empty. It also means that in and out must
    // be different objects.
    out.clear();
    EVP_CIPHER *c = cipher_named(name);
    if (c == nullptr) return false;
    CtxPtr ctx = keyed_ctx(c, key, iv, enc, opt);
    if (!ctx) return false;
    // Leaves room for one block that an update may release from earlier input and one more that
    // the final step may add as padding.
    Bytes buf(in.size() + 2 * EVP_MAX_BLOCK_LENGTH);
    int total = 0, n = 0;
    const std::vector<size_t> whole{in.size()};
    size_t pos = 0;
    // The pieces must not add up to more than in.size(). With AES-128-CBC, 20 bytes as {5, 15}
    // move pos to 5 and then 20, while total goes from 0 to 16; with padding on, the final step
    // writes the other 16, giving 32.
    for (size_t p : opt.pieces.empty() ? whole : opt.pieces) {
        if (EVP_CipherUpdate(ctx.get(), buf.data() + total, &n, in.data() + pos, (int)p) != 1)
            return false;
        total += n;
        pos += p;
    }
    // Encryption adds the padding here and decryption checks it. With padding off, a block mode
    // fails here if the input was not whole blocks.
    if (EVP_CipherFinal_ex(ctx.get(), buf.data() + total, &n) != 1) return false;
    buf.resize((size_t)(total + n));
    out.swap(buf);
    return true;
}

Bytes openssl_cipher(const char *name, const Bytes &key, const Bytes &iv, const Bytes &in, bool enc,
                     const CipherOptions &opt) {
    Bytes out;
    // The second lookup comes from the cache and tells a missing cipher from a step that failed.
    if (!openssl_cipher_try(name, key, iv, in, enc, out, opt))
        ADD_FAILURE() << "OpenSSL " << name << (cipher_named(name) ? " failed" : " is missing")
                      << " (key " << key.size() << " bytes)";
    return out;
}

Bytes openssl_ecb(const char *name, const Bytes &key, const Bytes &in, bool enc) {
    return openssl_cipher(name, key, {}, in, enc);
}

void openssl_block(const char *name, const uint8_t *key, size_t keyLen, uint8_t *block, bool enc) {
    struct Keyed {
        CtxPtr ctx;
        Bytes key;
    };
    // A context holds state and must not be shared between threads. Direction is part of the map
    // key because a context is set up for one direction.
    thread_local std::map<std::string, Keyed> last;
    // A name seen for the first time gets an entry with a null ctx, which forces the keying below.
    Keyed &k = last[std::string(name) + (enc ? "/enc" : "/dec")];
    if (!k.ctx || k.key.size() != keyLen || memcmp(k.key.data(), key, keyLen) != 0) {
        EVP_CIPHER *c = cipher_named(name);
        k.key.assign(key, key + keyLen);
        // A failed set-up leaves ctx null, so the next call tries again even with the same key.
        k.ctx = c != nullptr ? keyed_ctx(c, k.key, {}, enc, CipherOptions()) : nullptr;
        if (!k.ctx) {
            ADD_FAILURE() << "OpenSSL cannot key " << name;
            return;
        }
    }
    int n = 0;
    const int len = EVP_CIPHER_CTX_get_block_size(k.ctx.get());
    // Input and output may be the same buffer in EVP. The n check works because keyed_ctx turned
    // padding off; with it on, decryption would hold the block back and n would be 0.
    if (EVP_CipherUpdate(k.ctx.get(), block, &n, block, len) != 1 || n != len)
        ADD_FAILURE() << "OpenSSL " << name << " block failed";
}

namespace {

// Sets up GCM or CCM: nonce length, tag, key and nonce, CCM's payload length, then the
// associated data.
CtxPtr aead_ctx(const char *name, const Bytes &key, const Bytes &nonce, const Bytes &aad,
                size_t ptLen, size_t tagLen, const uint8_t *tag, bool enc) {
    EVP_CIPHER *c = cipher_named(name);
    if (c == nullptr) {
        ADD_FAILURE() << "OpenSSL lacks " << name;
        return nullptr;
    }
    const bool ccm = strstr(name, "CCM") != nullptr;
    const int e = enc ? 1 : 0;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The nonce length is set before the nonce is passed, or OpenSSL would read its default length
    // from the buffer.
    bool ok =
        EVP_CipherInit_ex(ctx.get(), c, nullptr, nullptr, nullptr, e) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, (int)nonce.size(), nullptr) == 1;
    // CCM takes its tag length (and the tag to verify) before the key, GCM the tag after it.
    auto set_tag = [&] {
        // When encrypting, the null pointer sets the tag length alone, since the tag does not
        // exist yet.
        return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, (int)tagLen,
                                   enc ? nullptr : const_cast<uint8_t *>(tag)) == 1;
    };
    if (ok && ccm) ok = set_tag();
    ok = ok && EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), e) == 1;
    if (ok && !ccm && !enc) ok = set_tag();
    // CCM encodes the payload length into its first authenticated block, so it must be known
    // before any associated data. Null input and output pointers mark this call as a length
    // announcement.
    if (ok && ccm) ok = EVP_CipherUpdate(ctx.get(), nullptr, &n, nullptr, (int)ptLen) == 1;
    // A null output pointer tells EVP that these bytes are associated data: authenticated but not
    // encrypted.
    if (ok && !aad.empty())
        ok = EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), (int)aad.size()) == 1;
    if (!ok) {
        ADD_FAILURE() << "OpenSSL " << name << " set-up failed";
        ctx.reset();
    }
    return ctx;
}

}  // namespace

Bytes openssl_aead_seal(const char *name, const Bytes &key, const Bytes &nonce, const Bytes &aad,
                        const Bytes &pt, size_t tagLen) {
    CtxPtr ctx = aead_ctx(name, key, nonce, aad, pt.size(), tagLen, nullptr, true);
    if (!ctx) return {};
    const bool ccm = strstr(name, "CCM") != nullptr;
    Bytes out(pt.size() + EVP_MAX_BLOCK_LENGTH + tagLen);
    int total = 0, n = 0;
    bool ok = true;
    if (!pt.empty() || ccm) {
        ok = EVP_EncryptUpdate(ctx.get(), out.data(), &n, pt.data(), (int)pt.size()) == 1;
        total = n;
    }
    // The final step produces no bytes in these modes, so the tag follows the ciphertext directly:
    // 20 bytes of plaintext with a 16-byte tag put the tag at offset 20 and give 36 bytes.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &n) == 1;
    total += n;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, (int)tagLen,
                                   out.data() + total) == 1;
    if (!ok) {
        ADD_FAILURE() << "OpenSSL " << name << " seal failed";
        return {};
    }
    out.resize(total + tagLen);
    return out;
}

bool openssl_aead_open(const char *name, const Bytes &key, const Bytes &nonce, const Bytes &aad,
                       const Bytes &sealed, size_t tagLen, Bytes &pt) {
    pt.clear();
    // Input shorter than a tag is refused without a test failure, and the subtraction below cannot
    // wrap around.
    if (sealed.size() < tagLen) return false;
    const size_t len = sealed.size() - tagLen;
    CtxPtr ctx = aead_ctx(name, key, nonce, aad, len, tagLen, sealed.data() + len, false);
    // A set-up error has already been recorded as a failure by aead_ctx; a tag mismatch further
    // down only returns false.
    if (!ctx) return false;
    const bool ccm = strstr(name, "CCM") != nullptr;
    Bytes out(len + EVP_MAX_BLOCK_LENGTH);
    int total = 0, n = 0;
    bool ok = true;
    if (len > 0 || ccm) {
        // CCM verifies the tag here; GCM in the final step.
        ok = EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), (int)len) == 1;
        total = n;
    }
    if (ok && !ccm) {
        ok = EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &n) == 1;
        total += n;
    }
    // GCM releases plaintext before the tag is checked. Returning here discards out, so unverified
    // bytes do not reach the caller.
    if (!ok) return false;
    out.resize(total);
    pt.swap(out);
    return true;
}

namespace {

// With 0 nothing is touched, which is what lets DSA and EC keys use the same sign and verify
// functions. The salt length and MGF1 digest apply to PSS alone.
void set_sig_padding(EVP_PKEY_CTX *pctx, const char *hash, int rsaPadding, int pssSalt) {
    if (rsaPadding == 0) return;
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, rsaPadding), 1);
    if (rsaPadding == RSA_PKCS1_PSS_PADDING) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pssSalt), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, hash, nullptr), 1);
    }
}

}  // namespace

Bytes openssl_digest_sign(EVP_PKEY *pkey, const char *hash, const Bytes &msg, int rsaPadding,
                          int pssSalt) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    // pctx belongs to md and is released with it, so it must not be freed separately.
    EXPECT_EQ(EVP_DigestSignInit_ex(md, &pctx, hash, nullptr, nullptr, pkey, nullptr), 1);
    set_sig_padding(pctx, hash, rsaPadding, pssSalt);
    size_t len = 0;
    // With a null buffer this call returns the largest possible size. DSA and ECDSA signatures are
    // DER and may be shorter, hence the resize after the real call.
    EXPECT_EQ(EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()), 1);
    Bytes sig(len);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()), 1);
    sig.resize(len);
    EVP_MD_CTX_free(md);
    return sig;
}

bool openssl_digest_verify(EVP_PKEY *pkey, const char *hash, const Bytes &msg, const Bytes &sig,
                           int rsaPadding, int pssSalt) {
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = nullptr;
    EXPECT_EQ(EVP_DigestVerifyInit_ex(md, &pctx, hash, nullptr, nullptr, pkey, nullptr), 1);
    set_sig_padding(pctx, hash, rsaPadding, pssSalt);
    int ok = EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size());
    EVP_MD_CTX_free(md);
    // A wrong signature and an error during verification both give false; only the set-up steps
    // above fail the test.
    return ok == 1;
}

Bytes openssl_pkey(EVP_PKEY *pkey, PkeyOp op, const Bytes &in, int rsaPadding, const char *oaepHash,
                   const Bytes &label) {
    typedef int (*Init)(EVP_PKEY_CTX *);
    typedef int (*Run)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);
    // The operations share one calling form, so the switch picks a pair of functions and the rest
    // is common code. Encrypt is the preset pair.
    Init init = EVP_PKEY_encrypt_init;
    Run run = EVP_PKEY_encrypt;
    switch (op) {
    case PkeyOp::Encrypt: break;
    case PkeyOp::Decrypt:
        init = EVP_PKEY_decrypt_init;
        run = EVP_PKEY_decrypt;
        break;
    case PkeyOp::Sign:
        init = EVP_PKEY_sign_init;
        run = EVP_PKEY_sign;
        break;
    case PkeyOp::VerifyRecover:
        init = EVP_PKEY_verify_recover_init;
        run = EVP_PKEY_verify_recover;
        break;
    }
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
    EXPECT_EQ(init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, rsaPadding), 1);
    if (rsaPadding == RSA_PKCS1_OAEP_PADDING) {
        EXPECT_NE(oaepHash, nullptr);
        if (oaepHash != nullptr) {
            EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, oaepHash, nullptr), 1);
            EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, oaepHash, nullptr), 1);
        }
        if (!label.empty()) {
            // The set0 call takes ownership of the label and OpenSSL later frees it with its own
            // allocator, so it gets an OPENSSL_memdup copy instead of the vector's memory.
            void *copy = OPENSSL_memdup(label.data(), label.size());
            EXPECT_EQ(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, (int)label.size()), 1);
        }
    }
    size_t len = 0;
    // The size asked for here is an upper bound. Decrypting 20 bytes under a 2048-bit key with
    // PKCS #1 padding reports 256 first, then 20, and the resize keeps the 20.
    EXPECT_EQ(run(ctx, nullptr, &len, in.data(), in.size()), 1);
    Bytes out(len);
    EXPECT_EQ(run(ctx, out.data(), &len, in.data(), in.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace krel_test

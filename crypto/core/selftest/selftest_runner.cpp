// The one runner of the self-test entries; see selftest_table.h.
#include <string.h>

#include "oxu_cc-3.2/bcipher_auth.h"
#include "oxu_cc-3.2/cmac.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/rsa.h"
#include "selftest_table.h"
#include "util.h"

namespace oxu {
namespace selftest {

namespace {

// Expected outputs obey this limit too: 514 hex digits would be 257 bytes, which decode as not ok
// and so match nothing.
const BWT kMaxBytes = 256;  // the longest value: a 2048-bit RSA number

// Decoded hex text of at most kMaxBytes bytes; a null text is empty.
struct Bytes {
    // Only the first len bytes are ever set; the rest stay uninitialised and must not be read.
    BYTE b[kMaxBytes];
    BWT len = 0;
    bool ok = true;
    // Null leaves len 0 and ok true, so a caller that needs a value must also test len. "0a1F"
    // gives the two bytes 0x0a and 0x1f.
    explicit Bytes(const char *hex) {
        if (hex == nullptr) return;
        size_t n = strlen(hex);
        if (n % 2 != 0 || n / 2 > kMaxBytes) {
            ok = false;
            return;
        }
        for (size_t i = 0; i < n; i += 2) {
            int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            if (hi < 0 || lo < 0) {
                // len keeps the count decoded before the bad digit, so ok has to be checked before
                // b and len are used.
                ok = false;
                return;
            }
            b[len++] = (BYTE)(hi << 4 | lo);
        }
    }
    ~Bytes() { wipe(b, sizeof b); }
    // Malformed expected text never matches, which lets callers skip a separate ok test on it. A
    // null text matches only an output of length zero.
    bool equals(const BYTE *p, BWT n) const { return ok && len == n && memcmp(b, p, n) == 0; }
    static int nibble(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
};

// Refuses an empty value, so a key part missing from the table fails the test instead of becoming
// a number without digits.
bool set_mint(MINT *m, const char *hex) {
    Bytes v(hex);
    if (!v.ok || v.len == 0) return false;
    MINT_SetByByteArray(m, v.b, v.len);
    return true;
}

// The position here is also the index into Entry::expect, so reordering the modes means reordering
// the ciphertexts of every Cipher entry.
const BYTE kCipherModeList[kCipherModes] = {BCIPHER_MODE_ECB,  BCIPHER_MODE_CBC, BCIPHER_MODE_OFB,
                                            BCIPHER_MODE_CFB8, BCIPHER_MODE_CFB, BCIPHER_MODE_CTR};

// Each mode encrypts, then its decryption is checked, before the next mode runs.
bool cipher_modes(const Entry &e, const BCipherKey *key) {
    Bytes msg(e.msg), iv(e.iv), ctr(e.ctr);
    if (!msg.ok || !iv.ok || !ctr.ok) return false;
    BYTE ct[kMaxBytes], pt[kMaxBytes];
    for (int i = 0; i < kCipherModes; ++i) {
        BYTE mode = kCipherModeList[i];
        // ECB takes no start block and CTR may pass null, but the remaining modes use iv.b
        // unconditionally, so a Cipher entry must supply iv.
        const BYTE *start = mode == BCIPHER_MODE_ECB   ? nullptr
                            : mode == BCIPHER_MODE_CTR ? (ctr.len != 0 ? ctr.b : nullptr)
                                                       : iv.b;
        // Encryption and decryption each get their own info, because it carries the chaining state
        // forward and decryption has to begin from the same start block.
        BCipherInfo enc, dec;
        BWT ct_len = 0, pt_len = 0;
        if (BCIPHER_Initialize(&enc, mode, start, e.alg) != 0 ||
            BCIPHER_Initialize(&dec, mode, start, e.alg) != 0)
            return false;
        // No buffer size is passed, so an entry's message must give a ciphertext of at most
        // kMaxBytes.
        if (BCIPHER_Encrypt(ct, &ct_len, msg.b, msg.len, &enc, key, 0) != 0) return false;
        if (!Bytes(e.expect[i]).equals(ct, ct_len)) return false;
        if (BCIPHER_Decrypt(pt, &pt_len, ct, ct_len, &dec, key, 0) != 0) return false;
        if (!msg.equals(pt, pt_len)) return false;
    }
    return true;
}

bool aead(const Entry &e, const BCipherKey *key) {
    Bytes msg(e.msg), aad(e.aad), nonce(e.nonce), expect(e.expect[0]);
    // The tag length is fixed by kind, and out leaves room for the longer one: 256 + 16 = 272
    // bytes.
    const BWT tagLen = e.kind == Kind::Gcm ? 12 : 16;
    BCipherInfo info;
    BYTE out[kMaxBytes + 16];
    BWT outLen = 0;
    // expect is not tested here because equals rejects malformed text itself.
    if (!msg.ok || !aad.ok || !nonce.ok) return false;
    BYTE mode = e.kind == Kind::Gcm ? BCIPHER_MODE_GCM : BCIPHER_MODE_CCM;
    if (BCIPHER_Initialize(&info, mode, nullptr, e.alg) != 0) return false;
    if (BCIPHER_EncryptAuth(out, &outLen, msg.b, msg.len, aad.b, aad.len, nonce.b, nonce.len, &info,
                            key, tagLen) != 0)
        return false;
    return expect.equals(out, outLen);
}

// Cipher, GCM and CCM entries: one key object, wiped and released on every path.
bool keyed(const Entry &e) {
    Bytes raw(e.key);
    if (!raw.ok) return false;
    BCipherKey *key = BCIPHER_NewKey(e.alg);
    if (key == nullptr) return false;
    // The mode tests run only if the key schedule was made; the result is held in ok so that the
    // wipe and release below still happen. WipeKey must come first, while the object exists.
    bool ok = BCIPHER_MakeKey(key, raw.b, raw.len, e.alg) == 0 &&
              (e.kind == Kind::Cipher ? cipher_modes(e, key) : aead(e, key));
    BCIPHER_WipeKey(key);
    BCIPHER_DelKey(key);
    return ok;
}

bool hash(const Entry &e) {
    Bytes msg(e.msg);
    HashContext ctx;
    // 64 bytes fit the longest digest, SHA-512.
    BYTE out[64];
    BWT outLen = 0;
    if (!msg.ok || HASH_InitializeEx(&ctx, e.alg) != 0) return false;
    HASH_Update_KOXU(&ctx, msg.b, msg.len);
    HASH_Finalize(out, &outLen, &ctx);
    return Bytes(e.expect[0]).equals(out, outLen);
}

bool hmac(const Entry &e) {
    Bytes key(e.key), msg(e.msg);
    HMACContext ctx;
    BYTE out[64];
    BWT outLen = 0;
    if (!key.ok || !msg.ok) return false;
    HMAC_Initialize(&ctx, key.b, key.len, e.alg);
    __HMAC_Update(&ctx, msg.b, msg.len);
    HMAC_Finalize(out, &outLen, &ctx);
    // The context holds state derived from the key, so it is wiped before the comparison returns.
    wipe(&ctx, sizeof ctx);
    return Bytes(e.expect[0]).equals(out, outLen);
}

bool cmac(const Entry &e) {
    Bytes key(e.key), msg(e.msg);
    CMACContext ctx;
    // The tag is requested at 8 bytes, so expect[0] must hold exactly 16 hex digits.
    BYTE tag[8];
    if (!key.ok || !msg.ok || CMAC_Initialize(&ctx, key.b, key.len, e.alg) != 0) return false;
    // Finalize runs whatever Update did: it releases the context's key object.
    bool ok = CMAC_Update(&ctx, msg.b, msg.len) == 0;
    // The call stands left of && so that it runs even when ok is already false; swapping the
    // operands would skip the release.
    ok = CMAC_Finalize(tag, sizeof tag, &ctx) == 0 && ok;
    return ok && Bytes(e.expect[0]).equals(tag, sizeof tag);
}

// The messages of the public-key tests.
const char kKcdsaMessage[] = "This is a test message for KCDSA usage!";  // 39 octets, no zero
// Both RSA messages are passed with plain sizeof, terminating zero included, while kcdsa subtracts
// one.
const char kSigMessage[] = "This is a test message.";                    // 24 with the zero
const char kOaepMessage[] = "This is a test.";                           // 16 with the zero

bool kcdsa(const Entry &e) {
    const KcdsaKeyText *k = e.kcdsa_key;
    KCDSAParam param;
    MINT x, y;
    memset(&param, 0, sizeof param);
    // Loading stops at the first missing or malformed number, and ok then keeps the loop from
    // running.
    bool ok = k != nullptr && set_mint(&param.p, k->p) && set_mint(&param.q, k->q) &&
              set_mint(&param.g, k->g) && set_mint(&x, k->x) && set_mint(&y, k->y);
    const BYTE *msg = reinterpret_cast<const BYTE *>(kKcdsaMessage);
    // A null second hash ends the loop after one round. An entry needs at least one hash, or
    // nothing is signed.
    for (int i = 0; ok && i < 2 && e.hashes[i] != nullptr; ++i) {
        KCDSASignature sig;
        ok = KCDSA_SSA_S(&sig, msg, sizeof kKcdsaMessage - 1, &x, &param, e.hashes[i], &y) == 0 &&
             KCDSA_SSA_V(&sig, msg, sizeof kKcdsaMessage - 1, &y, &param, e.hashes[i]) == 0;
    }
    // Only x is private; param and y are public values.
    wipe(&x, sizeof x);
    return ok;
}

// Private key n, e, d, p, q, dP, dQ, qInv; the public key is its first two records.
bool rsa_key(MINT pri[8], const RsaKeyText *k) {
    // The index order is what the RSA operations receive, so it must not change. A null key or a
    // missing part gives false.
    return k != nullptr && set_mint(&pri[0], k->n) && set_mint(&pri[1], k->e) &&
           set_mint(&pri[2], k->d) && set_mint(&pri[3], k->p) && set_mint(&pri[4], k->q) &&
           set_mint(&pri[5], k->dP) && set_mint(&pri[6], k->dQ) && set_mint(&pri[7], k->qInv);
}

bool rsa_sign(const Entry &e, const MINT *pri) {
    const BYTE *msg = reinterpret_cast<const BYTE *>(kSigMessage);
    bool ok = e.sign != nullptr && e.verify != nullptr;
    // Each hash gets a full sign and verify round with a new signature, and verification is
    // reached only if signing returned 0.
    for (int i = 0; ok && i < 2 && e.hashes[i] != nullptr; ++i) {
        MINT sig;
        ok = e.sign(&sig, msg, sizeof kSigMessage, pri, nullptr, e.hashes[i]) == 0 &&
             e.verify(&sig, msg, sizeof kSigMessage, pri, nullptr, e.hashes[i]) == 0;
    }
    return ok;
}

bool rsa_oaep(const Entry &e, const MINT *pri) {
    const BYTE *msg = reinterpret_cast<const BYTE *>(kOaepMessage);
    const BWT len = sizeof kOaepMessage;
    bool ok = e.encrypt != nullptr && e.decrypt != nullptr;
    for (int i = 0; ok && i < 2 && e.hashes[i] != nullptr; ++i) {
        BYTE ct[kMaxBytes], pt[kMaxBytes];
        BWT ct_len = 0, pt_len = 0;
        // The reported length is checked before anything reads ct by it.
        ok = e.encrypt(ct, &ct_len, msg, len, pri, nullptr, e.hashes[i], nullptr) == 0 &&
             ct_len <= sizeof ct;
        // A ciphertext that repeats the message means nothing was encrypted.
        ok = ok && ct_len >= len && memcmp(ct, msg, len) != 0;
        ok = ok && e.decrypt(pt, &pt_len, ct, ct_len, pri, nullptr, e.hashes[i], nullptr) == 0;
        // The length must match as well as the bytes: 16, with the zero.
        ok = ok && pt_len == len && memcmp(pt, msg, len) == 0;
        wipe(pt, sizeof pt);
    }
    return ok;
}

bool rsa(const Entry &e) {
    MINT pri[8];
    // Clears all eight records first, since rsa_key may stop before it has set them all.
    memset(pri, 0, sizeof pri);
    bool ok =
        rsa_key(pri, e.rsaKey) && (e.kind == Kind::RsaOaep ? rsa_oaep(e, pri) : rsa_sign(e, pri));
    wipe(pri, sizeof pri);
    return ok;
}

}  // namespace

int run(const Entry &e) {
    // Starts false, so a kind that no case handles reports the entry's code.
    bool ok = false;
    switch (e.kind) {
    case Kind::Cipher:
    case Kind::Gcm:
    case Kind::Ccm: ok = keyed(e); break;
    case Kind::Hash: ok = hash(e); break;
    case Kind::Hmac: ok = hmac(e); break;
    case Kind::Cmac: ok = cmac(e); break;
    case Kind::Kcdsa: ok = kcdsa(e); break;
    case Kind::RsaPkcs1:
    case Kind::RsaPss:
    case Kind::RsaOaep: ok = rsa(e); break;
    // Returns directly, since the function supplies its own code, which need not equal e.code.
    case Kind::Call: return e.call != nullptr ? e.call() : e.code;
    }
    return ok ? 0 : e.code;
}

// Later entries do not run after a failure, and an empty list gives 0.
int run_all(const Entry *const *list, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int rc = run(*list[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace selftest
}  // namespace oxu

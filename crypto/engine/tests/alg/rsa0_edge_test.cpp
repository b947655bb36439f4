// rsa0's own rules beside the core's rsa20: key generation, the three signature hashes, the
// digest and file forms, its result codes, the v1.5 and OAEP length limits and block checks,
// and its descriptor in the public-key interface.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "openssl_oracle.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/sha0.h"
#include "rsa0_test_util.h"

using namespace rsa0_test;
using krel_test::to_hex;

namespace {

// These tests fix how rsa0 behaves at its limits, and the expected result codes are part of what
// they check. Most cases start from the key pair returned here; a test that needs a damaged key
// alters its own copy. Signature cases go through run(), which sends one message to the message,
// digest or file form, so a single table can cover all three. Encryption cases use encrypt() for
// well-formed ciphertexts and raw_encrypt() for blocks built by hand, which RSA0_ES_D must then
// accept or refuse. The last group repeats key checks, signing and encryption through PKCRYPT
// objects, where the rsa0 descriptor selects the operation.
const KeyPair &key() { return shared_key(1024); }

TEST(Rsa0Keys, GeneratedKeyHasItsShape) {
    const KeyPair &k = key();
    // 65537 is 2^16 + 1, so it takes 17 bits and fits in the first word.
    EXPECT_EQ(MINT_GetBitLength(&k.pri.e), 17u);
    EXPECT_EQ(k.pri.e.words[0], 65537u);
    // Both primes must be exactly half the modulus length: 1024 / 2 = 512 bits.
    EXPECT_EQ(MINT_GetBitLength(&k.pri.p), 512u);
    EXPECT_EQ(MINT_GetBitLength(&k.pri.q), 512u);
    EXPECT_EQ(RSA0_CheckKey(&k.pri, &k.pub), 0);
    EXPECT_EQ(RSA0_CheckKeyPair(&k.pri, &k.pub), 0);
    // d is the inverse modulo (p-1)(q-1): OpenSSL's check accepts the pair.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k.pkey, nullptr);
    // OpenSSL reports success as 1, whereas the rsa0 checks report it as 0.
    EXPECT_EQ(EVP_PKEY_check(ctx), 1);
    EVP_PKEY_CTX_free(ctx);
    RsaPri pri;
    RsaPub pub;
    EXPECT_EQ(RSA0_GenKey(nullptr, &pub, 1024), -1);
    EXPECT_EQ(RSA0_GenKey(&pri, nullptr, 1024), -1);
    EXPECT_EQ(RSA0_GenKey(&pri, &pub, 511), -1);  // below the core's smallest modulus
}

// Shows how far each check reaches. RSA0_CheckKey notices a change to any value altered here,
// while RSA0_CheckKeyPair still returns 0 when d, dP, qInv or p is wrong and fails only when the
// public n or e differs. A caller that needs the private values verified must therefore use
// RSA0_CheckKey.
TEST(Rsa0Keys, ChecksRefuseAlteredKeys) {
    struct Case {
        const char *what;
        void (*alter)(RsaPri &, RsaPub &);
        int check, pair;
    };
    // Steps of 2 keep odd values odd, so a refusal of d, dP, p or n cannot come from a mere parity
    // test. The two result columns are RSA0_CheckKey first, then RSA0_CheckKeyPair.
    const Case cases[] = {
        {"intact", [](RsaPri &, RsaPub &) {}, 0, 0},
        {"d + 2", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.d, &k.d, 2); }, -1, 0},
        {"dP + 2", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.dP, &k.dP, 2); }, -1, 0},
        {"qInv + 1", [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.qInv, &k.qInv, 1); }, -1, 0},
        {"p + 2 (composite or not the factor)",
         [](RsaPri &k, RsaPub &) { MINT_AddInteger(&k.p, &k.p, 2); }, -1, 0},
        {"public n - 2", [](RsaPri &, RsaPub &p) { MINT_SubInteger(&p.n, &p.n, 2); }, -1, -1},
        {"public e = 3", [](RsaPri &, RsaPub &p) { MINT_SetByInteger(&p.e, 3); }, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh copies for each case, so that one alteration does not carry over into the next or
        // into the shared key.
        RsaPri pri = key().pri;
        RsaPub pub = key().pub;
        c.alter(pri, pub);
        EXPECT_EQ(RSA0_CheckKey(&pri, &pub), c.check);
        EXPECT_EQ(RSA0_CheckKeyPair(&pri, &pub), c.pair);
    }
    EXPECT_EQ(RSA0_CheckKey(nullptr, &key().pub), -1);
    EXPECT_EQ(RSA0_CheckKeyPair(&key().pri, nullptr), -1);
}

// The output length is a multiple of four octets, not the shortest encoding. 0x0102 fills one word
// and gives 4 octets; the five-octet value needs two words and gives 8, which is exactly the size
// of out.
TEST(Rsa0Keys, I2ospWritesWholeWords) {
    MINT x;
    MINT_SetByInteger(&x, 0x0102);
    BYTE out[8];
    BWT n = 99;
    ASSERT_EQ(RSA0_I2OSP(out, &n, &x), 0);
    EXPECT_EQ(to_hex(Bytes(out, out + n)), "00000102");  // zero octets of the top word kept
    Bytes two = krel_test::from_hex("0a0b0c0d0e");
    x = rsa_test::mint(two);
    ASSERT_EQ(RSA0_I2OSP(out, &n, &x), 0);
    EXPECT_EQ(to_hex(Bytes(out, out + n)), "0000000a0b0c0d0e");
    MINT_SetByInteger(&x, 0);
    // Zero has no words to write, so it is refused instead of giving an empty string.
    EXPECT_EQ(RSA0_I2OSP(out, &n, &x), -1);
    EXPECT_EQ(RSA0_I2OSP(out, nullptr, &x), -1);
}

// ---- Signatures ----

enum Form { kMessage, kDigest, kFile };
const Form kForms[] = {kMessage, kDigest, kFile};
const char *form_name(Form f) {
    return f == kMessage ? "message" : f == kDigest ? "digest" : "file";
}

// Returns a stream positioned at its first octet, holding exactly b. The caller closes it, and the
// temporary file disappears at that point.
FILE *file_of(const Bytes &b) {
    FILE *f = tmpfile();
    // An empty vector may have a null data pointer, so nothing is written for it and the stream
    // stays empty.
    if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
    // Besides moving back to the start, the rewind is the positioning call that C requires between
    // writing to a stream and reading from it.
    rewind(f);
    return f;
}

Bytes digest_of(const HashAlgDesc *h, const Bytes &msg) {
    HashContext c;
    HASH_Initialize(&c, h);
    HASH_Update(&c, msg.data(), (BWT)msg.size());
    // HASH_Finalize reports the real length in n, so the buffer starts at the largest digest size
    // and is cut down afterwards. For md2 it ends at 16 octets.
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &c);
    out.resize(n);
    return out;
}

// Signs into s (pri given) or verifies s (pub given) through the form's operation.
int run(Form f, MINT *s, const Bytes &msg, const void *pri, const void *pub, AlgDesc h) {
    const HashAlgDesc *d = static_cast<const HashAlgDesc *>(h);
    // The digest form needs its input hashed beforehand. With a null descriptor nothing can be
    // hashed, so 20 arbitrary octets are passed and the refusal has to come from the missing hash,
    // not from the input.
    Bytes in = f != kDigest ? msg : d ? digest_of(d, msg) : Bytes(20, 1);
    FILE *fp = f == kFile ? file_of(in) : nullptr;
    // For a file, 0xFFFFFFFF asks for everything up to the end of the stream; the other forms pass
    // the exact octet count.
    BWT n = f == kFile ? 0xFFFFFFFFu : (BWT)in.size();
    int rc;
    // The private key alone decides the direction: when it is set the call signs and pub is
    // ignored.
    if (pri != nullptr) {
        rc = f == kMessage  ? RSA0_SSA_S(s, in.data(), n, pri, nullptr, h)
             : f == kDigest ? RSA0_SSA_S_Hash(s, in.data(), n, pri, nullptr, h)
                            : RSA0_SSA_S_File(s, fp, n, pri, nullptr, h);
    } else {
        rc = f == kMessage  ? RSA0_SSA_V(s, in.data(), n, pub, nullptr, h)
             : f == kDigest ? RSA0_SSA_V_Hash(s, in.data(), n, pub, nullptr, h)
                            : RSA0_SSA_V_File(s, fp, n, pub, nullptr, h);
    }
    if (fp != nullptr) fclose(fp);
    return rc;
}
int sign(Form f, MINT *s, const Bytes &msg, const void *pri, AlgDesc h) {
    return run(f, s, msg, pri, nullptr, h);
}
int verify(Form f, const MINT *s, const Bytes &msg, const void *pub, AlgDesc h) {
    // run() takes a pointer to a mutable MINT because signing writes through it. The copy lets
    // callers pass a const signature and use it again for the next form.
    MINT copy = *s;
    return run(f, &copy, msg, nullptr, pub, h);
}

TEST(Rsa0Signatures, OnlyMd2Md5AndSha1) {
    struct Case {
        const char *name;
        AlgDesc hash;
        int rc;
    };
    // has160 and the SHA-2 hashes are real descriptors, so their refusal is a rule of the
    // signature scheme and not a failure to hash. SHA-0 is listed beside sha1 because the two are
    // easily confused.
    const Case cases[] = {
        {"md2", &md2, 0},        {"md5", &md5, 0},        {"sha1", &sha1, 0},
        {"sha224", &sha224, -1}, {"sha256", &sha256, -1}, {"sha384", &sha384, -1},
        {"sha512", &sha512, -1}, {"has160", &has160, -1}, {"sha (SHA-0)", &sha, -1},
        {"null", nullptr, -1},
    };
    const Bytes msg = krel_test::bytes_of("the hash decides");
    MINT good;  // a valid sha1 signature, to show verification refuses by hash, not by value
    ASSERT_EQ(RSA0_SSA_S(&good, msg.data(), (BWT)msg.size(), &key().pri, nullptr, &sha1), 0);
    for (const Case &c : cases) {
        for (Form f : kForms) {
            SCOPED_TRACE(std::string(c.name) + " " + form_name(f));
            MINT s;
            EXPECT_EQ(sign(f, &s, msg, &key().pri, c.hash), c.rc);
            if (c.rc == 0) {
                EXPECT_EQ(verify(f, &s, msg, &key().pub, c.hash), 0);
                // The three forms make one signature.
                MINT m;
                // PKCS #1 v1.5 signatures contain no randomness, so the same key, hash and message
                // must give the same integer whichever form computed it.
                ASSERT_EQ(sign(kMessage, &m, msg, &key().pri, c.hash), 0);
                EXPECT_EQ(MINT_Compare(&m, &s), 0);
            } else {
                // Signing failed for this hash, so s holds nothing to verify; the valid sha1
                // signature takes its place.
                EXPECT_EQ(verify(f, &good, msg, &key().pub, c.hash), -1);
            }
        }
    }
}

// Separates a wrong signature from one that is out of range. Values below n go through the public
// operation and fail with -1 when the recovered block does not match; n and anything above it give
// RSA0_ERR_RANGE. The pair n - 1 and n marks the exact boundary.
TEST(Rsa0Signatures, VerificationResults) {
    const Bytes msg = krel_test::bytes_of("verification");
    MINT s;
    ASSERT_EQ(RSA0_SSA_S(&s, msg.data(), (BWT)msg.size(), &key().pri, nullptr, &md5), 0);
    Bytes other = msg;
    // Flipping a single bit changes the digest, so the untouched signature no longer fits.
    other[0] ^= 1;
    MINT n = key().pub.n, nMinus1 = n, nPlus1 = n, s1 = s;
    MINT_SubInteger(&nMinus1, &nMinus1, 1);
    MINT_AddInteger(&nPlus1, &nPlus1, 1);
    MINT_AddInteger(&s1, &s1, 1);
    struct Case {
        const char *what;
        const MINT *sig;
        const Bytes *msg;
        int rc;
    };
    const Case cases[] = {
        {"valid", &s, &msg, 0},
        {"other message", &s, &other, -1},
        {"s + 1", &s1, &msg, -1},
        {"s = n - 1", &nMinus1, &msg, -1},
        {"s = n", &n, &msg, RSA0_ERR_RANGE},
        {"s = n + 1", &nPlus1, &msg, RSA0_ERR_RANGE},
    };
    for (const Case &c : cases) {
        for (Form f : kForms) {
            SCOPED_TRACE(std::string(c.what) + " " + form_name(f));
            EXPECT_EQ(verify(f, c.sig, *c.msg, &key().pub, &md5), c.rc);
        }
    }
}

// The digest form takes its length from the caller and does not tie it to the hash: with md5,
// lengths of 1 and 64 are accepted as well as 16.
TEST(Rsa0Signatures, DigestLengths) {
    // 1 to 64 octets, the given length in the DigestInfo. A 512-bit n leaves k - 1 = 63 octets:
    // with md5's prefix T is 18 + hLen octets and needs 8 FF octets and three more beside it.
    const KeyPair &small = shared_key(512);
    ASSERT_EQ(small.k, 64u);
    struct Case {
        const KeyPair *key;
        size_t len;
        int rc;
    };
    // For the 64-octet modulus, a 35-octet digest gives T = 53 and leaves 64 - 53 - 3 = 8 octets
    // of FF, the minimum. With 36 octets only 7 would remain, so signing is refused.
    const Case cases[] = {
        {&key(), 0, -1},  {&key(), 1, 0},  {&key(), 16, 0},  {&key(), 64, 0},
        {&key(), 65, -1}, {&small, 35, 0}, {&small, 36, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("k " + std::to_string(c.key->k) + " digest " + std::to_string(c.len));
        // One spare octet keeps the data pointer non-null at length 0, so that case is refused for
        // its length and not for a null pointer.
        Bytes d(c.len + 1, 0x5c);
        MINT s;
        EXPECT_EQ(RSA0_SSA_S_Hash(&s, d.data(), (BWT)c.len, &c.key->pri, nullptr, &md5), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(RSA0_SSA_V_Hash(&s, d.data(), (BWT)c.len, &c.key->pub, nullptr, &md5), 0);
        // What the public operation gives back: 00 01 FF.. 00 T, T carrying the length given.
        MINT m;
        ASSERT_EQ(RSA20_VP1(&m, &s, &c.key->pub), 0);
        Bytes em = octets(m, c.key->k);
        const size_t k = c.key->k, tLen = 18 + c.len;
        // Filling the block with FF first means the padding is whatever the later writes leave
        // alone. For k = 128 and a 16-octet digest, T is 34 octets and 128 - 34 - 3 = 91 octets of
        // FF remain.
        Bytes want(k, 0xff);
        // t points at the start of T, so t[-1] is the zero octet that ends the padding.
        BYTE *t = want.data() + k - tLen;
        want[0] = 0x00, want[1] = 0x01, t[-1] = 0x00;
        // The outer length leaves out its own tag and length octets, hence tLen - 2. At the
        // longest digest, 64 octets, tLen is 82 and the value 80 still fits the one-octet DER
        // length form.
        t[0] = 0x30, t[1] = (BYTE)(tLen - 2), t[2] = 0x30, t[3] = 12;
        memcpy(t + 4, RSA0_MD5, 12);
        // The 12 prefix octets occupy t[4] to t[15], so the OCTET STRING tag falls at t[16] and
        // the digest starts at t[18].
        t[16] = 0x04, t[17] = (BYTE)c.len;
        memcpy(t + 18, d.data(), c.len);
        EXPECT_EQ(to_hex(em), to_hex(want));
    }
}

TEST(Rsa0Signatures, FileLengths) {
    // More than one 65,536-octet piece, so that the piece loop runs.
    uint64_t seed = 21;
    // 140000 octets make two full pieces of 65,536 and a last one of 8,928.
    Bytes data = krel_test::random_bytes(140000, seed);
    FILE *fp = file_of(data);
    struct Case {
        BWT len;
        size_t covered;
    };
    // The lengths sit on and just past the piece boundaries: 65537 and 131073 each leave a final
    // piece of a single octet. A length beyond the end of the file, such as 200000, covers what is
    // there and is no error, while 0 signs the empty message and does not mean the whole file.
    const Case cases[] = {
        {0xFFFFFFFFu, data.size()},
        {0, 0},
        {1, 1},
        {65536, 65536},
        {65537, 65537},
        {131073, 131073},
        {200000, data.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        // Signing reads on from the current position and moves it, so the stream goes back to the
        // start before each operation.
        rewind(fp);
        MINT s, ref;
        ASSERT_EQ(RSA0_SSA_S_File(&s, fp, c.len, &key().pri, nullptr, &md2), 0);
        ASSERT_EQ(RSA0_SSA_S(&ref, data.data(), (BWT)c.covered, &key().pri, nullptr, &md2), 0);
        EXPECT_EQ(MINT_Compare(&s, &ref), 0);
        rewind(fp);
        // Verifies the signature made by the message form, so the two forms are checked against
        // each other and not only against themselves.
        EXPECT_EQ(RSA0_SSA_V_File(&ref, fp, c.len, &key().pub, nullptr, &md2), 0);
    }
    fclose(fp);
    // A stream that cannot be read.
    char path[] = "/tmp/rsa0_file_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // A stream opened only for writing fails on read. Signing must report that, because otherwise
    // an unreadable file would pass for an empty one, which is a valid input above.
    FILE *wo = fopen(path, "w");
    ASSERT_NE(wo, nullptr);
    MINT s;
    EXPECT_EQ(RSA0_SSA_S_File(&s, wo, 0xFFFFFFFFu, &key().pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V_File(&s, wo, 10, &key().pub, nullptr, &sha1), -1);
    fclose(wo);
    unlink(path);
}

// Each call drops one argument and keeps the others set, so every pointer check is exercised
// separately. The parameter argument is null throughout, as rsa0 has no parameters.
TEST(Rsa0Signatures, NullArguments) {
    const Bytes msg = krel_test::bytes_of("x");
    const BYTE *m = msg.data();
    MINT s;
    FILE *fp = file_of(msg);
    const RsaPri *pri = &key().pri;
    const RsaPub *pub = &key().pub;
    EXPECT_EQ(RSA0_SSA_S(nullptr, m, 1, pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_S(&s, nullptr, 1, pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_S(&s, m, 1, nullptr, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V(nullptr, m, 1, pub, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V(&s, nullptr, 1, pub, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V(&s, m, 1, nullptr, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_S_Hash(&s, nullptr, 20, pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V_Hash(&s, nullptr, 20, pub, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_S_File(&s, nullptr, 1, pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_S_File(nullptr, fp, 1, pri, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V_File(&s, nullptr, 1, pub, nullptr, &sha1), -1);
    EXPECT_EQ(RSA0_SSA_V_File(&s, fp, 1, nullptr, nullptr, &sha1), -1);
    fclose(fp);
}

// ---- Encryption ----

struct Crypt {
    Bytes c;
    int rc;
};
Crypt encrypt(size_t len, AlgDesc hash, const KeyPair &k = key()) {
    // The extra octet gives a valid pointer even for an empty message; only len octets are passed
    // on.
    Bytes msg(len + 1, 0x42);
    Crypt r{Bytes(k.k), 0};
    BWT cLen = 0;
    r.rc = RSA0_ES_E(r.c.data(), &cLen, msg.data(), (BWT)len, &k.pub, nullptr, hash, nullptr);
    if (r.rc == 0) {
        // A ciphertext is always k octets, whatever the message length.
        EXPECT_EQ(cLen, k.k);
    }
    return r;
}

TEST(Rsa0Encryption, MessageLengthLimits) {
    const size_t k = key().k;  // 128
    struct Case {
        const char *what;
        AlgDesc hash;
        size_t len;
        int rc;
    };
    // OAEP leaves k - 2 * hLen - 2 octets for the message. With k = 128 that is 86 for SHA-1, 62
    // for SHA-256 and 94 for MD2; for SHA-512 it is 128 - 130, below zero, so even an empty
    // message is too long.
    const Case cases[] = {
        {"v1.5 k - 11 (8 octets of padding)", nullptr, k - 11, 0},
        {"v1.5 k - 10", nullptr, k - 10, RSA0_ERR_MSG_TOO_LONG},
        {"v1.5 k", nullptr, k, RSA0_ERR_MSG_TOO_LONG},
        {"v1.5 empty", nullptr, 0, 0},
        {"OAEP-SHA1 86 (k - 42)", &sha1, 86, 0},
        {"OAEP-SHA1 87", &sha1, 87, RSA0_ERR_MSG_TOO_LONG},
        {"OAEP-SHA1 empty", &sha1, 0, 0},
        {"OAEP-SHA256 62 (k - 66)", &sha256, 62, 0},
        {"OAEP-SHA256 63", &sha256, 63, RSA0_ERR_MSG_TOO_LONG},
        {"OAEP-SHA512 longer than the key allows", &sha512, 0, RSA0_ERR_MSG_TOO_LONG},
        {"OAEP-MD2 (any hash serves OAEP)", &md2, 94, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Crypt e = encrypt(c.len, c.hash);
        ASSERT_EQ(e.rc, c.rc);
        if (c.rc != 0) continue;
        Bytes out(k);
        BWT outLen = 0;
        ASSERT_EQ(RSA0_ES_D(out.data(), &outLen, e.c.data(), (BWT)k, &key().pri, nullptr, c.hash,
                            nullptr),
                  0);
        // outLen says how much of out is message, since the buffer is sized for a whole block.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), Bytes(c.len, 0x42));
    }
}

// Encrypts one message twice under one key. Equal ciphertexts would mean that the v1.5 padding or
// the OAEP seed was repeated, which would let an observer recognise equal messages.
TEST(Rsa0Encryption, FreshRandomnessEachTime) {
    for (AlgDesc h : {(AlgDesc) nullptr, (AlgDesc)&sha1}) {
        Crypt a = encrypt(16, h), b = encrypt(16, h);
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0);
        EXPECT_NE(a.c, b.c);
    }
}

TEST(Rsa0Encryption, CiphertextLength) {
    const size_t k = key().k;
    Crypt e = encrypt(10, nullptr);
    ASSERT_EQ(e.rc, 0);
    Bytes longer = e.c;
    // The added octet lets the k + 1 case pass a length that stays inside the buffer.
    longer.push_back(0);
    Bytes out(k + 1);
    BWT outLen = 0;
    struct Case {
        size_t len;
        int rc;
    };
    // A wrong length has its own code, even when it is off by a single octet. Length 0 is the
    // exception: it gives the general -1, like a missing argument.
    const Case cases[] = {{k, 0},
                          {k - 1, RSA0_ERR_CIPHER_LEN},
                          {k + 1, RSA0_ERR_CIPHER_LEN},
                          {1, RSA0_ERR_CIPHER_LEN},
                          {0, -1}};
    for (const Case &c : cases) {
        for (AlgDesc h : {(AlgDesc) nullptr, (AlgDesc)&sha1}) {
            SCOPED_TRACE(c.len);
            int rc = RSA0_ES_D(out.data(), &outLen, longer.data(), (BWT)c.len, &key().pri, nullptr,
                               h, nullptr);
            // The v1.5 ciphertext does not decode as OAEP.
            EXPECT_EQ(rc, c.rc == 0 && h != nullptr ? -1 : c.rc);
        }
    }
}

// The public operation on a block of our making, as OpenSSL computes it without padding.
Bytes raw_encrypt(const Bytes &em) {
    return krel_test::openssl_pkey(key().pkey, krel_test::PkeyOp::Encrypt, em, RSA_NO_PADDING);
}

TEST(Rsa0Encryption, Pkcs1v15BlockChecks) {
    const size_t k = key().k;
    // EM = 00 (the top octet of the k-octet block) || 02 || PS || 00 || M.
    auto block = [&](BYTE type, size_t sep) {
        // The filler is nonzero, so the only zero octets in the block are the ones placed on
        // purpose and the decoder cannot find a separator by accident.
        Bytes em(k, 0x33);
        em[0] = 0x00;
        em[1] = type;
        // sep counts from the type octet: sep = 9 clears em[10], which leaves em[2] to em[9] as 8
        // octets of padding. Zero means that no separator is written.
        if (sep != 0) em[1 + sep] = 0x00;  // sep: index of the separator within EM
        return em;
    };
    struct Case {
        const char *what;
        Bytes em;
        int rc;
        size_t msgLen;
    };
    // With k = 128 and the separator at 9, the message runs from em[11] to em[127], which is 117
    // octets, or k - 1 - 10. At k - 2 the separator is the last octet and the message is empty,
    // which is valid. The type 00 and 01 blocks have ample padding, so only their type is wrong.
    const Case cases[] = {
        {"separator at 9 (8 octets of padding)", block(0x02, 9), 0, k - 1 - 10},
        {"separator at 8", block(0x02, 8), -1, 0},
        {"separator at 1", block(0x02, 1), -1, 0},
        {"separator last: empty message", block(0x02, k - 2), 0, 0},
        {"no separator", block(0x02, 0), -1, 0},
        {"type 01", block(0x01, 20), -1, 0},
        {"type 00", block(0x00, 20), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cipher = raw_encrypt(c.em), out(k);
        // Starts at a length no block can give. From 0, the empty-message case would pass even if
        // outLen were not written.
        BWT outLen = 12345;
        int rc = RSA0_ES_D(out.data(), &outLen, cipher.data(), (BWT)k, &key().pri, nullptr, nullptr,
                           nullptr);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(outLen, c.msgLen);
        }
    }
}

// Every OAEP failure here gives the same -1, so the caller does not learn which check failed: the
// label, the hash, the block layout or the range of the ciphertext.
TEST(Rsa0Encryption, OaepRefusals) {
    const size_t k = key().k;
    Bytes msg(20, 0x17), c(k), out(k);
    BWT cLen = 0, outLen = 0;
    const Bytes pA = krel_test::bytes_of("A"), pB = krel_test::bytes_of("B");
    // The labels point into pA and pB, which therefore have to outlive them.
    RSALabel a = {pA.data(), 1}, b = {pB.data(), 1};
    ASSERT_EQ(RSA0_ES_E(c.data(), &cLen, msg.data(), 20, &key().pub, &a, &sha1, nullptr), 0);
    struct Case {
        const char *what;
        const RSALabel *p;
        AlgDesc hash;
        int rc;
    };
    const Case cases[] = {
        {"same P and hash", &a, &sha1, 0},          {"other P", &b, &sha1, -1},
        {"P absent", nullptr, &sha1, -1},           {"other hash", &a, &md5, -1},
        {"no hash: read as v1.5", &a, nullptr, -1},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(
            RSA0_ES_D(out.data(), &outLen, c.data(), (BWT)k, &key().pri, cs.p, cs.hash, nullptr),
            cs.rc);
    }
    // A block of random octets decodes to nothing (lHash, separator).
    Bytes em(k, 0x6d);
    // A zero top octet keeps the block below n, as the unpadded public operation requires.
    em[0] = 0;
    Bytes junk = raw_encrypt(em);
    EXPECT_EQ(
        RSA0_ES_D(out.data(), &outLen, junk.data(), (BWT)k, &key().pri, nullptr, &sha1, nullptr),
        -1);
    // A ciphertext not below n.
    Bytes big = octets(key().pub.n, k);
    EXPECT_EQ(
        RSA0_ES_D(out.data(), &outLen, big.data(), (BWT)k, &key().pri, nullptr, &sha1, nullptr),
        -1);
}

TEST(Rsa0Encryption, NullArguments) {
    const size_t k = key().k;
    Bytes m(4, 1), c(k), out(k);
    BWT n = 0;
    const RsaPub *pub = &key().pub;
    const RsaPri *pri = &key().pri;
    // Runs the same list for v1.5 and for OAEP, because the hash argument selects between the two.
    for (AlgDesc h : {(AlgDesc) nullptr, (AlgDesc)&sha1}) {
        EXPECT_EQ(RSA0_ES_E(nullptr, &n, m.data(), 4, pub, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_E(c.data(), nullptr, m.data(), 4, pub, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_E(c.data(), &n, nullptr, 4, pub, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_E(c.data(), &n, m.data(), 4, nullptr, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_D(nullptr, &n, c.data(), (BWT)k, pri, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_D(out.data(), nullptr, c.data(), (BWT)k, pri, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_D(out.data(), &n, nullptr, (BWT)k, pri, nullptr, h, nullptr), -1);
        EXPECT_EQ(RSA0_ES_D(out.data(), &n, c.data(), (BWT)k, nullptr, nullptr, h, nullptr), -1);
    }
}

// ---- The descriptor ----

TEST(Rsa0Descriptor, Fields) {
    // The sizes are written as literals so that a change in the key or signature layout shows up
    // here. They fit together: 1048 is 2 * 524 and 4192 is 8 * 524.
    EXPECT_EQ(rsa0.priKeySize, 4192u);
    EXPECT_EQ(rsa0.pubKeySize, 1048u);
    EXPECT_EQ(rsa0.paramSize, 0u);
    EXPECT_EQ(rsa0.sigSize, 524u);
    EXPECT_EQ(rsa0.argKind, 0u);
    // The addresses are compared to show that the descriptor leads straight to the functions
    // tested above.
    EXPECT_EQ((void *)rsa0.Encrypt, (void *)RSA0_ES_E);
    EXPECT_EQ((void *)rsa0.Decrypt, (void *)RSA0_ES_D);
    EXPECT_EQ(rsa0.GenParam, nullptr);
    EXPECT_EQ(rsa0.CheckParam, nullptr);
}

TEST(Rsa0Descriptor, ThroughThePublicKeyInterface) {
    PKCryptKey *pri = PKCRYPT_NewPriKey(&rsa0), *pub = PKCRYPT_NewPubKey(&rsa0);
    PKCryptKey *param = PKCRYPT_NewParam(&rsa0);
    ASSERT_TRUE(pri && pub && param);
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, nullptr, 0), -1);   // needs a bit count
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, param, 1024), -1);  // and no parameter object
    // The descriptor has no parameter functions, so the interface has to answer -1 itself and not
    // call through a null pointer.
    EXPECT_EQ(PKCRYPT_GenParam(param, 1024, 160), -1);
    EXPECT_EQ(PKCRYPT_CheckParam(param), -1);
    // A key of this scheme's making, installed the way the decoders fill objects.
    memcpy(pri->data, &key().pri, sizeof(RsaPri));
    memcpy(pub->data, &key().pub, sizeof(RsaPub));
    EXPECT_EQ(PKCRYPT_CheckKey(pri, pub, nullptr), 0);
    EXPECT_EQ(PKCRYPT_CheckKeyPair(pri, pub, nullptr), 0);

    const Bytes msg = krel_test::bytes_of("dispatch");
    PKCryptSignature sig;
    // The hash rule still holds behind the interface: sha256 is refused although the call is
    // otherwise complete.
    EXPECT_EQ(PKCRYPT_Sign(&sig, msg.data(), (BWT)msg.size(), pri, nullptr, &sha256, nullptr), -1);
    ASSERT_EQ(PKCRYPT_Sign(&sig, msg.data(), (BWT)msg.size(), pri, nullptr, &md2, nullptr), 0);
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg.data(), (BWT)msg.size(), pub, nullptr, &md2, nullptr), 0);
    Bytes d = digest_of(&md2, msg);
    EXPECT_EQ(PKCRYPT_VerifyHash(&sig, d.data(), (BWT)d.size(), pub, nullptr, &md2, nullptr), 0);
    FILE *fp = file_of(msg);
    EXPECT_EQ(PKCRYPT_VerifyFile(&sig, fp, 0xFFFFFFFFu, pub, nullptr, &md2, nullptr), 0);
    fclose(fp);
    MINT n = key().pub.n;
    // Overwrites the signature value with n inside an otherwise valid object, to show that the
    // range code reaches the caller unchanged. The sha1 signing further down fills sig again.
    memcpy(sig.data, &n, sizeof n);
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg.data(), (BWT)msg.size(), pub, nullptr, &md2, nullptr),
              RSA0_ERR_RANGE);

    // rsa0 objects meet only rsa0 objects: an rsa20 key of the same numbers is refused beside
    // them, while alone it verifies the signature (records carry no scheme check).
    PKCryptKey *other = PKCRYPT_NewPubKey(&rsa20);
    memcpy(other->data, &key().pub, sizeof(RsaPub));
    EXPECT_EQ(PKCRYPT_CheckKeyPair(pri, other, nullptr), -1);
    EXPECT_EQ(PKCRYPT_CheckKey(pri, other, nullptr), -1);
    ASSERT_EQ(PKCRYPT_Sign(&sig, msg.data(), (BWT)msg.size(), pri, nullptr, &sha1, nullptr), 0);
    // Passing the rsa0 parameter object beside the rsa20 key is what causes the refusal; the next
    // call differs only in leaving it out.
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg.data(), (BWT)msg.size(), other, param, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Verify(&sig, msg.data(), (BWT)msg.size(), other, nullptr, &sha1, nullptr), 0);
    PKCRYPT_DelPubKey(other);

    // Encryption codes pass through the interface unchanged.
    Bytes c(key().k), big(key().k, 1);
    BWT n2 = 0;
    // The message is 128 octets, above the v1.5 limit of 117 for this key.
    EXPECT_EQ(
        PKCRYPT_Encrypt(c.data(), &n2, big.data(), (BWT)big.size(), pub, nullptr, nullptr, nullptr),
        RSA0_ERR_MSG_TOO_LONG);
    // The length is refused first, so the contents of c do not matter, and big merely serves as
    // the output buffer.
    EXPECT_EQ(PKCRYPT_Decrypt(big.data(), &n2, c.data(), (BWT)key().k - 1, pri, nullptr, nullptr,
                              nullptr),
              RSA0_ERR_CIPHER_LEN);

    // Generation through the interface: a fresh pair that checks.
    PKCryptKey *gpri = PKCRYPT_NewPriKey(&rsa0), *gpub = PKCRYPT_NewPubKey(&rsa0);
    ASSERT_EQ(PKCRYPT_GenKey(gpri, gpub, nullptr, 768), 0);
    EXPECT_EQ(PKCRYPT_CheckKey(gpri, gpub, nullptr), 0);
    // The new public key belongs to a different pair, so it must not match the first private key.
    EXPECT_EQ(PKCRYPT_CheckKeyPair(pri, gpub, nullptr), -1);
    // Wiping comes before deletion, since the key memory may not be touched once it has been
    // released.
    PKCRYPT_WipePriKey(gpri);
    PKCRYPT_DelPriKey(gpri);
    PKCRYPT_DelPubKey(gpub);

    PKCRYPT_WipePriKey(pri);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);
    PKCRYPT_DelParam(param);
}

}  // namespace

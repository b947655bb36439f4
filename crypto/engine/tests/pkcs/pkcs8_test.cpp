// Encrypted private keys against OpenSSL's PKCS #8 both ways and python3-cryptography as a second
// reader, the reading order of SEED-CBC files and the attempts a wrong password costs, the
// writers' tables, the password change and secret-key containers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "files.h"
#include "hexutil.h"
#include "openssl_keys.h"
#include "openssl_oracle.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pbe.h"
#include "derive_counter.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "pkcs_internal.h"
#include "pkcs_test_util.h"
#include "scratch.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace pkcstest;

namespace {

// Writes one RSA key into encrypted containers with this library, with OpenSSL or by hand, reads
// them back with this reader and with others, and compares the result with the original DER. The
// key comes from key_der, which is generated once and shared, so any mismatch points at the
// container and not at the key. The read helpers answer an empty vector on failure, which the
// tests use for wrong passwords and damaged files. Two kinds of instrumentation are set up only
// after the files are written: an attempt hook that counts decryptions, and DeriveCounter, which
// counts key derivations and their iterations.
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO *p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// A fresh RSA key as PKCS #8 DER, made once.
const Bytes &key_der() {
    // Initialised on the first call by the lambda and then kept for the whole run. Every call
    // returns the same bytes, so tests may keep pointers into them, as ossl_write does.
    static Bytes der = [] {
        EVP_PKEY *k = krel_test::openssl_rsa_keygen("RSA", 1024);
        PKCS8_PRIV_KEY_INFO *p8 = EVP_PKEY2PKCS8(k);
        Bytes d = krel_test::openssl_i2d(p8, i2d_PKCS8_PRIV_KEY_INFO);
        PKCS8_PRIV_KEY_INFO_free(p8);
        EVP_PKEY_free(k);
        return d;
    }();
    return der;
}

ASNBuf *buf_of(const Bytes &der) {
    // The extra byte keeps the allocation non-empty for an empty input, and memcpy is skipped then
    // because data() of an empty vector may be null. Callers release the buffer with free().
    ASNBuf *b = ASNBuf_New((int32_t)der.size() + 1);
    if (!der.empty()) memcpy(b->data, der.data(), der.size());
    b->len = (int32_t)der.size();
    b->index = 0;
    return b;
}

Bytes bytes_of_buf(const ASNBuf *b) { return Bytes(b->data, b->data + b->len); }

// The caller must pass the result to ASN_Delete. The input buffer is released as soon as the value
// has been parsed.
PrivateKeyInfo *our_pki() {
    ASNBuf *b = buf_of(key_der());
    PrivateKeyInfo *p = (PrivateKeyInfo *)ASNSeq_New(AD_PrivateKeyInfo, b, 0);
    free(b);
    return p;
}

Bytes der_of(ASN *v) {
    ASNBuf *b = ASN_EncodeDER(v);
    Bytes d = bytes_of_buf(b);
    free(b);
    return d;
}

// Reads der with our reader; the key's DER, or empty.
Bytes our_read(const Bytes &der, const char *pw) {
    ASNBuf *b = buf_of(der);
    PrivateKeyInfo *p = nullptr;
    int rc = PIEX_GetPKInfoFromEPKInfoBuf(&p, b, pw);
    free(b);
    // Every refusal becomes an empty result, whatever its code. Tests that care about the code
    // call the reader directly.
    if (rc != 0) return {};
    Bytes d = der_of((ASN *)p);
    ASN_Delete((ASN *)p);
    return d;
}

X509_SIG *sig_of(const Bytes &der) {
    // d2i moves the pointer it is given past what it parsed, so it gets a local copy. X509_SIG
    // fits because it is the same pair of algorithm identifier and OCTET STRING as an
    // EncryptedPrivateKeyInfo.
    const unsigned char *p = der.data();
    return d2i_X509_SIG(nullptr, &p, (long)der.size());
}

Bytes ossl_read(const Bytes &der, const char *pw) {
    // Done before decrypting because OpenSSL keeps old ciphers such as single DES, RC2 and SEED
    // outside its default provider.
    krel_test::openssl_load_providers();
    X509_SIG *s = sig_of(der);
    if (s == nullptr) return {};
    PKCS8_PRIV_KEY_INFO *p8 = PKCS8_decrypt(s, pw, (int)strlen(pw));
    X509_SIG_free(s);
    if (p8 == nullptr) return {};
    Bytes d = krel_test::openssl_i2d(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return d;
}

Bytes ossl_write(int pbeNid, const EVP_CIPHER *cipher, const char *pw, const Bytes &salt,
                 int iter) {
    krel_test::openssl_load_providers();
    const unsigned char *kp = key_der().data();
    PKCS8_PRIV_KEY_INFO *p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, (long)key_der().size());
    X509_SIG *s;
    // A cipher selects PBES2 and pbeNid is then ignored; without one pbeNid names the scheme. The
    // test table passes -1 for the unused nid.
    if (cipher != nullptr) {
        // With a null IV OpenSSL picks a random one and stores it in the parameters, so two PBES2
        // files made with the same salt still differ.
        X509_ALGOR *alg = PKCS5_pbe2_set_iv(cipher, iter, (unsigned char *)salt.data(),
                                            (int)salt.size(), nullptr, NID_hmacWithSHA1);
        s = alg ? PKCS8_set0_pbe(pw, (int)strlen(pw), p8, alg) : nullptr;
        // PKCS8_set0_pbe takes over alg when it succeeds, so it may be freed here only after a
        // failure. If alg itself was null the free does nothing.
        if (s == nullptr) X509_ALGOR_free(alg);
    } else {
        s = PKCS8_encrypt(pbeNid, nullptr, pw, (int)strlen(pw), (unsigned char *)salt.data(),
                          (int)salt.size(), iter, p8);
    }
    PKCS8_PRIV_KEY_INFO_free(p8);
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return {};
    Bytes d = krel_test::openssl_i2d(s, i2d_X509_SIG);
    X509_SIG_free(s);
    return d;
}

// An EncryptedPrivateKeyInfo of the key under PBES2 with the given parameters, encrypted by
// PBE_Encrypt: the buffer writer emits PBES2 only for ARIA.
Bytes pbes2_file(const Bytes &params, const char *pw) {
    ASNBuf pb = {const_cast<BYTE *>(params.data()), (int32_t)params.size(), 0};
    PBEContext ctx;
    EXPECT_EQ(PBE_Initialize(&ctx, Nid_id_PBES2, &pb, pw), 0);
    // Leaves room for the padding, which adds between 1 byte and a full block of 8 or 16.
    // PBE_Encrypt reports the real length in n and the vector is cut to it.
    Bytes ct(key_der().size() + 16);
    BWT n = 0;
    EXPECT_EQ(PBE_Encrypt(ct.data(), &n, key_der().data(), (BWT)key_der().size(), &ctx), 0);
    PBE_WipeContext(&ctx);
    ct.resize(n);
    // Assembled by hand as a sequence of the algorithm identifier, made of id-PBES2 and params,
    // and the ciphertext as an OCTET STRING.
    return seq({seq({der_oid("2a864886f70d01050d"), params}), octets(ct)});
}

// PBES2 parameter sets of the ciphers OpenSSL knows.
struct Pbes2Case {
    const char *what;
    Bytes params;
};
std::vector<Pbes2Case> pbes2_cases() {
    // The 8-byte IV serves DES, triple DES and RC2, and the 16-byte one SEED, matching their block
    // sizes. Keep the triple DES entry first: two tests take it as element 0 and label it "pbes2
    // 3des".
    const Bytes salt = from_hex("c0c1c2c3c4c5c6c7"), iv8 = from_hex("0102030405060708");
    const Bytes iv16 = from_hex("f0e0d0c0b0a090807060504030201000");
    return {
        {"pbes2 3des", pbes2(salt, 2048, seq({der_oid(kOidDes3), octets(iv8)}))},
        {"pbes2 des", pbes2(salt, 1000, seq({der_oid(kOidDes), octets(iv8)}))},
        {"pbes2 rc2-128",
         pbes2(salt, 1000, seq({der_oid(kOidRc2), seq({der_int(58), octets(iv8)})}))},
        {"pbes2 seed", pbes2(salt, 1000, seq({der_oid(kOidSeed), octets(iv16)}))},
    };
}

}  // namespace

TEST(Pkcs8, ReadsWhatOpenSslWrites) {
    const Bytes salt = from_hex("0011223344556677");
    struct Case {
        const char *what;
        int pbeNid;
        const char *cipher;
    };
    const Case cases[] = {
        {"PBE-MD5-DES", NID_pbeWithMD5AndDES_CBC, nullptr},
        {"PBE-SHA1-DES", NID_pbeWithSHA1AndDES_CBC, nullptr},
        {"PBE-MD5-RC2-64", NID_pbeWithMD5AndRC2_CBC, nullptr},
        {"PBE-SHA1-RC2-64", NID_pbeWithSHA1AndRC2_CBC, nullptr},
        {"PBE-SHA1-3DES", NID_pbe_WithSHA1And3_Key_TripleDES_CBC, nullptr},
        {"PBE-SHA1-2DES", NID_pbe_WithSHA1And2_Key_TripleDES_CBC, nullptr},
        {"PBE-SHA1-RC2-128", NID_pbe_WithSHA1And128BitRC2_CBC, nullptr},
        {"PBE-SHA1-RC2-40", NID_pbe_WithSHA1And40BitRC2_CBC, nullptr},
        {"v2 des3", -1, "DES-EDE3-CBC"},
        {"v2 des", -1, "DES-CBC"},
        {"v2 seed", -1, "SEED-CBC"},
    };
    krel_test::openssl_load_providers();
    for (const auto &c : cases) {
        const EVP_CIPHER *ciph = c.cipher ? EVP_CIPHER_fetch(nullptr, c.cipher, nullptr) : nullptr;
        const Bytes file = ossl_write(c.pbeNid, ciph, "openssl pw", salt, 2048);
        ASSERT_FALSE(file.empty()) << c.what;
        EXPECT_EQ(to_hex(our_read(file, "openssl pw")), to_hex(key_der())) << c.what;
        // The wrong password differs in its last character only. A wrong key can still produce
        // padding that looks valid by chance, so the reader also has to notice that the plaintext
        // is not a key.
        EXPECT_TRUE(our_read(file, "openssl pX").empty()) << c.what;
        EVP_CIPHER_free((EVP_CIPHER *)ciph);
    }
}

TEST(Pkcs8, OpenSslReadsWhatWeWrite) {
    const Bytes salt = from_hex("8899aabbccddeeff");
    PrivateKeyInfo *pki = our_pki();
    ASSERT_NE(pki, nullptr);
    // Each file goes to both readers. If OpenSSL alone fails, the writer has left the standard; if
    // both fail, the ciphertext or the parameters are wrong.
    for (int nid : {60, 62, 63, 64, 86, 87, 88, 89}) {
        ASNBuf *out = nullptr;
        ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, nid, "our pw", salt.data(), 8, 1000), 0)
            << nid;
        const Bytes file = bytes_of_buf(out);
        free(out);
        EXPECT_EQ(to_hex(ossl_read(file, "our pw")), to_hex(key_der())) << nid;
        EXPECT_EQ(to_hex(our_read(file, "our pw")), to_hex(key_der())) << nid;
    }
    for (const auto &c : pbes2_cases()) {
        const Bytes file = pbes2_file(c.params, "our pw");
        EXPECT_EQ(to_hex(ossl_read(file, "our pw")), to_hex(key_der())) << c.what;
        EXPECT_EQ(to_hex(our_read(file, "our pw")), to_hex(key_der())) << c.what;
    }
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, PythonReadsWhatWeWrite) {
    const Bytes salt = from_hex("9192939495969798");
    PrivateKeyInfo *pki = our_pki();
    std::vector<Bytes> files;
    // Two files from the buffer writer and one PBES2 file built by hand. Their order fixes the
    // order of the paths on the command line, of the output lines and of names.
    for (int nid : {86, 89}) {
        ASNBuf *out = nullptr;
        ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, nid, "py pw", salt.data(), 8, 1000), 0);
        files.push_back(bytes_of_buf(out));
        free(out);
    }
    ASN_Delete((ASN *)pki);
    files.push_back(pbes2_file(pbes2_cases()[0].params, "py pw"));
    krel_test::ScratchDir dir("pkcs8_py");
    ASSERT_FALSE(dir.path().empty());
    std::string cmd = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                      "/crypto/engine/tests/pkcs/data/read_pkcs8.py 'py pw'";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = dir.file(std::to_string(i) + ".der");
        ASSERT_TRUE(krel_test::write_bytes(path, files[i]));
        cmd += " " + path;
    }
    const std::vector<std::string> lines = output_lines(cmd);
    // Must hold before the loop below, which indexes names and files by line number. A script that
    // stopped early gives fewer lines and ends the test here.
    ASSERT_EQ(lines.size(), files.size());
    const char *names[] = {"nid 86", "nid 89", "pbes2 3des"};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], to_hex(key_der())) << names[i];
}

TEST(Pkcs8, SchemesWithoutOpenSslRoundTrip) {
    const Bytes salt = from_hex("0102030405060708");
    PrivateKeyInfo *pki = our_pki();
    // With no second implementation to compare against, these schemes are checked only for
    // agreement between this writer and this reader, and for refusing a wrong password.
    for (int nid : {59, 61, 6, 7, 190, 208, 399, 416, 417, 41, 286}) {
        ASNBuf *out = nullptr;
        ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, nid, "pw", salt.data(), 8, 100), 0)
            << nid;
        const Bytes file = bytes_of_buf(out);
        free(out);
        EXPECT_EQ(to_hex(our_read(file, "pw")), to_hex(key_der())) << nid;
        EXPECT_TRUE(our_read(file, "wrong").empty()) << nid;
    }
    ASN_Delete((ASN *)pki);
}

// Which writer takes which nid, and the salt length it insists on.
TEST(Pkcs8, WriterTables) {
    PrivateKeyInfo *pki = our_pki();
    const Bytes s16(16, 7);
    struct Case {
        // Expected results of the value writer (asn) and the buffer writer (buf), which do not
        // accept the same rows. Nid 399 with a 16-byte salt passes in the first and fails in the
        // second, while nid 6 does the opposite with 8 bytes. The count limit depends on the
        // scheme too: 399 is accepted at 10000 and 208 refused at 10001, but 63 takes 20000.
        int nid;
        BWT saltLen, iter;
        int asn, buf;
    };
    const Case cases[] = {
        {63, 8, 10, 0, 0},       {63, 16, 10, -1, -1},    {6, 8, 10, -1, 0},
        {399, 16, 10, 0, -1},    {399, 8, 10, 0, 0},      {208, 16, 10, 0, -1},
        {416, 8, 10, -1, 0},     {417, 16, 10, -1, -1},   {86, 16, 10, 0, 0},
        {86, 33, 10, -1, -1},    {44, 8, 10, -1, -1},     {84, 8, 10, -1, -1},
        {193, 8, 10, -1, -1},    {296, 8, 10, -1, -1},    {85, 8, 10, -1, -1},
        {6, 8, 10001, -1, -1},   {208, 8, 10001, -1, -1}, {399, 8, 10000, 0, 0},
        {417, 8, 20000, -1, -1}, {63, 8, 20000, 0, 0},    {100, 8, 10, -1, -1},
    };
    for (const auto &c : cases) {
        // Fresh null pointers for each row, so nothing is carried over from a row that succeeded
        // into one that is refused.
        EncryptedPrivateKeyInfo *e = nullptr;
        ASNBuf *b = nullptr;
        EXPECT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, pki, c.nid, "pw", s16.data(), c.saltLen, c.iter),
                  c.asn)
            << "value writer, nid " << c.nid << " salt " << c.saltLen;
        EXPECT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&b, pki, c.nid, "pw", s16.data(), c.saltLen, c.iter),
                  c.buf)
            << "buffer writer, nid " << c.nid << " salt " << c.saltLen;
        ASN_Delete((ASN *)e);
        free(b);
    }
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, AriaFileIsPbes2WithoutIv) {
    PrivateKeyInfo *pki = our_pki();
    ASNBuf *out = nullptr;
    const Bytes salt = from_hex("a0a1a2a3a4a5a6a7");
    ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, Nid_pbewithSHA1andARIA_CBC, "aria",
                                           salt.data(), 8, 2048),
              0);
    const Bytes file = bytes_of_buf(out);
    free(out);
    // AlgorithmIdentifier { id-PBES2, { { id-PBKDF2, { salt, 2048 } }, { ariaCBC } } }: no
    // keyLength, no PRF, no IV.
    const std::string alg =
        "303606092a864886f70d01050d3029301b06092a864886f70d01050c300e"
        "0408a0a1a2a3a4a5a6a702020800300a06082a831a868d210114";
    // In the expected bytes 02 02 08 00 is the count, 2048. The parameters' length 0x29 is 41: 29
    // bytes of key derivation and 12 of cipher, which the identifier alone fills, so there is no
    // room for an IV.
    EXPECT_NE(to_hex(file).find(alg), std::string::npos) << to_hex(file);
    // Key: PBKDF2-HMAC-SHA1, 16 bytes; ARIA-128-CBC with a zero IV.
    X509_SIG *s = sig_of(file);
    ASSERT_NE(s, nullptr);
    const ASN1_OCTET_STRING *ct;
    const X509_ALGOR *a;
    // The two pointers lead into s, which therefore has to live until the ciphertext has been
    // copied into c.
    X509_SIG_get0(s, &a, &ct);
    Bytes key(16);
    // The key is derived again with OpenSSL from the password, salt and count, so this check does
    // not depend on the library's own derivation.
    PKCS5_PBKDF2_HMAC("aria", 4, salt.data(), 8, 2048, EVP_sha1(), 16, key.data());
    Bytes c(ct->data, ct->data + ct->length);
    krel_test::CipherOptions pad;
    // With padding on, the decryption strips the final block's filler, and the result can be
    // compared directly with the key's DER.
    pad.pad = true;
    EXPECT_EQ(to_hex(krel_test::openssl_cipher("ARIA-128-CBC", key, Bytes(16, 0), c, false, pad)),
              to_hex(key_der()));
    X509_SIG_free(s);
    EXPECT_EQ(to_hex(our_read(file, "aria")), to_hex(key_der()));
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, SeedCbcFilesOfBothSchemesOpen) {
    PrivateKeyInfo *pki = our_pki();
    const Bytes salt = from_hex("1112131415161718");
    // Legacy scheme: written as nid 7, relabelled seedCBC, as the old tools stored it.
    EncryptedPrivateKeyInfo *e = nullptr;
    ASSERT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, pki, Nid_pbeWithSHA1AndSEED_CBC_old, "seedpw",
                                           salt.data(), 8, 5),
              0);
    // Only the identifier changes; ciphertext, salt and count stay. The file now looks like any
    // other seedCBC file although its key was derived by the legacy scheme.
    ASSERT_EQ(ASNOid_SetByNid(e->encryptionAlgorithm->algorithm, Nid_seedCBC), 0);
    Bytes legacy = der_of((ASN *)e);
    ASN_Delete((ASN *)e);
    ASNBuf *out = nullptr;
    ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, Nid_seedCBC, "seedpw", salt.data(), 8, 5), 0);
    Bytes kisa = bytes_of_buf(out);
    free(out);
    // Password, salt, count and key are the same for both files, so a difference shows that the
    // two schemes encrypt differently. The reader cannot tell them apart by the identifier and has
    // to try both.
    EXPECT_NE(legacy, kisa);
    EXPECT_EQ(to_hex(our_read(legacy, "seedpw")), to_hex(key_der()));
    EXPECT_EQ(to_hex(our_read(kisa, "seedpw")), to_hex(key_der()));
    EXPECT_TRUE(our_read(kisa, "seedpx").empty());
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, PasswordChangeKeepsParameters) {
    PrivateKeyInfo *pki = our_pki();
    const Bytes salt = from_hex("2122232425262728");
    for (int nid : {86, 63, 7}) {
        EncryptedPrivateKeyInfo *e = nullptr;
        ASSERT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, pki, nid, "old", salt.data(), 8, 77), 0);
        // Taken before the change, so that the later comparison proves that scheme, salt and the
        // count of 77 all survive. Only the ciphertext may differ.
        const Bytes algBefore = der_of((ASN *)e->encryptionAlgorithm);
        const Bytes before = der_of((ASN *)e);
        // The new password comes first and the old one last. With a wrong old password the call
        // must fail and leave the whole container byte for byte as it was.
        EXPECT_EQ(PIEX_ChangeEPKInfoPasswd(e, "new", "not-old"), -1);
        EXPECT_EQ(der_of((ASN *)e), before) << "unchanged after a failure";
        ASSERT_EQ(PIEX_ChangeEPKInfoPasswd(e, "new", "old"), 0) << nid;
        EXPECT_EQ(der_of((ASN *)e->encryptionAlgorithm), algBefore);
        const Bytes file = der_of((ASN *)e);
        EXPECT_EQ(to_hex(our_read(file, "new")), to_hex(key_der())) << nid;
        // The old password must stop working, which also shows that the ciphertext was really
        // replaced and not just accepted.
        EXPECT_TRUE(our_read(file, "old").empty()) << nid;
        ASN_Delete((ASN *)e);
    }
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, FileReader) {
    PrivateKeyInfo *pki = our_pki();
    ASNBuf *out = nullptr;
    const Bytes salt = from_hex("3132333435363738");
    ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, "filepw",
                                           salt.data(), 8, 50),
              0);
    // mkstemp writes the final name into this array, so it cannot be a string literal, and enc
    // holds the real path from then on.
    char enc[] = "/tmp/pkcs8_test_XXXXXX";
    int fd = mkstemp(enc);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, out->data, (size_t)out->len), out->len);
    close(fd);
    char plain[] = "/tmp/pkcs8_test_XXXXXX";
    fd = mkstemp(plain);
    ASSERT_EQ(write(fd, key_der().data(), key_der().size()), (ssize_t)key_der().size());
    close(fd);
    PrivateKeyInfo *got = PIEX_GetPKInfoFromFile(enc, "filepw");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(to_hex(der_of((ASN *)got)), to_hex(key_der()));
    ASN_Delete((ASN *)got);
    EXPECT_EQ(PIEX_GetPKInfoFromFile(enc, nullptr), nullptr) << "encrypted file without password";
    EXPECT_EQ(PIEX_GetPKInfoFromFile(enc, "wrong"), nullptr);
    // A file that holds an unencrypted key opens without a password, whereas a null password for
    // the encrypted file above gives null.
    got = PIEX_GetPKInfoFromFile(plain, nullptr);
    EXPECT_NE(got, nullptr);
    ASN_Delete((ASN *)got);
    EXPECT_EQ(PIEX_GetPKInfoFromFile("/nonexistent/key.der", "filepw"), nullptr);
    // Shortens the encrypted file in place, so this has to come after the checks that need it
    // whole.
    ASSERT_EQ(truncate(enc, out->len / 2), 0);
    EXPECT_EQ(PIEX_GetPKInfoFromFile(enc, "filepw"), nullptr) << "truncated file";
    unlink(enc);
    unlink(plain);
    free(out);
    ASN_Delete((ASN *)pki);
}

TEST(Pkcs8, MalformedContainers) {
    PrivateKeyInfo *pki = our_pki();
    ASNBuf *out = nullptr;
    const Bytes salt = from_hex("4142434445464748");
    ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, "pw",
                                           salt.data(), 8, 3),
              0);
    const Bytes good = bytes_of_buf(out);
    free(out);
    // Every truncation, and ciphertext cut to a ragged length inside a well-formed container.
    for (size_t n = 0; n < good.size(); n += 7)
        EXPECT_TRUE(our_read(Bytes(good.begin(), good.begin() + n), "pw").empty()) << n;
    EncryptedPrivateKeyInfo *e = nullptr;
    ASSERT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, pki, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, "pw",
                                           salt.data(), 8, 3),
              0);
    // Triple DES works on blocks of 8 bytes, so taking 3 away leaves a remainder of 5. The value
    // is then encoded again with correct lengths, so the parser accepts it and the refusal has to
    // come from the decryption.
    Bytes ct(e->encryptedData->data, e->encryptedData->data + e->encryptedData->len - 3);
    ASNStr_Set(e->encryptedData, ct.data(), (int32_t)ct.size());
    EXPECT_TRUE(our_read(der_of((ASN *)e), "pw").empty());
    ASN_Delete((ASN *)e);
    ASN_Delete((ASN *)pki);
}

// Raised by the hook below once per decryption attempt. The test sets it back to 0 before each
// read, so the value belongs to that one call.
std::atomic<int> g_attempts{0};
// Ignores its argument: only the number of calls matters here.
void count_attempt(int) { g_attempts.fetch_add(1); }

// A wrong password ends in -1 after one decryption, two for a seedCBC file (read as the legacy
// scheme first); random passwords of 1 to 127 octets, any octet but NUL.
TEST(Pkcs8, WrongPasswordCostsOneAttempt) {
    PrivateKeyInfo *pki = our_pki();
    const Bytes salt = from_hex("5152535455565758");
    struct File {
        std::string what;
        Bytes der;
        // How many decryptions a read takes with the right and with a wrong password. A seedCBC
        // file written by the legacy scheme gives 1 and 2: the legacy attempt comes first and
        // succeeds, but after a wrong password the second scheme is tried as well.
        int rightAttempts, wrongAttempts;
    };
    std::vector<File> files;
    for (int nid : {60, 63, 64, 86, 87, 88, 89, 41, 286, 7, 190, 208, 399, 417, 6}) {
        ASNBuf *out = nullptr;
        ASSERT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, nid, "right", salt.data(), 8, 1), 0);
        // The seedCBC file of the KISA scheme opens on the second attempt.
        const int attempts = nid == Nid_seedCBC ? 2 : 1;
        files.push_back({"nid " + std::to_string(nid), bytes_of_buf(out), attempts, attempts});
        free(out);
    }
    EncryptedPrivateKeyInfo *e = nullptr;
    ASSERT_EQ(PIEX_GenEPKInfoAsnFromPKInfo(&e, pki, Nid_pbeWithSHA1AndSEED_CBC_old, "right",
                                           salt.data(), 8, 1),
              0);
    ASSERT_EQ(ASNOid_SetByNid(e->encryptionAlgorithm->algorithm, Nid_seedCBC), 0);
    files.push_back({"nid 6 legacy", der_of((ASN *)e), 1, 2});
    ASN_Delete((ASN *)e);
    files.push_back({"pbes2 3des", pbes2_file(pbes2_cases()[0].params, "right"), 1, 1});
    ASN_Delete((ASN *)pki);

    // Installed after the files have been made, so only reads are counted, and taken out again at
    // the end because the hook outlives this test.
    pkcs_internal_set_attempt_hook(count_attempt);
    uint64_t seed = 0x77;
    for (const auto &f : files) {
        ASNBuf *b = buf_of(f.der);
        PrivateKeyInfo *p = nullptr;
        g_attempts = 0;
        ASSERT_EQ(PIEX_GetPKInfoFromEPKInfoBuf(&p, b, "right"), 0) << f.what;
        EXPECT_EQ(g_attempts.load(), f.rightAttempts) << f.what;
        ASN_Delete((ASN *)p);
        // There are 17 files, so this makes about 1020 wrong passwords. Some will by chance
        // decrypt to valid padding, and these too must end in -1 after the same number of
        // attempts.
        for (int k = 0; k < 60; ++k) {
            // The length is 1 plus a byte modulo 127: a byte of 126 gives 127, a byte of 127 gives
            // 1.
            const Bytes r =
                krel_test::random_bytes(1 + krel_test::random_bytes(1, seed)[0] % 127, seed);
            std::string pw;
            // Maps a byte to 1 to 255, so 0 becomes 1, 254 becomes 255 and 255 becomes 1. Without
            // a NUL, c_str() passes on the full password.
            for (uint8_t c : r) pw.push_back((char)(1 + c % 255));
            if (pw == "right") continue;
            p = nullptr;
            g_attempts = 0;
            ASSERT_EQ(PIEX_GetPKInfoFromEPKInfoBuf(&p, b, pw.c_str()), -1) << f.what;
            EXPECT_EQ(p, nullptr);
            ASSERT_EQ(g_attempts.load(), f.wrongAttempts) << f.what;
        }
        free(b);
    }
    pkcs_internal_set_attempt_hook(nullptr);
}

// The file with its scheme parameters replaced (a count restated over the same salt and IV).
Bytes restated(const Bytes &file, const Bytes &params) {
    ASNBuf *b = buf_of(file);
    EncryptedPrivateKeyInfo *e =
        (EncryptedPrivateKeyInfo *)ASNSeq_New(AD_EncryptedPrivateKeyInfo, b, 0);
    free(b);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    ASNBuf pb = {const_cast<BYTE *>(params.data()), (int32_t)params.size(), 0};
    // Swaps the parameters alone and leaves identifier and ciphertext untouched. A count restated
    // this way no longer fits the ciphertext unless the reader ends up using the original one.
    EXPECT_GE(ASNAny_Set(e->encryptionAlgorithm->parameters, &pb), 0);
    Bytes out = der_of((ASN *)e);
    ASN_Delete((ASN *)e);
    return out;
}

// The stated count is the file's: refused (-1003) before any derivation by every reader (the
// key manager, krel_cli and certmill read through the file reader). At the cap the derivation
// starts with the full count, stopped there by the seam instead of run. SEED-CBC files keep
// their clamp: the legacy attempt runs its fixed 173 iterations first, then counts above 10000
// (compared unsigned) are read as 1, so such files still open; a count of 0 is refused.
TEST(Pkcs8, IterationCap) {
    PrivateKeyInfo *pki = our_pki();
    const Bytes salt = from_hex("7172737475767778"), iv8 = from_hex("0102030405060708");
    // Uses a single iteration, which is what a clamped SEED-CBC count falls back to. That is why
    // those files still open after their count has been restated.
    auto written = [&](int nid) {
        ASNBuf *out = nullptr;
        EXPECT_EQ(PIEX_GenEPKInfoBufFromPKInfo(&out, pki, nid, "pw", salt.data(), 8, 1), 0);
        Bytes d = out ? bytes_of_buf(out) : Bytes();
        free(out);
        return d;
    };
    const Bytes des3 = seq({der_oid(kOidDes3), octets(iv8)});
    struct Scheme {
        const char *what;
        Bytes file;  // written with one iteration
        bool pbes2, kisa;
    } schemes[] = {
        {"pbes1", written(63), false, false},
        {"pkcs12", written(86), false, false},
        {"pbes2", pbes2_file(pbes2(salt, 1, des3), "pw"), true, false},
        {"seed-cbc", written(6), false, true},
    };
    ASN_Delete((ASN *)pki);
    for (const Scheme &sc : schemes) {
        for (const CapCase &c : cap_cases(PBE_MAX_ITERATIONS)) {
            const std::string what = std::string(sc.what) + ", " + c.what;
            const Bytes count = der_sint(c.count);
            // PBES2 keeps salt and count one level deeper, inside the PBKDF2 parameters and next
            // to the cipher; the other schemes have a plain pair of salt and count. Salt and IV
            // are those of the original file.
            const Bytes params =
                sc.pbes2 ? seq({seq({der_oid(kOidPbkdf2), seq({octets(salt), count})}), des3})
                         : seq({octets(salt), count});
            const Bytes file = restated(sc.file, params);
            // The cast makes a negative count very large, so it falls under the clamp like 10001
            // does, and the file opens.
            const bool opens = sc.kisa && (BWT)c.count > 10000;
            // Made after the file is ready and new for each case, so its figures cover this read
            // only.
            DeriveCounter seen(1000);
            ASNBuf *b = buf_of(file);
            PrivateKeyInfo *got = nullptr;
            const int rc = PIEX_GetPKInfoFromEPKInfoBuf(&got, b, "pw");
            free(b);
            ASN_Delete((ASN *)got);
            if (opens) {
                EXPECT_EQ(rc, 0) << what;
                EXPECT_EQ(seen.most(), 173u) << what;  // the legacy attempt, then one
                continue;
            }
            // Two different refusals: an allowed count gets as far as the derivation and gives -1
            // when that is stopped, a count outside the limits gives the iteration error.
            EXPECT_EQ(rc, c.allowed ? -1 : PBE_ERR_ITERATIONS) << what;
            if (sc.kisa) {  // count 0: only the legacy attempt's own fixed count ran
                EXPECT_EQ(seen.calls(), 1) << what;
                EXPECT_EQ(seen.most(), 173u) << what;
                continue;
            }
            EXPECT_EQ(seen.calls(), c.allowed ? 1 : 0) << what;
            EXPECT_EQ(seen.most(), c.allowed ? (BWT)c.count : 0) << what;
            if (c.allowed) continue;
            // The password change reads first, the secret-key reader the same way.
            seen.reset();
            ASNBuf *eb = buf_of(file);
            EncryptedPrivateKeyInfo *e =
                (EncryptedPrivateKeyInfo *)ASNSeq_New(AD_EncryptedPrivateKeyInfo, eb, 0);
            // The container itself parses, since the count is not judged there. The refusal must
            // come from the two calls that follow, before either derives a key.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(PIEX_ChangeEPKInfoPasswd(e, "new", "pw"), PBE_ERR_ITERATIONS) << what;
            BYTE key[PIEX_MAX_SECRET_KEY];
            BWT keyLen = 0;
            EXPECT_EQ(PIEX_GetSKeyFromESKInfo(key, &keyLen, eb, "pw"), PBE_ERR_ITERATIONS) << what;
            EXPECT_EQ(seen.calls(), 0) << what;
            ASN_Delete((ASN *)e);
            free(eb);
        }
    }
    // The file reader answers null, having derived nothing.
    const Bytes huge = restated(schemes[1].file, seq({octets(salt), der_sint(INT32_MAX)}));
    char path[] = "/tmp/pkcs8_cap_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, huge.data(), huge.size()), (ssize_t)huge.size());
    close(fd);
    DeriveCounter seen(1000);
    EXPECT_EQ(PIEX_GetPKInfoFromFile(path, "pw"), nullptr);
    // The file reader can only answer null and cannot say why. The count of calls is what shows
    // that it refused the number instead of working through it.
    EXPECT_EQ(seen.calls(), 0);
    unlink(path);
}

TEST(Pkcs8, SecretKeyContainers) {
    const Bytes salt = from_hex("6162636465666768");
    uint64_t seed = 0x736b;
    for (int nid : {60, 63, 86, 88, 208, 399, 286, 41}) {
        // 32 bytes is the largest length tried here and just fills got; 1 is the smallest.
        for (BWT len : {1u, 16u, 32u}) {
            const Bytes key = krel_test::random_bytes(len, seed);
            ASNBuf *out = nullptr;
            ASSERT_EQ(
                PIEX_GenESKInfoFromSKey(&out, key.data(), len, nid, "skpw", salt.data(), 8, 9), 0)
                << nid;
            BYTE got[32];
            BWT gotLen = 0;
            ASSERT_EQ(PIEX_GetSKeyFromESKInfo(got, &gotLen, out, "skpw"), 0) << nid;
            EXPECT_EQ(Bytes(got, got + gotLen), key) << nid;
            // The length is compared through gotLen above, but after a wrong password only the
            // code is checked, so neither got nor gotLen should be relied on then.
            EXPECT_EQ(PIEX_GetSKeyFromESKInfo(got, &gotLen, out, "skpX"), -1) << nid;
            free(out);
        }
    }
    ASNBuf *out = nullptr;
    const Bytes k33(33, 1);
    // One byte more than the longest key accepted above, with an otherwise good scheme and salt,
    // so the length is the reason for the refusal.
    EXPECT_EQ(PIEX_GenESKInfoFromSKey(&out, k33.data(), 33, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC,
                                      "pw", salt.data(), 8, 9),
              -1);
    EXPECT_EQ(PIEX_GenESKInfoFromSKey(&out, k33.data(), 16, Nid_seedCBC, "pw", salt.data(), 8, 9),
              -1);
    EXPECT_EQ(PIEX_GenESKInfoFromSKey(&out, k33.data(), 16, Nid_pbeWithSHA1AndDES_CBC, "pw",
                                      salt.data(), 9, 9),
              -1);
    // A container holding 33 bytes, made by hand with the same scheme, is refused on reading.
    PBEContext ctx;
    // A sequence of 14 bytes: the 8-byte salt and a count of 9, here written in two bytes as 00
    // 09. The same bytes serve to set up the cipher and go into the container, so the file
    // decrypts correctly.
    const Bytes params = from_hex("300e0408616263646566676802020009");
    ASNBuf *pb = buf_of(params);
    ASSERT_EQ(PBE_Initialize(&ctx, Nid_pbeWithSHAAnd3_KeyTripleDES_CBC, pb, "pw"), 0);
    // A secret key is stored as an OCTET STRING: tag 04, the length, then the key. That is 35
    // bytes of plaintext, which padding brings to 40.
    Bytes plain = {0x04, 33};
    plain.insert(plain.end(), k33.begin(), k33.end());
    Bytes ct(plain.size() + 16);
    BWT n;
    ASSERT_EQ(PBE_Encrypt(ct.data(), &n, plain.data(), (BWT)plain.size(), &ctx), 0);
    ct.resize(n);
    Bytes body = from_hex("06 0a 2a864886f70d010c0103");
    body.insert(body.end(), params.begin(), params.end());
    // All lengths are written as one byte, which DER allows only below 128. The identifier's body
    // is 12 + 16 = 28 bytes; with its header and the 42 bytes of ciphertext string the whole comes
    // to 72.
    Bytes container = {0x30, (uint8_t)body.size()};
    container.insert(container.end(), body.begin(), body.end());
    container.push_back(0x04), container.push_back((uint8_t)ct.size());
    container.insert(container.end(), ct.begin(), ct.end());
    // The size is read before the insertion takes place, so the outer length counts the contents
    // without these two header bytes.
    container.insert(container.begin(), {0x30, (uint8_t)container.size()});
    ASNBuf *cb = buf_of(container);
    BYTE got[32];
    BWT gotLen = 0;
    // Password, scheme and encoding are all right, so the reader gets as far as the 33-byte key.
    // It must refuse before copying, since got holds only 32 bytes.
    EXPECT_EQ(PIEX_GetSKeyFromESKInfo(got, &gotLen, cb, "pw"), -1);
    free(cb);
    free(pb);
}

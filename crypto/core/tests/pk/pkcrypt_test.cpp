// The public-key interface: objects, descriptor compatibility, the seventh-argument rules,
// missing operations, and the file hasher behind every *_File operation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "oxu_cc-3.2/pkcrypt.h"
#include "rsa_test_util.h"

using namespace rsa_test;
using krel_test::Bytes;

namespace {

const Bytes kMsg = krel_test::bytes_of("dispatcher message");

// An OpenSSL key with d taken modulo (p-1)(q-1), which both key checks accept.
RsaPri phi_key() {
    // Starts from a complete OpenSSL key and replaces nothing but d, so n, e, p and q keep their
    // values. The CRT values dP, dQ and qInv stay right too: d modulo (p-1)(q-1), reduced modulo
    // p-1 or q-1, is still the inverse of e there.
    RsaPri k = openssl_key(1024);
    MINT p1, q1, phi;
    MINT_SubInteger(&p1, &k.p, 1);
    MINT_SubInteger(&q1, &k.q, 1);
    MINT_Mult(&phi, &p1, &q1);
    EXPECT_EQ(MINT_Inverse(&k.d, &k.e, &phi), 0);
    return k;
}

// Private and public key objects holding that key.
struct Keys {
    // Both objects are owned by this struct and freed in its destructor, so it is used as a local
    // and must not be copied.
    PKCryptKey *pri, *pub;
    Keys(AlgDesc pri_alg, AlgDesc pub_alg) {
        // Being static, the key is generated on the first construction and then shared. Each Keys
        // object gets its own copy of the values, whichever descriptors it is built with, because
        // the casts below treat the data of every scheme as RsaPri and RsaPub.
        static const RsaPri k = phi_key();
        pri = PKCRYPT_NewPriKey(pri_alg);
        pub = PKCRYPT_NewPubKey(pub_alg);
        *static_cast<RsaPri *>(pri->data) = k;
        *static_cast<RsaPub *>(pub->data) = pub_of(k);
    }
    ~Keys() {
        PKCRYPT_DelPriKey(pri);
        PKCRYPT_DelPubKey(pub);
    }
};

TEST(PkcryptObjects, SizesZeroFillAndWipe) {
    // 4192 is 8 x 524 and 1048 is 2 x 524: eight numbers in the private key (n, e, d, p, q, dP,
    // dQ, qInv) and two in the public key (n, e), each as large as the 524-octet signature.
    EXPECT_EQ(rsa.priKeySize, 4192u);
    EXPECT_EQ(rsa.pubKeySize, 1048u);
    EXPECT_EQ(rsa21.sigSize, 524u);
    EXPECT_EQ(rsa20.paramSize, 0u);
    // A signature object holds its value in an inline buffer, so a scheme whose sigSize exceeded
    // that buffer would write past it.
    EXPECT_LE(rsa.sigSize, sizeof(PKCryptSignature::data));
    PKCryptKey *k = PKCRYPT_NewPriKey(&rsa);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->alg, &rsa);
    Bytes zero(rsa.priKeySize, 0), data(rsa.priKeySize);
    memcpy(data.data(), k->data, data.size());
    EXPECT_EQ(data, zero);
    // The buffer was zero from allocation, so it has to be dirtied first or the wipe below would
    // prove nothing.
    memset(k->data, 0xab, rsa.priKeySize);
    PKCRYPT_WipePriKey(k);
    // Wiping clears the data but keeps the object allocated, which is why it can still be read
    // here and must still be deleted afterwards.
    memcpy(data.data(), k->data, data.size());
    EXPECT_EQ(data, zero);
    PKCRYPT_DelPriKey(k);
    PKCryptKey *param = PKCRYPT_NewParam(&rsa21);
    ASSERT_NE(param, nullptr);
    // A scheme without parameter storage still gets an object. It carries the descriptor for
    // compatibility checks, and its data pointer is null.
    EXPECT_EQ(param->data, nullptr);
    PKCRYPT_DelParam(param);
    EXPECT_EQ(PKCRYPT_NewPriKey(nullptr), nullptr);
    PKCRYPT_DelPriKey(nullptr);
    PKCRYPT_WipePriKey(nullptr);
    // A size of 2^31 or more is refused.
    PKAlgDesc huge = rsa;
    // The size is changed in a local copy, so the shared rsa descriptor keeps its real size for
    // the other tests.
    huge.pubKeySize = 0x80000000u;
    EXPECT_EQ(PKCRYPT_NewPubKey(&huge), nullptr);
}

// Which descriptor pairs work together: rsa and rsa21 serve each other, rsa20 only itself.
TEST(PkcryptCompatibility, SignVerifyCheckAcrossDescriptors) {
    struct Case {
        // A null param means that no parameter object is passed. rc is what both key checks must
        // return; signing and verifying have their own expectations in the loop.
        const PKAlgDesc *pri, *pub, *param;
        int rc;
    } cases[] = {
        {&rsa, &rsa, nullptr, 0},    {&rsa, &rsa21, nullptr, 0},  {&rsa21, &rsa, &rsa, 0},
        {&rsa, &rsa, &rsa21, 0},     {&rsa20, &rsa20, &rsa20, 0}, {&rsa20, &rsa, nullptr, -1},
        {&rsa, &rsa20, nullptr, -1}, {&rsa, &rsa, &rsa20, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pri == &rsa     ? "rsa"
                                 : c.pri == &rsa21 ? "rsa21"
                                                   : "rsa20") +
                     "/" +
                     (c.pub == &rsa     ? "rsa"
                      : c.pub == &rsa21 ? "rsa21"
                                        : "rsa20"));
        Keys k(c.pri, c.pub);
        PKCryptKey *param = c.param ? PKCRYPT_NewParam(c.param) : nullptr;
        PKCryptSignature sig;
        EXPECT_EQ(PKCRYPT_CheckKey(k.pri, k.pub, param), c.rc);
        EXPECT_EQ(PKCRYPT_CheckKeyPair(k.pri, k.pub, param), c.rc);
        // Signing sees the private key and the parameter object but no public key. The rsa20/rsa
        // pair therefore signs although its key check gives -1, while an rsa key with an rsa20
        // parameter object is refused.
        ASSERT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), (BWT)kMsg.size(), k.pri, param, &sha256, nullptr),
                  c.param == &rsa20 && c.pri != &rsa20 ? -1 : 0);
        if (c.param == &rsa20 && c.pri != &rsa20) {
            // A refused signature leaves nothing to verify, so the parameter object is freed
            // before the early continue. The destructor of Keys takes care of the two keys.
            PKCRYPT_DelParam(param);
            continue;
        }
        EXPECT_EQ(sig.alg, c.pri);
        // Verifying involves one key: the private key's scheme made the encoding, the public
        // key's checks it (v1.5 of rsa and rsa20 is the same integer).
        int expect = 0;
        // Only a pair with rsa21 on exactly one side mismatches. An rsa signature under an rsa21
        // public key gives the PSS error, and an rsa21 signature under an rsa public key gives -1.
        // The pair rsa and rsa20 verifies with 0 in spite of its failed key check.
        if ((c.pri == &rsa21) != (c.pub == &rsa21))
            expect = c.pub == &rsa21 ? RSA_ERR_PSS_VERIFY : -1;
        EXPECT_EQ(
            PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), k.pub, param, &sha256, nullptr),
            expect);
        PKCRYPT_DelParam(param);
    }
}

TEST(PkcryptCompatibility, GenKeyAndParameterOperations) {
    PKCryptKey *pri = PKCRYPT_NewPriKey(&rsa), *pub = PKCRYPT_NewPubKey(&rsa21);
    PKCryptKey *param = PKCRYPT_NewParam(&rsa);
    PKCryptKey *pub20 = PKCRYPT_NewPubKey(&rsa20);
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, param, 1024), -1);  // RSA takes no parameters
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub, nullptr, 0), -1);
    // The refusals above and below are each caused by one argument: a parameter object, zero bits,
    // a public key of an incompatible scheme, or a null key.
    EXPECT_EQ(PKCRYPT_GenKey(pri, pub20, nullptr, 512), -1);
    EXPECT_EQ(PKCRYPT_GenKey(nullptr, pub, nullptr, 512), -1);
    EXPECT_EQ(PKCRYPT_GenParam(param, 1024, 160), -1);
    EXPECT_EQ(PKCRYPT_CheckParam(param), -1);
    // The same objects are used again after the refusals. The pair mixes rsa and rsa21, and 512 is
    // the smallest size that key generation takes.
    ASSERT_EQ(PKCRYPT_GenKey(pri, pub, nullptr, 512), 0);
    EXPECT_EQ(PKCRYPT_CheckKey(pri, pub, nullptr), 0);
    PKCRYPT_DelParam(param);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);
    PKCRYPT_DelPubKey(pub20);
}

// Test descriptors that record what the dispatcher hands their operations.
struct Seen {
    // Pointers are stored and never followed, so a test can compare the exact address an operation
    // received. The one global instance serves both recorders and has to be reset before a count
    // means anything.
    const void *extra = nullptr;
    const void *param = nullptr;
    int calls = 0;
} seen;

// Returns success without touching the signature, so tests that use it can judge the arguments
// passed on but not the signature's content.
int record_sign(void *, const BYTE *, BWT, const void *, const void *param, AlgDesc,
                const void *extra) {
    seen.extra = extra, seen.param = param, ++seen.calls;
    return 0;
}
int record_verify(const void *, const BYTE *, BWT, const void *, const void *param, AlgDesc,
                  const void *extra) {
    seen.extra = extra, seen.param = param, ++seen.calls;
    return 0;
}

PKAlgDesc recorder(BWT argKind) {
    // Value initialisation leaves every operation null except the four set below. The size of 8
    // gives the key objects real storage, so that pub->data is an address that can be told apart
    // from null.
    PKAlgDesc d = {};
    d.Sign = record_sign;
    d.Verify = record_verify;
    d.SignHash = record_sign;
    d.VerifyHash = record_verify;
    d.priKeySize = d.pubKeySize = 8;
    d.argKind = argKind;
    return d;
}

TEST(PkcryptDispatch, SeventhArgument) {
    static const PKAlgDesc kind0 = recorder(0), kind1 = recorder(1), kind2 = recorder(2);
    const BYTE z[4] = {1, 2, 3, 4};
    struct Case {
        const PKAlgDesc *alg;
        bool sign;
        const char *expect;  // "z", "pub", "null"
    } cases[] = {
        {&kind0, true, "null"},  {&kind1, true, "z"},  {&kind2, true, "pub"},
        {&kind0, false, "null"}, {&kind1, false, "z"}, {&kind2, false, "null"},
    };
    for (const Case &c : cases) {
        PKCryptKey *pri = PKCRYPT_NewPriKey(c.alg), *pub = PKCRYPT_NewPubKey(c.alg);
        PKCryptSignature sig;
        // Clears what the previous case recorded, so that the count of 1 below belongs to this
        // call.
        seen = Seen();
        // For kind 2 the caller hands over a whole key object, and the operation must receive that
        // object's data pointer instead. The other kinds get z, which kind 1 passes through
        // unchanged and kind 0 drops.
        const void *extra = c.alg == &kind2 ? static_cast<const void *>(pub) : z;
        if (c.sign)
            ASSERT_EQ(PKCRYPT_Sign(&sig, z, 4, pri, nullptr, &sha1, extra), 0);
        else
            ASSERT_EQ(PKCRYPT_Verify(&sig, z, 4, pub, nullptr, &sha1, extra), 0);
        const void *want = std::string(c.expect) == "z"     ? static_cast<const void *>(z)
                           : std::string(c.expect) == "pub" ? pub->data
                                                            : nullptr;
        EXPECT_EQ(seen.extra, want) << c.expect << (c.sign ? " sign" : " verify");
        EXPECT_EQ(seen.calls, 1);
        PKCRYPT_DelPriKey(pri);
        PKCRYPT_DelPubKey(pub);
    }
    // argKind 2 with no public key passes null.
    PKCryptKey *pri = PKCRYPT_NewPriKey(&kind2);
    PKCryptSignature sig;
    ASSERT_EQ(PKCRYPT_Sign(&sig, z, 4, pri, nullptr, &sha1, nullptr), 0);
    EXPECT_EQ(seen.extra, nullptr);
    PKCRYPT_DelPriKey(pri);
}

TEST(PkcryptDispatch, MissingOperationsAndRequiredArguments) {
    // All operations are null here, so each call below must return -1 and not jump through a null
    // pointer. The sizes are set so that key objects can be created at all.
    static PKAlgDesc empty = {};
    empty.priKeySize = empty.pubKeySize = 8;
    PKCryptKey *pri = PKCRYPT_NewPriKey(&empty), *pub = PKCRYPT_NewPubKey(&empty);
    PKCryptSignature sig;
    sig.alg = nullptr;
    // The scheme is written into the signature before the operation is looked up.
    EXPECT_EQ(PKCRYPT_SignHash(&sig, kMsg.data(), 20, pri, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(sig.alg, &empty);
    EXPECT_EQ(PKCRYPT_VerifyHash(&sig, kMsg.data(), 20, pub, nullptr, &sha1, nullptr), -1);
    BYTE out[8];
    BWT outLen = 0;
    EXPECT_EQ(PKCRYPT_Encrypt(out, &outLen, kMsg.data(), 4, pub, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Decrypt(out, &outLen, kMsg.data(), 4, pri, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_CheckKey(pri, pub, nullptr), -1);
    PKCRYPT_DelPriKey(pri);
    PKCRYPT_DelPubKey(pub);

    // From here on the keys are complete, so each refusal comes from the argument that is missing
    // and not from an absent operation.
    Keys k(&rsa, &rsa);
    sig.alg = nullptr;
    EXPECT_EQ(PKCRYPT_Sign(nullptr, kMsg.data(), 4, k.pri, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Sign(&sig, nullptr, 4, k.pri, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), 4, k.pri, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), 4, nullptr, nullptr, &sha1, nullptr), -1);
    // Unlike a missing operation, a missing argument is refused before the scheme is written, so
    // the null set above is still there.
    EXPECT_EQ(sig.alg, nullptr);
    // A key with data but no descriptor. It borrows the data of k.pri and lives on the stack, so
    // it must not be passed to a delete function.
    PKCryptKey no_alg = {nullptr, k.pri->data};
    EXPECT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), 4, &no_alg, nullptr, &sha1, nullptr), -1);
    EXPECT_EQ(PKCRYPT_Encrypt(nullptr, &outLen, kMsg.data(), 4, k.pub, nullptr, &sha1, nullptr),
              -1);
}

TEST(PkcryptDispatch, VerifyIgnoresTheSignaturesScheme) {
    Keys k(&rsa, &rsa);
    PKCryptSignature sig;
    ASSERT_EQ(PKCRYPT_Sign(&sig, kMsg.data(), (BWT)kMsg.size(), k.pri, nullptr, &sha1, nullptr), 0);
    sig.alg = &rsa20;
    EXPECT_EQ(PKCRYPT_Verify(&sig, kMsg.data(), (BWT)kMsg.size(), k.pub, nullptr, &sha1, nullptr),
              0);
}

TEST(PkcryptDispatch, EncryptionWithALabelRecord) {
    Keys k(&rsa21, &rsa);
    Bytes lab = krel_test::bytes_of("label");
    // The record points into lab, which therefore has to outlive every call that uses the label.
    RSALabel label = {lab.data(), (BT32)lab.size()};
    // Built by hand around the label record, on the stack, so it is not handed to
    // PKCRYPT_DelParam.
    PKCryptKey param = {&rsa, &label};
    BYTE c[128], out[128];
    BWT c_len = 0, outLen = 0;
    ASSERT_EQ(
        PKCRYPT_Encrypt(c, &c_len, kMsg.data(), (BWT)kMsg.size(), k.pub, &param, &sha256, nullptr),
        0);
    // Encryption bound the label into the block, so decryption without it must fail. The next
    // call, with the same label, opens the ciphertext.
    EXPECT_EQ(PKCRYPT_Decrypt(out, &outLen, c, c_len, k.pri, nullptr, &sha256, nullptr), -1);
    ASSERT_EQ(PKCRYPT_Decrypt(out, &outLen, c, c_len, k.pri, &param, &sha256, nullptr), 0);
    EXPECT_EQ(Bytes(out, out + outLen), kMsg);
    // No hash: OAEP needs one.
    EXPECT_EQ(PKCRYPT_Encrypt(c, &c_len, kMsg.data(), 4, k.pub, nullptr, nullptr, nullptr), -1);
}

// ---- The file hasher, seen through the deterministic v1.5 signature ----

struct TempFile {
    std::string path;
    explicit TempFile(const Bytes &content) {
        // mkstemp writes the generated name over the six X characters, so the template must be a
        // writable array and not a string literal.
        char p[] = "/tmp/pk_file_XXXXXX";
        int fd = mkstemp(p);
        EXPECT_GE(fd, 0);
        ssize_t n = content.empty() ? 0 : write(fd, content.data(), content.size());
        EXPECT_EQ(n, (ssize_t)content.size());
        close(fd);
        path = p;
    }
    // Removes the file when the object leaves scope, which also covers a test that returns early
    // from a failed ASSERT.
    ~TempFile() { unlink(path.c_str()); }
};

TEST(PkcryptFiles, LengthsAndPieces) {
    Keys k(&rsa, &rsa);
    uint64_t seed = 5;
    // The sizes lie around multiples of 65536, with 131073 = 2 x 65536 + 1, so that reading in
    // pieces meets a short piece, a full one and a single octet left over.
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131073};
    for (size_t size : sizes) {
        Bytes content = krel_test::random_bytes(size, seed);
        TempFile f(content);
        // The given length is an upper limit, and the hashed length is the smaller of it and the
        // file size. For a file of 65537 octets, a length of 32768 hashes 32768, while 135537 and
        // 0xFFFFFFFF both hash 65537.
        struct Len {
            BWT given;
            size_t hashed;
        } lens[] = {{0, 0},
                    {(BWT)(size / 2), size / 2},
                    {(BWT)size, size},
                    {(BWT)size + 70000, size},
                    {0xFFFFFFFFu, size}};
        for (const Len &l : lens) {
            SCOPED_TRACE("file " + std::to_string(size) + " length " + std::to_string(l.given));
            FILE *fp = fopen(f.path.c_str(), "rb");
            PKCryptSignature a, b;
            // An empty vector may return a null data pointer, and Sign refuses a null message. Any
            // valid pointer will do when the length is 0.
            const BYTE *m = content.empty() ? kMsg.data() : content.data();
            ASSERT_EQ(PKCRYPT_SignFile(&a, fp, l.given, k.pri, nullptr, &sha256, nullptr), 0);
            ASSERT_EQ(PKCRYPT_Sign(&b, m, (BWT)l.hashed, k.pri, nullptr, &sha256, nullptr), 0);
            // The v1.5 signature has no random part, so equal signatures show that the file and
            // the memory buffer were hashed to the same value.
            EXPECT_EQ(
                MINT_Compare(reinterpret_cast<MINT *>(a.data), reinterpret_cast<MINT *>(b.data)),
                0);
            // Signing moved the stream forward, so it has to go back to the start. The signature
            // checked next was made from memory, which tests the verifying path independently of
            // SignFile.
            rewind(fp);
            EXPECT_EQ(PKCRYPT_VerifyFile(&b, fp, l.given, k.pub, nullptr, &sha256, nullptr), 0);
            fclose(fp);
        }
    }
}

TEST(PkcryptFiles, EverySchemeReadsFromThePositionAndFailsOnReadErrors) {
    uint64_t seed = 6;
    Bytes content = krel_test::random_bytes(1000, seed);
    TempFile f(content);
    const PKAlgDesc *descs[] = {&rsa, &rsa21, &rsa20};
    for (const PKAlgDesc *d : descs) {
        Keys k(d, d);
        PKCryptSignature sig;
        FILE *fp = fopen(f.path.c_str(), "rb");
        // Hashing starts at the current position, so 500 octets from offset 100 cover octets 100
        // to 599, the range that the memory check below passes.
        fseek(fp, 100, SEEK_SET);
        ASSERT_EQ(PKCRYPT_SignFile(&sig, fp, 500, k.pri, nullptr, &sha1, nullptr), 0);
        EXPECT_EQ(PKCRYPT_Verify(&sig, content.data() + 100, 500, k.pub, nullptr, &sha1, nullptr),
                  0);
        fclose(fp);
        // A stream that cannot be read.
        FILE *wo = fopen(f.path.c_str(), "ab");
        // Append mode opens the stream for writing only and keeps the content, so reads fail. The
        // failure must not pass for the end of the file, which would sign an empty message.
        EXPECT_EQ(PKCRYPT_SignFile(&sig, wo, 0xFFFFFFFFu, k.pri, nullptr, &sha1, nullptr), -1);
        EXPECT_EQ(PKCRYPT_VerifyFile(&sig, wo, 10, k.pub, nullptr, &sha1, nullptr), -1);
        fclose(wo);
        EXPECT_EQ(PKCRYPT_SignFile(&sig, nullptr, 10, k.pri, nullptr, &sha1, nullptr), -1);
    }
}

}  // namespace

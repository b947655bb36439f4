// RSA against published vectors (python3-cryptography-vectors, asymmetric/RSA): the PKCS #1
// v2.1 PSS and OAEP examples through the encoders' salt and seed argument, NIST's PKCS #1 v1.5
// signatures, OAEP with the SHA-2 family, and the PKCS #1 v1.5 examples for rsa20.
#include <gtest/gtest.h>

#include "rsa_test_util.h"

// The encoders with their salt and seed argument.
#include "mgf1.cpp"
#include "oaep.cpp"
#include "pss.cpp"

using namespace rsa_test;
using krel_test::Bytes;

namespace {

// Checks RSA results against fixed published answers instead of a second implementation. cases()
// loads the PKCS #1 style files, whose entries carry a key, a message, an expected output and,
// where used, a salt or seed; the NIST file is read as a stream of entries in which a modulus
// applies to the signatures after it. To reproduce randomised outputs, the PSS and OAEP tests call
// the encoder with the vector's salt or seed and then apply the raw RSA operation. The other tests
// use the ordinary sign, verify and decrypt calls.
const std::string kDir = "asymmetric/RSA/";

// An empty result is reported as a failure, because a loop over no vectors would otherwise pass
// without testing anything.
std::vector<VectorCase> cases(const std::string &file) {
    auto v = read_pkcs1_vectors(krel_test::vector_path(kDir + file));
    EXPECT_FALSE(v.empty()) << file;
    return v;
}

Bytes sha1_of(const Bytes &m) {
    Bytes h(20);
    oxu::pk::digest2(h.data(), &sha1, m.data(), (BWT)m.size(), nullptr, 0);
    return h;
}

TEST(RsaVectors, PssSignaturesThroughTheSaltArgument) {
    for (const VectorCase &c : cases("pkcs-1v2-1d2-vec/pss-vect.txt")) {
        SCOPED_TRACE(c.name);
        RsaPri pri = c.key.pri();
        RsaPub pub = pub_of(pri);
        BWT modBits = MINT_GetBitLength(&pri.n);
        // The seed field holds the PSS salt here. pss_encode receives only a pointer to it, with
        // no length, so the size is checked first: 20 octets, the SHA-1 digest length.
        ASSERT_EQ(c.seed.size(), 20u);
        // The encoding covers modBits - 1 bits, giving 128 octets for a 1024-bit modulus. For 1025
        // bits it would still be 128, one less than the modulus itself takes.
        Bytes em((modBits - 1 + 7) / 8);
        Bytes mHash = sha1_of(c.msg);
        ASSERT_EQ(oxu::pk::pss_encode(em.data(), modBits, mHash.data(), &sha1, c.seed.data()), 0);
        MINT x = mint(em), s;
        // RSA_SSA_PSS_S has no salt parameter, so the signature is put together from the encoder
        // and the raw private operation.
        ASSERT_EQ(RSA_SP1(&s, &x, &pri), 0);
        EXPECT_EQ(krel_test::to_hex(octets(s, k_of(pub))), krel_test::to_hex(c.out));

        MINT sig = mint(c.out);
        EXPECT_EQ(RSA_SSA_PSS_V(&sig, c.msg.data(), (BWT)c.msg.size(), &pub, nullptr, &sha1), 0);
        EXPECT_EQ(RSA_SSA_PSS_V_Hash(&sig, mHash.data(), 20, &pub, nullptr, &sha1), 0);
        Bytes other = c.msg;
        // One changed message bit must turn the same signature into a PSS failure, which shows
        // that the success above depends on the message.
        other[0] ^= 1;
        EXPECT_EQ(RSA_SSA_PSS_V(&sig, other.data(), (BWT)other.size(), &pub, nullptr, &sha1),
                  RSA_ERR_PSS_VERIFY);
    }
}

TEST(RsaVectors, OaepThroughTheSeedArgument) {
    for (const VectorCase &c : cases("pkcs-1v2-1d2-vec/oaep-vect.txt")) {
        SCOPED_TRACE(c.name);
        RsaPri pri = c.key.pri();
        RsaPub pub = pub_of(pri);
        size_t k = k_of(pub);
        Bytes em(k, 0);
        // The encoder fills the k - 1 octets after a leading zero, and that zero keeps the integer
        // below the modulus, as the raw public operation requires.
        ASSERT_EQ(oxu::pk::oaep_encode(em.data() + 1, (BWT)k - 1, c.msg.data(), (BWT)c.msg.size(),
                                       nullptr, &sha1, c.seed.data()),
                  0);
        MINT x = mint(em), cInt;
        ASSERT_EQ(RSA_VP1(&cInt, &x, &pub), 0);
        EXPECT_EQ(krel_test::to_hex(octets(cInt, k)), krel_test::to_hex(c.out));

        // Decryption is deterministic: the vector's ciphertext itself, by both versions.
        Bytes out(k);
        BWT outLen = 0;
        ASSERT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.out.data(), (BWT)k, &pri, nullptr,
                                       &sha1, nullptr),
                  0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), c.msg);
        // Reset so that the length left by the first decryption cannot stand in for one the second
        // call failed to set.
        outLen = 0;
        ASSERT_EQ(
            RSA20_ES_D(out.data(), &outLen, c.out.data(), (BWT)k, &pri, nullptr, &sha1, nullptr),
            0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), c.msg);
    }
}

TEST(RsaVectors, OaepWithTheSha2Family) {
    // The decryption call takes a single hash descriptor, so only files that pair a hash with
    // itself are listed.
    const std::pair<const char *, const HashAlgDesc *> files[] = {
        {"oaep-custom/oaep-sha224-sha224.txt", &sha224},
        {"oaep-custom/oaep-sha256-sha256.txt", &sha256},
        {"oaep-custom/oaep-sha384-sha384.txt", &sha384},
        {"oaep-custom/oaep-sha512-sha512.txt", &sha512}};
    for (const auto &f : files) {
        for (const VectorCase &c : cases(f.first)) {
            SCOPED_TRACE(c.name);
            RsaPri pri = c.key.pri();
            Bytes out(c.out.size());
            BWT outLen = 0;
            ASSERT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.out.data(), (BWT)c.out.size(),
                                           &pri, nullptr, f.second, nullptr),
                      0);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), c.msg);
            // Under another hash the block does not decode.
            EXPECT_EQ(RSAES_OAEP_DECRYPT21(out.data(), &outLen, c.out.data(), (BWT)c.out.size(),
                                           &pri, nullptr, &sha1, nullptr),
                      -1);
        }
    }
}

// NIST's PKCS #1 v1.5 signatures give only n and e: they are verified. SHA-224 has no
// DigestInfo here and is refused.
TEST(RsaVectors, NistPkcs1SignaturesVerify) {
    auto all = krel_test::read_cavp(krel_test::vector_path(kDir + "FIPS_186-2/SigGen15_186-3.rsp"));
    ASSERT_FALSE(all.empty());
    // Declared outside the loop because the key carries over: an entry with n sets it, and the
    // signature entries that follow use it until the next n.
    RsaPub pub;
    int checked = 0;
    for (const auto &c : all) {
        if (c.has("n")) {
            pub.n = mint(krel_test::from_hex(c.at("n")));
            pub.e = mint(krel_test::from_hex(c.at("e")));
            continue;
        }
        // Entries without a signature are passed over, and so are those under a modulus of more
        // than 2048 bits.
        if (!c.has("S") || MINT_GetBitLength(&pub.n) > 2048) continue;
        SCOPED_TRACE("line " + std::to_string(c.line));
        const std::string &alg = c.at("SHAAlg");
        // The last branch is a default: any name other than the four compared here is treated as
        // SHA-512.
        const HashAlgDesc *h = alg == "SHA1"     ? &sha1
                               : alg == "SHA224" ? &sha224
                               : alg == "SHA256" ? &sha256
                               : alg == "SHA384" ? &sha384
                                                 : &sha512;
        Bytes msg = krel_test::from_hex(c.at("Msg"));
        MINT s = mint(krel_test::from_hex(c.at("S")));
        // For SHA-224 a refusal is the correct result, so the genuine signature is expected to
        // give -1 as well.
        int expect = h == &sha224 ? -1 : 0;
        EXPECT_EQ(RSA_SSA_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, h), expect);
        EXPECT_EQ(RSA20_SSA_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, h), expect);
        // Changing one bit of the last message octet must make verification fail. For SHA-224 the
        // result is -1 before and after the change.
        msg[msg.size() - 1] ^= 0x80;
        EXPECT_EQ(RSA_SSA_V(&s, msg.data(), (BWT)msg.size(), &pub, nullptr, h), -1);
        ++checked;
    }
    // Guards against a file whose entries were all skipped, which would otherwise count as a pass.
    EXPECT_GT(checked, 0);
}

// The v1.5 examples: signatures are deterministic, so signing reproduces them; the k - 1
// octet encoding of rsa20 and the k-octet one of rsa are the same integer.
TEST(RsaVectors, Pkcs1SignaturesForRsa20) {
    for (const VectorCase &c : cases("pkcs1v15sign-vectors.txt")) {
        SCOPED_TRACE(c.name);
        RsaPri pri = c.key.pri();
        RsaPub pub = pub_of(pri);
        MINT s;
        ASSERT_EQ(RSA20_SSA_S(&s, c.msg.data(), (BWT)c.msg.size(), &pri, nullptr, &sha1), 0);
        // Writing the integer at the full modulus length keeps any leading zero octets, so the
        // text matches the vector's fixed-size signature.
        EXPECT_EQ(krel_test::to_hex(octets(s, k_of(pub))), krel_test::to_hex(c.out));
        MINT v = mint(c.out);
        EXPECT_EQ(RSA20_SSA_V(&v, c.msg.data(), (BWT)c.msg.size(), &pub, nullptr, &sha1), 0);
        // The same signature must also pass the rsa verifier, since both schemes sign the same
        // integer.
        EXPECT_EQ(RSA_SSA_V(&v, c.msg.data(), (BWT)c.msg.size(), &pub, nullptr, &sha1), 0);
    }
}

TEST(RsaVectors, Pkcs1DecryptionForRsa20) {
    for (const VectorCase &c : cases("pkcs1v15crypt-vectors.txt")) {
        SCOPED_TRACE(c.name);
        RsaPri pri = c.key.pri();
        Bytes out(c.out.size());
        BWT outLen = 0;
        // The null hash selects v1.5 padding rather than OAEP. Encryption pads with random octets,
        // so the vector's ciphertext is only decrypted, not reproduced. A buffer of the
        // ciphertext's size is always enough, as the message is at least 11 octets shorter.
        ASSERT_EQ(RSA20_ES_D(out.data(), &outLen, c.out.data(), (BWT)c.out.size(), &pri, nullptr,
                             nullptr, nullptr),
                  0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), c.msg);
    }
}

}  // namespace

// Virtual IDs against the Python model (hashlib), a certificate made by `openssl req` with the
// VID in an otherName, EncryptedVID opened by `openssl pkeyutl`, and the private-key attribute.
#include <openssl/pem.h>

#include <string>

#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/md2.h"
#include "oxu_ce-3.2/vid.h"
#include "cert_test_util.h"

using namespace certtest;

namespace {

// The model beside this file, found from the source root (a compiler cache may make __FILE__
// relative to another directory).
std::string model_path() {
    return std::string(KREL_TESTDATA_DIR) + "/crypto/engine/tests/ocsp/vid_model.py";
}

// Runs the model script as a child process and returns what it printed, without the trailing line
// break. The first argument is a hash name, or "der" to get the encoding before hashing. The
// quotes around idn keep an empty string or one with spaces a single argument. A nonzero exit is
// recorded with the captured text but does not stop the caller.
std::string model(const std::string &hash, const std::string &idn, const Bytes &random) {
    std::string out;
    EXPECT_EQ(run(std::string(KREL_PYTHON) + " " + model_path() + " " + hash + " '" + idn + "' " +
                      krel_test::to_hex(random),
                  &out),
              0)
        << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Computes H(H(in)): the first pass hashes the input, and cur is then cut to the n octets Finalize
// reported, so the second pass hashes just the digest, for example 16 octets with MD2. The 64
// octets of h leave room for a SHA-512 digest, the longest used in these tests.
Bytes twice(AlgDesc hash, const Bytes &in) {
    Bytes h(64);
    BWT n = 0;
    Bytes cur = in;
    for (int i = 0; i < 2; i++) {
        HashContext ctx;
        HASH_Initialize(&ctx, hash);
        HASH_Update(&ctx, cur.data(), (BWT)cur.size());
        HASH_Finalize(h.data(), &n, &ctx);
        cur.assign(h.begin(), h.begin() + n);
    }
    return cur;
}

std::string vid_hex(const VID *v) {
    return krel_test::to_hex(Bytes(v->virtualID->data, v->virtualID->data + v->virtualID->len));
}

// The 160-bit random number of a VID, derived from the seed so that a failure can be repeated.
// Each octet is the one before plus 37 modulo 256: seed 1 gives 1, 38, 75 and so on, with octet 7
// wrapping from 260 to 4.
Bytes random_of(BYTE seed) {
    Bytes r(20);
    for (int i = 0; i < 20; i++) r[i] = (BYTE)(seed + 37 * i);
    return r;
}

// 70 digits, longer than the 64 that count towards a VID.
const char kSeventy[] = "1234567890123456789012345678901234567890123456789012345678901234567890";

}  // namespace

TEST(Vid, MatchesThePythonModel) {
    struct Hash {
        int nid;
        const char *name;
        const char *algDer;  // AlgorithmIdentifier without parameters
    } hashes[] = {{Nid_SHA1, "sha1", "300706052b0e03021a"},
                  {Nid_SHA256, "sha256", "300b0609608648016503040201"},
                  {Nid_SHA384, "sha384", "300b0609608648016503040202"},
                  {Nid_SHA512, "sha512", "300b0609608648016503040203"},
                  {Nid_md5, "md5", "300a06082a864886f70d0205"}};
    // Plain digits, digits with a hyphen, more digits than count, no digits at all, and digits
    // mixed with letters and spaces. The empty string is a valid input here, unlike a null
    // pointer.
    const char *idns[] = {"8001011234567", "800101-1234567", kSeventy, "", "ab 12 cd 3"};
    for (const Hash &h : hashes)
        for (const char *idn : idns) {
            SCOPED_TRACE(std::string(h.name) + " " + idn);
            Bytes random = random_of((BYTE)h.nid);
            VID *v = nullptr;
            // The call hands the new VID back through v. The Owned below takes it over, and v
            // stays usable as a plain pointer to it while that owner lives.
            ASSERT_EQ(VID_CreateVID(&v, idn, random.data(), h.nid), 0);
            Owned<VID> vid(v);
            EXPECT_EQ(vid_hex(v), model(h.name, idn, random));
            // The DER shows that no NULL parameter is written: for SHA-1 it is a SEQUENCE of 7
            // octets, filled completely by the OID's 2 header and 5 content octets.
            EXPECT_EQ(krel_test::to_hex(der_of(&v->hashAlg->seq.asn)), h.algDer);
        }
    // HAS-160 and MD2: the model's DER through the core's hashes.
    struct Core {
        int nid;
        AlgDesc hash;
    } cores[] = {{Nid_has160, &has160}, {Nid_md2, &md2}};
    for (const Core &c : cores) {
        Bytes random = random_of((BYTE)c.nid);
        VID *v = nullptr;
        ASSERT_EQ(VID_CreateVID(&v, "800101-1234567", random.data(), c.nid), 0);
        Owned<VID> vid(v);
        // The model gets the bare digits while the library got the hyphenated form, so equality
        // also needs the hyphen to be dropped before encoding. The model returns the DER in hex,
        // and twice() then does the hashing that the other cases leave to Python.
        Bytes der = krel_test::from_hex(model("der", "8001011234567", random));
        EXPECT_EQ(vid_hex(v), krel_test::to_hex(twice(c.hash, der))) << c.nid;
    }
}

TEST(Vid, DigitsOnlyAndEveryBitCounts) {
    Bytes random = random_of(1);
    // Gives the VID in hex, or a text that no hex string can equal if creation fails, so that
    // results can be compared directly in one expression.
    auto vid_of = [](const char *idn, const Bytes &r, int nid = 134) {
        VID *v = nullptr;
        if (VID_CreateVID(&v, idn, r.data(), nid) != 0) return std::string("<fail>");
        Owned<VID> owned(v);
        return vid_hex(v);
    };
    EXPECT_EQ(vid_of("800101-1234567", random), vid_of("8001011234567", random));
    // These two checks fix the limit from both sides: the digits after the 64th make no
    // difference, but leaving out the 64th does.
    EXPECT_EQ(vid_of(kSeventy, random), vid_of(std::string(kSeventy, 64).c_str(), random));
    EXPECT_NE(vid_of(kSeventy, random), vid_of(std::string(kSeventy, 63).c_str(), random));
    EXPECT_NE(vid_of("8001011234567", random), vid_of("8001011234568", random));
    Bytes flipped = random;
    // Flips the lowest bit of the last octet, which shows that the random number is used to its
    // very end.
    flipped[19] ^= 1;
    EXPECT_NE(vid_of("8001011234567", random), vid_of("8001011234567", flipped));
    // Nids outside the table: a signature, SHA-224's absence, nothing.
    for (int nid : {55, 0, -1, 388}) {
        // Starts from a non-null dummy so that the null check below proves the failing call wrote
        // to v. The dummy must not reach an Owned, which would try to release it.
        VID *v = (VID *)1;
        EXPECT_EQ(VID_CreateVID(&v, "1", random.data(), nid), -1) << nid;
        EXPECT_EQ(v, nullptr);
    }
    VID *v = nullptr;
    EXPECT_EQ(VID_CreateVID(&v, nullptr, random.data(), Nid_SHA1), -1);
    EXPECT_EQ(VID_CreateVID(&v, "1", nullptr, Nid_SHA1), -1);
}

// The otherName layout of a real certificate, written by OpenSSL's configuration syntax.
TEST(Vid, FoundInAnOpenSSLCertificate) {
    Bytes random = random_of(9);
    const char *idn = "9001012345678";
    VID *made = nullptr;
    // This VID serves twice: its hex value goes into the configuration text, and its DER is what
    // the certificate must give back.
    ASSERT_EQ(VID_CreateVID(&made, idn, random.data(), Nid_SHA256), 0);
    Owned<VID> vid(made);
    // Each SEQUENCE names the section that holds its members, so the nesting is idData, vidList,
    // vidAttr, vidValue and hashAlg. The hashAlg section lists an OID and no NULL, since the VID
    // is compared with the library's own encoding octet by octet further down.
    std::string conf =
        "[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n"
        "[dn]\nCN = Holder\n"
        "[ext]\nsubjectAltName = otherName:1.2.410.200004.10.1.1;SEQUENCE:idData\n"
        "[idData]\nrealName = UTF8:Hong Gildong\nvids = SEQUENCE:vidList\n"
        "[vidList]\nvid = SEQUENCE:vidAttr\n"
        "[vidAttr]\ntype = OID:1.2.410.200004.10.1.1.1\nvalue = SEQUENCE:vidValue\n"
        "[vidValue]\nhashAlg = SEQUENCE:hashAlg\nvirtualID = EXPLICIT:0,FORMAT:HEX,OCTETSTRING:" +
        vid_hex(made) + "\n[hashAlg]\nalg = OID:sha256\n";
    std::string dir = scratch_dir();
    write_file("vid.cnf", Bytes(conf.begin(), conf.end()));
    std::string out;
    // The command runs inside the scratch directory, where vid.cnf must already be written. With
    // -nodes the new key is stored unencrypted, and together with "prompt = no" this keeps the
    // command from waiting for input.
    ASSERT_EQ(run("cd " + dir +
                      " && openssl req -x509 -config vid.cnf -newkey rsa:1024 -nodes "
                      "-keyout vk.pem -outform DER -out vid.der -days 2",
                  &out),
              0)
        << out;
    std::string der = read_all(dir + "/vid.der");
    Owned<Certificate> cert = decode<Certificate>(AD_Certificate, Bytes(der.begin(), der.end()));
    ASSERT_TRUE(cert);

    VID *found = nullptr;
    ASSERT_EQ(VID_FindVIDInCert(&found, cert.get()), 0);
    Owned<VID> back(found);
    // Comparing the whole encoding covers the hash algorithm as well as the hash value.
    EXPECT_EQ(der_of(&found->seq.asn), der_of(&made->seq.asn));

    // The hyphen is not where the identity number was typed at first, but the digits are the same
    // 13, so the comparison succeeds. The next line changes the last digit alone.
    EXPECT_EQ(VID_CompareInputVIDWithCert(cert.get(), "900101-2345678", random.data()), 0);
    EXPECT_EQ(VID_CompareInputVIDWithCert(cert.get(), "9001012345679", random.data()), -1);
    Bytes flipped = random;
    flipped[0] ^= 0x80;
    EXPECT_EQ(VID_CompareInputVIDWithCert(cert.get(), idn, flipped.data()), -1);

    // A certificate without subjectAltName has no VID.
    Key k = rsa_pair(1024);
    CertSpec spec{"CN=Plain", "CN=Plain", 3};
    Owned<Certificate> plain = make_cert(spec, k.spki.get(), k.pki.get(), &sha256, nullptr);
    // A dummy again, to see that a failed search stores null.
    VID *none = (VID *)1;
    EXPECT_EQ(VID_FindVIDInCert(&none, plain.get()), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(VID_CompareInputVIDWithCert(plain.get(), idn, random.data()), -1);
}

TEST(Vid, EncryptedVidOpensWithOpenSSL) {
    Key k = rsa_pair(2048);
    CertSpec spec{"CN=Registration Authority", "CN=RA CA", 0x2A};
    Owned<Certificate> ra = make_cert(spec, k.spki.get(), k.pki.get(), &sha256, nullptr);
    Bytes random = random_of(3);
    EncryptContent *c = nullptr;
    ASSERT_EQ(VID_CreateEncryptContent(&c, "8001011234567", random.data(), Nid_SHA1), 0);
    Owned<EncryptContent> content(c);
    EncryptedVID *e = nullptr;
    // The encryption takes the public key from the RA's certificate. The certificate also
    // identifies the recipient, which the serial number case below depends on.
    ASSERT_EQ(VID_CreateEncryptedVID(&e, c, ra.get()), 0);
    Owned<EncryptedVID> ev(e);
    EXPECT_EQ(e->reserved, nullptr);

    // OpenSSL deciphers the wire form's ciphertext to our EncryptContent DER.
    Owned<EncryptedVID> wire = decode<EncryptedVID>(AD_EncryptedVID, der_of(&e->seq.asn));
    ASSERT_TRUE(wire);
    const ASNStr *ct = wire->encryptedContent;
    std::string dir = scratch_dir();
    // The ciphertext comes from the decoded copy, so what OpenSSL opens has passed through the
    // encoder and decoder once.
    write_file("ev.bin", Bytes(ct->data, ct->data + ct->len));
    std::string key = dir + "/ra.pem";
    FILE *f = fopen(key.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // No cipher is given, so the PEM key is unencrypted and pkeyutl needs no passphrase.
    PEM_write_PrivateKey(f, k.ossl.get(), nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    std::string out;
    // The padding is OAEP with SHA-1, and pkeyutl must be told so because its default for RSA is
    // PKCS #1 v1.5. The asn1parse step makes the command fail if the plaintext is not DER.
    ASSERT_EQ(run("cd " + dir +
                      " && openssl pkeyutl -decrypt -inkey ra.pem -in ev.bin -out ev.der "
                      "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 && "
                      "openssl asn1parse -inform DER -in ev.der",
                  &out),
              0)
        << out;
    std::string plain = read_all(dir + "/ev.der");
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), der_of(&c->seq.asn));

    EncryptContent *opened = nullptr;
    ASSERT_EQ(VID_DecryptEncryptedVID(&opened, wire.get(), ra.get(), k.pki.get()), 0);
    Owned<EncryptContent> o(opened);
    EXPECT_EQ(der_of(&opened->seq.asn), der_of(&c->seq.asn));

    // Same issuer, another serial number; a version other than 0.
    CertSpec other = spec;
    // The key pair stays the same and could open the ciphertext; just the serial number differs,
    // 0x2B instead of 0x2A. The refusal therefore comes from matching the recipient and not from
    // RSA.
    other.serial = 0x2B;
    Owned<Certificate> ra2 = make_cert(other, k.spki.get(), k.pki.get(), &sha256, nullptr);
    EncryptContent *none = (EncryptContent *)1;
    EXPECT_EQ(VID_DecryptEncryptedVID(&none, wire.get(), ra2.get(), k.pki.get()), -1);
    EXPECT_EQ(none, nullptr);
    // Changes wire in place, so this has to follow the checks that need it intact.
    ASNInt_SetInt(wire->version, 1);
    EXPECT_EQ(VID_DecryptEncryptedVID(&none, wire.get(), ra.get(), k.pki.get()), -1);
}

TEST(Vid, RandomNumberAttributeOfThePrivateKey) {
    Key k = rsa_pair(1024);
    BYTE got[20];
    // A newly made key has no such attribute, and reading it fails.
    EXPECT_EQ(VID_GetRandomNumFromPriKey(got, k.pki.get()), -1);
    BYTE first[20], second[20];
    // Each call draws a new number, stores it in the key and returns it in the buffer. The second
    // call replaces the first value: one attribute with one value remains, and reading gives back
    // the second number.
    ASSERT_EQ(VID_SetRandomNumToPriKey(first, k.pki.get()), 0);
    ASSERT_EQ(VID_SetRandomNumToPriKey(second, k.pki.get()), 0);
    EXPECT_NE(Bytes(first, first + 20), Bytes(second, second + 20));
    ASSERT_NE(k.pki->attributes, nullptr);
    ASSERT_EQ(k.pki->attributes->size, 1);
    EXPECT_EQ(((Attribute *)k.pki->attributes->elm[0])->values->size, 1);

    // Through the key's DER (PKCS #8, read by OpenSSL too) and back.
    Bytes der = der_of(&k.pki->seq.asn);
    // OpenSSL must still accept the key with the extra attribute in it.
    EXPECT_TRUE(pkey_from_pkcs8(der));
    Owned<PrivateKeyInfo> back = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, der);
    ASSERT_EQ(VID_GetRandomNumFromPriKey(got, back.get()), 0);
    EXPECT_EQ(Bytes(got, got + 20), Bytes(second, second + 20));

    // A stored value of more than 160 bits is refused.
    Attribute *a = (Attribute *)back->attributes->elm[0];
    // 168 bits are 21 octets, one more than the 20-octet result buffer holds. The old value is
    // removed first, so that the wide one is the single value the reader can find. This is done on
    // the decoded copy, after its good value has been read.
    Owned<ASNBitStr> big(make<ASNBitStr>(AD_BitString));
    BYTE wide[21] = {1};
    ASNBitStr_Set(big.get(), wide, 168);
    ASNSetOf_Reset(a->values);
    ASSERT_EQ(Attribute_Add(a, big.get(), (ASN *)nullptr), 0);
    EXPECT_EQ(VID_GetRandomNumFromPriKey(got, back.get()), -1);
}

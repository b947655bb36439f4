// Key containers against OpenSSL: its keys decode to its integers (and to Python's), our
// containers re-encode its DER byte for byte and pass its key check; then the codecs' edges.
#include <string.h>

#include "keys_test_util.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace keytest;
using krel_test::from_hex;
using krel_test::to_hex;

namespace {

// Puts the key containers through three kinds of input. OpenSSL keys are decoded, compared integer
// by integer with what OpenSSL and Python report, and encoded again; pairs generated by the core
// are wrapped and handed to the openssl command; hand-written DER then covers parameter forms,
// comparison and refusals. Keys and parameters travel as arrays of MINT behind a data pointer, so
// the name tables and the index loops must keep the order of those arrays. Tests that read results
// from a tool write a file first and run the tool on its path.
const char *const kRsaNames[] = {"n",
                                 "e",
                                 "d",
                                 "rsa-factor1",
                                 "rsa-factor2",
                                 "rsa-exponent1",
                                 "rsa-exponent2",
                                 "rsa-coefficient1"};
// Runs parallel to kRsaNames and to the eight integers of an RSA private key: index 3 is
// rsa-factor1 there and p here, index 7 is rsa-coefficient1 and iqmp. Reordering one list alone
// makes the comparison loop pair the wrong integers.
const char *const kPyRsa[] = {"n", "e", "d", "p", "q", "dmp1", "dmq1", "iqmp"};

// The private integers Python's cryptography reads from a PKCS #8 file, as "name=hex" lines.
std::string python_numbers(const std::string &path, bool dsaKey) {
    // The path is pasted into a single-quoted Python literal, so it must hold no quote or
    // backslash.
    std::string prog =
        "from cryptography.hazmat.primitives.serialization import load_der_private_key as L\n"
        "k=L(open('" +
        path + "','rb').read(),None)\nn=k.private_numbers()\n";
    // A DSA private key keeps x at the top, y one level down and p, q, g one level further, so
    // they are gathered into one dict. The dict keys become the names in front of the equals signs
    // that the tests search for.
    prog += dsaKey ? "pn=n.public_numbers.parameter_numbers\n"
                     "v=dict(p=pn.p,q=pn.q,g=pn.g,x=n.x,y=n.public_numbers.y)\n"
                   : "v=dict(n=n.public_numbers.n,e=n.public_numbers.e,d=n.d,p=n.p,q=n.q,"
                     "dmp1=n.dmp1,dmq1=n.dmq1,iqmp=n.iqmp)\n";
    // Python prints hex without a leading zero, while mint_hex gives whole octets. An odd digit
    // count gets one zero in front: 65537 is 10001, five digits, and is printed as 010001.
    prog += "for a,b in sorted(v.items()):\n h='%x'%b\n print(a+'='+('0'*(len(h)%2))+h)\n";
    std::string script = write_file("numbers.py", krel_test::bytes_of(prog));
    std::string out;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string. On a failure the caller still gets whatever the script printed, and its own searches
    // fail too.
    EXPECT_EQ(run("python3 " + script, &out), 0) << out;
    return out;
}

// The closing newline pins the end of the number, so a value that is merely the beginning of a
// longer one does not match.
std::string py_line(const std::string &name, const std::string &hex) {
    return name + "=" + hex + "\n";
}

// The generator is a plain function pointer, which the lambdas convert to because they capture
// nothing; a key is made only when its turn comes. The nid picks the branch of checks and the
// expected scheme.
struct OsslCase {
    const char *name;
    Pkey (*make)();
    int nid;
};

// Comparing the final octets finds what comparing integers cannot, such as a missing NULL
// parameter or a missing sign octet in front of a high bit.
TEST(KeyContainers, OpenSSLKeysDecodeAndReencodeByteForByte) {
    const OsslCase cases[] = {
        {"rsa1024", [] { return rsa_key("RSA", 1024); }, Nid_rsaEncryption},
        {"rsa2048", [] { return rsa_key("RSA", 2048); }, Nid_rsaEncryption},
        {"rsapss2048", [] { return rsa_key("RSA-PSS", 2048); }, Nid_id_RSASSA_PSS},
        {"dsa1024", [] { return dsa_key(); }, Nid_dsa},
    };
    for (const OsslCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pkey k = c.make();
        ASSERT_TRUE(k);
        Bytes p8 = pkcs8_der(k.get()), spki = spki_der(k.get());
        auto pki = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, p8);
        auto pub = decode<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo, spki);
        ASSERT_TRUE(pki && pub) << p8.size() << " " << spki.size() << " "
                                << to_hex(spki).substr(0, 60);
        // These receive the domain parameters that travel inside the containers. They stay null
        // for the RSA keys and are set for DSA, where each of the two containers yields an object
        // of its own.
        PKCryptKey *rp = nullptr, *up = nullptr;
        PriKey pri(PKCryptPriKey_New(&rp, pki.get()));
        PubKey pk(PKCryptPubKey_New(&up, pub.get()));
        // Ownership is taken before the next ASSERT, which may leave the test early.
        Param priParam(rp), pubParam(up);
        ASSERT_TRUE(pri && pk);
        const MINT *m = (const MINT *)pri->data, *pm = (const MINT *)pk->data;
        std::string py =
            python_numbers(write_file(std::string(c.name) + ".p8", p8), c.nid == Nid_dsa);
        // RSA and RSA-PSS keys hold the same integers in the same order and differ in the scheme
        // descriptor, so one loop serves both.
        if (c.nid != Nid_dsa) {
            EXPECT_EQ(pri->alg, c.nid == Nid_rsaEncryption ? (AlgDesc)&rsa : (AlgDesc)&rsa21);
            EXPECT_EQ(priParam, nullptr);
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(mint_hex(&m[i]), bn_hex(k.get(), kRsaNames[i])) << i;
                EXPECT_NE(py.find(py_line(kPyRsa[i], mint_hex(&m[i]))), std::string::npos) << i;
            }
            EXPECT_EQ(mint_hex(&pm[0]), bn_hex(k.get(), "n"));
            EXPECT_EQ(mint_hex(&pm[1]), bn_hex(k.get(), "e"));
            EXPECT_EQ(PKCryptPubKey_GetRsaBitLen(pk.get()), EVP_PKEY_get_bits(k.get()));
            // The two length functions differ on PSS: the one taking a key object reports the
            // modulus size for both schemes, the one taking a container answers only for
            // rsaEncryption and gives 0 for a PSS container.
            EXPECT_EQ(PublicKey_GetRsaBitLen(pub.get()),
                      c.nid == Nid_rsaEncryption ? EVP_PKEY_get_bits(k.get()) : 0);
        } else {
            ASSERT_TRUE(priParam && pubParam);
            EXPECT_EQ(pri->alg, &dsa);
            // Parameters are p, q, g in this order. The key arrays hold a single integer each for
            // DSA, x in the private key and y in the public one, which is why m and pm are used
            // below without an index.
            const MINT *pq = (const MINT *)priParam->data;
            const char *names[] = {"p", "q", "g"};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(mint_hex(&pq[i]), bn_hex(k.get(), names[i]));
                EXPECT_NE(py.find(py_line(names[i], mint_hex(&pq[i]))), std::string::npos);
            }
            EXPECT_EQ(mint_hex(m), bn_hex(k.get(), "priv"));
            EXPECT_EQ(mint_hex(pm), bn_hex(k.get(), "pub"));
            EXPECT_NE(py.find(py_line("x", mint_hex(m))), std::string::npos);
            EXPECT_NE(py.find(py_line("y", mint_hex(pm))), std::string::npos);
            EXPECT_EQ(PKCryptParam_GetAlgBitLen(priParam.get()), 1024);
            EXPECT_EQ(Parameter_GetAlgBitLen(pub->algorithm->parameters), 1024);
        }
        // Our containers of the same key are OpenSSL's octets.
        Owned<PrivateKeyInfo> p8again(PrivateKeyInfo_New(pri.get(), priParam.get()));
        // Each container is rebuilt with the parameter object from its own side, so both decoded
        // copies of p, q and g are proved, not just one.
        Owned<SubjectPublicKeyInfo> spkiAgain(PublicKeyInfo_New(pk.get(), pubParam.get()));
        EXPECT_EQ(to_hex(der_of((ASN *)p8again.get())), to_hex(p8));
        EXPECT_EQ(to_hex(der_of((ASN *)spkiAgain.get())), to_hex(spki));
        // Encoding the key alone must give the content of the privateKey OCTET STRING, without the
        // version and algorithm around it.
        Buf keyOctets(PrivateKey_Encode(pri.get()));
        EXPECT_EQ(to_hex(keyOctets->data, (size_t)keyOctets->len),
                  to_hex(pki->privateKey->data, (size_t)pki->privateKey->len));
    }
}

// Key pairs of the crypto core in our containers; OpenSSL's key check on each.
TEST(KeyContainers, OurContainersPassOpenSSLCheck) {
    // n of exactly 1024 bits, where SHA-512 signers use a 62-octet salt.
    PriKey pri(PKCRYPT_NewPriKey(&rsa21));
    PubKey pub(PKCRYPT_NewPubKey(&rsa21));
    // A generated modulus may miss the wanted length, so pairs are drawn until one fits, at most
    // 64 times. Each try overwrites both halves, which keeps them a pair, and the ASSERT after the
    // loop stops the test if no try succeeded.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(PKCRYPT_GenKey(pri.get(), pub.get(), nullptr, 1024), 0);
        if (MINT_GetBitLength((const MINT *)pub->data) == 1024) break;
    }
    ASSERT_EQ(MINT_GetBitLength((const MINT *)pub->data), 1024u);
    PriKey dpri(PKCRYPT_NewPriKey(&dsa));
    PubKey dpub(PKCRYPT_NewPubKey(&dsa));
    Param dparam(PKCRYPT_NewParam(&dsa));
    // Parameters come first, since the DSA key is drawn from them. The key call then passes 0
    // bits, as the size is already fixed by dparam.
    ASSERT_EQ(PKCRYPT_GenParam(dparam.get(), 1024, 160), 0);
    ASSERT_EQ(PKCRYPT_GenKey(dpri.get(), dpub.get(), dparam.get(), 0), 0);

    // The container is a raw pointer here; the loop takes it into an Owned before anything else is
    // done with it.
    struct Row {
        const char *name;
        PrivateKeyInfo *pki;
        const char *text;  // expected in -text output, or null
    };
    // A null hash still gives a PSS container, which OpenSSL reads as SHA1, and leaves the key an
    // rsa21 key for the rows after it. With SHA-512 the salt cannot be as long as the digest: a
    // 1024-bit modulus gives a 128-octet encoded message, and 128 less 64 for the digest and 2
    // fixed octets leaves 62.
    const Row rows[] = {
        {"pss_sha1", PrivateKeyInfo_New_RSAPSS(pri.get(), nullptr), "Hash Algorithm: SHA1"},
        {"pss_sha256", PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256),
         "Mask Algorithm: MGF1 with SHA2-256"},
        {"pss_sha512", PrivateKeyInfo_New_RSAPSS(pri.get(), &sha512), "Minimum Salt Length: 62"},
        {"dsa", PrivateKeyInfo_New(dpri.get(), dparam.get()), nullptr},
    };
    for (const Row &r : rows) {
        Owned<PrivateKeyInfo> p(r.pki);
        ASSERT_TRUE(p) << r.name;
        std::string path = write_file(std::string(r.name) + ".der", der_of((ASN *)p.get()));
        std::string out;
        EXPECT_EQ(run("openssl pkey -inform DER -in " + path + " -check -noout", &out), 0)
            << r.name << out;
        EXPECT_NE(out.find("Key is valid"), std::string::npos) << r.name << out;
        if (r.text) {
            run("openssl pkey -inform DER -in " + path + " -text -noout", &out);
            EXPECT_NE(out.find(r.text), std::string::npos) << r.name << out;
        }
    }
    // The same key as plain rsaEncryption.
    pri->alg = &rsa;
    // The integers are the same in both schemes, so changing the descriptor is enough to get the
    // other container. The rows above were built earlier and are not affected.
    Owned<PrivateKeyInfo> plain(PrivateKeyInfo_New(pri.get(), nullptr));
    std::string path = write_file("rsa.der", der_of((ASN *)plain.get()));
    std::string out;
    EXPECT_EQ(run("openssl pkey -inform DER -in " + path + " -check -noout", &out), 0) << out;
    pri->alg = &rsa21;

    // Public containers: PSS restrictions as OpenSSL reads them.
    Owned<SubjectPublicKeyInfo> s256(PublicKeyInfo_New_RSAPSS(pub.get(), &sha256));
    path = write_file("spki256.der", der_of((ASN *)s256.get()));
    ASSERT_EQ(run("openssl pkey -pubin -inform DER -in " + path + " -text -noout", &out), 0);
    EXPECT_NE(out.find("Hash Algorithm: SHA2-256"), std::string::npos) << out;
    EXPECT_NE(out.find("Mask Algorithm: MGF1 with SHA2-256"), std::string::npos) << out;
    EXPECT_NE(out.find("Minimum Salt Length: 32"), std::string::npos) << out;
    // SHA-1 restrictions equal the PSS defaults, and DER leaves defaults out, so the parameters
    // shrink to an empty SEQUENCE, the 3000 right after the algorithm identifier. OpenSSL must
    // still load such a key.
    Owned<SubjectPublicKeyInfo> s1(PublicKeyInfo_New_RSAPSS(pub.get(), &sha1));
    Bytes d1 = der_of((ASN *)s1.get());
    EXPECT_NE(to_hex(d1).find("06092a864886f70d01010a3000"), std::string::npos);
    EXPECT_TRUE(pkey_from_spki(d1));
}

TEST(KeyContainers, PssParameterOctets) {
    PriKey pri(PKCRYPT_NewPriKey(&rsa21));
    PubKey pub(PKCRYPT_NewPubKey(&rsa21));
    ASSERT_EQ(PKCRYPT_GenKey(pri.get(), pub.get(), nullptr, 1024), 0);
    Owned<PrivateKeyInfo> p(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256));
    Bytes params(
        p->privateKeyAlgorithm->parameters->data,
        p->privateKeyAlgorithm->parameters->data + p->privateKeyAlgorithm->parameters->len);
    // The outer length 0x39 is 57 octets: 17 for the hash, 30 for the mask function with its own
    // hash, 5 for the salt and 5 for the trailer. The salt is 0x20, that is 32, the SHA-256 digest
    // length.
    EXPECT_EQ(to_hex(params),
              "3039a00f300d06096086480165030402010500"
              "a11c301a06092a864886f70d010108300d06096086480165030402010500"
              "a203020120a303020101");
    // Without a hash: the key becomes rsa and the container rsaEncryption with NULL.
    Owned<SubjectPublicKeyInfo> s(PublicKeyInfo_New_RSAPSS(pub.get(), nullptr));
    EXPECT_EQ(pub->alg, &rsa);
    EXPECT_EQ(to_hex(der_of((ASN *)s->algorithm)), "300d06092a864886f70d0101010500");
    EXPECT_EQ(PublicKeyInfo_New_RSAPSS(pub.get(), &sha256), nullptr);  // no longer rsa21
    // Set by hand, because the call without a hash changed only the public key. The private
    // builder must refuse a key that is not rsa21 as well.
    pri->alg = &rsa;
    EXPECT_EQ(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256), nullptr);
}

// p, q, g small enough to read; the codecs do not check them.
const char *const kPQG =
    "020117"
    "02010b"
    "020102";

// A SEQUENCE around hex content (short lengths).
std::string seq(const std::string &body) {
    // Spaces are dropped first so that they do not count towards the length. The length is written
    // as one octet, so the body must stay below 128 octets; kPQG has 18 digits, which makes 9
    // octets and the prefix 3009.
    std::string b;
    for (char c : body)
        if (c != ' ') b += c;
    return "30" + to_hex(std::vector<uint8_t>{(uint8_t)(b.size() / 2)}) + b;
}

// The octets and the ANY end with this function while the returned object is read afterwards, so
// the tests rely on it holding values of its own.
Param param_of(const std::string &hex, int nid) {
    Bytes b = from_hex(hex);
    ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
    Owned<ASNAny> any((ASNAny *)ASNAny_New(AD_Any, nullptr, 0));
    ASNAny_Set(any.get(), &buf);
    return Param(PKCryptParam_New(any.get(), nid));
}

// Reads p, q and g with the optional seed and count in each accepted layout, then writes the
// object back.
TEST(KeyContainers, KcdsaParameterForms) {
    const std::string seed = "0401aa";
    struct Row {
        std::string der;
        int nid;
        bool ok;
        BT32 seedLen, count;
    };
    // The seed and count may follow g directly or sit in a SEQUENCE of their own, and an INTEGER
    // in front of them is accepted in both layouts without changing the result. A 33-octet seed
    // (0x21) is not refused but reported as length -1, with its count still read. The five-octet
    // count 0x0100000000 comes out as 0. Refused are nids without domain parameters, a NULL in
    // place of the SEQUENCE and a negative g.
    const Row rows[] = {
        {seq(kPQG), Nid_kCDSA1, true, 0, 0},
        {seq(kPQG), Nid_kcdsa1WithSHA256, true, 0, 0},  // a signature nid names the scheme
        {seq(kPQG + seed + "020105"), Nid_kCDSA1, true, 1, 5},
        {seq(kPQG + std::string("020100") + seed + "020105"), Nid_kcdsa1WithHAS160, true, 1, 5},
        {seq(kPQG + seq(seed + "020107")), Nid_kcdsa1WithSHA1, true, 1, 7},  // second form
        {seq(kPQG + std::string("020109") + seq(seed + "020107")), Nid_kCDSA1, true, 1, 7},
        {seq(kPQG + std::string("0421") + std::string(66, 'a') + "020101"), Nid_kCDSA1, true,
         (BT32)-1, 1},
        {seq(kPQG + seed + "02050100000000"), Nid_kCDSA1, true, 1, 0},
        {seq(kPQG), Nid_kCDSA, true, 0, 0},
        {seq(kPQG), Nid_dsa, true, 0, 0},
        {seq(kPQG), Nid_rsaEncryption, false, 0, 0},
        {seq(kPQG), Nid_pbeWithSHA1AndSEED_CBC_old, false, 0, 0},
        {"0500", Nid_dsa, false, 0, 0},
        {"3009020117"
         "02010b"
         "0201ff",
         Nid_dsa, false, 0, 0},  // negative g
    };
    for (const Row &r : rows) {
        Param p = param_of(r.der, r.nid);
        EXPECT_EQ(p != nullptr, r.ok) << r.der << " " << r.nid;
        if (!p) continue;
        // This view holds for every scheme here, because the KCDSA structure also begins with p, q
        // and g. The expected text is 0x17, 0x0b and 0x02 joined.
        const MINT *m = (const MINT *)p->data;
        EXPECT_EQ(mint_hex(&m[0]) + mint_hex(&m[1]) + mint_hex(&m[2]), "170b02") << r.der;
        // Only this scheme has seed fields behind the three integers; reading them through another
        // scheme's object would run past what it holds.
        if (p->alg == &p_kcdsa1) {
            const KCDSAParam *kp = (const KCDSAParam *)p->data;
            EXPECT_EQ(kp->seedLen, r.seedLen) << r.der;
            EXPECT_EQ(kp->count, r.count) << r.der;
            if (r.seedLen == 1) {
                EXPECT_EQ(kp->seedBytes[0], 0xaa);
            }
        }
        // Written back, every scheme gives the same SEQUENCE {p, q, g}.
        Owned<ASNAny> again(Parameter_New(p.get()));
        // A seed and count that were read in are not written out, so they do not survive a round
        // trip.
        ASSERT_TRUE(again);
        EXPECT_EQ(to_hex(again->data, (size_t)again->len), "3009" + std::string(kPQG));
    }
    EXPECT_EQ(PKCryptParam_New(nullptr, Nid_dsa), nullptr);
}

TEST(KeyContainers, ParameterCompare) {
    auto any = [](const std::string &hex) {
        Bytes b = from_hex(hex);
        ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
        ASNAny *a = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
        ASNAny_Set(a, &buf);
        return Owned<ASNAny>(a);
    };
    const std::string base = "3009" + std::string(kPQG);
    auto a = any(base);
    auto seeded = any(seq(kPQG + std::string("0401aa020105")));
    auto otherCount = any(seq(kPQG + std::string("0401aa020106")));
    auto otherG =
        any("3009020117"
            "02010b"
            "020103");
    struct Row {
        const ASNAny *x, *y;
        int nid, want;
    };
    // The answer is 0 for equal and -1 for different. A seed on one side only is ignored, but two
    // seeded sets must agree: counts 5 and 6 differ. Two nulls are equal, one null is not. A DSA
    // signature nid gives -1 even for identical parameters, and rsaEncryption gives 0 even when g
    // differs, since RSA has no parameters to compare.
    const Row rows[] = {
        {a.get(), a.get(), Nid_dsa, 0},
        {a.get(), a.get(), Nid_kCDSA, 0},
        {a.get(), seeded.get(), Nid_kCDSA1, 0},
        {seeded.get(), otherCount.get(), Nid_kCDSA1, -1},
        {a.get(), otherG.get(), Nid_dsa, -1},
        {nullptr, nullptr, Nid_dsa, 0},
        {a.get(), nullptr, Nid_dsa, -1},
        {a.get(), a.get(), Nid_dsa_with_sha1, -1},
        {a.get(), otherG.get(), Nid_rsaEncryption, 0},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        EXPECT_EQ(Parameter_Compare(rows[i].x, rows[i].y, rows[i].nid), rows[i].want) << i;
}

TEST(KeyContainers, KeyOctetsByNid) {
    Pkey k = rsa_key("RSA", 1024);
    Bytes spki = spki_der(k.get());
    auto pub = decode<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo, spki);
    // The first octet of a BIT STRING's content counts its unused bits; the key's DER starts after
    // it.
    ASNBuf octets = {pub->subjectPublicKey->data + 1, pub->subjectPublicKey->len - 1, 0};
    // Key octets are decoded by key nid only. A signature nid is refused here, although the
    // parameter decoder accepts KCDSA ones.
    EXPECT_EQ(PublicKey_Decode(&octets, Nid_sha1WithRSAEncryption), nullptr);
    EXPECT_EQ(PublicKey_Decode(&octets, Nid_dsa), nullptr);
    PubKey a(PublicKey_Decode(&octets, Nid_rsaEncryption)),
        b(PublicKey_Decode(&octets, Nid_id_RSASSA_PSS));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->alg, &rsa);
    EXPECT_EQ(b->alg, &rsa21);

    // A KCDSA key: no parameters written without a parameter object.
    PubKey kp(PKCRYPT_NewPubKey(&kcdsa));
    // The value has its high bit set, so its INTEGER needs a zero octet in front: 02020080 at the
    // end of the expected octets.
    MINT_SetByInteger((MINT *)kp->data, 0x80);
    Owned<SubjectPublicKeyInfo> s(PublicKeyInfo_New(kp.get(), nullptr));
    EXPECT_EQ(to_hex(der_of((ASN *)s.get())), "3013300a06082a831a8c9a44010103050002020080");
    Owned<SubjectPublicKeyInfo> r(PublicKeyInfo_New(a.get(), nullptr));
    EXPECT_NE(to_hex(der_of((ASN *)r->algorithm)).find("0500"), std::string::npos);
    // A parameter object of another scheme is refused rather than written into the container.
    Param wrong(PKCRYPT_NewParam(&dsa));
    EXPECT_EQ(PublicKeyInfo_New(kp.get(), wrong.get()), nullptr);
}

TEST(KeyContainers, MalformedKeysRefused) {
    std::string big =
        "028202"
        "09"
        "01" +
        std::string(2 * 520, '0');  // 521 octets
    std::string neg = "0201ff";
    struct Row {
        std::string der;
        int nid;
    };
    // Both decoders must refuse every row. The first is an INTEGER of 0x0209, that is 521, octets
    // in long length form. The truncated one announces 6 octets and has 3. The last is a sound
    // INTEGER, refused for its signature nid.
    const Row rows[] = {
        {big, Nid_dsa},
        {neg, Nid_kCDSA1},
        {"3006"
         "0201ff"
         "020103",
         Nid_rsaEncryption},  // negative modulus
        {"3006"
         "020100",
         Nid_rsaEncryption},  // truncated
        {"", Nid_kCDSA},
        {"020101", Nid_sha1WithRSAEncryption},
    };
    for (const Row &r : rows) {
        Bytes b = from_hex(r.der);
        ASNBuf buf = {b.data(), (int32_t)b.size(), 0};
        EXPECT_EQ(PublicKey_Decode(&buf, r.nid), nullptr) << r.der.substr(0, 20);
        EXPECT_EQ(PrivateKey_Decode(&buf, r.nid), nullptr) << r.der.substr(0, 20);
    }
    // A key BIT STRING with an unused bit.
    auto unused = decode<SubjectPublicKeyInfo>(
        AD_SubjectPublicKeyInfo, from_hex("3012300a06082a831a8c9a44010103040102017f"));
    // The container itself decodes; it is the key extraction that must refuse the unused-bit count
    // of 1. The second container differs only in having 0 there, which shows that nothing else
    // caused the refusal.
    ASSERT_TRUE(unused);
    EXPECT_EQ(PKCryptPubKey_New(nullptr, unused.get()), nullptr);
    auto fine = decode<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo,
                                             from_hex("3012300a06082a831a8c9a44010103040002017f"));
    ASSERT_TRUE(fine);
    PubKey ok(PKCryptPubKey_New(nullptr, fine.get()));
    EXPECT_TRUE(ok);
}

TEST(KeyContainers, RandomAttributeAndWipe) {
    PriKey pri(PKCRYPT_NewPriKey(&dsa));
    // Small enough to follow by eye: x becomes the INTEGER 02021234, four octets, which the wipe
    // must turn into four zero octets without changing the length.
    MINT_SetByInteger((MINT *)pri->data, 0x1234);
    Owned<PrivateKeyInfo> p(PrivateKeyInfo_New(pri.get(), nullptr));
    ASSERT_TRUE(p);
    // The call changes the container in place and returns the same pointer, so p stays the only
    // owner and the result must not be released separately.
    ASSERT_EQ(PrivateKeyInfo_New2(p.get()), p.get());
    ASSERT_EQ(PrivateKeyInfo_New2(p.get()), p.get());  // replaces, never adds
    std::string h = to_hex(der_of((ASN *)p.get()));
    // [0] { SEQUENCE { randomNum, SET { BIT STRING of 160 bits } } }
    size_t at = h.find("a0273025060a2a831a8c9a440a0101033117031500");
    ASSERT_NE(at, std::string::npos) << h;
    // The attribute is the last thing in the container: 2 octets of tag and length plus 0x27, that
    // is 39, of content make 41 octets or 82 digits. A second attribute left by the repeated call
    // would make the text longer.
    EXPECT_EQ(h.size(), at + 2 * (2 + 0x27));
    PrivateKeyInfo_Wipe(p.get());
    EXPECT_EQ(to_hex(p->privateKey->data, (size_t)p->privateKey->len), "00000000");
    PrivateKeyInfo_Wipe(nullptr);
    EXPECT_EQ(PrivateKeyInfo_New2(nullptr), nullptr);
}

}  // namespace

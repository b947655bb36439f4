// Signed data: attribute rules, signer lookup, tampering, extra signers, certificate bundles, and
// OpenSSL's cms and pkcs7 commands both ways.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>

#include "files.h"
#include "pkcs12_test_util.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/cms.h"
#include "oxu_ce-3.2/oid_registry.h"

using namespace p12test;

namespace {

std::string path(const std::string &n) { return Fixture::get().path(n); }
Value cert(const std::string &n) { return load(AD_Certificate, path(n + ".der")); }
// Names follow one rule: "ee" gives ee.der and ee_key.der. RsaSignatureValueIsKOctets writes its
// generated files by the same rule, k2056.der and k2056_key.der, so that these helpers find them.
Value key(const std::string &n) { return load(AD_PrivateKeyInfo, path(n + "_key.der")); }

using krel_test::read_text;

// A fixed time, 1 June 2025 at 12:00: the year counts from 1900 and month 5 is June, as months
// start at 0.
struct tm when() {
    struct tm t = {};
    t.tm_year = 125, t.tm_mon = 5, t.tm_mday = 1, t.tm_hour = 12;
    return t;
}

const BYTE kMsg[] = "signed content";
// Leaves out the terminating zero: the array has 15 octets, the message 14. The altered text
// "signed contenT" used below has 14 as well.
const BWT kMsgLen = sizeof kMsg - 1;

// A null t gives a signer without signed attributes, any other t one with them. The key and
// certificate are released on return, so the signed data must not depend on them. A failure is
// recorded by EXPECT, as ASSERT cannot be used in a function that returns a value.
Value sign_data(const struct tm *t, AlgDesc hash = &sha256) {
    Value k = key("ee"), c = cert("ee");
    SignedData *sd = nullptr;
    EXPECT_EQ(SignedData_GenWithContent(&sd, kMsg, kMsgLen, (PrivateKeyInfo *)k.get(),
                                        (Certificate *)c.get(), nullptr, hash, t, nullptr, nullptr),
              0);
    return Value((ASN *)sd);
}

// Returns a pointer into sd, which must outlive it. The index is not checked: i must be below the
// number of signers.
const SignerInfo *signer(const ASN *sd, int i = 0) {
    return (const SignerInfo *)((const SignedData *)sd)->signerInfos->elm[i];
}

TEST(CmsSigned, SignedAttributesByContentTypeAndTime) {
    struct tm t = when();
    Value plain = sign_data(nullptr), timed = sign_data(&t);
    EXPECT_EQ(signer(plain.get())->signedAttrs, nullptr);
    ASSERT_NE(signer(timed.get())->signedAttrs, nullptr);
    // contentType, messageDigest and the signing time.
    EXPECT_EQ(signer(timed.get())->signedAttrs->size, 3);
    // Another content type always gets contentType and messageDigest.
    Value k = key("ee"), c = cert("ee");
    SignedData *sd = nullptr;
    // The content is just a certificate put under another type's id; what matters is that the type
    // is not data. With no time given, two attributes remain.
    ASSERT_EQ(
        SignedData_GenWithASN(&sd, Nid_encryptedData, c.get(), (PrivateKeyInfo *)k.get(),
                              (Certificate *)c.get(), nullptr, &sha256, nullptr, nullptr, nullptr),
        0);
    Value other((ASN *)sd);
    ASSERT_NE(signer(other.get())->signedAttrs, nullptr);
    EXPECT_EQ(signer(other.get())->signedAttrs->size, 2);
    for (ASN *v : {plain.get(), timed.get(), other.get()}) {
        // With a null certificate the signer's own is looked up among those in the signed data;
        // the next line passes it in instead.
        EXPECT_EQ(SignedData_VerifySign((SignedData *)v, nullptr, nullptr, 0), 0);
        EXPECT_EQ(SignedData_VerifySign((SignedData *)v, (Certificate *)c.get(), nullptr, 0), 0);
    }
}

TEST(CmsSigned, WithoutHashOrSignerThereAreNoSigners) {
    Value c = cert("ee"), ca = cert("ca1");
    Value extra(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    ASNSeqOf_Add((ASNSeqOf *)extra.get(), ca.get());
    struct Case {
        const Certificate *signer;
        AlgDesc hash;
        int certs;
    } cases[] = {{(Certificate *)c.get(), nullptr, 2}, {nullptr, &sha256, 1}};
    for (const Case &k : cases) {
        SignedData *sd = nullptr;
        ASSERT_EQ(SignedData_GenWithContent(&sd, kMsg, kMsgLen, nullptr, k.signer, nullptr, k.hash,
                                            nullptr, (SeqOfCertificate *)extra.get(), nullptr),
                  0);
        Value v((ASN *)sd);
        EXPECT_EQ(SignedData_GetNumSignerInfo(sd), 0);
        SeqOfCertificate *list = nullptr;
        ASSERT_EQ(SignedData_GetCertificates(&list, sd), 0);
        Value lv((ASN *)list);
        EXPECT_EQ(list->size, k.certs);
        // With no signer info present, index 0 is already out of range.
        EXPECT_EQ(SignedData_VerifySign(sd, nullptr, nullptr, 0), -1);
    }
}

TEST(CmsSigned, VerificationRefusals) {
    struct tm t = when();
    // The table below keeps a raw pointer to this certificate, so it must live until the loop over
    // the cases is done.
    Value other = cert("ee2");
    struct Case {
        const char *why;
        const struct tm *time;
        // A plain function pointer: the lambdas capture nothing and work only on the signed data
        // they are given.
        void (*alter)(SignedData *);
        const Certificate *by;
        int rc;
    } cases[] = {
        {"no certificates, by index", nullptr,
         [](SignedData *sd) { ASNSeq_DelOptional((ASN **)&sd->certificates, &sd->seq); }, nullptr,
         CMS_ERR_NO_SIGNER},
        {"certificate of someone else", nullptr, [](SignedData *) {}, (Certificate *)other.get(),
         CMS_ERR_NO_SIGNER},
        {"index out of range", nullptr, [](SignedData *) {}, nullptr, -1},
        {"changed content under signed attributes", &t,
         [](SignedData *sd) {
             // Same length, last letter changed. The signature and the attributes stay as they
             // were, so the messageDigest attribute no longer matches the content.
             ASNStr *s = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
             ASNStr_Set(s, (const BYTE *)"signed contenT", 14);
             ContentInfo_SetData(sd->contentInfo, (ASN *)s, Nid_data);
             // Can be deleted at once, since ContentInfo_SetData stores its own encoding of the
             // value.
             ASN_Delete((ASN *)s);
         },
         nullptr, -1},
        {"two messageDigest attributes", &t,
         [](SignedData *sd) {
             SetOfAttribute *a = ((SignerInfo *)sd->signerInfos->elm[0])->signedAttrs;
             for (int32_t i = 0; i < a->size; i++)
                 if (((Attribute *)a->elm[i])->type->nid == Nid_messageDigest) {
                     // A second attribute with another digest value.
                     Attribute *dup = (Attribute *)ASN_Dup(a->elm[i]);
                     // Drops the copied digest, so the new attribute has the same type but a
                     // 16-octet value, where a SHA-256 digest has 32.
                     ASNSetOf_Reset(dup->values);
                     Value other(ASNStr_New(AD_OctetString, nullptr, 0));
                     ASNStr_Set((ASNStr *)other.get(), (const BYTE *)"0123456789abcdef", 16);
                     ASNSetOf_Add(dup->values, other.get());
                     // AddP hands dup over to the set, while the value above was added with Add
                     // and is still released by its own holder. The break after this is needed:
                     // the set has just grown, and the loop reads its size each round, so it could
                     // meet the new attribute and duplicate it again.
                     ASNSetOf_AddP(a, (ASN *)dup);
                     break;
                 }
         },
         nullptr, -1},
        {"content removed", &t,
         [](SignedData *sd) {
             // Removes the optional content but keeps the content type, which leaves the form of a
             // detached signature.
             ASNSeq_DelOptional((ASN **)&sd->contentInfo->content, &sd->contentInfo->seq);
         },
         nullptr, -1},
    };
    for (const Case &c : cases) {
        Value sd = sign_data(c.time);
        c.alter((SignedData *)sd.get());
        // The altered value travels as DER, as it would between peers.
        Value back = asntest::decode(AD_SignedData, asntest::der_hex(sd.get()));
        ASSERT_TRUE(back != nullptr) << c.why;
        // The case is recognised by its text, so rewording that entry in the table would silently
        // turn its index back to 0. sign_data makes one signer, so index 1 is the first one out of
        // range.
        int index = strcmp(c.why, "index out of range") == 0 ? 1 : 0;
        EXPECT_EQ(SignedData_VerifySign((SignedData *)back.get(), c.by, nullptr, index), c.rc)
            << c.why;
    }
    // A changed content without signed attributes fails in the key operation.
    Value sd = sign_data(nullptr);
    ASNStr *s = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
    ASNStr_Set(s, (const BYTE *)"signed contenT", 14);
    ContentInfo_SetData(((SignedData *)sd.get())->contentInfo, (ASN *)s, Nid_data);
    ASN_Delete((ASN *)s);
    // Without attributes there is no digest to compare beforehand. The code returned comes from
    // the key operation, so the test asks only for a value other than 0.
    EXPECT_NE(SignedData_VerifySign((SignedData *)sd.get(), nullptr, nullptr, 0), 0);
}

// Gives an empty vector when encoding fails. The octets are copied out because the buffer is
// released on return.
std::vector<BYTE> der_bytes(const ASN *v) {
    asntest::Buf b(ASN_EncodeDER(const_cast<ASN *>(v)));
    return b ? std::vector<BYTE>(b->data, b->data + b->len) : std::vector<BYTE>();
}

void replace_once(std::vector<BYTE> &in, const std::vector<BYTE> &from,
                  const std::vector<BYTE> &to) {
    // Equal sizes keep the DER lengths around the replaced part valid, so the message still
    // decodes. ASSERT leaves only this helper; the caller goes on after a failure.
    ASSERT_EQ(from.size(), to.size());
    // Finds the first occurrence only, and a missing one fails the test.
    auto at = std::search(in.begin(), in.end(), from.begin(), from.end());
    ASSERT_NE(at, in.end());
    std::copy(to.begin(), to.end(), at);
}

TEST(CmsSigned, SignedAttributesVerifyInTheSendersOrder) {
    // A sender whose attribute set is not in DER order signs the octets it sends: they must
    // verify as received, not as re-sorted here.
    struct tm t = when();
    Value sd = sign_data(&t);
    SignerInfo *si = (SignerInfo *)signer(sd.get());
    SetOfAttribute *attrs = si->signedAttrs;
    ASSERT_EQ(attrs->size, 3);
    std::vector<BYTE> sorted, reversed;
    for (int i = 0; i < 3; i++) {
        // Element i goes to one list and element 2 - i to the other: attributes a0 a1 a2 give a0
        // a1 a2 and a2 a1 a0.
        std::vector<BYTE> a = der_bytes(attrs->elm[i]), r = der_bytes(attrs->elm[2 - i]);
        sorted.insert(sorted.end(), a.begin(), a.end());
        reversed.insert(reversed.end(), r.begin(), r.end());
    }
    // If both orders gave the same octets, the replacement below would change nothing and the test
    // would prove nothing.
    ASSERT_NE(sorted, reversed);
    // 0x31 is the tag of a SET. Signed attributes are signed under this tag, although the message
    // carries them under a context tag, so the input is built by hand here.
    std::vector<BYTE> input = {0x31, (BYTE)reversed.size()};
    // The length above is written in a single octet, which DER allows only up to 127.
    ASSERT_LT(reversed.size(), 128u);
    input.insert(input.end(), reversed.begin(), reversed.end());
    Value k = key("ee"), c = cert("ee");
    ASNBuf *sig = nullptr;
    // Same key and hash as in sign_data, so the new signature has the length of the old one, as
    // replace_once requires.
    ASSERT_EQ(CKM_Sign(&sig, nullptr, input.data(), (BWT)input.size(), (PrivateKeyInfo *)k.get(),
                       (Certificate *)c.get(), nullptr, &sha256),
              0);
    asntest::Buf keep(sig);
    std::vector<BYTE> der = der_bytes(sd.get());
    // Only the copy in der is changed. sd keeps its sorted attributes and old signature, which the
    // next replacement searches for and the second half of the test uses again.
    replace_once(der, sorted, reversed);
    replace_once(der,
                 std::vector<BYTE>(si->signature->data, si->signature->data + si->signature->len),
                 std::vector<BYTE>(sig->data, sig->data + sig->len));
    // The buffer only points into der, so the vector must not be resized or destroyed before the
    // value is decoded.
    ASNBuf in = {der.data(), (int32_t)der.size(), 0};
    Value back(ASNSeq_New(AD_SignedData, &in, 0));
    ASSERT_TRUE(back != nullptr);
    EXPECT_EQ(SignedData_VerifySign((SignedData *)back.get(), nullptr, nullptr, 0), 0);
    // The original signature over the sorted octets no longer fits the received order.
    std::vector<BYTE> mixed = der_bytes(sd.get());
    // Only the attributes are reordered here and the old signature stays. If the verifier sorted
    // them before hashing, this message would pass.
    replace_once(mixed, sorted, reversed);
    ASNBuf in2 = {mixed.data(), (int32_t)mixed.size(), 0};
    Value back2(ASNSeq_New(AD_SignedData, &in2, 0));
    ASSERT_TRUE(back2 != nullptr);
    EXPECT_NE(SignedData_VerifySign((SignedData *)back2.get(), nullptr, nullptr, 0), 0);
}

TEST(CmsSigned, AddedSignerVerifiesAndItsCertificateIsAddedAgain) {
    struct tm t = when();
    Value sd = sign_data(&t);
    Value k2 = key("ee2"), c2 = cert("ee2"), k1 = key("ee"), c1 = cert("ee");
    SignedData *s = (SignedData *)sd.get();
    // No time is given, so this signer has no signed attributes, while the first and the third do.
    // Signers of both kinds must verify side by side.
    ASSERT_EQ(SignedData_AddSign(s, (PrivateKeyInfo *)k2.get(), (Certificate *)c2.get(), nullptr,
                                 &sha384, nullptr),
              0);
    ASSERT_EQ(SignedData_AddSign(s, (PrivateKeyInfo *)k1.get(), (Certificate *)c1.get(), nullptr,
                                 &sha256, &t),
              0);
    EXPECT_EQ(SignedData_GetNumSignerInfo(s), 3);
    // Three signers but two algorithms: SHA-256 is listed once although two of them use it.
    // Certificates are not merged in this way: ee, ee2 and ee again make 3.
    EXPECT_EQ(s->digestAlgorithms->size, 2);
    EXPECT_EQ(s->certificates->size, 3);
    Value back = asntest::decode(AD_SignedData, asntest::der_hex(sd.get()));
    ASSERT_TRUE(back != nullptr);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(SignedData_VerifySign((SignedData *)back.get(), nullptr, nullptr, i), 0) << i;
    // Index 0 is passed, but the certificate decides: the signer that matches ee2 is the one
    // verified.
    EXPECT_EQ(SignedData_VerifySign((SignedData *)back.get(), (Certificate *)c2.get(), nullptr, 0),
              0);
    // A signer cannot be added without a private key.
    EXPECT_EQ(SignedData_AddSign(s, nullptr, (Certificate *)c2.get(), nullptr, &sha256, nullptr),
              -1);
    Name *issuer = nullptr;
    ASNInt *serial = nullptr;
    ASSERT_EQ(SignedData_GetIssuerAndSerialNumber(&issuer, &serial, s, 0), 0);
    // Both values are handed to the caller, who must delete them.
    ASN_Delete((ASN *)issuer);
    ASN_Delete((ASN *)serial);
    // With three signers the valid indexes are 0 to 2.
    EXPECT_EQ(SignedData_GetIssuerAndSerialNumber(&issuer, &serial, s, 3), -1);
}

TEST(CmsSigned, ReadersOfContentAndCrls) {
    Value sd = sign_data(nullptr);
    ContentInfo *ci = nullptr;
    ASSERT_EQ(SignedData_GetContentInfo(&ci, (SignedData *)sd.get()), 0);
    Value cv((ASN *)ci);
    // The lengths add up from inside: 14 octets of text (0e) and a 2-octet header make 16 (10);
    // with the header of the a0 field that is 18, and the 11 octets of the type's identifier bring
    // it to 29 (1d).
    EXPECT_EQ(asntest::der_hex((ASN *)ci),
              "301d06092a864886f70d010701a010040e" +
                  krel_test::to_hex(krel_test::Bytes(kMsg, kMsg + kMsgLen)));
    // Starts as a pointer that is not null, so the check below shows that the failing call sets it
    // to null. It must never be followed.
    CertificateRevocationLists *crls = (CertificateRevocationLists *)1;
    EXPECT_EQ(SignedData_GetCRLs(&crls, (SignedData *)sd.get()), -1);
    EXPECT_EQ(crls, nullptr);
    // An empty index file is enough for a CRL without revoked entries. The configuration holds
    // only what this one command needs, and openssl works in the fixture's directory.
    x509_test::run(
        "cd " + Fixture::get().dir() +
        " && printf '' > idx2 && printf 'dir=.\\n[ca]\\ndefault_ca=c\\n[c]\\ndatabase=idx2\\n"
        "default_md=sha256\\ndefault_crl_days=1\\n' > ca2.cnf && openssl ca -config ca2.cnf"
        " -gencrl -keyfile ca2.key -cert ca2.pem -out crl2.pem 2>/dev/null && openssl crl"
        " -in crl2.pem -outform DER -out crl2.der");
    Value crl = load(AD_CertificateList, path("crl2.der"));
    Value set(ASNSetOf_New(AD_CertificateRevocationLists, nullptr, 0));
    ASNSetOf_Add((ASNSetOf *)set.get(), crl.get());
    SignedData *p7 = nullptr;
    // No certificates and no signer here: the CRLs alone must be carried and read back unchanged.
    ASSERT_EQ(
        SignedData_GenP7Certificate(&p7, nullptr, nullptr, (CertificateRevocationLists *)set.get()),
        0);
    Value pv((ASN *)p7);
    ASSERT_EQ(SignedData_GetCRLs(&crls, p7), 0);
    Value keep((ASN *)crls);
    EXPECT_EQ(asntest::der_hex((ASN *)crls), asntest::der_hex(set.get()));
}

// ContentInfo of type signedData around sd, as a file.
void save_wrapped(const ASN *sd, const std::string &p) {
    Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    // openssl cms expects the outer ContentInfo, not bare signed data. sd stays with the caller.
    // If this fails, the helper returns before any file is written.
    ASSERT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), const_cast<ASN *>(sd), Nid_signedData),
              0);
    save(ci.get(), p);
}

TEST(CmsSignedInterop, OpenSslVerifiesOurs) {
    struct tm t = when();
    const struct tm *times[] = {nullptr, &t};
    for (const struct tm *tp : times) {
        Value sd = sign_data(tp);
        save_wrapped(sd.get(), path("sd.der"));
        // The old output is removed first, otherwise the second round could pass by reading the
        // file of the first. The signer's own certificate serves as the CA file.
        x509_test::run(
            "cd " + Fixture::get().dir() +
            " && rm -f c.bin && openssl cms -verify -inform DER -in sd.der -CAfile ee.pem"
            " -out c.bin 2>/dev/null");
        EXPECT_EQ(read_text(path("c.bin")), std::string((const char *)kMsg, kMsgLen))
            << (tp != nullptr);
    }
}

TEST(CmsSignedInterop, Pyasn1DecodesOursStrictly) {
    struct tm t = when();
    Value sd = sign_data(&t);
    Value k2 = key("ee2"), c2 = cert("ee2");
    ASSERT_EQ(SignedData_AddSign((SignedData *)sd.get(), (PrivateKeyInfo *)k2.get(),
                                 (Certificate *)c2.get(), nullptr, &sha384, nullptr),
              0);
    save_wrapped(sd.get(), path("sd_asn.der"));
    // The content of the outer structure is an open type, so its octets are taken out and decoded
    // in a second step as signed data.
    const std::string out = x509_test::python_strict(
        "from pyasn1_modules import rfc2315\n"
        "data = open('" +
        path("sd_asn.der") +
        "','rb').read()\n"
        "ci = strict(data, rfc2315.ContentInfo())\n"
        "inner = bytes(ci['content'])\n"
        "sd = strict(inner, rfc2315.SignedData())\n"
        "print(int(sd['version']), len(sd['digestAlgorithms']), len(sd['certificates']),\n"
        "      sorted(len(si['authenticatedAttributes']) for si in sd['signerInfos']))\n");
    // Version 1, two digest algorithms (SHA-256 and SHA-384) and two certificates. The first
    // signer has 3 attributes and the added one, signed without a time, has none; the counts are
    // sorted because the order of signers in a set is not the order of signing.
    EXPECT_EQ(out, "1 2 2 [0, 3]\n");
}

TEST(CmsSignedInterop, WeVerifyOpenSsl) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // openssl reads it. Binary mode and the -binary option keep the octets unchanged.
    std::ofstream(path("msg.bin"), std::ios::binary).write((const char *)kMsg, kMsgLen);
    for (const char *opt :
         {"", "-noattr", "-keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:digest",
          "-noattr -keyopt rsa_padding_mode:pss -keyopt rsa_pss_saltlen:digest"}) {
        x509_test::run(
            "cd " + Fixture::get().dir() +
            " && openssl cms -sign -nodetach -binary -md sha256 -signer ee.pem -inkey ee.key"
            " -in msg.bin -outform DER -out theirs.der " +
            opt + " 2>/dev/null");
        Value ci = load(AD_ContentInfo, path("theirs.der"));
        ASSERT_TRUE(ci != nullptr);
        SignedData *sd = nullptr;
        ASSERT_EQ(_ContentInfo_GetData((ASN **)&sd, (ContentInfo *)ci.get(), AD_SignedData), 0);
        Value sv((ASN *)sd);
        // Nothing in the call tells which padding was used; it has to come from the message
        // itself.
        EXPECT_EQ(SignedData_VerifySign(sd, nullptr, nullptr, 0), 0) << opt;
        Value c = cert("ee");
        EXPECT_EQ(SignedData_VerifySign(sd, (Certificate *)c.get(), nullptr, 0), 0) << opt;
        // Attributes must be missing exactly when the option string begins with -noattr.
        EXPECT_EQ(signer((ASN *)sd)->signedAttrs == nullptr, strncmp(opt, "-noattr", 7) == 0)
            << opt;
        EXPECT_EQ(signer((ASN *)sd)->signatureAlgorithm->algorithm->nid,
                  strstr(opt, "pss") ? 418 : 52)
            << opt;
    }
}

// An empty content is a content: RFC 5652 5.2 lets eContent hold no octets. Ours over no
// bytes signs and verifies, with and without signed attributes, and OpenSSL verifies it;
// OpenSSL's over an empty file verifies here. A detached signature (no eContent) still has no
// content to verify against.
TEST(CmsSignedInterop, EmptyContentBothWays) {
    const std::string cd = "cd " + Fixture::get().dir() + " && ";
    struct tm t = when();
    const struct tm *times[] = {nullptr, &t};
    Value k = key("ee"), c = cert("ee");
    for (const struct tm *tp : times) {
        SignedData *sd = nullptr;
        // The pointer is not null and the length is 0, which asks for a content of no octets, not
        // for a missing one.
        ASSERT_EQ(SignedData_GenWithContent(&sd, (const BYTE *)"", 0, (PrivateKeyInfo *)k.get(),
                                            (Certificate *)c.get(), nullptr, &sha256, tp, nullptr,
                                            nullptr),
                  0)
            << (tp != nullptr);
        Value v((ASN *)sd);
        EXPECT_EQ(SignedData_VerifySign(sd, nullptr, nullptr, 0), 0);
        save_wrapped((ASN *)sd, path("empty_ours.der"));
        // A signature OpenSSL refuses fails the command, and with it the test.
        x509_test::run(cd +
                       "rm -f empty.out && openssl cms -verify -inform DER -in empty_ours.der"
                       " -CAfile ee.pem -out empty.out 2>/dev/null && test -f empty.out");
        // The command above also tests that the file exists, so an empty output is told apart from
        // no output.
        EXPECT_EQ(read_text(path("empty.out")), "");
    }
    std::ofstream(path("empty.bin"), std::ios::binary).close();
    // The last entry lacks -nodetach, so openssl leaves the content out of the message.
    for (const char *opt : {"-nodetach", "-nodetach -noattr", ""}) {
        x509_test::run(cd + "openssl cms -sign " + opt +
                       " -binary -md sha256 -signer ee.pem -inkey ee.key -in empty.bin"
                       " -outform DER -out empty_theirs.der 2>/dev/null");
        Value ci = load(AD_ContentInfo, path("empty_theirs.der"));
        ASSERT_TRUE(ci != nullptr);
        SignedData *sd = nullptr;
        ASSERT_EQ(_ContentInfo_GetData((ASN **)&sd, (ContentInfo *)ci.get(), AD_SignedData), 0);
        Value sv((ASN *)sd);
        const bool detached = *opt == 0;
        // An empty content still has its field, with a value of length 0; only the detached form
        // has a null pointer here.
        EXPECT_EQ(sd->contentInfo->content == nullptr, detached) << opt;
        EXPECT_EQ(SignedData_VerifySign(sd, nullptr, nullptr, 0), detached ? -1 : 0) << opt;
        EXPECT_EQ(SignedData_VerifySign(sd, (Certificate *)c.get(), nullptr, 0), detached ? -1 : 0)
            << opt;
    }
}

// The signature value is exactly k octets, k the octet length of the signer's modulus, also
// when n is not a whole number of 32-bit words: OpenSSL verifies ours under 2056- and 1032-bit
// keys. A value with zero octets in front (the word form earlier builds wrote, which stored
// messages may hold) still verifies here.
TEST(CmsSignedInterop, RsaSignatureValueIsKOctets) {
    const std::string cd = "cd " + Fixture::get().dir() + " && ";
    // Both sizes are 8 bits more than a multiple of 32, so the modulus does not fill its last
    // word.
    for (int bits : {2056, 1032}) {
        const std::string n = "k" + std::to_string(bits);
        SCOPED_TRACE(n);
        // Makes a self-signed certificate, then converts it and the key to DER; the key becomes an
        // unencrypted PKCS #8 file, the form that key() loads.
        x509_test::run(cd + "openssl req -x509 -newkey rsa:" + std::to_string(bits) +
                       " -nodes -keyout " + n + ".key -out " + n + ".pem -subj /CN=" + n +
                       " -days 30 2>/dev/null && openssl x509 -in " + n +
                       ".pem -outform DER -out " + n +
                       ".der && openssl pkcs8 -topk8 -nocrypt -in " + n + ".key -outform DER" +
                       " -out " + n + "_key.der");
        Value k = key(n), c = cert(n);
        struct tm t = when();
        SignedData *sd = nullptr;
        ASSERT_EQ(SignedData_GenWithContent(&sd, kMsg, kMsgLen, (PrivateKeyInfo *)k.get(),
                                            (Certificate *)c.get(), nullptr, &sha256, &t, nullptr,
                                            nullptr),
                  0);
        Value v((ASN *)sd);
        // Rounds up to whole octets: 2056 bits give 2063 / 8 = 257, and 1032 bits give 1039 / 8 =
        // 129.
        const size_t octets = (size_t)(bits + 7) / 8;
        ASNStr *sig = ((SignerInfo *)sd->signerInfos->elm[0])->signature;
        EXPECT_EQ((size_t)sig->len, octets);
        // Saved before the signature is changed below, so openssl sees the value of exact length.
        save_wrapped((ASN *)sd, path(n + "_sd.der"));
        x509_test::run(cd + "rm -f " + n + ".out && openssl cms -verify -inform DER -in " + n +
                       "_sd.der -CAfile " + n + ".pem -out " + n + ".out 2>/dev/null");
        EXPECT_EQ(read_text(path(n + ".out")), std::string((const char *)kMsg, kMsgLen));
        // Three zero octets fill up the word form: 257 + 3 = 260 is 65 words, and 129 + 3 = 132 is
        // 33 words.
        std::vector<BYTE> wide(3, 0);
        wide.insert(wide.end(), sig->data, sig->data + sig->len);
        // The old value was copied into wide first, because this call replaces the data that sig
        // points to. It changes sd in place.
        ASSERT_GE(ASNStr_Set(sig, wide.data(), (int32_t)wide.size()), 0);
        EXPECT_EQ(SignedData_VerifySign(sd, nullptr, nullptr, 0), 0);
    }
}

TEST(CmsP7c, FilesReadByOpenSslInBothFormats) {
    Value ee = cert("ee");
    Value list(ASNSeqOf_New(AD_SeqOfCertificate, nullptr, 0));
    // cert(n) is a temporary that ends with the statement, so the list must hold its own copy.
    for (const char *n : {"ca1", "ca2"}) ASNSeqOf_Add((ASNSeqOf *)list.get(), cert(n).get());
    // Format 1 is the DER form, read below with -inform DER; the second call writes PEM.
    ASSERT_EQ(CERTS_WriteP7CFile((Certificate *)ee.get(), (SeqOfCertificate *)list.get(), nullptr,
                                 path("b.p7c").c_str(), 1),
              0);
    ASSERT_EQ(CERTS_WriteP7CFile((Certificate *)ee.get(), (SeqOfCertificate *)list.get(), nullptr,
                                 path("b.p7c.pem").c_str(), CMS_FORMAT_PEM),
              0);
    const std::string pem = read_text(path("b.p7c.pem"));
    EXPECT_EQ(pem.rfind("-----BEGIN PKCS7-----\n", 0), 0u);
    // The end line is 19 characters plus the line break before it, which makes 20. Comparing the
    // very end also fixes that no line break follows.
    EXPECT_EQ(pem.substr(pem.size() - 20), "\n-----END PKCS7-----");
    const std::string cd = "cd " + Fixture::get().dir() + " && ";
    std::string der = x509_test::run(
        cd + "openssl pkcs7 -inform DER -in b.p7c -print_certs | grep -c 'BEGIN CERT'");
    std::string txt =
        x509_test::run(cd + "openssl pkcs7 -in b.p7c.pem -print_certs | grep -c 'BEGIN CERT'");
    // One certificate from the first argument and two from the list.
    EXPECT_EQ(der, "3\n");
    EXPECT_EQ(txt, "3\n");
    // A file that cannot be created is reported as -1.
    EXPECT_EQ(CERTS_WriteP7CFile(nullptr, nullptr, nullptr, "/nonexistent-dir/x.p7c", 1), -1);
}

TEST(CmsP7c, CertificatesFromOpenSslBundle) {
    // The order in two.pem, ee before ca1, is the order expected in the list read back.
    x509_test::run("cd " + Fixture::get().dir() +
                   " && cat ee.pem ca1.pem > two.pem && openssl crl2pkcs7 -nocrl -certfile two.pem"
                   " -outform DER -out two.p7c");
    Value ci = load(AD_ContentInfo, path("two.p7c"));
    ASSERT_TRUE(ci != nullptr);
    SignedData *sd = nullptr;
    ASSERT_EQ(_ContentInfo_GetData((ASN **)&sd, (ContentInfo *)ci.get(), AD_SignedData), 0);
    Value sv((ASN *)sd);
    SeqOfCertificate *list = nullptr;
    ASSERT_EQ(SignedData_GetCertificates(&list, sd), 0);
    Value lv((ASN *)list);
    ASSERT_EQ(list->size, 2);
    // Compared as DER, so each certificate must come through openssl and the reader octet for
    // octet.
    EXPECT_EQ(asntest::der_hex(list->elm[0]), asntest::der_hex(cert("ee").get()));
    EXPECT_EQ(asntest::der_hex(list->elm[1]), asntest::der_hex(cert("ca1").get()));
}

}  // namespace

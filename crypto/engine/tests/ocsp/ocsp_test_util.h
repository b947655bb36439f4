// A small PKI for the OCSP tests: a CA, a responder certificate with id-kp-OCSPSigning issued
// by it, and an end-entity certificate; each also as files for the openssl command.
#pragma once
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <string>

#include "oxu_ce-3.2/ocsp.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "cert_test_util.h"

namespace ocsptest {

using namespace certtest;

inline std::string key_file(const std::string &file, EVP_PKEY *k) {
    std::string path = scratch_dir() + "/" + file;
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return path;
    EXPECT_EQ(PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr), 1);
    fclose(f);
    return path;
}

// Adds an extendedKeyUsage extension listing purpose and signs the certificate again.
inline void add_eku(Certificate *c, const Oid &purpose, const PrivateKeyInfo *signer,
                    const Certificate *issuer) {
    Owned<ExtKeyUsageSyntax> eku(make<ExtKeyUsageSyntax>(AD_ExtKeyUsageSyntax));
    Owned<ASNOid> oid(make<ASNOid>(AD_Oid));
    ASNOid_Set(oid.get(), &purpose);
    ASSERT_EQ(ASNSeqOf_Add(eku.get(), &oid->asn), 0);
    ASSERT_EQ(Extensions_Add(c->tbsCertificate->extensions, &Oid_extKeyUsage, 0, &eku->asn), 0);
    ASSERT_EQ(CERT_Gen(c, c->tbsCertificate, signer, nullptr, &sha1, issuer), 0);
}

struct Pki {
    Key caKey, respKey, eeKey;
    Owned<Certificate> ca, responder, ee;
    std::string caPem, respPem, respKeyPem, eePem;

    explicit Pki(Key responderKey = rsa_pair(2048), int32_t eeSerial = 0x1234)
        : caKey(rsa_pair(2048)), respKey(std::move(responderKey)), eeKey(rsa_pair(1024)) {
        CertSpec caSpec{"CN=OCSP Test CA,O=krel", "CN=OCSP Test CA,O=krel", 1};
        caSpec.ca = 1;
        ca = make_cert(caSpec, caKey.spki.get(), caKey.pki.get(), &sha256, nullptr);
        CertSpec rSpec{"CN=OCSP Responder,O=krel", caSpec.subject, 2};
        rSpec.ca = 0;
        responder = make_cert(rSpec, respKey.spki.get(), caKey.pki.get(), &sha256, ca.get());
        add_eku(responder.get(), Oid_OCSPSigning, caKey.pki.get(), ca.get());
        CertSpec eSpec{"CN=Column Key Holder,O=krel", caSpec.subject, eeSerial};
        eSpec.ca = 0;
        ee = make_cert(eSpec, eeKey.spki.get(), caKey.pki.get(), &sha256, ca.get());
        caPem = cert_file("ca.pem", ca.get());
        respPem = cert_file("r.pem", responder.get());
        eePem = cert_file("ee.pem", ee.get());
        respKeyPem = key_file("r.key", respKey.ossl.get());
    }
};

// openssl's text or verdict on files in the scratch directory; rc in *rc.
inline std::string openssl(const std::string &args, int *rc = nullptr) {
    std::string out;
    int r = run("cd " + scratch_dir() + " && openssl " + args, &out);
    if (rc) *rc = r;
    return out;
}

}  // namespace ocsptest

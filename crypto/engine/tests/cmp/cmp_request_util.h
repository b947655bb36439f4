// Helpers of the client-request tests: certificates with a key identifier.
#pragma once
#include "cmp_test_util.h"

namespace cmptest {

// A certificate with a subjectKeyIdentifier, signed with SHA-256 by signer.
inline Owned<Certificate> cert_with_ski(const char *subject, const char *issuer,
                                        const SubjectPublicKeyInfo *spki,
                                        const PrivateKeyInfo *signer, const Bytes &ski,
                                        int32_t serial = 7) {
    // Supplies the default validity dates; the names, serial number and key are passed to the
    // builder separately below.
    CertSpec s{subject, issuer, serial};
    Owned<Certificate> c(make<Certificate>(AD_Certificate));
    Owned<Name> sub = name(subject), iss = name(issuer);
    Owned<ASNInt> ser = integer(serial);
    Owned<Extensions> ext(make<Extensions>(AD_Extensions));
    Owned<ASNStr> id(make<ASNStr>(AD_OctetString));
    // The caller chooses the identifier instead of deriving it from the key, so tests can expect a
    // fixed short value in the header.
    ASNStr_Set(id.get(), ski.data(), (int32_t)ski.size());
    EXPECT_EQ(Extensions_AddByNid(ext.get(), 164, 0, (ASN *)id.get()), 0);
    EXPECT_EQ(TBSCertificate_Set(c->tbsCertificate, ser.get(), iss.get(), &s.notBefore, &s.notAfter,
                                 sub.get(), spki, ext.get()),
              0);
    // The fields must be filled first, since this call signs the certificate's own tbsCertificate
    // as it stands.
    EXPECT_EQ(CERT_Gen(c.get(), c->tbsCertificate, signer, nullptr, &sha256, nullptr), 0);
    return c;
}

}  // namespace cmptest

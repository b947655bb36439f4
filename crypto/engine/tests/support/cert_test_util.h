// Certificates and revocation lists built for tests: keys from OpenSSL, values filled and
// signed with the library, files in a scratch directory for the openssl command.
#pragma once
#include <string.h>

#include <string>

#include "keys_test_util.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "oxu_ce-3.2/x509_exttypes.h"

namespace certtest {

using namespace keytest;

template <class T>
T *make(const ASNDescriptor *d) {
    return (T *)((ASNNewFunc)d[0].type)(d, nullptr, 0);
}

// A key pair as OpenSSL made it and as the library's containers.
struct Key {
    Pkey ossl;
    Owned<PrivateKeyInfo> pki;
    Owned<SubjectPublicKeyInfo> spki;
};
inline Key key_of(Pkey k) {
    Key r;
    r.pki = decode<PrivateKeyInfo>(AD_PrivateKeyInfo, pkcs8_der(k.get()));
    r.spki = decode<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo, spki_der(k.get()));
    r.ossl = std::move(k);
    return r;
}
inline Key rsa_pair(int bits = 2048) { return key_of(rsa_key("RSA", bits)); }

// A copy of an RSA key object whose CRT exponents are p - 1 and q - 1: by Fermat both halves
// come out 1, so it signs everything as s = 1, a value whose top words are all zero (about one
// real signature in 2^32 has a zero top word).
inline PriKey rsa_signing_one(const PrivateKeyInfo *pki) {
    PriKey k(PKCryptPriKey_New(nullptr, pki));
    EXPECT_TRUE(k);
    if (!k) return k;
    MINT *m = (MINT *)k->data;  // n, e, d, p, q, dP, dQ, qInv
    EXPECT_EQ(MINT_SubInteger(&m[5], &m[3], 1), 1);
    EXPECT_EQ(MINT_SubInteger(&m[6], &m[4], 1), 1);
    return k;
}

inline struct tm utc(int year, int mon, int day, int hour = 0, int min = 0, int sec = 0) {
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}
inline time_t utc_time(int year, int mon, int day, int hour = 0, int min = 0, int sec = 0) {
    struct tm t = utc(year, mon, day, hour, min, sec);
    return timegm(&t);
}

inline Owned<Name> name(const char *dn) {
    Owned<Name> n(make<Name>(AD_Name));
    EXPECT_EQ(Name_SetByStr(n.get(), dn), 0) << dn;
    return n;
}
inline Owned<ASNInt> integer(int32_t v) {
    Owned<ASNInt> i(make<ASNInt>(AD_Integer));
    ASNInt_SetInt(i.get(), v);
    return i;
}
inline Owned<ASNInt> integer_bytes(const Bytes &b) {
    Owned<ASNInt> i(make<ASNInt>(AD_Integer));
    memcpy(i->data, b.data(), b.size());
    i->len = (int32_t)b.size();
    return i;
}

// What goes into one certificate besides its keys.
struct CertSpec {
    std::string subject, issuer;
    int32_t serial = 1;
    struct tm notBefore = utc(2020, 1, 1);
    struct tm notAfter = utc(2030, 1, 1);
    int ca = -1;       // basicConstraints: -1 none, 0 end entity, 1 CA
    int pathLen = -1;  // with ca 1: pathLenConstraint, -1 none
};

inline Owned<Extensions> extensions_of(const CertSpec &s) {
    if (s.ca < 0) return Owned<Extensions>();
    Owned<Extensions> list(make<Extensions>(AD_Extensions));
    Owned<BasicConstraints> bc(make<BasicConstraints>(AD_BasicConstraints));
    BasicConstraints_Set(bc.get(), s.ca, s.pathLen);
    EXPECT_EQ(Extensions_AddByNid(list.get(), 169, 1, (ASN *)bc.get()), 0);
    return list;
}

// Fills and signs; pss signs with the RSASSA-PSS form of the signer's key (SHA-256).
inline Owned<Certificate> make_cert(const CertSpec &s, const SubjectPublicKeyInfo *spki,
                                    const PrivateKeyInfo *signer, AlgDesc hash,
                                    const Certificate *issuerCert, bool pss = false) {
    Owned<Certificate> c(make<Certificate>(AD_Certificate));
    Owned<Name> subject = name(s.subject.c_str());
    Owned<Name> issuer = name(s.issuer.c_str());
    Owned<ASNInt> serial = integer(s.serial);
    Owned<Extensions> ext = extensions_of(s);
    EXPECT_EQ(TBSCertificate_Set(c->tbsCertificate, serial.get(), issuer.get(), &s.notBefore,
                                 &s.notAfter, subject.get(), spki, ext.get()),
              0);
    int rc;
    if (pss) {
        PriKey pri(PKCryptPriKey_New(nullptr, signer));
        pri->alg = &rsa21;  // the same RSA key, as a PSS signer
        Owned<PrivateKeyInfo> pssKey(PrivateKeyInfo_New_RSAPSS(pri.get(), &sha256));
        rc = CERT_Gen_RSAPSS(c.get(), c->tbsCertificate, pssKey.get(), nullptr, issuerCert);
    } else {
        rc = CERT_Gen(c.get(), c->tbsCertificate, signer, nullptr, hash, issuerCert);
    }
    EXPECT_EQ(rc, 0) << s.subject;
    return c;
}

// A file in the scratch directory with the value's DER, or PEM "CERTIFICATE" for pem.
inline std::string cert_file(const std::string &file, const Certificate *c, bool pem = true) {
    std::string path = scratch_dir() + "/" + file;
    EXPECT_EQ(CERT_WriteFile(c, path.c_str(), pem ? CERT_FORMAT_PEM : CERT_FORMAT_DER), 0);
    return path;
}

inline Owned<RevokedCertificate> revoked_entry(const ASNInt *serial, const struct tm &when) {
    Owned<RevokedCertificate> e(make<RevokedCertificate>(AD_RevokedCertificate));
    ASN *d = (ASN *)e->userCertificate;
    d->copy(d, (const ASN *)serial);
    Time_Set(e->revocationDate, &when);
    return e;
}

// A list by issuer with the given serial numbers, revoked at the given time, signed.
inline Owned<CertificateList> make_crl(const Certificate *issuerCert, const PrivateKeyInfo *key,
                                       const std::vector<int32_t> &serials, AlgDesc hash,
                                       struct tm revokedAt = utc(2021, 6, 1)) {
    Owned<CertificateList> crl(make<CertificateList>(AD_CertificateList));
    struct tm thisUpdate = utc(2021, 7, 1), nextUpdate = utc(2031, 7, 1);
    EXPECT_EQ(TBSCertList_Set(crl->tbsCertList, issuerCert->tbsCertificate->subject, &thisUpdate,
                              &nextUpdate, nullptr, nullptr),
              0);
    for (int32_t s : serials) {
        Owned<ASNInt> i = integer(s);
        EXPECT_EQ(
            TBSCertList_AddRevocatedCert(crl->tbsCertList, revoked_entry(i.get(), revokedAt).get()),
            0);
    }
    EXPECT_EQ(CRL_Gen(crl.get(), nullptr, key, nullptr, hash, issuerCert), 0);
    return crl;
}

inline std::string read_all(const std::string &path) { return krel_test::read_text(path); }
inline Bytes file_bytes(const std::string &path) { return krel_test::read_bytes(path); }

}  // namespace certtest

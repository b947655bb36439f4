// Certificate checks, signature values and digest: see x509_cert.h.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "keys_internal.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "x509_sign_internal.h"

namespace {

x509_signed::Parts parts_of(const Certificate *cert) {
    return {(ASN *)&cert->tbsCertificate->seq.asn, cert->tbsCertificate->signature,
            cert->signatureAlgorithm, cert->signatureValue};
}

// Signature value, TBS DER and CKM verification under one nid; 0 or -10098.
int verify_ckm(const Certificate *cert, const Certificate *issuerCert, const ASNAny *params,
               int hashNid) {
    ASNBuf *der = x509_signed::der_of(cert->tbsCertificate);
    if (der == nullptr) return -1;
    ASNBuf *sig = x509_signed::signature_value(cert->signatureValue);
    int rc = CERT_ERR_SIGNATURE;
    if (sig != nullptr) {
        const int nid = cert->signatureAlgorithm->algorithm->nid;
        int v =
            hashNid != 0
                ? CKM_VerifySignEx(sig, der->data, (BWT)der->len, issuerCert, params, nid, hashNid)
                : CKM_VerifySign(sig, der->data, (BWT)der->len, issuerCert, params, nid);
        if (v == 0) rc = 0;
    }
    free(sig);
    free(der);
    return rc;
}

void time_of(struct tm *out, const Time *t) {
    memset(out, 0, sizeof *out);
    if (Time_Get(out, t) != 0) memset(out, 0, sizeof *out);
}

}  // namespace

extern "C" {

ASNBuf *CERT_GetSignatureValue(const Certificate *cert) {
    return cert == nullptr ? nullptr : x509_signed::signature_value(cert->signatureValue);
}

int CERT_GetSignatureValuePK(PKCryptSignature *sig, const Certificate *cert) {
    if (sig == nullptr || cert == nullptr) return -3;
    return x509_signed::signature_value_pk(sig, parts_of(cert));
}

int CERT_VerifySign(const Certificate *cert, const Certificate *issuerCert, const ASNAny *params) {
    if (cert == nullptr || issuerCert == nullptr) return -1;
    if (cert->signatureAlgorithm->algorithm->nid == Nid_id_RSASSA_PSS)
        return CERT_VerifySign_RSAPSS(cert, issuerCert, params);
    return verify_ckm(cert, issuerCert, params, 0);
}

int CERT_VerifySign_RSAPSS(const Certificate *cert, const Certificate *issuerCert,
                           const ASNAny *params) {
    if (cert == nullptr || issuerCert == nullptr) return -1;
    RSASSA_PSS_params *pss = nullptr;
    if (_ASNAny_GetASN((ASN **)&pss, cert->signatureAlgorithm->parameters, AD_RSASSA_PSS_params) !=
        0)
        return -1;
    int hashNid = pss->hashAlgorithm != nullptr ? pss->hashAlgorithm->algorithm->nid : 0;
    ASN_Delete(&pss->seq.asn);
    if (hashNid <= 0) return -1;
    return verify_ckm(cert, issuerCert, params, hashNid);
}

int CERT_VerifySignPK(const Certificate *cert, const PKCryptKey *pubKey, const PKCryptKey *param,
                      const void *extra) {
    if (cert == nullptr || pubKey == nullptr) return -3;
    return x509_signed::verify_pk(parts_of(cert), pubKey, param, extra, CERT_ERR_KEY_ALG);
}

int CERT_VerifyTime(const Certificate *cert, const struct tm *now) {
    if (cert == nullptr || now == nullptr) return -3;
    struct tm from, to;
    time_of(&from, cert->tbsCertificate->validity->notBefore);
    time_of(&to, cert->tbsCertificate->validity->notAfter);
    if (TM_Compare(&from, now) > 0) return CERT_ERR_NOT_YET_VALID;
    if (TM_Compare(&to, now) < 0) return CERT_ERR_EXPIRED;
    return 0;
}

int CERT_Verify(const Certificate *cert, const Certificate *issuerCert, time_t when,
                const CertificateList *crl, const ASNAny *params) {
    if (cert == nullptr || issuerCert == nullptr) return -1;
    const TBSCertificate *tbs = cert->tbsCertificate;
    if (Name_Compare(tbs->issuer, issuerCert->tbsCertificate->subject) != 0) return CERT_ERR_ISSUER;
    int rc = CERT_VerifySign(cert, issuerCert, params);
    if (rc != 0) return rc;
    struct tm now;
    if (gmtime_r(&when, &now) == nullptr) return -1;
    rc = CERT_VerifyTime(cert, &now);
    if (rc != 0 || crl == nullptr) return rc;
    // A list that the issuer did not sign could hide a revocation: it must verify too.
    if (Name_Compare(tbs->issuer, crl->tbsCertList->issuer) != 0 ||
        CRL_VerifySign(crl, issuerCert, params) != 0)
        return CERT_ERR_CRL_ISSUER;
    if (TBSCertList_CheckRevocated(crl->tbsCertList, tbs->serialNumber) == CRL_REVOKED)
        return CERT_ERR_REVOKED;
    return 0;
}

int CERT_CheckKeyPair(const Certificate *cert, const PrivateKeyInfo *privateKeyInfo,
                      const ASNAny *params) {
    if (cert == nullptr || privateKeyInfo == nullptr) return -1;
    keys::Objects o;
    PKCryptKey *priParam = nullptr;
    o.pub = PKCryptPubKey_New(&o.param, cert->tbsCertificate->subjectPublicKeyInfo);
    o.pri = PKCryptPriKey_New(&priParam, privateKeyInfo);
    if (o.param == nullptr) {
        o.param = priParam;
        priParam = nullptr;
    }
    PKCRYPT_DelParam(priParam);
    if (o.pub == nullptr || o.pri == nullptr) return -1;
    const bool same =
        o.pub->alg == o.pri->alg || (keys::is_rsa(o.pub->alg) && keys::is_rsa(o.pri->alg));
    if (!same) return CERT_ERR_KEY_ALG;
    if (o.param == nullptr && params != nullptr)
        o.param = PKCryptParam_New(params, privateKeyInfo->privateKeyAlgorithm->algorithm->nid);
    return PKCRYPT_CheckKeyPair(o.pri, o.pub, o.param);
}

int CERT_CheckKeyPairPK(const Certificate *cert, const PKCryptKey *priKey,
                        const PKCryptKey *param) {
    if (cert == nullptr || priKey == nullptr) return -1;
    keys::Objects o;
    o.pub = PKCryptPubKey_New(&o.param, cert->tbsCertificate->subjectPublicKeyInfo);
    if (o.pub == nullptr) return -1;
    if (priKey->alg != o.pub->alg) return CERT_ERR_KEY_ALG;
    return PKCRYPT_CheckKeyPair(priKey, o.pub, o.param != nullptr ? o.param : param);
}

int CERT_GetCertHash(BYTE *digest, BWT *digestLen, const Certificate *cert, AlgDesc hashAlg) {
    if (digest == nullptr || digestLen == nullptr || cert == nullptr || hashAlg == nullptr)
        return -1;
    ASNBuf *der = x509_signed::der_of(cert);
    if (der == nullptr) return -1;
    HashContext ctx;
    int rc = HASH_InitializeEx(&ctx, hashAlg);
    if (rc == 0) {
        HASH_Update(&ctx, der->data, (BWT)der->len);
        HASH_Finalize(digest, digestLen, &ctx);
    }
    free(der);
    return rc == 0 ? 0 : -1;
}

}  // extern "C"

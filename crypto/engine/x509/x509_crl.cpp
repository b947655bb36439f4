// Revocation lists: reading, writing, filling, signing and verifying; see x509_crl.h.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/x509_crl.h"
#include "x509_sign_internal.h"

namespace {

x509_signed::Parts parts_of(const CertificateList *crl) {
    return {(ASN *)&crl->tbsCertList->seq.asn, crl->tbsCertList->signature, crl->signatureAlgorithm,
            crl->signature};
}

int copy_value(void *dst, const void *src) {
    ASN *d = (ASN *)dst;
    return d->copy(d, (const ASN *)src) == 0 ? 0 : -1;
}

CertificateList *decode(ASNBuf *b) {
    b->index = 0;
    return (CertificateList *)ASNSeq_New(AD_CertificateList, b, 0);
}

int take_tbs(CertificateList *crl, const TBSCertList *tbs) {
    if (tbs == nullptr || tbs == crl->tbsCertList) return 0;
    return copy_value(crl->tbsCertList, tbs);
}

// Creates an absent OPTIONAL member.
int ensure(void *slot, TBSCertList *tbs) {
    ASN **s = (ASN **)slot;
    return *s != nullptr ? 0 : ASNSeq_NewOptional(s, &tbs->seq);
}

void drop(void *slot, TBSCertList *tbs) {
    ASN **s = (ASN **)slot;
    if (*s != nullptr) ASNSeq_DelOptional(s, &tbs->seq);
}

// The contents of a DER element: what follows its identifier and length octets.
bool contents_of(const ASNBuf *der, const BYTE **p, int32_t *n) {
    if (der->len < 2) return false;
    int32_t head = 2;
    if (der->data[1] & 0x80) head += der->data[1] & 0x7F;
    if (head > der->len) return false;
    *p = der->data + head;
    *n = der->len - head;
    return true;
}

}  // namespace

extern "C" {

CertificateList *CRL_NewFromMem(const BYTE *data, int32_t length) {
    if (data == nullptr || length < 1) return nullptr;
    ASNBuf b = {(BYTE *)data, length, 0};
    return decode(&b);
}

CertificateList *CRL_NewFromFile(const char *path) {
    if (path == nullptr) return nullptr;
    ASNBuf *b = ASNBuf_NewFromFile(path);
    if (b == nullptr) return nullptr;
    CertificateList *crl = decode(b);
    free(b);
    return crl;
}

int CRL_WriteFile(const CertificateList *crl, const char *path) {
    if (crl == nullptr || path == nullptr) return -1;
    ASNBuf *der = x509_signed::der_of(crl);
    if (der == nullptr) return -1;
    int rc = x509_signed::write_der_or_pem(path, der, false, nullptr, 0);
    free(der);
    return rc;
}

int CRL_SetTBSCertListP(CertificateList *crl, TBSCertList *tbsCertList) {
    if (crl == nullptr || tbsCertList == nullptr) return -3;
    if (crl->tbsCertList != tbsCertList) {
        ASN_Delete((ASN *)crl->tbsCertList);
        crl->tbsCertList = tbsCertList;
    }
    return 0;
}

int TBSCertList_Set(TBSCertList *tbs, const Name *issuer, const struct tm *thisUpdate,
                    const struct tm *nextUpdate, const RevokedCertificates *revoked,
                    const Extensions *extensions) {
    if (tbs == nullptr || issuer == nullptr || thisUpdate == nullptr) return -3;
    if (ensure(&tbs->version, tbs) != 0 || ASNInt_SetInt(tbs->version, 0) != 0 ||
        copy_value(tbs->issuer, issuer) != 0 || Time_Set(tbs->thisUpdate, thisUpdate) != 0)
        return -1;
    if (nextUpdate == nullptr)
        drop(&tbs->nextUpdate, tbs);
    else if (ensure(&tbs->nextUpdate, tbs) != 0 || Time_Set(tbs->nextUpdate, nextUpdate) != 0)
        return -1;
    if (revoked == nullptr) {
        drop(&tbs->revokedCertificates, tbs);
    } else {
        ASNBuf *der = x509_signed::der_of(revoked);
        const BYTE *p;
        int32_t n;
        bool ok = der != nullptr && contents_of(der, &p, &n) &&
                  ensure(&tbs->revokedCertificates, tbs) == 0;
        if (ok) {
            ASNBuf raw = {(BYTE *)p, n, 0};
            ok = ASNAny_Set(tbs->revokedCertificates, &raw) >= 0;
        }
        free(der);
        if (!ok) return -1;
    }
    if (extensions == nullptr) {
        drop(&tbs->crlExtensions, tbs);
        return 0;
    }
    if (ensure(&tbs->crlExtensions, tbs) != 0 || ASNInt_SetInt(tbs->version, 1) != 0 ||
        copy_value(tbs->crlExtensions, extensions) != 0)
        return -1;
    return 0;
}

int CRL_Gen(CertificateList *crl, const TBSCertList *tbsCertList,
            const PrivateKeyInfo *privateKeyInfo, const ASNAny *params, AlgDesc hashAlg,
            const Certificate *issuerCert) {
    if (crl == nullptr || privateKeyInfo == nullptr) return -3;
    if (hashAlg == nullptr || take_tbs(crl, tbsCertList) != 0) return -1;
    int sigNid = AlgNid_GetSigAlgNid(privateKeyInfo->privateKeyAlgorithm->algorithm->nid,
                                     AlgDesc_GetHashAlgNid(hashAlg));
    return x509_signed::sign_pki(parts_of(crl), sigNid,
                                 x509_signed::issuer_params(issuerCert, params), privateKeyInfo,
                                 issuerCert, params, hashAlg);
}

int CRL_GenPK(CertificateList *crl, const TBSCertList *tbsCertList, const PKCryptKey *priKey,
              const PKCryptKey *param, AlgDesc hashAlg, const void *extra) {
    if (crl == nullptr || priKey == nullptr) return -3;
    if (hashAlg == nullptr || take_tbs(crl, tbsCertList) != 0) return -1;
    return x509_signed::sign_pk(parts_of(crl), priKey, param, hashAlg, extra);
}

ASNBuf *CRL_GetSignatureValue(const CertificateList *crl) {
    return crl == nullptr ? nullptr : x509_signed::signature_value(crl->signature);
}

int CRL_GetSignatureValuePK(PKCryptSignature *sig, const CertificateList *crl) {
    if (sig == nullptr || crl == nullptr) return -3;
    return x509_signed::signature_value_pk(sig, parts_of(crl));
}

int CRL_VerifySign(const CertificateList *crl, const Certificate *issuerCert,
                   const ASNAny *params) {
    if (crl == nullptr || issuerCert == nullptr) return -3;
    ASNBuf *der = x509_signed::der_of(crl->tbsCertList);
    if (der == nullptr) return -1;
    ASNBuf *sig = x509_signed::signature_value(crl->signature);
    int rc = sig == nullptr ? -1
                            : CKM_VerifySign(sig, der->data, (BWT)der->len, issuerCert, params,
                                             crl->signatureAlgorithm->algorithm->nid);
    free(sig);
    free(der);
    return rc;
}

int CRL_VerifySignPK(const CertificateList *crl, const PKCryptKey *pubKey, const PKCryptKey *param,
                     const void *extra) {
    if (crl == nullptr || pubKey == nullptr) return -3;
    return x509_signed::verify_pk(parts_of(crl), pubKey, param, extra, CRL_ERR_KEY_ALG);
}

}  // extern "C"

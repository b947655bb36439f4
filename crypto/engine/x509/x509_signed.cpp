// Signing, verifying and writing of certificates and revocation lists: see
// x509_sign_internal.h.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "keys_internal.h"
#include "oxu_ce-3.2/base64.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/pk_sig.h"
#include "x509_sign_internal.h"

namespace x509_signed {

int set_algorithms(const Parts &p, int nid, const ASNAny *params) {
    // Parameters left from an earlier signature must not outlive a change of key.
    AlgorithmIdentifier *algs[2] = {p.tbsAlg, p.outerAlg};
    for (AlgorithmIdentifier *a : algs) {
        if (a->parameters != nullptr) ASNSeq_DelOptional((ASN **)&a->parameters, &a->seq);
        if (AlgorithmIdentifier_SetNid(a, nid, params) != 0) return -1;
    }
    return 0;
}

const ASNAny *issuer_params(const Certificate *issuerCert, const ASNAny *params) {
    if (issuerCert != nullptr && issuerCert->tbsCertificate != nullptr &&
        issuerCert->tbsCertificate->subjectPublicKeyInfo != nullptr) {
        const ASNAny *own = issuerCert->tbsCertificate->subjectPublicKeyInfo->algorithm->parameters;
        if (own != nullptr && own->len > 0) return own;
    }
    return params;
}

int sign_pki(const Parts &p, int sigNid, const ASNAny *algParams, const PrivateKeyInfo *pki,
             const Certificate *issuerCert, const ASNAny *params, AlgDesc hash) {
    if (sigNid <= 0 || set_algorithms(p, sigNid, algParams) != 0) return -1;
    ASNBuf *der = der_of(p.tbs);
    if (der == nullptr) return -1;
    ASNBuf *sig = nullptr;
    int rc = CKM_Sign(&sig, nullptr, der->data, (BWT)der->len, pki, issuerCert, params, hash);
    if (rc == 0 && ASNBitStr_Set(p.signature, sig->data, 8 * sig->len) < 0) rc = -1;
    free(sig);
    free(der);
    return rc;
}

int sign_pk(const Parts &p, const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
            const void *extra) {
    int nid = AlgDesc_GetSigAlgNid(priKey->alg, hash);
    if (nid == 0) return -1;
    ASNAny *params = nullptr;
    if (param != nullptr && (params = Parameter_New(param)) == nullptr) return -1;
    int rc = set_algorithms(p, nid, params);
    ASN_Delete((ASN *)params);
    if (rc != 0) return -1;
    ASNBuf *der = der_of(p.tbs);
    if (der == nullptr) return -1;
    PKCryptSignature sig;
    memset(&sig, 0, sizeof sig);
    rc = PKCRYPT_Sign(&sig, der->data, (BWT)der->len, priKey, param, hash, extra);
    free(der);
    if (rc != 0) return -1;
    ASNBuf *enc = keys::sig_encode_signed(&sig, priKey);
    if (enc == nullptr) return -1;
    rc = ASNBitStr_Set(p.signature, enc->data, 8 * enc->len) < 0 ? -1 : 0;
    free(enc);
    return rc;
}

ASNBuf *signature_value(const ASNBitStr *sig) {
    if (sig == nullptr || sig->bitLen < 0 || sig->bitLen > 8 * CERT_SIGNATURE_MAX) return nullptr;
    ASNBuf *b = ASNBuf_New(CERT_SIGNATURE_MAX);
    if (b == nullptr) return nullptr;
    int32_t bits = ASNBitStr_Get(b->data, 8 * CERT_SIGNATURE_MAX, sig);
    if (bits < 0) {
        free(b);
        return nullptr;
    }
    b->len = bits / 8;
    return b;
}

int signature_value_pk(PKCryptSignature *sig, const Parts &p) {
    ASNBuf *b = signature_value(p.signature);
    if (b == nullptr) return -1;
    int rc = Sig_Decode(sig, b, p.outerAlg->algorithm->nid);
    free(b);
    return rc;
}

int verify_pk(const Parts &p, const PKCryptKey *pubKey, const PKCryptKey *param, const void *extra,
              int keyAlgError) {
    PKCryptSignature sig;
    memset(&sig, 0, sizeof sig);
    if (signature_value_pk(&sig, p) != 0) return -1;
    ASNBuf *der = der_of(p.tbs);
    if (der == nullptr) return -1;
    const int nid = p.outerAlg->algorithm->nid;
    int rc;
    if (AlgNid_GetPKAlgDesc(nid) != pubKey->alg)
        rc = keyAlgError;
    else
        rc = PKCRYPT_Verify(&sig, der->data, (BWT)der->len, pubKey, param,
                            AlgNid_GetHashAlgDesc(nid), extra);
    free(der);
    return rc;
}

namespace {

bool write_all(int fd, const BYTE *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

}  // namespace

int write_file(const char *path, const BYTE *const *pieces, const size_t *lens, int count) {
    size_t plen = strlen(path);
    size_t cap = plen + 48;
    char *tmp = (char *)malloc(cap);
    if (tmp == nullptr) return -1;
    // O_EXCL: an existing file of that name (a stale temporary, a planted link) is never
    // written through; the mode is the one fopen "wb" would give.
    int fd = -1;
    static unsigned counter;
    for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
        snprintf(tmp, cap, "%s.tmp-%ld-%u", path, (long)getpid(),
                 __atomic_fetch_add(&counter, 1u, __ATOMIC_RELAXED));
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        free(tmp);
        return -1;
    }
    bool ok = true;
    for (int i = 0; i < count && ok; i++) ok = write_all(fd, pieces[i], lens[i]);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp, path) == 0;
    if (!ok) unlink(tmp);
    free(tmp);
    return ok ? 0 : -1;
}

int write_der_or_pem(const char *path, const ASNBuf *der, bool pem, const char *label,
                     int32_t textRoom) {
    if (!pem) {
        const BYTE *pieces[] = {der->data};
        const size_t lens[] = {(size_t)der->len};
        return write_file(path, pieces, lens, 1);
    }
    // Four times the DER holds the Base64 text with its line breaks.
    if (textRoom <= 0) textRoom = der->len > (INT32_MAX - 8) / 4 ? -1 : der->len * 4 + 8;
    char *text = textRoom > 0 ? (char *)malloc((size_t)textRoom) : nullptr;
    if (text == nullptr) return -4;
    int rc = Base64_EncodeWithNewLine(text, textRoom, der->data, der->len) == 0 ? 0 : -1;
    if (rc == 0) {
        const char *parts[] = {"-----BEGIN ", label, "-----\n", text,
                               "\n-----END ", label, "-----"};
        const BYTE *pieces[7];
        size_t lens[7];
        for (int i = 0; i < 7; i++) {
            pieces[i] = (const BYTE *)parts[i];
            lens[i] = strlen(parts[i]);
        }
        rc = write_file(path, pieces, lens, 7);
    }
    free(text);
    return rc;
}

}  // namespace x509_signed

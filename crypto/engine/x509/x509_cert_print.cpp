// Printable summary of a certificate: see x509_cert.h.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "alg_table.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"

namespace {

// Upper-case hex of the octets, cut to the field (the terminator always fits).
void hex_cut(char *dst, size_t cap, const BYTE *p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    size_t k = 0;
    for (size_t i = 0; i < n && k + 2 < cap; i++) {
        dst[k++] = digits[p[i] >> 4];
        dst[k++] = digits[p[i] & 15];
    }
    dst[k] = '\0';
}

void copy_cut(char *dst, size_t cap, const char *src) {
    size_t n = strlen(src);
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void registry_name(char *dst, size_t cap, int nid) {
    char name[OID_NAME_MAX + 16];
    Nid_Sprint(name, nid >= 0 && nid <= NID_MAX ? nid : -1);
    copy_cut(dst, cap, name);
}

// 8 bits an octet, less the leading zero bits of the first (at most one octet's worth).
int32_t int_bits(const ASNInt *v) {
    if (v == nullptr || v->len <= 0) return -1;
    int32_t bits = 8 * v->len;
    for (int b = 7; b >= 0 && !(v->data[0] & (1 << b)); b--) bits--;
    return bits;
}

int32_t key_bits(int nid, const ASNBitStr *key) {
    if (key == nullptr || key->len <= 1) return -1;
    const keys::Scheme *scheme = keys::scheme_by_nid(nid);
    if (scheme == nullptr || scheme->label == nullptr) return -1;
    bool rsaKey = scheme->family == keys::Family::Rsa;
    const ASNDescriptor *d = rsaKey ? AD_RSAPublicKey : AD_Integer;
    ASNBuf b = {(BYTE *)key->data + 1, key->len - 1, 0};
    ASN *v = ((ASNNewFunc)d[0].type)(d, &b, 0);
    if (v == nullptr) return -1;
    int32_t bits = int_bits(rsaKey ? ((RSAPublicKey *)v)->modulus : (ASNInt *)v);
    ASN_Delete(v);
    return bits;
}

void print_time(char *text, size_t cap, struct tm *local, const Time *t) {
    if (Time_Sprint(text, (int)cap, t) < 0) text[0] = '\0';
    struct tm utc;
    if (Time_Get(&utc, t) != 0 || GmtimeToLocaltime(local, &utc) == (time_t)-1)
        memset(local, 0, sizeof *local);
}

}  // namespace

extern "C" {

CertPrintCtx *CERT_NewPrintCtx(const Certificate *cert) {
    if (cert == nullptr || cert->tbsCertificate == nullptr) return nullptr;
    CertPrintCtx *ctx = (CertPrintCtx *)calloc(1, sizeof(CertPrintCtx));
    if (ctx == nullptr) return nullptr;
    const TBSCertificate *tbs = cert->tbsCertificate;

    int32_t version = 0;
    if (ASNInt_GetInt(&version, tbs->version) != 0)
        copy_cut(ctx->version, sizeof ctx->version, "unknown");
    else if (version >= 0 && version <= 2)
        snprintf(ctx->version, sizeof ctx->version, "V%d", (int)version + 1);
    else {
        char text[32];
        snprintf(text, sizeof text, "unknown (%d)", (int)version);
        copy_cut(ctx->version, sizeof ctx->version, text);
    }

    const ASNInt *serial = tbs->serialNumber;
    int32_t skip = 0;
    while (skip < serial->len && serial->data[skip] == 0) skip++;
    if (skip == serial->len)
        copy_cut(ctx->serialNumber, sizeof ctx->serialNumber, "0");
    else
        hex_cut(ctx->serialNumber, sizeof ctx->serialNumber, serial->data + skip,
                (size_t)(serial->len - skip));

    registry_name(ctx->signatureAlgorithm, sizeof ctx->signatureAlgorithm,
                  tbs->signature->algorithm->nid);
    ctx->issuer = Name_NewPrintCtx(tbs->issuer);
    print_time(ctx->notBefore, sizeof ctx->notBefore, &ctx->notBeforeTime,
               tbs->validity->notBefore);
    print_time(ctx->notAfter, sizeof ctx->notAfter, &ctx->notAfterTime, tbs->validity->notAfter);
    ctx->subject = Name_NewPrintCtx(tbs->subject);

    const SubjectPublicKeyInfo *spki = tbs->subjectPublicKeyInfo;
    const int nid = spki->algorithm->algorithm->nid;
    const keys::Scheme *scheme = keys::scheme_by_nid(nid);
    const char *fixed = scheme ? scheme->label : nullptr;
    if (fixed != nullptr)
        copy_cut(ctx->publicKeyAlgorithm, sizeof ctx->publicKeyAlgorithm, fixed);
    else
        registry_name(ctx->publicKeyAlgorithm, sizeof ctx->publicKeyAlgorithm, nid);
    ctx->publicKeyBits = key_bits(nid, spki->subjectPublicKey);
    const ASNBitStr *key = spki->subjectPublicKey;
    if (key->len > 1)
        hex_cut(ctx->publicKey, sizeof ctx->publicKey, key->data + 1, (size_t)(key->len - 1));

    if (tbs->extensions != nullptr)
        ctx->extensions = Extensions_NewPrintCtxInX509PKC(tbs->extensions);
    return ctx;
}

void CERT_DelPrintCtx(CertPrintCtx *ctx) {
    if (ctx == nullptr) return;
    Name_DelPrintCtx(ctx->issuer);
    Name_DelPrintCtx(ctx->subject);
    Extensions_DelPrintCtxInX509PKC(ctx->extensions);
    free(ctx);
}

}  // extern "C"

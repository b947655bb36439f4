// Certificate serial numbers and key identifiers; see x509_serial.h.
#include "oxu_ce-3.2/x509_serial.h"

#include <string.h>
#include <time.h>

#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"

namespace {

int make_serial(ASNInt *serial) {
    if (serial == nullptr) return -1;
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    uint32_t secs = (uint32_t)now.tv_sec;
    uint32_t ms = (uint32_t)(now.tv_nsec / 1000000);
    BYTE sn[SERIAL_NUMBER_LEN];
    sn[0] = (BYTE)(secs >> 24);
    sn[1] = (BYTE)(secs >> 16);
    sn[2] = (BYTE)(secs >> 8);
    sn[3] = (BYTE)secs;
    sn[4] = (BYTE)(ms >> 8);
    sn[5] = (BYTE)ms;
    if (HASHDRBG_GetRandNum(sn + 6, 8 * (SERIAL_NUMBER_LEN - 6)) != 0) return -1;
    return ASNInt_SetBin(serial, sn, SERIAL_NUMBER_LEN) < 0 ? -1 : 0;
}

}  // namespace

int CertificateSerialNumber_Gen(ASNInt *serial, const Name *issuer, const Name *subject) {
    if (issuer == nullptr || subject == nullptr) return -1;
    return make_serial(serial);
}

int CertificateSerialNumber_Gen2(ASNInt *serial, const ASN *first, const ASN *second) {
    if (first == nullptr || second == nullptr) return -1;
    return make_serial(serial);
}

ASNStr *KeyIdentifier_Gen(const ASNBitStr *subjectPublicKey) {
    if (subjectPublicKey == nullptr || subjectPublicKey->len < 1 ||
        subjectPublicKey->len > ASN_BITSTR_MAX)
        return nullptr;
    HashContext ctx;
    HASH_Initialize(&ctx, &sha1);
    HASH_Update_KOXU(&ctx, subjectPublicKey->data + 1, (BWT)(subjectPublicKey->len - 1));
    BYTE digest[20];
    BWT n = 0;
    HASH_Finalize(digest, &n, &ctx);
    ASNStr *id = (ASNStr *)ASNStr_New(AD_OctetString, nullptr, 0);
    if (id == nullptr) return nullptr;
    if (ASNStr_Set(id, digest, (int32_t)n) < 0) {
        ASN_Delete(&id->asn);
        return nullptr;
    }
    return id;
}

// Attribute certificates from arbitrary octets: decode, every reader and check, the typed
// attribute values, and the DER round trip.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "oxu_ce-3.2/attcert.h"
#include "oxu_ce-3.2/oid_registry.h"

namespace {

// Every value of the attribute of that type decodes or not, without harm.
void read_values(const AttributeCertificate *ac, const Oid *type, const ASNDescriptor *d) {
    for (int i = 0; i < 4; i++) {
        ASNBuf *v = ATTCERT_GetAttributeByOid(ac, type, i);
        if (v == nullptr) break;
        fuzz_trap(v->len > 0);
        ASN *value = ((ASNNewFunc)d[0].type)(d, v, 0);
        if (value != nullptr) check_roundtrip(value, d);
        ASN_Delete(value);
        free(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ASNBuf *b = fuzz_input(data, size);
    if (b == nullptr) return 0;
    AttributeCertificate *ac = (AttributeCertificate *)ASNSeq_New(AD_AttributeCertificate, b, 0);
    if (ac != nullptr) {
        struct tm now, from, to;
        memset(&now, 0, sizeof now);
        now.tm_year = 125, now.tm_mday = 1;
        int r = ATTCERT_VerifyTime(ac, &now);
        fuzz_trap(r == 0 || r == CERT_ERR_EXPIRED || r == CERT_ERR_NOT_YET_VALID);
        fuzz_trap(ATTCERT_GetValidity(&from, &to, ac) == 0);
        ASNBuf *sig = ATTCERT_GetSignatureValue(ac);
        free(sig);
        // No issuer key here: the signature check must still fail cleanly.
        Certificate *empty = (Certificate *)ASNSeq_New(AD_Certificate, nullptr, 0);
        fuzz_trap(ATTCERT_VerifySign(ac, empty, nullptr) != 0);
        ASN_Delete((ASN *)empty);
        read_values(ac, &Oid_role, AD_RoleSyntax);
        read_values(ac, &Oid_morva_permissions, AD_Permissions);
        check_roundtrip((ASN *)ac, AD_AttributeCertificate);
    }
    ASN_Delete((ASN *)ac);
    free(b);
    return 0;
}

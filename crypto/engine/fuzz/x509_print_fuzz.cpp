// Names, general names, extensions and the extension syntaxes decoded from arbitrary octets,
// then printed into buffers of several sizes and encoded again. The first octet picks the
// type; the rest is the encoding. Printers must stay inside their buffers and terminate them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_print.h"
#include "oxu_ce-3.2/x509_time.h"

namespace {

// Decodes one value of a type picked by the first input octet, prints it at a range of buffer
// sizes and encodes it again. The entry point builds the value and owns it; print_all only reads
// it through the printers, and check_bounded aborts on a missing terminator or a wrong length.
// Extension lists take a second route, where each extension's value is also decoded as general
// names and printed. Types without a printer here are still decoded and encoded.
const ASNDescriptor *const kTypes[] = {
    AD_Name, AD_GeneralNames, AD_GeneralName, AD_Extensions, AD_Extension,
    AD_BasicConstraints, AD_CertificatePolicies, AD_CRLDistPointsSyntax,
    AD_AuthorityKeyIdentifier, AD_AuthorityInfoAccessSyntax, AD_NameConstraints,
    AD_PolicyConstraints, AD_PolicyMappings, AD_PrivateKeyUsagePeriod, AD_ExtKeyUsageSyntax,
    AD_IssuingDistributionPoint, AD_Validity, AD_Time, AD_SeqOfAttribute,
    AD_SeqOfAttributeTypeAndValue, AD_UserNotice, AD_DirectoryString};
// With 22 entries, octet 25 wraps to index 3, AD_Extensions.
const size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

const int kSizes[] = {1, 2, 5, 16, 64, 300, 4096};

// A positive r must equal the string length and stay below size, so a printer may not return the
// length it would have needed. For r of zero or less only the terminator is checked.
void check_bounded(const char *buf, int size, int r) {
    if (memchr(buf, 0, (size_t)size) == nullptr) abort();
    if (r > 0 && (r >= size || strlen(buf) != (size_t)r)) abort();
}

void print_all(const ASNDescriptor *type, ASN *v) {
    for (int size : kSizes) {
        char *buf = (char *)malloc((size_t)size);  // exact size: ASan sees any overrun
        // Both name printers share the buffer, so the second overwrites the text of the first.
        if (type == AD_Name) {
            check_bounded(buf, size, Name_Sprint(buf, size, (const Name *)v));
            check_bounded(buf, size, Name_SprintLine(buf, size, (const Name *)v));
        } else if (type == AD_GeneralNames) {
            check_bounded(buf, size, GeneralNames_Sprint(buf, size, (const GeneralNames *)v));
        } else if (type == AD_GeneralName) {
            int r = GeneralName_Sprint(buf, size, (const GeneralName *)v);
            // Zero and negative results carry no length, so only termination is checked.
            check_bounded(buf, size, r > 0 ? r : -1);
        } else if (type == AD_Time) {
            // Starts from an empty string, so a call that writes nothing still passes the check.
            buf[0] = 0;
            Time_Sprint(buf, size, (const Time *)v);
            check_bounded(buf, size, -1);
            buf[0] = 0;
            Time_SprintByFormat(buf, size, (const Time *)v, "YYYY-MM-DD hh:mm:ss");
            check_bounded(buf, size, -1);
        }
        free(buf);
    }
    if (type == AD_Name) {
        NamePrintCtx *ctx = Name_NewPrintCtx((const Name *)v);
        // The loop tolerates a null context; keys must end within 8 octets and values within 64.
        for (int i = 0; ctx && i < ctx->count; i++)
            if (!memchr(ctx->entries[i].key, 0, 8) || !memchr(ctx->entries[i].value, 0, 64))
                abort();
        Name_DelPrintCtx(ctx);
        Name_Compare((const Name *)v, (const Name *)v);
        char value[8];
        int nid;
        Name_Get(value, sizeof value, &nid, (const Name *)v, 0, 0);
    }
}

}  // namespace

// An input of one octet gives an empty encoding; the upper limit keeps the length within int32_t.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const ASNDescriptor *type = kTypes[data[0] % kTypeCount];
    ASNBuf b = {(BYTE *)data + 1, (int32_t)(size - 1), 0};
    ASN *v = ((ASNNewFunc)type[0].type)(type, &b, 0);
    if (v == nullptr) return 0;
    print_all(type, v);
    if (type == AD_Extensions) {
        const Extensions *list = (const Extensions *)v;
        for (int32_t i = 0; i < list->size; i++) {
            const Extension *e = (const Extension *)list->elm[i];
            // A null result means this extension gave no general names, and printing is skipped.
            ASN *g = _Extension_GetByType(nullptr, e, AD_GeneralNames);
            if (g) print_all(AD_GeneralNames, g);
            ASN_Delete(g);
        }
    }
    // Encodes the tree after the printers have used it.
    ASNBuf *der = ASN_EncodeDER(v);
    ASNBuf_Delete(der);
    ASN_Delete(v);
    return 0;
}

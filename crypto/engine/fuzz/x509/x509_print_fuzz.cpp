// Names, general names, extensions and the extension syntaxes decoded from arbitrary octets,
// then printed into exact-size heap buffers of several sizes and encoded again; extension lists
// also go through the print context. The first octet picks the type; the rest is the encoding.
// Printers must stay inside their buffers and terminate them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/x509_ext.h"
#include "oxu_ce-3.2/x509_exttypes.h"
#include "oxu_ce-3.2/x509_print.h"
#include "oxu_ce-3.2/x509_time.h"

namespace {

// clang-format off
const ASNDescriptor *const kTypes[] = {
    AD_Name, AD_GeneralNames, AD_GeneralName, AD_Extensions, AD_Extension, AD_BasicConstraints,
    AD_CertificatePolicies, AD_CRLDistPointsSyntax, AD_AuthorityKeyIdentifier,
    AD_AuthorityInfoAccessSyntax, AD_NameConstraints, AD_PolicyConstraints, AD_PolicyMappings,
    AD_PrivateKeyUsagePeriod, AD_ExtKeyUsageSyntax, AD_IssuingDistributionPoint, AD_Validity,
    AD_Time, AD_SeqOfAttribute, AD_SeqOfAttributeTypeAndValue, AD_UserNotice, AD_DirectoryString,
    // New types go at the end so the seeds' first octets keep their meaning.
    AD_BitString, AD_Enumerate, AD_GeneralSubtrees};
// The modulus for the first octet: the table has 25 entries, so octet 3 and octet 28 (28 % 25)
// both pick AD_Extensions. Adding a type shifts what octets at or above the old count select.
const size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// Size 1 leaves room for the terminator alone, and the small sizes force truncation in nearly any
// output. print_extension pairs entries three apart, so a change in the number of entries changes
// its pairs too.
const int kSizes[] = {1, 2, 5, 16, 64, 300, 2048, 4096};

// Aborts unless a zero octet lies within the buffer. A positive r must also be the length really
// written: with size 5, r = 4 needs a string of four characters, and r = 5 aborts even if the text
// was cut short. Zero or a negative r checks the terminator only.
void check_bounded(const char *buf, int size, int r) {
    if (memchr(buf, 0, (size_t)size) == nullptr) abort();
    if (r > 0 && (r >= size || strlen(buf) != (size_t)r)) abort();
}

// The common signature that lets printers of different types share one table.
typedef int (*Printer)(char *, int, const ASN *);
// Turns a typed printer into a Printer. F is a template argument, so each instance is a function
// of its own that casts the value inside; calling F through a cast function pointer would be
// undefined behaviour.
template <typename T, int (*F)(char *, int, const T *)>
int as_printer(char *b, int n, const ASN *v) {
    return F(b, n, (const T *)v);
}

// A type may have several rows, and print_all runs each of them. Rows of one type must stay
// adjacent, because the entry point skips a repeated type only by comparing it with the row
// before.
struct TypePrinter {
    const ASNDescriptor *type;
    Printer print;
};
// clang-format on
// clang-format off
const TypePrinter kPrinters[] = {
    {AD_Name, as_printer<Name, Name_Sprint>},
    {AD_Name, as_printer<Name, Name_SprintLine>},
    {AD_GeneralNames, as_printer<GeneralNames, GeneralNames_Sprint>},
    {AD_BasicConstraints, as_printer<BasicConstraints, BasicConstraints_Sprint>},
    {AD_CertificatePolicies, as_printer<CertificatePolicies, CertificatePolicies_Sprint>},
    {AD_CRLDistPointsSyntax, as_printer<CRLDistPointsSyntax, CRLDistributionPoints_Sprint>},
    {AD_AuthorityKeyIdentifier, as_printer<AuthorityKeyIdentifier, AuthorityKeyIdentifier_Sprint>},
    {AD_AuthorityInfoAccessSyntax,
     as_printer<AuthorityInfoAccessSyntax, AuthorityInfoAccessSyntax_Sprint>},
    {AD_NameConstraints, as_printer<NameConstraints, NameConstraints_Sprint>},
    {AD_PolicyConstraints, as_printer<PolicyConstraints, PolicyConstraints_Sprint>},
    {AD_PolicyMappings, as_printer<PolicyMappings, PolicyMappings_Sprint>},
    {AD_PrivateKeyUsagePeriod, as_printer<PrivateKeyUsagePeriod, PrivateKeyUsagePeriod_Sprint>},
    {AD_BitString, as_printer<ASNBitStr, KeyUsage_Sprint>},
    {AD_BitString, as_printer<ASNBitStr, ReasonFlags_Sprint>},
    {AD_Enumerate, as_printer<ASNEnum, ReasonCode_Sprint>},
    {AD_GeneralSubtrees, as_printer<GeneralSubtrees, GeneralSubtrees_Sprint>},
};
// clang-format on

void print_extension(const Extension *e) {
    // With eight sizes, (i + 3) % n never equals i: 1 goes with 16, 64 with 4096, and 300 wraps
    // round to 1. Each buffer is thus at times the smaller one, which shows up a mix-up of the two
    // lengths.
    const size_t n = sizeof kSizes / sizeof kSizes[0];
    for (size_t i = 0; i < n; i++) {
        // Name and value of different sizes, each exactly allocated.
        int size = kSizes[i], other = kSizes[(i + 3) % n];
        char *name = (char *)malloc((size_t)size);
        char *value = (char *)malloc((size_t)other);
        // Truncation is no excuse for failure here: a nonzero result aborts at the smallest sizes
        // too.
        if (Extension_SprintInX509PKC(name, size, value, other, e) != 0) abort();
        check_bounded(name, size, -1);
        check_bounded(value, other, -1);
        free(name);
        free(value);
    }
}

// The context must exist and hold one entry for each extension, even for an empty list. It is
// released before the extensions are printed singly.
void print_extensions(const Extensions *list) {
    ExtensionsPrintCtx *ctx = Extensions_NewPrintCtxInX509PKC(list);
    if (ctx == nullptr || ctx->count != list->size) abort();
    for (int i = 0; i < ctx->count; i++) {
        const ExtensionPrintEntry &e = ctx->entries[i];
        // sizeof gives the bound only while name and value are arrays inside the entry; as
        // pointers they would be checked over the pointer's size.
        if (!memchr(e.name, 0, sizeof e.name) || !memchr(e.value, 0, sizeof e.value)) abort();
        if (e.critical != 0 && e.critical != 1) abort();
    }
    Extensions_DelPrintCtxInX509PKC(ctx);
    for (int32_t i = 0; i < list->size; i++) print_extension((const Extension *)list->elm[i]);
}

// Runs the table's printers for the type at each size, then the functions that do not fit the
// table, then the print contexts. The caller keeps ownership of v.
void print_all(const ASNDescriptor *type, ASN *v) {
    for (int size : kSizes) {
        for (const TypePrinter &p : kPrinters) {
            if (p.type != type) continue;
            char *buf = (char *)malloc((size_t)size);  // exact size: ASan sees any overrun
            check_bounded(buf, size, p.print(buf, size, v));
            free(buf);
        }
        // GeneralName and Time are handled apart from the table: the first may return zero or
        // less, the second gives no length that is checked.
        char *buf = (char *)malloc((size_t)size);
        if (type == AD_GeneralName) {
            int r = GeneralName_Sprint(buf, size, (const GeneralName *)v);
            check_bounded(buf, size, r > 0 ? r : -1);
        } else if (type == AD_Time) {
            // malloc leaves the octets undefined, so the string is made empty first; a call that
            // writes nothing then still leaves a terminated buffer.
            buf[0] = 0;
            Time_Sprint(buf, size, (const Time *)v);
            check_bounded(buf, size, -1);
            buf[0] = 0;
            Time_SprintByFormat(buf, size, (const Time *)v, "YYYY-MM-DD hh:mm:ss");
            check_bounded(buf, size, -1);
        }
        free(buf);
    }
    if (type == AD_Extensions) print_extensions((const Extensions *)v);
    if (type == AD_Extension) print_extension((const Extension *)v);
    if (type == AD_Name) {
        NamePrintCtx *ctx = Name_NewPrintCtx((const Name *)v);
        // A null context just skips the loop. Each key must end within 8 octets and each value
        // within 64.
        for (int i = 0; ctx && i < ctx->count; i++)
            if (!memchr(ctx->entries[i].key, 0, 8) || !memchr(ctx->entries[i].value, 0, 64))
                abort();
        Name_DelPrintCtx(ctx);
        // The results of the comparison and the lookup are ignored; they run for their memory
        // accesses, the lookup with a value buffer of only 8 octets.
        Name_Compare((const Name *)v, (const Name *)v);
        char value[8];
        int nid;
        Name_Get(value, sizeof value, &nid, (const Name *)v, 0, 0);
    }
}

}  // namespace

// The size limit also keeps the cast to int32_t in range. A single octet is accepted and gives the
// decoder an empty encoding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const ASNDescriptor *type = kTypes[data[0] % kTypeCount];
    ASNBuf b = {(BYTE *)data + 1, (int32_t)(size - 1), 0};
    // The first descriptor entry carries the constructor for its type, which decodes from b.
    // Octets left over after the value are not rejected.
    ASN *v = ((ASNNewFunc)type[0].type)(type, &b, 0);
    if (v == nullptr) return 0;
    print_all(type, v);
    if (type == AD_Extensions) {
        // Every extension's value under every printable syntax, whatever its OID says.
        const Extensions *list = (const Extensions *)v;
        // The cap of 8 bounds the work, as each extension is decoded under many types and each
        // result printed at all sizes.
        for (int32_t i = 0; i < list->size && i < 8; i++) {
            const Extension *e = (const Extension *)list->elm[i];
            const ASNDescriptor *last = nullptr;
            for (const TypePrinter &p : kPrinters) {
                // One decoding serves all rows of a type, since print_all goes through them
                // itself: the second AD_BitString row is skipped here, yet ReasonFlags_Sprint
                // still runs.
                if (p.type == last || p.type == AD_Name) continue;
                last = p.type;
                ASN *g = _Extension_GetByType(nullptr, e, p.type);
                if (g) print_all(p.type, g);
                ASN_Delete(g);
            }
        }
    }
    // Encoding comes after printing, so it also walks the tree as the printers left it. The result
    // is not compared with the input.
    ASNBuf *der = ASN_EncodeDER(v);
    ASNBuf_Delete(der);
    ASN_Delete(v);
    return 0;
}

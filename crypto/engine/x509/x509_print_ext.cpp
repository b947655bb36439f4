// Display texts of the extension syntaxes; see x509_print.h. Every printer follows the piece
// rule of PrintOut: a piece is written whole or not at all, and -1 tells that one did not fit.
// Inner printers write into fixed work buffers; their own -1 is not passed on, their partial
// text is used, so a long list shows what fits.
#include <stdlib.h>
#include <string.h>

#include "oxu_ce-3.2/charset.h"
#include "oxu_ce-3.2/x509_print.h"
#include "x509_name_internal.h"
#include "x509_print_internal.h"

using oxu_ce::oid_text;
using oxu_ce::print_begin;
using oxu_ce::PrintOut;

namespace {

const size_t kIntText = 2 * ASN_INT_MAX + 1;
const int kWork = 1024;
const int kNamesWork = 2048;
const int kNameWork = 256;

// Joins the names of the set bits with " | ".
int flags_sprint(char *buffer, int size, int mask, const char *const *names, int count) {
    if (!print_begin(buffer, size) || mask < 0) return -1;
    PrintOut out = {buffer, size, 0};
    bool first = true;
    for (int i = 0; i < count; i++) {
        if (!(mask & (0x8000 >> i))) continue;
        if (!first && !out.add(" | ")) return -1;
        if (!out.add(names[i])) return -1;
        first = false;
    }
    return out.count;
}

void int_text(char *out, size_t cap, const ASNInt *v) {
    out[0] = 0;
    if (v == nullptr || ASNInt_GetStr(out, (int32_t)cap, v) < 0) out[0] = 0;
}

// A general-name list's text in a heap work buffer (the lists are long); partial when long.
struct NamesText {
    char *text;
    explicit NamesText(const GeneralNames *list) : text((char *)malloc(kNamesWork)) {
        if (text == nullptr) return;
        text[0] = 0;
        if (list != nullptr) GeneralNames_Sprint(text, kNamesWork, list);
    }
    ~NamesText() { free(text); }
    const char *get() const { return text ? text : ""; }
};

// The octets of a DisplayText into out (room octets, terminator included), cut at a character
// boundary; a BMPString gets two zero octets after it. Returns the alternative, 0 if none.
int display_octets(BYTE *out, int32_t room, const DisplayText *dt) {
    memset(out, 0, 2);
    if (dt == nullptr || dt->select < DISPLAYTEXT_VISIBLE_STRING ||
        dt->select > DISPLAYTEXT_IA5_STRING || dt->choice == nullptr)
        return 0;
    const ASNStr *s = (const ASNStr *)dt->choice;
    static const int kTags[DISPLAYTEXT_IA5_STRING + 1] = {
        0, ASN_TAG_VISIBLE_STRING, ASN_TAG_BMP_STRING, ASN_TAG_UTF8_STRING, ASN_TAG_IA5_STRING};
    int tag = kTags[dt->select];
    int32_t keep = tag == ASN_TAG_BMP_STRING ? room - 2 : room - 1;
    int32_t n = s->data ? x509_cut_at_char(s->data, s->len, keep, tag) : 0;
    if (n > 0) memcpy(out, s->data, (size_t)n);
    out[n] = 0;
    if (tag == ASN_TAG_BMP_STRING) out[n + 1] = 0;
    return dt->select;
}

// Explicit text in EUC-KR: a BMPString converted, the others as stored.
void explicit_text(char *out, const DisplayText *dt) {
    BYTE raw[kWork];
    int alt = display_octets(raw, kWork, dt);
    out[0] = 0;
    if (alt == DISPLAYTEXT_BMP_STRING) {
        int len = 0;  // at most 511 units: 2 x 511 + 1 octets of EUC-KR fit out
        if (CHARSET_Utf16ToEuckr((unsigned char *)out, &len, raw) != 0) out[0] = 0;
    } else {
        memcpy(out, raw, kWork);
    }
}

bool print_user_notice(PrintOut &out, const UserNotice *un) {
    if (!out.add("      Policy Qualifier Id=UserNotice\n")) return false;
    if (un->noticeRef != nullptr) {
        const NoticeReference *ref = un->noticeRef;
        BYTE org[kWork];
        display_octets(org, kWork, ref->organization);
        if (!out.add("      Qualifier :\n        organization=") || !out.add((const char *)org) ||
            !out.add("\n        notice number="))
            return false;
        const SeqOfInteger *numbers = ref->noticeNumbers;
        for (int32_t k = 0; numbers != nullptr && k < numbers->size; k++) {
            char num[kIntText];
            int_text(num, sizeof num, (const ASNInt *)numbers->elm[k]);
            if (!out.add(num) || !out.add(" ")) return false;
        }
        if (!out.add("\n")) return false;
    }
    if (un->explicitText != nullptr) {
        char text[kWork];
        explicit_text(text, un->explicitText);
        if (!out.add("      Qualifier :\n        explict text=") || !out.add(text) ||
            !out.add("\n"))
            return false;
    }
    return true;
}

// One qualifier after its heading; qualifiers of other kinds, or that do not decode, add
// nothing.
bool print_qualifier(PrintOut &out, const PolicyQualifierInfo *q) {
    int nid = q->policyQualifierId ? q->policyQualifierId->nid : 0;
    if (nid != Nid_cps && nid != Nid_unotice) return true;
    ASN *v = nullptr;
    if (_ASNAny_GetASN(&v, q->qualifier, nid == Nid_cps ? AD_IA5String : AD_UserNotice) != 0)
        return true;
    bool ok;
    if (nid == Nid_cps) {
        const ASNStr *s = (const ASNStr *)v;
        char uri[kWork];
        int32_t n = s->len < kWork - 1 ? s->len : kWork - 1;
        if (n > 0) memcpy(uri, s->data, (size_t)n);
        uri[n < 0 ? 0 : n] = 0;
        ok = out.add("      Policy Qualifier Id=CPS\n      Qualifier : ") && out.add(uri) &&
             out.add("\n");
    } else {
        ok = print_user_notice(out, (const UserNotice *)v);
    }
    ASN_Delete(v);
    return ok;
}

const char *const kKeyUsage[] = {"DigitalSignature", "NonRepudiation", "KeyEncipherment",
                                 "DataEncipherment", "KeyAgreement",   "KeyCertSign",
                                 "CRLSign",          "EncipherOnly",   "DecipherOnly"};
// "CessaionOfOperation" and "explict text" are spelled as the engine has always shown them.
const char *const kReasonFlags[] = {
    "Unused",     "KeyCompromise",       "CACompromise",    "AffiliationChanged",
    "Superseded", "CessaionOfOperation", "CertificateHold", "PrivilegeWithdrawn"};

}  // namespace

int KeyUsage_Sprint(char *buffer, int size, const ASNBitStr *bits) {
    return flags_sprint(buffer, size, KeyUsage_Get(bits), kKeyUsage, 9);
}

int ReasonFlags_Sprint(char *buffer, int size, const ASNBitStr *bits) {
    return flags_sprint(buffer, size, ReasonFlags_Get(bits), kReasonFlags, 8);
}

int ReasonCode_Sprint(char *buffer, int size, const ASNEnum *code) {
    if (!print_begin(buffer, size) || size < 32 || code == nullptr) return -1;
    static const char *const kCodes[10] = {
        "unspecified",   "keyCompromise",        "cACompromise",    "affiliationChanged",
        "superseded",    "cessationOfOperation", "certificateHold", nullptr,
        "removeFromCRL", "privilegeWithdrawn"};
    int v = code->value & 0xFF;  // the encoding carries one octet
    PrintOut out = {buffer, size, 0};
    bool ok = v < 10 && kCodes[v] ? out.add(kCodes[v]) : out.addf("unknown Reason Code(%d)", v);
    return ok ? out.count : -1;
}

int BasicConstraints_Sprint(char *buffer, int size, const BasicConstraints *bc) {
    if (!print_begin(buffer, size) || size < 64 || bc == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    if (bc->cA == nullptr || ASNBool_Get(bc->cA) != 1) return out.add("CA(FALSE)") ? out.count : -1;
    if (!out.add("CA(TRUE)")) return -1;
    if (bc->pathLenConstraint != nullptr) {
        char num[kIntText];
        int_text(num, sizeof num, bc->pathLenConstraint);
        if (!out.add(", PathLenConstraint(") || !out.add(num) || !out.add(")")) return -1;
    }
    return out.count;
}

int PrivateKeyUsagePeriod_Sprint(char *buffer, int size, const PrivateKeyUsagePeriod *p) {
    if (!print_begin(buffer, size) || p == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    char text[64];
    if (p->notBefore != nullptr) {
        oxu_ce::gentime_text(text, sizeof text, p->notBefore);
        if (!out.add("notBefore(") || !out.add(text) || !out.add(")")) return -1;
    }
    if (p->notAfter != nullptr) {
        if (p->notBefore != nullptr && !out.add("\n      ")) return -1;
        oxu_ce::gentime_text(text, sizeof text, p->notAfter);
        if (!out.add("notAfter(") || !out.add(text) || !out.add(")")) return -1;
    }
    return out.count;
}

int PolicyConstraints_Sprint(char *buffer, int size, const PolicyConstraints *pc) {
    if (!print_begin(buffer, size) || pc == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    char num[64];  // longer numbers print empty
    if (pc->requireExplicitPolicy != nullptr) {
        int_text(num, sizeof num, pc->requireExplicitPolicy);
        if (!out.add("requireExplicitPolicy(") || !out.add(num) || !out.add(")")) return -1;
    }
    if (pc->requireExplicitPolicy != nullptr && pc->inhibitPolicyMapping != nullptr &&
        !out.add(", "))
        return -1;
    if (pc->inhibitPolicyMapping != nullptr) {
        int_text(num, sizeof num, pc->inhibitPolicyMapping);
        if (!out.add("inhibitPolicyMapping(") || !out.add(num) || !out.add(")")) return -1;
    }
    return out.count;
}

int PolicyMappings_Sprint(char *buffer, int size, const PolicyMappings *list) {
    if (!print_begin(buffer, size) || list == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    for (int32_t i = 0; i < list->size; i++) {
        const PolicyMapping *m = (const PolicyMapping *)list->elm[i];
        char issuer[oxu_ce::kOidText], subject[oxu_ce::kOidText];
        oid_text(issuer, m ? m->issuerDomainPolicy : nullptr);
        oid_text(subject, m ? m->subjectDomainPolicy : nullptr);
        if (!out.addf("[%d] Policy Mapping : \n   Issuer Domain Policy = ", (int)i) ||
            !out.add(issuer) || !out.add("\n   Subject Domain Policy = ") || !out.add(subject) ||
            !out.add("\n"))
            return -1;
    }
    return out.count;
}

int CertificatePolicies_Sprint(char *buffer, int size, const CertificatePolicies *list) {
    if (!print_begin(buffer, size) || list == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    for (int32_t i = 0; i < list->size; i++) {
        const PolicyInformation *pi = (const PolicyInformation *)list->elm[i];
        if (pi == nullptr) continue;
        char id[oxu_ce::kOidText];
        id[0] = 0;
        if (pi->policyIdentifier) Oid_SprintEx(id, &pi->policyIdentifier->oid);
        if (!out.addf("[%d] Certificate Policy : \n   Policy Identifier = ", (int)i) ||
            !out.add(id) || !out.add("\n"))
            return -1;
        const SeqOfPolicyQualifierInfo *qs = pi->policyQualifiers;
        for (int32_t j = 0; qs != nullptr && j < qs->size; j++) {
            const PolicyQualifierInfo *q = (const PolicyQualifierInfo *)qs->elm[j];
            if (!out.addf("   [%d,%d] Policy Qualifier Info :\n", (int)i, (int)j)) return -1;
            if (q != nullptr && !print_qualifier(out, q)) return -1;
        }
    }
    return out.count;
}

int GeneralSubtrees_Sprint(char *buffer, int size, const GeneralSubtrees *list) {
    if (!print_begin(buffer, size) || list == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    for (int32_t i = 0; i < list->size; i++) {
        const GeneralSubtree *st = (const GeneralSubtree *)list->elm[i];
        char base[kNameWork];
        base[0] = 0;
        if (st != nullptr) GeneralName_Sprint(base, sizeof base, st->base);
        if (!out.add(base) || !out.add("\n")) return -1;
    }
    return out.count;
}

int NameConstraints_Sprint(char *buffer, int size, const NameConstraints *nc) {
    if (!print_begin(buffer, size) || nc == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    if (nc->permittedSubtrees == nullptr && nc->excludedSubtrees == nullptr)
        return out.add("No Data\n") ? out.count : -1;
    char *text = (char *)malloc(kNamesWork);
    if (text == nullptr) return -1;
    bool ok = true;
    const struct {
        const GeneralSubtrees *trees;
        const char *label;
    } parts[] = {{nc->permittedSubtrees, "Permitted Subtrees : "},
                 {nc->excludedSubtrees, "Excluded Subtrees : "}};
    for (const auto &part : parts) {
        if (!ok || part.trees == nullptr) continue;
        text[0] = 0;
        GeneralSubtrees_Sprint(text, kNamesWork, part.trees);
        ok = out.add(part.label) && out.add(text) && out.add("\n");
    }
    free(text);
    return ok ? out.count : -1;
}

int CRLDistributionPoints_Sprint(char *buffer, int size, const CRLDistPointsSyntax *list) {
    if (!print_begin(buffer, size) || list == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    const char *const kIndent = "         ";
    for (int32_t i = 0; i < list->size; i++) {
        const DistributionPoint *dp = (const DistributionPoint *)list->elm[i];
        if (!out.addf("[%hu] Distribution Point\n", (unsigned short)i)) return -1;
        if (dp == nullptr) continue;
        if (dp->distributionPoint != nullptr) {
            if (!out.add("   Distribution Point Name:\n")) return -1;
            if (dp->distributionPoint->select == DPN_FULL_NAME) {
                NamesText names((const GeneralNames *)dp->distributionPoint->choice);
                if (!out.add("      Full Name:\n") || !out.add(kIndent) || !out.add(names.get()) ||
                    !out.add("\n"))
                    return -1;
            }
        }
        if (dp->reasons != nullptr) {
            char reasons[kNamesWork];
            reasons[0] = 0;
            ReasonFlags_Sprint(reasons, sizeof reasons, dp->reasons);
            if (!out.add("   Reason Flags:\n") || !out.add(kIndent) || !out.add(reasons) ||
                !out.add("\n"))
                return -1;
        }
        if (dp->cRLIssuer != nullptr) {
            NamesText names(dp->cRLIssuer);
            if (!out.add("   CRL Issuer:\n") || !out.add(kIndent) || !out.add(names.get()) ||
                !out.add("\n"))
                return -1;
        }
    }
    return out.count;
}

int AuthorityKeyIdentifier_Sprint(char *buffer, int size, const AuthorityKeyIdentifier *aki) {
    if (!print_begin(buffer, size) || aki == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    if (aki->keyIdentifier == nullptr && aki->authorityCertIssuer == nullptr &&
        aki->authorityCertSerialNumber == nullptr)
        return out.add("NULL") ? out.count : -1;
    if (aki->keyIdentifier != nullptr) {
        char hex[kNamesWork];
        hex[0] = 0;
        ASNBuf view = {aki->keyIdentifier->data, aki->keyIdentifier->len, 0};
        ASNBuf_Sprint(hex, sizeof hex, &view);  // a longer identifier shows its first octets
        if (!out.add("KeyID = ") || !out.add(hex)) return -1;
    }
    if (aki->authorityCertIssuer != nullptr) {
        NamesText names(aki->authorityCertIssuer);
        if (!out.add("\nCertIssuer = ") || !out.add(names.get())) return -1;
    }
    if (aki->authorityCertSerialNumber != nullptr) {
        char num[kIntText];
        int_text(num, sizeof num, aki->authorityCertSerialNumber);
        if (!out.add("\nCertSerial = ") || !out.add(num)) return -1;
    }
    return out.count;
}

int AuthorityInfoAccessSyntax_Sprint(char *buffer, int size,
                                     const AuthorityInfoAccessSyntax *list) {
    if (!print_begin(buffer, size) || list == nullptr) return -1;
    PrintOut out = {buffer, size, 0};
    for (int32_t i = 0; i < list->size; i++) {
        const AccessDescription *ad = (const AccessDescription *)list->elm[i];
        char method[oxu_ce::kOidText], location[kNameWork];
        location[0] = 0;
        oid_text(method, ad ? ad->accessMethod : nullptr);
        if (ad != nullptr) GeneralName_Sprint(location, sizeof location, ad->accessLocation);
        if (!out.add("[") || !out.add(method) || !out.add("] ") || !out.add(location) ||
            !out.add("\n"))
            return -1;
    }
    return out.count;
}

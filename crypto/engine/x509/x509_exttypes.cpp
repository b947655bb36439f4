// Builders and getters of the extension syntaxes; see x509_exttypes.h.
#include <stdarg.h>
#include <string.h>

#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/x509_exttypes.h"

namespace {

// Makes a SEQUENCE member anew (releasing the old one); false on failure.
template <typename T>
bool renew(T **slot, ASNSeq *seq) {
    return ASNSeq_NewOptional((ASN **)slot, seq) == 0 && *slot != nullptr;
}

int set_mask(ASNBitStr *bits, int mask) {
    if (bits == nullptr) return -1;
    mask &= 0xFF80;
    if (mask & 0x0080) {
        BYTE v[2] = {(BYTE)((mask >> 15) & 1), (BYTE)((mask >> 7) & 0xFF)};
        return ASNBitStr_Set(bits, v, 9) < 0 ? -1 : 0;
    }
    for (int k = 8; k <= 15; k++) {
        if (mask & (1 << k)) {
            BYTE v = (BYTE)(mask >> k);
            return ASNBitStr_Set(bits, &v, 16 - k) < 0 ? -1 : 0;
        }
    }
    return ASNBitStr_Set(bits, nullptr, 0) < 0 ? -1 : 0;
}

int get_mask(const ASNBitStr *bits) {
    if (bits == nullptr) return -1;
    int n = bits->bitLen;
    if (n > 16) n = 16;  // only the first 16 named bits have mask positions
    int mask = 0;
    for (int i = 0; i < n; i++)
        if (bits->data[1 + i / 8] & (0x80 >> (i % 8))) mask |= 0x8000 >> i;
    return mask;
}

}  // namespace

int KeyUsage_Set(ASNBitStr *bits, int mask) { return set_mask(bits, mask); }
int ReasonFlags_Set(ASNBitStr *bits, int mask) { return set_mask(bits, mask); }
int KeyUsage_Get(const ASNBitStr *bits) { return get_mask(bits); }
int ReasonFlags_Get(const ASNBitStr *bits) { return get_mask(bits); }

int BasicConstraints_Set(BasicConstraints *bc, int cA, int pathLen) {
    if (bc == nullptr) return -1;
    if (bc->cA == nullptr && !renew(&bc->cA, &bc->seq)) return -1;
    ASNBool_Set(bc->cA, cA);
    if (pathLen >= 0 && cA != 0) {
        if (!renew(&bc->pathLenConstraint, &bc->seq)) return -1;
        return ASNInt_SetInt(bc->pathLenConstraint, pathLen);
    }
    if (bc->pathLenConstraint) ASNSeq_DelOptional((ASN **)&bc->pathLenConstraint, &bc->seq);
    return 0;
}

int GeneralSubtree_Set(GeneralSubtree *st, GeneralName *base, int minimum, int maximum) {
    if (st == nullptr || base == nullptr) return -1;
    if (st->base != base) {
        ASN_Delete(st->base ? &st->base->asn : nullptr);
        st->base = base;
    }
    if (st->minimum == nullptr && !renew(&st->minimum, &st->seq)) return -1;
    ASNInt_SetInt(st->minimum, minimum);
    if (maximum >= 1) {
        if (!renew(&st->maximum, &st->seq)) return -1;
        ASNInt_SetInt(st->maximum, maximum);
    }
    return 0;
}

int NameConstraints_Set(NameConstraints *nc, GeneralSubtrees *permitted,
                        GeneralSubtrees *excluded) {
    if (nc == nullptr) return -1;
    if (permitted && permitted != nc->permittedSubtrees) {
        ASN_Delete(nc->permittedSubtrees ? &nc->permittedSubtrees->asn : nullptr);
        nc->permittedSubtrees = permitted;
    }
    if (excluded && excluded != nc->excludedSubtrees) {
        ASN_Delete(nc->excludedSubtrees ? &nc->excludedSubtrees->asn : nullptr);
        nc->excludedSubtrees = excluded;
    }
    return 0;
}

int PolicyInformation_SetCertPolicyId(PolicyInformation *pi, const Oid *policy) {
    if (pi == nullptr || policy == nullptr) return -1;
    return ASNOid_Set(pi->policyIdentifier, policy);
}

int PolicyInformation_AddPolicyQualifier(PolicyInformation *pi, const Oid *qualifierId,
                                         const ASNBuf *qualifier) {
    if (pi == nullptr || qualifierId == nullptr || qualifier == nullptr) return -1;
    if (pi->policyQualifiers == nullptr && !renew(&pi->policyQualifiers, &pi->seq)) return -1;
    PolicyQualifierInfo *q = (PolicyQualifierInfo *)ASNSeq_New(AD_PolicyQualifierInfo, nullptr, 0);
    if (q == nullptr) return -1;
    if (ASNOid_Set(q->policyQualifierId, qualifierId) != 0 ||
        ASNAny_Set(q->qualifier, qualifier) < 0 ||
        ASNSeqOf_AddP(pi->policyQualifiers, &q->seq.asn) != 0) {
        ASN_Delete(&q->seq.asn);
        return -1;
    }
    return 0;
}

int Qualifier_SetCPSuri(Qualifier *q, const void *octets, int length) {
    if (q == nullptr || ASNChoice_Select(q, QUALIFIER_CPS_URI) != 0 || q->choice == nullptr)
        return -1;
    if (octets) ASNStr_Set((ASNStr *)q->choice, (const BYTE *)octets, length);
    return 0;
}

int Qualifier_GetCPSuri(void *buffer, int size, const Qualifier *q) {
    if (q == nullptr || buffer == nullptr || q->select != QUALIFIER_CPS_URI || q->choice == nullptr)
        return -1;
    return ASNStr_Get((BYTE *)buffer, size, (const ASNStr *)q->choice);
}

int Qualifier_SetUserNotice_explicitText(Qualifier *q, int choice, const void *octets, int length) {
    if (q == nullptr || ASNChoice_Select(q, QUALIFIER_USER_NOTICE) != 0 || q->choice == nullptr)
        return -1;
    UserNotice *un = (UserNotice *)q->choice;
    if (!renew(&un->explicitText, &un->seq)) return -1;
    DisplayText_Set(un->explicitText, choice, octets, length);
    return 0;
}

int Qualifier_SetUserNotice_noticeRef(Qualifier *q, int choice, const void *organization,
                                      int organizationLength, int count, ...) {
    if (q == nullptr || ASNChoice_Select(q, QUALIFIER_USER_NOTICE) != 0 || q->choice == nullptr)
        return -1;
    UserNotice *un = (UserNotice *)q->choice;
    if (!renew(&un->noticeRef, &un->seq)) return -1;
    NoticeReference *ref = un->noticeRef;
    DisplayText_Set(ref->organization, choice, organization, organizationLength);
    va_list ap;
    va_start(ap, count);
    int rc = 0;
    for (int i = 0; i < count && rc == 0; i++) {
        int number = va_arg(ap, int);
        ASNInt *n = (ASNInt *)ASNInt_New(AD_Integer, nullptr, 0);
        if (n == nullptr || ASNInt_SetInt(n, number) != 0 ||
            ASNSeqOf_AddP(ref->noticeNumbers, &n->asn) != 0) {
            ASN_Delete(n ? &n->asn : nullptr);
            rc = -1;
        }
    }
    va_end(ap);
    return rc;
}

int DisplayText_Set(DisplayText *dt, int choice, const void *octets, int length) {
    if (dt == nullptr || octets == nullptr || choice < DISPLAYTEXT_VISIBLE_STRING ||
        choice > DISPLAYTEXT_UTF8_STRING)
        return -1;
    if (ASNChoice_Select(dt, choice) != 0 || dt->choice == nullptr) return -1;
    return ASNStr_Set((ASNStr *)dt->choice, (const BYTE *)octets, length);
}

int DisplayText_Get(void *buffer, int size, const DisplayText *dt) {
    if (buffer == nullptr || dt == nullptr || dt->select < DISPLAYTEXT_VISIBLE_STRING ||
        dt->select > DISPLAYTEXT_IA5_STRING || dt->choice == nullptr)
        return -1;
    return ASNStr_Get((BYTE *)buffer, size, (const ASNStr *)dt->choice);
}

int PolicyMapping_Set(PolicyMapping *pm, const Oid *issuerDomainPolicy,
                      const Oid *subjectDomainPolicy) {
    if (pm == nullptr || issuerDomainPolicy == nullptr || subjectDomainPolicy == nullptr) return -1;
    if (ASNOid_Set(pm->issuerDomainPolicy, issuerDomainPolicy) != 0) return -1;
    return ASNOid_Set(pm->subjectDomainPolicy, subjectDomainPolicy);
}

int PolicyMapping_Get(Oid *issuerDomainPolicy, Oid *subjectDomainPolicy, const PolicyMapping *pm) {
    if (pm == nullptr || issuerDomainPolicy == nullptr || subjectDomainPolicy == nullptr ||
        pm->issuerDomainPolicy == nullptr || pm->subjectDomainPolicy == nullptr)
        return -1;
    if (Oid_Copy(issuerDomainPolicy, &pm->issuerDomainPolicy->oid) != 0) return -1;
    return Oid_Copy(subjectDomainPolicy, &pm->subjectDomainPolicy->oid) != 0 ? -1 : 0;
}

int DistributionPoint_Set(DistributionPoint *dp, const DistributionPointName *name,
                          const ASNBitStr *reasons, const GeneralNames *cRLIssuer) {
    if (dp == nullptr) return -1;
    if (name) {
        if (!renew(&dp->distributionPoint, &dp->seq) ||
            dp->distributionPoint->asn.copy(&dp->distributionPoint->asn, &name->asn) != 0)
            return -1;
    }
    if (reasons) {
        if (!renew(&dp->reasons, &dp->seq) ||
            dp->reasons->asn.copy(&dp->reasons->asn, &reasons->asn) != 0)
            return -1;
    }
    if (cRLIssuer) {
        if (!renew(&dp->cRLIssuer, &dp->seq) ||
            dp->cRLIssuer->asn.copy(&dp->cRLIssuer->asn, &cRLIssuer->asn) != 0)
            return -1;
    }
    return 0;
}

int DistributionPointName_SetGeneralNames(DistributionPointName *dpn, const GeneralNames *names) {
    if (dpn == nullptr || ASNChoice_Select(dpn, DPN_FULL_NAME) != 0 || dpn->choice == nullptr)
        return -1;
    if (names && dpn->choice->copy(dpn->choice, &names->asn) != 0) return -1;
    return 0;
}

int AuthorityKeyIdentifier_Set(AuthorityKeyIdentifier *aki, const void *keyId, int keyIdLength,
                               const GeneralNames *issuer, const void *serial, int serialLength) {
    if (aki == nullptr) return -1;
    if (keyId) {
        if (!renew(&aki->keyIdentifier, &aki->seq) ||
            ASNStr_Set(aki->keyIdentifier, (const BYTE *)keyId, keyIdLength) < 0)
            return -1;
    }
    if (issuer) {
        if (!renew(&aki->authorityCertIssuer, &aki->seq) ||
            aki->authorityCertIssuer->asn.copy(&aki->authorityCertIssuer->asn, &issuer->asn) != 0)
            return -1;
    }
    if (serial) {
        if (!renew(&aki->authorityCertSerialNumber, &aki->seq) ||
            ASNInt_SetBin(aki->authorityCertSerialNumber, (const BYTE *)serial, serialLength) < 0)
            return -1;
    }
    return 0;
}

int PrivateKeyUsagePeriod_Set(PrivateKeyUsagePeriod *p, const struct tm *notBefore,
                              const struct tm *notAfter) {
    if (p == nullptr) return -1;
    if (notBefore) {
        if (!renew(&p->notBefore, &p->seq)) return -1;
        p->notBefore->time = *notBefore;
    }
    if (notAfter) {
        if (!renew(&p->notAfter, &p->seq)) return -1;
        p->notAfter->time = *notAfter;
    }
    return 0;
}

int PrivateKeyUsagePeriod_GetNotBefore(struct tm *out, const PrivateKeyUsagePeriod *p) {
    if (out == nullptr || p == nullptr || p->notBefore == nullptr) return -1;
    *out = p->notBefore->time;
    return 0;
}

int PrivateKeyUsagePeriod_GetNotAfter(struct tm *out, const PrivateKeyUsagePeriod *p) {
    if (out == nullptr || p == nullptr || p->notAfter == nullptr) return -1;
    *out = p->notAfter->time;
    return 0;
}

namespace {
int append(ASNSeqOf *list, ASN *elm) {
    if (list == nullptr || elm == nullptr) return -1;
    return ASNSeqOf_AddP(list, elm) == 0 ? 0 : -1;
}
}  // namespace

int CertificatePolicies_AddPolicyInformation(CertificatePolicies *list, PolicyInformation *pi) {
    return append(list, pi ? &pi->seq.asn : nullptr);
}
int PolicyMappings_Add(PolicyMappings *list, PolicyMapping *pm) {
    return append(list, pm ? &pm->seq.asn : nullptr);
}
int GeneralSubtrees_Add(GeneralSubtrees *list, GeneralSubtree *st) {
    return append(list, st ? &st->seq.asn : nullptr);
}
int CRLDistributionPoints_AddDistributionPoint(CRLDistPointsSyntax *list, DistributionPoint *dp) {
    return append(list, dp ? &dp->seq.asn : nullptr);
}

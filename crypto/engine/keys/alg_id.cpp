// Algorithm identifiers (see oid.h). They live with the key layer because the algorithm table
// says which identifiers take NULL parameters; the ASN.1 layer below stays free of it.
#include <stdlib.h>
#include <string.h>

#include "alg_table.h"
#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/oid.h"

namespace {

bool rsa_null_params(int nid, bool by_sha256) {
    return keys::nid_has(nid, keys::kNullParams) || (by_sha256 && nid == Nid_SHA256);
}

int ensure_params(AlgorithmIdentifier *alg) {
    if (alg->parameters != nullptr) return 0;
    return ASNSeq_NewOptional((ASN **)&alg->parameters, &alg->seq);
}

int set_params(AlgorithmIdentifier *alg, int nid, const ASNAny *param, bool by_sha256) {
    if (param != nullptr) {
        if (ensure_params(alg) != 0) return -1;
        return ASNAny_copy(&alg->parameters->asn, &param->asn);
    }
    if (rsa_null_params(nid, by_sha256)) {
        if (ensure_params(alg) != 0) return -1;
        return ASNAny_copy(&alg->parameters->asn, &Any_null.asn);
    }
    return 0;
}

int get_params(ASNAny *param, const AlgorithmIdentifier *alg) {
    if (param == nullptr) return 0;
    if (alg->parameters == nullptr) {
        param->len = 0;
        return 0;
    }
    BYTE *copy = (BYTE *)malloc((size_t)alg->parameters->len + 1);
    if (copy == nullptr) return -1;
    memcpy(copy, alg->parameters->data, (size_t)alg->parameters->len);
    free(param->data);
    param->data = copy;
    param->len = alg->parameters->len;
    return 0;
}

}  // namespace

int AlgorithmIdentifier_SetNid(AlgorithmIdentifier *alg, int nid, const ASNAny *param) {
    if (alg == nullptr || alg->algorithm == nullptr) return -1;
    Nid_GetOid(&alg->algorithm->oid, nid);
    alg->algorithm->nid = nid >= 0 && nid <= NID_MAX ? nid : 0;
    return set_params(alg, nid, param, true);
}

int AlgorithmIdentifier_SetByNid(AlgorithmIdentifier *alg, int nid, ASN *param) {
    if (alg == nullptr) return -1;
    if (param == nullptr) return AlgorithmIdentifier_SetNid(alg, nid, nullptr);
    ASNBuf *der = ASN_EncodeDER(param);
    if (der == nullptr) return -1;
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    int r = -1;
    if (any != nullptr && ASNAny_Set(any, der) >= 0) r = AlgorithmIdentifier_SetNid(alg, nid, any);
    ASN_Delete((ASN *)any);
    free(der);
    return r;
}

int AlgorithmIdentifier_Set(AlgorithmIdentifier *alg, const Oid *oid, const ASNAny *param) {
    if (alg == nullptr || oid == nullptr || alg->algorithm == nullptr) return -1;
    if (Oid_Copy(&alg->algorithm->oid, oid) != 0) return -1;
    int nid = Oid_GetNid(oid);
    alg->algorithm->nid = nid;
    return set_params(alg, nid, param, false);
}

int AlgorithmIdentifier_GetNid(int *nid, ASNAny *param, const AlgorithmIdentifier *alg) {
    if (nid == nullptr || alg == nullptr || alg->algorithm == nullptr) return -1;
    *nid = alg->algorithm->nid;
    return get_params(param, alg);
}

int AlgorithmIdentifier_Get(Oid *out, ASNAny *param, const AlgorithmIdentifier *alg) {
    if (out == nullptr || alg == nullptr || alg->algorithm == nullptr) return -1;
    if (Oid_Copy(out, &alg->algorithm->oid) != 0) return -1;
    return get_params(param, alg);
}

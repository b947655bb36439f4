// Shared request and response pieces; see ocsp_internal.h.
#include <stdlib.h>

#include "ocsp_internal.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/x509_serial.h"

namespace ocsp {

// Builds the pieces that OCSP messages share: certificate identifiers, nonce and other extensions,
// and signatures over DER-encoded structures. cert_id joins a SHA-1 of the encoded name, a hash of
// the issuer's key and a serial number into one object that the caller owns. The int functions
// return 0 or -1; sign and verify encode the structure afresh and pass those bytes to the CKM
// layer.
bool sha1_of_der(BYTE out[20], const void *value) {
    ASNBuf *der = ASN_EncodeDER((ASN *)value);
    if (der == nullptr) return false;
    HashContext ctx;
    HASH_Initialize(&ctx, &sha1);
    HASH_Update(&ctx, der->data, (BWT)der->len);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    ASNBuf_Delete(der);
    return n == 20;
}

ASNStr *key_hash(const Certificate *cert) {
    const ASNBitStr *key = cert->tbsCertificate->subjectPublicKeyInfo->subjectPublicKey;
    // The null travels up: cert_id tests for it and gives up on the whole identifier.
    if (key == nullptr || key->len <= 1) return nullptr;
    return KeyIdentifier_Gen(key);
}

CertID *cert_id(const Name *name, const Certificate *issuerCert, const ASNInt *serial) {
    BYTE nameHash[20];
    ASNStr *keyHash = key_hash(issuerCert);
    CertID *id = make<CertID>(AD_CertID);
    // The chain stops at the first failure, and both allocations are tested here, so one cleanup
    // path serves every case.
    bool ok = keyHash != nullptr && id != nullptr && sha1_of_der(nameHash, name) &&
              AlgorithmIdentifier_Set(id->hashAlgorithm, &Oid_SHA1, nullptr) == 0 &&
              ASNStr_Set(id->issuerNameHash, nameHash, 20) >= 0 &&
              id->issuerKeyHash->asn.copy(&id->issuerKeyHash->asn, &keyHash->asn) == 0 &&
              id->serialNumber->asn.copy(&id->serialNumber->asn, &serial->asn) == 0;
    // The hash was copied into id, so this one is released on success and failure alike.
    ASN_Delete((ASN *)keyHash);
    if (!ok) {
        ASN_Delete((ASN *)id);
        return nullptr;
    }
    return id;
}

int add_nonce(Extensions **slot, ASNSeq *owner, const BYTE *nonce, int len) {
    if (*slot == nullptr && ASNSeq_NewOptional((ASN **)slot, owner) != 0) return -1;
    Extension *e = make<Extension>(AD_Extension);
    if (e == nullptr) return -1;
    // Once added, e belongs to the list; only a failure before or during the add leaves it to be
    // deleted here.
    if (ASNOid_Set(e->extnID, &Oid_ocsp_nonce) != 0 || ASNStr_Set(e->extnValue, nonce, len) < 0 ||
        ASNSeqOf_AddP(*slot, &e->seq.asn) != 0) {
        ASN_Delete(&e->seq.asn);
        return -1;
    }
    return 0;
}

const ASNStr *find_nonce(const Extensions *list) {
    const Extension *e = Extensions_GetPByOid(list, &Oid_ocsp_nonce);
    // The result points into the list and lasts only as long as the list does.
    return e == nullptr ? nullptr : e->extnValue;
}

int add_ext(Extensions **slot, ASNSeq *owner, const ASN *value, int nid) {
    if (value == nullptr) return -1;
    bool created = false;
    if (*slot == nullptr) {
        if (ASNSeq_NewOptional((ASN **)slot, owner) != 0) return -1;
        created = true;
    }
    // Refuses an unknown nid too (the registry would give the empty identifier); a list made
    // for this extension alone goes again.
    if (Extensions_AddByNid(*slot, nid, 0, value) != 0) {
        if (created) ASNSeq_DelOptional((ASN **)slot, owner);
        return -1;
    }
    return 0;
}

int sign(const void *tbs, AlgorithmIdentifier *alg, ASNBitStr *sig, const PrivateKeyInfo *key,
         const Certificate *cert, const ASNAny *params) {
    // The structure is encoded as it stands now, so its fields must be final before this call.
    ASNBuf *der = ASN_EncodeDER((ASN *)tbs);
    if (der == nullptr) return -1;
    ASNBuf *value = nullptr;
    int nid = 0;
    // CKM_Sign reports the algorithm it used through nid, and alg is filled from that, not from a
    // caller's choice.
    int rc = CKM_Sign(&value, &nid, der->data, (BWT)der->len, key, cert, params, &sha1);
    ASNBuf_Delete(der);
    if (rc < 0 || value == nullptr) {
        free(value);
        return -1;
    }
    rc = AlgorithmIdentifier_SetNid(alg, nid, nullptr) == 0 && ASNBitStr_SetASNBuf(sig, value) >= 0
             ? 0
             : -1;
    free(value);
    return rc;
}

int verify(const void *tbs, const AlgorithmIdentifier *alg, const ASNBitStr *sig,
           const Certificate *cert, const ASNAny *params) {
    if (alg == nullptr || alg->algorithm == nullptr || sig == nullptr) return -1;
    ASNBuf *value = ASNBitStr_GetASNBuf(sig);
    ASNBuf *der = ASN_EncodeDER((ASN *)tbs);
    int rc = -1;
    // An empty signature never reaches CKM_VerifySign, and any nonzero result from it becomes -1.
    if (value != nullptr && der != nullptr && value->len > 0)
        rc = CKM_VerifySign(value, der->data, (BWT)der->len, cert, params, alg->algorithm->nid) == 0
                 ? 0
                 : -1;
    free(value);
    ASNBuf_Delete(der);
    return rc;
}

}  // namespace ocsp

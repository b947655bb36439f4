// Key pairs made in their containers (see key_pair.h).
#include "key_pair.h"

#include <string.h>

#include "keys_internal.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/pk_map.h"

namespace keys {

// gen_pair reaches both container builders through this record instead of calling them by name, so
// a caller with its own record can make either step return null and drive the matching error path.
const PairContainers kPairContainers = {PrivateKeyInfo_New, PublicKeyInfo_New};

namespace {

// x from the caller's octets as for KCDSA; y = g^x mod p, the DSA relation.
int dsa_udk(PKCryptKey *pri, PKCryptKey *pub, const PKCryptKey *param, const BYTE *udk,
            BWT udkLen) {
    // The private and public key data of this scheme are each a single MINT, so one memcpy per key
    // is enough, and nothing is copied unless both steps succeeded.
    const DSAParam *dp = (const DSAParam *)param->data;
    KCDSAParam kp;
    memset(&kp, 0, sizeof kp);
    kp.p = dp->p;
    kp.q = dp->q;
    kp.g = dp->g;
    MINT x, kcdsaY;
    // KCDSA derives its public key from the inverse of x, so kcdsaY does not fit a DSA key. Only x
    // is kept and y is computed anew from it.
    int rc = KCDSA_GenKey_UDK(&x, &kcdsaY, &kp, udk, udkLen);
    MINT y;
    if (rc == 0) rc = MINT_ExpWin(&y, &dp->g, &x, &dp->p, 4);
    if (rc == 0) {
        memcpy(pri->data, &x, sizeof x);
        memcpy(pub->data, &y, sizeof y);
    }
    MINT_ClearSecurely(&x);
    return rc;
}

}  // namespace

int gen_pair(SubjectPublicKeyInfo **spkiOut, PrivateKeyInfo **pkiOut, const ASNAny *params, int nid,
             int bits, bool udk, const BYTE *octets, BWT count, const PairContainers &build) {
    if (spkiOut == nullptr || pkiOut == nullptr) return -1;
    AlgDesc a = AlgNid_GetPKAlgDesc(nid);
    if (a == nullptr) return CKM_ERR_UNKNOWN_ALG;
    *spkiOut = nullptr;
    *pkiOut = nullptr;
    // From here every return releases the key objects through o's destructor, so the error paths
    // below free only what o does not hold.
    Objects o;
    bool dl = is_dl(a);
    if (dl) {
        // Given parameters are decoded. Without them a new set is generated with bits for p and
        // 160 for q. Both kinds go through the same PKCRYPT_CheckParam.
        if (params != nullptr) {
            o.param = PKCryptParam_New(params, nid);
        } else if ((o.param = PKCRYPT_NewParam(a)) != nullptr &&
                   PKCRYPT_GenParam(o.param, (BWT)bits, 160) != 0) {
            PKCRYPT_DelParam(o.param);
            o.param = nullptr;
        }
        if (o.param == nullptr || PKCRYPT_CheckParam(o.param) != 0) return CKM_ERR_PARAMS;
    }
    o.pri = PKCRYPT_NewPriKey(a);
    o.pub = PKCRYPT_NewPubKey(a);
    if (o.pri == nullptr || o.pub == nullptr) return CKM_ERR_KEYGEN;
    int rc;
    // The octets matter only for discrete logarithm schemes. For RSA udk has no effect and the
    // pair is generated.
    if (dl && udk)
        rc = in_family(a, Family::Dsa)
                 ? dsa_udk(o.pri, o.pub, o.param, octets, count)
                 : KCDSA_GenKey_UDK(o.pri->data, o.pub->data, o.param->data, octets, count);
    else
        rc = PKCRYPT_GenKey(o.pri, o.pub, o.param, dl ? 0 : (BWT)bits);
    if (rc != 0 || PKCRYPT_CheckKey(o.pri, o.pub, o.param) != 0) return CKM_ERR_KEYGEN;
    PrivateKeyInfo *pki = build.pki_new(o.pri, o.param);
    if (pki == nullptr) return CKM_ERR_PKI_BUILD;
    SubjectPublicKeyInfo *spki = build.spki_new(o.pub, o.param);
    // The private container already holds the encoded key and o does not own it, so it is wiped
    // before it is freed.
    if (spki == nullptr) {
        PrivateKeyInfo_Wipe(pki);
        ASN_Delete((ASN *)pki);
        return CKM_ERR_SPKI_BUILD;
    }
    *spkiOut = spki;
    *pkiOut = pki;
    return 0;
}

}  // namespace keys

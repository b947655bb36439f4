// Making a key pair and its two containers. The containers are built through a PairContainers
// record, so that tests can make either step fail; the library always passes kPairContainers.
#pragma once
#include "oxu_ce-3.2/pk_key.h"

namespace keys {

// PrivateKeyInfo_New and PublicKeyInfo_New in the library.
struct PairContainers {
    PrivateKeyInfo *(*pki_new)(const PKCryptKey *pri, const PKCryptKey *param);
    SubjectPublicKeyInfo *(*spki_new)(const PKCryptKey *pub, const PKCryptKey *param);
};
extern const PairContainers kPairContainers;

// A new pair in its containers: generated, or with udk derived from the octets (DSA-type keys).
// 0 or a CKM_ERR_ code; both outputs are null on every failure after the nid is known.
int gen_pair(SubjectPublicKeyInfo **spkiOut, PrivateKeyInfo **pkiOut, const ASNAny *params, int nid,
             int bits, bool udk, const BYTE *octets, BWT count, const PairContainers &build);

}  // namespace keys

// Key octets and domain parameters on arbitrary input; what decodes must encode to octets that
// decode to the same integers.
#include <string.h>

#include "keys_fuzz_util.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "oxu_ce-3.2/pk_key.h"

namespace {

void check_key(PKCryptKey *k, int nid, bool priv) {
    if (k == nullptr) return;
    ASNBuf *enc = priv ? PrivateKey_Encode(k) : PublicKey_Encode(k);
    fuzz_trap(enc != nullptr);
    PKCryptKey *again = priv ? PrivateKey_Decode(enc, nid) : PublicKey_Decode(enc, nid);
    fuzz_trap(again != nullptr);
    ASNBuf *enc2 = priv ? PrivateKey_Encode(again) : PublicKey_Encode(again);
    fuzz_trap(enc2 != nullptr && ASNBuf_Compare(enc, enc2) == 0);
    free(enc);
    free(enc2);
    if (priv) {
        PKCRYPT_DelPriKey(k);
        PKCRYPT_DelPriKey(again);
    } else {
        PKCRYPT_DelPubKey(k);
        PKCRYPT_DelPubKey(again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 12) return 0;
    int nid = fuzz_nid(data[0]);
    FuzzBuf in(data + 1, size - 1);
    if (in.b == nullptr) return 0;
    check_key(PublicKey_Decode(in.b, nid), nid, false);
    check_key(PrivateKey_Decode(in.b, nid), nid, true);

    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    if (any && ASNAny_Set(any, in.b) >= 0) {
        PKCryptKey *p = PKCryptParam_New(any, nid);
        if (p != nullptr) {
            ASNAny *back = Parameter_New(p);
            fuzz_trap(back != nullptr);
            PKCryptKey *again = PKCryptParam_New(back, nid);
            fuzz_trap(again != nullptr);
            if (nid == Nid_dsa || nid == Nid_kCDSA1 || nid == Nid_kCDSA)
                fuzz_trap(Parameter_Compare(any, back, nid) == 0);
            PKCRYPT_DelParam(again);
            ASN_Delete((ASN *)back);
            PKCRYPT_DelParam(p);
        }
        PKCryptParam_GetAlgBitLen(nullptr);
        Parameter_GetAlgBitLen(any);
    }
    ASN_Delete((ASN *)any);
    return 0;
}

// SubjectPublicKeyInfo and PrivateKeyInfo from arbitrary DER to key and parameter objects.
#include "keys_fuzz_util.h"
#include "oxu_ce-3.2/pk_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 << 13) return 0;
    FuzzBuf in(data + 1, size - 1);
    if (in.b == nullptr) return 0;
    PKCryptKey *param = nullptr;
    if (data[0] & 1) {
        ASN *v = ASNSeq_New(AD_SubjectPublicKeyInfo, in.b, 0);
        if (v == nullptr) return 0;
        const SubjectPublicKeyInfo *s = (const SubjectPublicKeyInfo *)v;
        PKCryptKey *k = PKCryptPubKey_New(&param, s);
        if (k != nullptr) {
            SubjectPublicKeyInfo *back = PublicKeyInfo_New(k, param);
            fuzz_trap(back != nullptr || param != nullptr);
            ASN_Delete((ASN *)back);
        }
        PublicKey_GetRsaBitLen(s);
        PKCryptPubKey_GetRsaBitLen(k);
        PKCRYPT_DelPubKey(k);
        PKCRYPT_DelParam(param);
        ASN_Delete(v);
    } else {
        ASN *v = ASNSeq_New(AD_PrivateKeyInfo, in.b, 0);
        if (v == nullptr) return 0;
        PKCryptKey *k = PKCryptPriKey_New(&param, (const PrivateKeyInfo *)v);
        if (k != nullptr) {
            PrivateKeyInfo *back = PrivateKeyInfo_New(k, param);
            fuzz_trap(back != nullptr || param != nullptr);
            ASN_Delete((ASN *)back);
        }
        PKCRYPT_WipePriKey(k);
        PKCRYPT_DelPriKey(k);
        PKCRYPT_DelParam(param);
        ASN_Delete(v);
    }
    return 0;
}

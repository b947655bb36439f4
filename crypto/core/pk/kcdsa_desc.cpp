// The KCDSA scheme descriptors. Where an operation takes fewer arguments than its slot, a small
// adapter drops the rest.
#include "kcdsa_internal.h"

namespace {

static_assert(sizeof(KCDSAParam) == 1612, "KCDSA parameter data layout");
static_assert(sizeof(KCDSASignature) == 588, "KCDSA signature data layout");

constexpr BWT kKeySize = sizeof(MINT);

int verify_slot(const void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
                const void *) {
    return KCDSA_SSA_V(s, m, n, k, p, h);
}
int verify_file_slot(const void *s, FILE *f, BWT n, const void *k, const void *p, AlgDesc h,
                     const void *) {
    return KCDSA_SSA_V_File(s, f, n, k, p, h);
}
int verify_hash_slot(const void *s, const BYTE *m, BWT n, const void *k, const void *p, AlgDesc h,
                     const void *) {
    return KCDSA_SSA_V_Hash(s, m, n, k, p, h);
}
int gen_key_slot(void *x, void *y, const void *param, BWT) { return KCDSA_GenKey(x, y, param); }

// The two forms differ only in their signing entry points and argument kind; parameters, keys
// and their checks are the same. constexpr keeps the descriptors constant-initialized.
constexpr PKAlgDesc kcdsa_form(decltype(PKAlgDesc::Sign) sign, decltype(PKAlgDesc::Verify) verify,
                               decltype(PKAlgDesc::SignFile) signFile,
                               decltype(PKAlgDesc::VerifyFile) verifyFile, BWT argKind,
                               decltype(PKAlgDesc::SignHash) signHash,
                               decltype(PKAlgDesc::VerifyHash) verifyHash) {
    return PKAlgDesc{
        sign,
        verify,
        signFile,
        verifyFile,
        nullptr,
        nullptr,
        KCDSA_GenParam,
        gen_key_slot,
        KCDSA_CheckParam,
        KCDSA_CheckKey,
        KCDSA_CheckKeyPair,
        kKeySize,
        kKeySize,
        sizeof(KCDSAParam),
        sizeof(KCDSASignature),
        argKind,
        signHash,
        verifyHash,
    };
}

}  // namespace

extern "C" OXU_API const PKAlgDesc kcdsa = kcdsa_form(KCDSA_SSA_S0, KCDSA_SSA_V0, KCDSA_SSA_S0_File,
                                                      KCDSA_SSA_V0_File, 1, nullptr, nullptr);

extern "C" OXU_API const PKAlgDesc p_kcdsa1 =
    kcdsa_form(KCDSA_SSA_S, verify_slot, KCDSA_SSA_S_File, verify_file_slot, 2, KCDSA_SSA_S_Hash,
               verify_hash_slot);

// The KCDSA scheme descriptors. Where an operation takes fewer arguments than its slot, a small
// adapter drops the rest.
#include "kcdsa_internal.h"

namespace {

static_assert(sizeof(KCDSAParam) == 1612, "KCDSA parameter data layout");
static_assert(sizeof(KCDSASignature) == 588, "KCDSA signature data layout");

const BWT kKeySize = sizeof(MINT);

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

}  // namespace

extern "C" OXU_API const PKAlgDesc kcdsa = {
    KCDSA_SSA_S0,
    KCDSA_SSA_V0,
    KCDSA_SSA_S0_File,
    KCDSA_SSA_V0_File,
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
    1,
    nullptr,
    nullptr,
};

extern "C" OXU_API const PKAlgDesc p_kcdsa1 = {
    KCDSA_SSA_S,
    verify_slot,
    KCDSA_SSA_S_File,
    verify_file_slot,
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
    2,
    KCDSA_SSA_S_Hash,
    verify_hash_slot,
};

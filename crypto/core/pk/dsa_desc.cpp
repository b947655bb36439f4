// The DSA scheme descriptor.
#include "oxu_cc-3.2/dsa.h"

#include "pk_slots.h"

using namespace oxu::pk;

static_assert(sizeof(DSAParam) == 1572 && sizeof(DSASignature) == 1048 && sizeof(MINT) == 524,
              "DSA data blocks are runs of MINT records");
static_assert(sizeof(DSASignature) <= sizeof(PKCryptSignature::data), "signature room");

extern "C" OXU_API const PKAlgDesc dsa = {
    sign_slot<DSA_SSA_S>,
    verify_slot<DSA_SSA_V>,
    sign_file_slot<DSA_SSA_S_File>,
    verify_file_slot<DSA_SSA_V_File>,
    nullptr,
    nullptr,
    DSA_GenParam,
    [](void *x, void *y, const void *param, BWT) { return DSA_GenKey(x, y, param); },
    DSA_CheckParam,
    DSA_CheckKey,
    DSA_CheckKeyPair,
    sizeof(MINT),
    sizeof(MINT),
    sizeof(DSAParam),
    sizeof(DSASignature),
    0,
    sign_slot<DSA_SSA_S_Hash>,
    verify_slot<DSA_SSA_V_Hash>,
};

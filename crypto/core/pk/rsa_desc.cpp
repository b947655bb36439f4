// The RSA scheme descriptors. The slots have the fixed types of PKAlgDesc; where an operation
// takes fewer arguments, a small adapter drops the rest.
#include "oxu_cc-3.2/rsa.h"

#include "pk_internal.h"
#include "pk_slots.h"

using namespace oxu::pk;

namespace {

// Fills three constant tables, rsa, rsa21 and rsa20, through which a caller reaches an RSA scheme
// by function pointer. rsa and rsa21 share encryption, key generation and key checks and differ in
// their signature slots: PKCS #1 v1.5 against PSS. The entries are positional, so their order must
// follow PKAlgDesc, with nullptr or 0 holding the place of an empty slot.
const BWT kPriSize = sizeof(oxu::pk::RsaPri);
const BWT kPubSize = sizeof(oxu::pk::RsaPub);
const BWT kSigSize = sizeof(MINT);

// F is a template argument, so each instance is a plain function whose address fits the slot.
template <int (*F)(void *, void *, BWT)>
int gen_key_slot(void *pri, void *pub, const void *, BWT bits) {
    return F(pri, pub, bits);
}
template <int (*F)(const void *, const void *)>
int check_slot(const void *pri, const void *pub, const void *) {
    return F(pri, pub);
}

}  // namespace

extern "C" OXU_API const PKAlgDesc rsa = {
    sign_slot<RSA_SSA_S>,
    verify_slot<RSA_SSA_V>,
    sign_file_slot<RSA_SSA_S_File>,
    verify_file_slot<RSA_SSA_V_File>,
    RSAES_OAEP_ENCRYPT21,
    RSAES_OAEP_DECRYPT21,
    nullptr,
    gen_key_slot<RSA_GenKey>,
    nullptr,
    check_slot<RSA_CheckKey>,
    check_slot<RSA_CheckKeyPair>,
    kPriSize,
    kPubSize,
    0,
    kSigSize,
    0,
    sign_slot<RSA_SSA_S_Hash>,
    verify_slot<RSA_SSA_V_Hash>,
};

// The PSS file functions already take the trailing unused pointer, so they stand here without an
// adapter.
extern "C" OXU_API const PKAlgDesc rsa21 = {
    sign_slot<RSA_SSA_PSS_S>,
    verify_slot<RSA_SSA_PSS_V>,
    RSA_SSA_PSS_S_File,
    RSA_SSA_PSS_V_File,
    RSAES_OAEP_ENCRYPT21,
    RSAES_OAEP_DECRYPT21,
    nullptr,
    gen_key_slot<RSA_GenKey>,
    nullptr,
    check_slot<RSA_CheckKey>,
    check_slot<RSA_CheckKeyPair>,
    kPriSize,
    kPubSize,
    0,
    kSigSize,
    0,
    sign_slot<RSA_SSA_PSS_S_Hash>,
    verify_slot<RSA_SSA_PSS_V_Hash>,
};

// Its key functions work modulo (p-1)(q-1), so RSA20_CheckKey can refuse a key made by RSA_GenKey.
extern "C" OXU_API const PKAlgDesc rsa20 = {
    sign_slot<RSA20_SSA_S>,
    verify_slot<RSA20_SSA_V>,
    sign_file_slot<RSA20_SSA_S_File>,
    verify_file_slot<RSA20_SSA_V_File>,
    RSA20_ES_E,
    RSA20_ES_D,
    nullptr,
    gen_key_slot<RSA20_GenKey>,
    nullptr,
    check_slot<RSA20_CheckKey>,
    check_slot<RSA20_CheckKeyPair>,
    kPriSize,
    kPubSize,
    0,
    kSigSize,
    0,
    sign_slot<RSA20_SSA_S_Hash>,
    verify_slot<RSA20_SSA_V_Hash>,
};

// ARIA with 256-bit keys (16 rounds); see aria.h and aria_core.h.
#include "aria_core.h"
#include "oxu_cc-3.2/aria.h"

extern "C" {

// The declared length is deliberately not consulted: see aria.h.
OXU_API int ARIA256_MakeRoundKey(void *roundKey, const BYTE *key, BWT) {
    if (key == nullptr) return -1;
    oxu::aria::make_round_key<16, 32, 2>(roundKey, key);
    return 0;
}
OXU_API void ARIA256_EncryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<16>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API void ARIA256_DecryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<16>(block, static_cast<const BYTE *>(roundKey) + 272);
}

}  // extern "C"

extern "C" OXU_API const SymmAlgDesc aria256 = {
    16, 544, ARIA256_MakeRoundKey, ARIA256_EncryptBlock, ARIA256_DecryptBlock, nullptr, nullptr};

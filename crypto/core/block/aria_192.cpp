// ARIA with 192-bit keys (14 rounds); see aria.h and aria_core.h.
#include "aria_core.h"
#include "oxu_cc-3.2/aria.h"

extern "C" {

// The declared length is deliberately not consulted: see aria.h.
OXU_API int ARIA192_MakeRoundKey(void *roundKey, const BYTE *key, BWT) {
    if (key == nullptr) return -1;
    oxu::aria::make_round_key<14, 24, 1>(roundKey, key);
    return 0;
}
OXU_API void ARIA192_EncryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<14>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API void ARIA192_DecryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<14>(block, static_cast<const BYTE *>(roundKey) + 240);
}

}  // extern "C"

extern "C" OXU_API const SymmAlgDesc aria192 = {
    16, 480, ARIA192_MakeRoundKey, ARIA192_EncryptBlock, ARIA192_DecryptBlock, nullptr, nullptr};

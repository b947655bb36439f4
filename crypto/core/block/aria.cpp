// ARIA with 128-bit keys, and the tables the three ARIA units share; see aria.h, aria_core.h.
#include "aria_core.h"
#include "oxu_cc-3.2/aria.h"

namespace oxu {
#include "gen/aria_tables.inc"
}  // namespace oxu

extern "C" {

// The declared length is deliberately not consulted: see aria.h.
OXU_API int ARIA_MakeRoundKey(void *roundKey, const BYTE *key, BWT) {
    if (key == nullptr) return -1;
    oxu::aria::make_round_key<12, 16, 0>(roundKey, key);
    return 0;
}
OXU_API void ARIA_EncryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<12>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API void ARIA_DecryptBlock(BYTE *block, const void *roundKey) {
    oxu::aria::crypt<12>(block, static_cast<const BYTE *>(roundKey) + 208);
}

}  // extern "C"

extern "C" OXU_API const SymmAlgDesc aria = {
    16, 416, ARIA_MakeRoundKey, ARIA_EncryptBlock, ARIA_DecryptBlock, nullptr, nullptr};

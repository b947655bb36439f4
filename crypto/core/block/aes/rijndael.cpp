// Table-driven AES-128 (FIPS 197) and the tables both table-driven descriptors share;
// see aes.h and rijndael_core.h.
#include "oxu_cc-3.2/aes.h"
#include "rijndael_core.h"

namespace oxu {
#include "gen/aes_tables.inc"
}  // namespace oxu

extern "C" {

OXU_API int RIJNDAEL_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    return oxu::aes_table::make_round_key<4, 10>(roundKey, key, keyLen);
}
OXU_API void RIJNDAEL_EncryptBlock(BYTE *block, const void *roundKey) {
    oxu::aes_table::encrypt<10>(block, roundKey);
}
OXU_API void RIJNDAEL_DecryptBlock(BYTE *block, const void *roundKey) {
    oxu::aes_table::decrypt<10>(block, roundKey);
}

}  // extern "C"

extern "C" OXU_API const SymmAlgDesc rijndael = {
    16, 352, RIJNDAEL_MakeRoundKey, RIJNDAEL_EncryptBlock, RIJNDAEL_DecryptBlock, nullptr, nullptr};

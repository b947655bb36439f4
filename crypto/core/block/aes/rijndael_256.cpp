// Table-driven AES-256 (FIPS 197); see aes.h and rijndael_core.h.
#include "oxu_cc-3.2/aes.h"
#include "rijndael_core.h"

extern "C" {

// Eight key words and 14 rounds: a null key or one under 32 bytes gives -1, and bytes past the
// 32nd are not read.
OXU_API int RIJNDAEL256_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen) {
    return oxu::aes_table::make_round_key<8, 14>(roundKey, key, keyLen);
}
OXU_API void RIJNDAEL256_EncryptBlock(BYTE *block, const void *roundKey) {
    oxu::aes_table::encrypt<14>(block, roundKey);
}
OXU_API void RIJNDAEL256_DecryptBlock(BYTE *block, const void *roundKey) {
    oxu::aes_table::decrypt<14>(block, roundKey);
}

}  // extern "C"

// 480 bytes hold two schedules, encryption then decryption, of 15 round keys each.
extern "C" OXU_API const SymmAlgDesc rijndael256 = {
    16,      480,    RIJNDAEL256_MakeRoundKey, RIJNDAEL256_EncryptBlock, RIJNDAEL256_DecryptBlock,
    nullptr, nullptr};

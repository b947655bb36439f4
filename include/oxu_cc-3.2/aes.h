/*
 * AES (FIPS 197) block-cipher descriptors, for use with the key objects and modes of
 * bcipher_op.h.
 *
 *   rijndael     AES-128, table-driven            round keys 352 bytes
 *   aesni        AES-128 on the AES instructions  round keys 352 bytes
 *   rijndael256  AES-256, table-driven            round keys 480 bytes
 *   aesni256     AES-256 on the AES instructions  round keys 480 bytes
 *
 * The round-key buffer holds the encryption schedule rk[0..Nr] (16-byte round keys in FIPS 197
 * byte order) followed by the schedule of the equivalent inverse cipher (FIPS 197, 5.3.5):
 * dk[0] = rk[0], dk[r] = InvMixColumns(rk[r]), dk[Nr] = rk[Nr]. A table-driven descriptor and
 * the AES-NI descriptor of the same key size fill it with identical bytes, so either one's block
 * functions work on a buffer made by the other.
 *
 * Key lengths (MakeRoundKey returns 0, or -1 without touching the buffer):
 *   rijndael     16 bytes or more; only the first 16 are read
 *   rijndael256  32 bytes or more; only the first 32 are read
 *   aesni        exactly 16
 *   aesni256     exactly 32
 *
 * The aesni descriptors use the AES instructions without testing for them: ask
 * Check_CPU_support_AES() (cc_define.h) before choosing them.
 */
#ifndef OXU_CC_AES_H
#define OXU_CC_AES_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const SymmAlgDesc rijndael;
OXU_API extern const SymmAlgDesc aesni;
OXU_API extern const SymmAlgDesc rijndael256;
OXU_API extern const SymmAlgDesc aesni256;

/* Slot functions of the four descriptors. */
OXU_API int RIJNDAEL_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void RIJNDAEL_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void RIJNDAEL_DecryptBlock(BYTE *block, const void *roundKey);
OXU_API int RIJNDAEL256_MakeRoundKey(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void RIJNDAEL256_EncryptBlock(BYTE *block, const void *roundKey);
OXU_API void RIJNDAEL256_DecryptBlock(BYTE *block, const void *roundKey);
OXU_API int RIJNDAEL_MakeRoundKey_AESNI(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void RIJNDAEL_EncryptBlock_AESNI(BYTE *block, const void *roundKey);
OXU_API void RIJNDAEL_DecryptBlock_AESNI(BYTE *block, const void *roundKey);
OXU_API int RIJNDAEL256_MakeRoundKey_AESNI(void *roundKey, const BYTE *key, BWT keyLen);
OXU_API void RIJNDAEL256_EncryptBlock_AESNI(BYTE *block, const void *roundKey);
OXU_API void RIJNDAEL256_DecryptBlock_AESNI(BYTE *block, const void *roundKey);

/*
 * The AES-NI key schedule in steps (AES instructions required). Working values and round keys
 * are 16-byte strings in FIPS 197 byte order; no alignment is needed.
 */
/* 16 key bytes -> rk[0..10] (176 bytes). */
OXU_API void AESNI_128_Key_Expansion(const BYTE *key, BYTE *schedule);
/* Key bytes 0-15 and 16-23 (the first 8 bytes of keyHigh) -> rk[0..12] (208 bytes). */
OXU_API void AESNI_192_Key_Expansion(const BYTE *keyLow, const BYTE *keyHigh, BYTE *schedule);
/* Key bytes 0-15 and 16-31 -> rk[0..14] (240 bytes). */
OXU_API void AESNI_256_Key_Expansion(const BYTE *keyLow, const BYTE *keyHigh, BYTE *schedule);
/* rounds + 1 decryption keys: dk[0] = rk[0], dk[i] = InvMixColumns(rk[i]), dk[rounds] = rk[rounds]. */
OXU_API void AESNI_Key_Expansion_Decrypt(const BYTE *encSchedule, int rounds, BYTE *decSchedule);
/* One key-generation-assist step on `in` with round constant number i (0-9: 01, 02, 04, 08, 10,
 * 20, 40, 80, 1B, 36); any other i copies `in` unchanged. */
OXU_API void aes_key_expansion_assist_with_rcon(BYTE *out, const BYTE *in, int i);
/* AES-128 step: key word j = XOR of key words 0..j, XOR word 3 of assist. */
OXU_API void key_expansion_128(BYTE *key, const BYTE *assist);
/* AES-192 step: a word j = XOR of a words 0..j XOR word 1 of assist; then with w = word 3 of the
 * new a: b word 0 ^= w, b word 1 = b0 ^ b1 ^ w (words 2-3 of b are not part of the key). */
OXU_API void key_expansion_192(BYTE *a, const BYTE *assist, BYTE *b);
/* AES-256 step number `step` (0-6): a from the assist step of b with that round constant; then,
 * except at step 6, b from the SubWord of the new a's last word. */
OXU_API void key_expansion_256(BYTE *a, BYTE *b, int step);

OXU_END_DECLS

#endif

/*
 * Password-based key derivation: PBKDF1 and PBKDF2 (RFC 8018 5.1, 5.2), the PKCS #12 derivation
 * (RFC 7292 B.2) and a legacy PBKDF2 variant kept for key files written by earlier versions.
 *
 * Every function returns 0, or -1 for a null out, password or salt, a zero iteration count, a
 * limit below, or an allocation failure; nothing is promised in out on failure. The hash is any
 * hash descriptor of the core (oxu_cc-3.2/hash_op.h); its first field is the digest length.
 * Text passwords are NUL-terminated and used without the terminator.
 *
 * Limits (kept even where no fixed buffer needs them, so callers see one interface):
 *  - PBKDF1: outLen at most the digest length; password and salt together at most 160 bytes.
 *  - PBKDF2 and the legacy variant: salt at most 156 bytes.
 *  - PKCS #12: id 1 (key), 2 (IV) or 3 (MAC key); outLen 0 returns 0 and writes nothing.
 */
#ifndef OXU_CE_PBKDF_H
#define OXU_CE_PBKDF_H

#include "oxu_cc-3.2/cc_define.h"

OXU_BEGIN_DECLS

#define PBKDF_PKCS5_1_MAX_INPUT 160 /* password + salt */
#define PBKDF_PKCS5_2_MAX_SALT 156

OXU_API int PBKDF_PKCS5_1(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                          BWT saltLen, BWT iterations, AlgDesc hash);
/* hash: the hash of the HMAC. */
OXU_API int PBKDF_PKCS5_2(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                          BWT saltLen, BWT iterations, AlgDesc hash);
/* As PBKDF2, but each block leaves out U1 and one block more than needed is computed when outLen
 * is a multiple of 20; one iteration therefore gives zeros. Made for 20-byte digests (SHA-1). */
OXU_API int PBKDF_PKCS5_2_old(BYTE *out, BWT outLen, const char *password, const BYTE *salt,
                              BWT saltLen, BWT iterations, AlgDesc hash);
/* password: a ready big-endian BMP string, terminator included if wanted. */
OXU_API int PBKDF_PKCS12_UniCode(BYTE *out, BWT outLen, BYTE id, const BYTE *password,
                                 BWT passwordLen, const BYTE *salt, BWT saltLen, BWT iterations,
                                 AlgDesc hash);
/* password: NUL-terminated bytes; each byte b becomes 00 b, then 00 00 ends the string. */
OXU_API int PBKDF_PKCS12(BYTE *out, BWT outLen, BYTE id, const char *password, const BYTE *salt,
                         BWT saltLen, BWT iterations, AlgDesc hash);

OXU_END_DECLS

#endif

/*
 * CCM (NIST SP 800-38C) over a 16-byte block cipher given as its round keys and EncryptBlock
 * slot, and CCM's formatting functions. BCIPHER_EncryptAuth/BCIPHER_DecryptAuth
 * (bcipher_auth.h) are the usual way in.
 *
 * Parameters: nonce 7..13 bytes (n), so q = 15 - n bytes of payload length and a payload below
 * 2^(8q) bytes; tag 4..16 bytes, even; associated data below 2^32 bytes.
 */
#ifndef OXU_CC_CCM_H
#define OXU_CC_CCM_H

#include "gmac.h"

OXU_BEGIN_DECLS

/* Result codes of the CCM workers. */
#define CCM_ERR_TAG_LEN (-1003)   /* tag length odd, below 4 or above 16 */
#define CCM_ERR_NONCE_LEN (-1004) /* nonce length below 7 or above 13 */

/*
 * Enciphers len bytes of buf in place and writes the tagLen-byte tag at buf + len (buf holds
 * len + tagLen). Results, checked in this order before anything is written: -1003, -1004; -1
 * for a block size other than 16, a payload too long for q, or a NULL pointer; else 0.
 */
OXU_API int BCIPHER_EncryptCCM(BYTE *buf, BWT len, BWT tagLen, const BYTE *nonce, BWT nonceLen,
                               const BYTE *aad, BWT aadLen, const void *roundKey, BWT blockSize,
                               BCipherBlockFn encryptBlock);
/*
 * len counts ciphertext and tag; the tag alone is an empty payload. 0 with the plaintext in buf;
 * -10 when len < tagLen or the tag differs (buf then holds the ciphertext as given);
 * -1003/-1004/-1 as for encryption.
 */
OXU_API int BCIPHER_DecryptCCM(BYTE *buf, BWT len, BWT tagLen, const BYTE *nonce, BWT nonceLen,
                               const BYTE *aad, BWT aadLen, const void *roundKey, BWT blockSize,
                               BCipherBlockFn encryptBlock);

/*
 * Formats the CBC-MAC input B0 || encoded aadLen || aad || zeros || payload || zeros into out
 * and sets *outLen. out must hold 16 + roundup16(aadLen + (0, 2 or 6)) + roundup16(payloadLen)
 * bytes. Returns 0, or -1003/-1004/-1 for parameters CCM refuses.
 */
OXU_API int CCM_FormatNAP(BYTE *out, BWT *outLen, const BYTE *nonce, BWT nonceLen, const BYTE *aad,
                          BWT aadLen, const BYTE *payload, BWT payloadLen, BWT tagLen);
/* Writes counter blocks Ctr0, Ctr1, ... (q - 1, nonce, j as q big-endian bytes) until size bytes
 * are filled (the last block may be cut). q must be 15 - nonceLen. Returns 0, or -1. */
OXU_API int CCM_FormatCNT(BYTE *out, BWT size, const BYTE *nonce, BWT nonceLen, BWT blockSize,
                          BWT q);

OXU_END_DECLS

#endif

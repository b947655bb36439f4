/*
 * Policy data: policy rows and their key objects, value encryption (format: krel/FORMATS.md),
 * digests, HMAC, Base64 and hex text.
 */
#ifndef KREL_K3_POLICY_H
#define KREL_K3_POLICY_H

#include <string>

#include "k3_types.h"

/* Algorithm numbers (algID). 9..17 are aliases of 0..8. */
#define K3_ALG_SEED 0
#define K3_ALG_TDES 2
#define K3_ALG_AES 3
#define K3_ALG_AES256 4
#define K3_ALG_ARIA 5
#define K3_ALG_ARIA256 6
#define K3_ALG_BLOWFISH 7
#define K3_ALG_BLOWFISH256 8
#define K3_ALG_AESNI 19
#define K3_ALG_AESNI256 20
#define K3_ALG_RC4 51
#define K3_ALG_ORDERED 100 /* no name; refused by this library */

/* Block modes (blockMode): the index equals the crypto core's mode number. */
#define K3_BLOCK_CBC 2
#define K3_BLOCK_CFB 3
#define K3_BLOCK_CFB_BYTE 4
#define K3_BLOCK_OFB 5
#define K3_BLOCK_CTR 9
#define K3_BLOCK_RC4 11

/* IV modes (ivMode), named by K3EncryptionIVTypeStr. */
#define K3_IV_FIXED 0
#define K3_IV_VARIABLE 1

/* Encodings (strMode). */
#define K3_STR_RAW 0
#define K3_STR_BASE64 1
#define K3_STR_HEX 2

/* Error texts of krelGetEncPolicyId and krelGetCipherSize need buffers of this many bytes. */
#define K3_ERR_TEXT_SIZE 2048
/* The longest text of a numeric value (checkNumericEnc). */
#define K3_NUMERIC_TEXT_MAX 65

/* Output buffers of K3_EncryptBinaryExt / K3_DecryptBinaryExt must hold this many bytes;
 * longer results are refused. */
#define K3_MAX_BINARY_OUT 8192

extern "C" {
/* Key length of an algorithm number, or 0 for an invalid number. */
KREL_API int krelAlgKeyLength(int algID);
/* Fills row and *key (a new key object; *key must be null or is released first). columnKey
 * null or keyLength 0xFFFFFFFF: a key is generated. encFlagHex: hex text (at most 16 bytes) or
 * null. False for any value without a name in the name tables, a bad id, key or flag. */
KREL_API bool K3_AddPolicyInfo(K3EncPolicyInfo *row, BCipherKey **key, const char *policyID,
                               int algID, int ivMode, const unsigned char *columnKey,
                               unsigned int keyLength, int encPos, int encLen, int blockMode,
                               int strMode, const char *encFlagHex);
/* A new key object for the row (null on failure). */
KREL_API BCipherKey *krelMakeKey(const K3EncPolicyInfo *row);

/* out holds K3_MAX_BINARY_OUT bytes. key may be null (made from the row). 0 or negative:
 * -1 bad argument or policy, -2 result too long, -3 not produced by this policy (flag, length,
 * padding or encoding), -4 crypto failure. *outLen is 0 on failure. */
KREL_API int K3_EncryptBinaryExt(unsigned char *out, int *outLen, const unsigned char *in,
                                 int inLen, const K3EncPolicyInfo *row, const BCipherKey *key);
KREL_API int K3_DecryptBinaryExt(unsigned char *out, int *outLen, const unsigned char *in,
                                 int inLen, const K3EncPolicyInfo *row, const BCipherKey *key);

/* Policy id of a column of the active tables: 0 and id written (a K3EncColumnInfo policyID
 * field's size) or 1 with a reason in err (K3_ERR_TEXT_SIZE bytes). */
KREL_API int krelGetEncPolicyId(const char *owner, const char *table, const char *column, char *id,
                                char *err);
/* Encrypted size of a value of plainSize bytes under the policy: 0, or 1 with err set. */
KREL_API int krelGetCipherSize(int plainSize, const char *policyID, int *cipherSize, char *err);
/* Encrypted size of a numeric value's text (at most K3_NUMERIC_TEXT_MAX characters); -1 unknown
 * policy. */
KREL_API int checkNumericEnc(const char *policyID);
/* Bytes that encryption adds to a value at most (flag, IV, padding, encoding growth bound for
 * a 64 KiB value); -1 unknown policy. */
KREL_API int checkBlobEnc(const char *policyID);

/* Digests: 1 SHA-1, 2 SHA-256, 3 SHA-512, 4 HAS-160. out holds 64 bytes. 0 or -1. */
KREL_API int krelHashBinary(unsigned char *out, int *outLen, const unsigned char *in, int inLen,
                            int alg);
KREL_API int K3_HashBinary(unsigned char *out, int *outLen, const unsigned char *in, int inLen,
                           int alg);
/* HMAC keyed by the policy's column key. */
KREL_API int krelHmacBinary(unsigned char *mac, int *macLen, const unsigned char *in, int inLen,
                            int alg, const K3EncPolicyInfo *row);
/* Base64 (RFC 4648, padded, no line breaks) into out of capacity bytes plus a terminator when
 * it fits: 0, or -1 when it does not fit. */
KREL_API int K3_GetEncode64(char *out, int capacity, int *outLen, const unsigned char *in,
                            int inLen);
/* Base64 decoding; -1 on malformed text or when it does not fit. */
KREL_API int K3_GetDecode64(unsigned char *out, int capacity, int *outLen, const char *in,
                            int inLen);
/* Hex text of inLen bytes (upper != 0: upper case); returns characters written, the caller
 * terminates the text. */
KREL_API int bin2hex(const unsigned char *in, char *out, int inLen, int upper);
/* Bytes of hex text (either case) into out (at most cap bytes); 0 for odd length, a non-hex
 * character or a text that does not fit. */
KREL_API int hex2bin(const char *hex, int hexLen, unsigned char *out, int cap);
}

/* The text as a field between double quotes: each double quote doubled. */
KREL_API std::string encCsv(const std::string &text);

#endif

/*
 * Block-cipher key objects, the block-cipher modes with their padding, and file encryption.
 *
 * A key object binds one raw key to one block-cipher descriptor (SymmAlgDesc) and owns the
 * expanded round keys. A BCipherInfo, in caller storage, holds a mode, the chaining value and
 * the descriptor; BCIPHER_Encrypt and BCIPHER_Decrypt transform a buffer in place with both.
 *
 * Result codes: 0 success; -1 bad argument, mismatched descriptors, a length that is not a
 * whole number of blocks (ECB, CBC), refused key; -1001 bad padding; -1002 unknown mode.
 *
 * A keyed object may serve several threads at once; keying, wiping or releasing it while it is
 * in use is the caller's to prevent. Objects from BCIPHER_NewKey also keep what GCM derives from
 * the key alone (H = E_K(0^128) and its powers), made on first use; keying, wiping and releasing
 * clear it with the round keys.
 */
#ifndef OXU_CC_BCIPHER_OP_H
#define OXU_CC_BCIPHER_OP_H

#include <stdio.h>

#include "cc_define.h"

OXU_BEGIN_DECLS

#define BCIPHER_MAX_KEY_LEN 32
#define BCIPHER_MAX_BLOCK_SIZE 16

typedef struct _BCipherKey {
    AlgDesc alg;                      /* set by BCIPHER_NewKey, never changed */
    BYTE keyMat[BCIPHER_MAX_KEY_LEN]; /* raw key as last given to BCIPHER_MakeKey */
    BWT keyMatLen;                    /* valid bytes of keyMat; 0 after creation */
    BYTE *roundKey;                   /* roundKeySize bytes, owned by the object */
} BCipherKey;

/* Mode numbers. 11 and 12 are served only by the authenticated-encryption functions. */
#define BCIPHER_MODE_ECB 1     /* ECB; padding on request */
#define BCIPHER_MODE_CBC 2     /* CBC; padding on request; iv = last ciphertext block */
#define BCIPHER_MODE_CFB 3     /* CFB-128 (full-block feedback); see below */
#define BCIPHER_MODE_CFB8 4    /* CFB with 8-bit feedback */
#define BCIPHER_MODE_OFB 5     /* OFB; every call starts a fresh keystream block */
#define BCIPHER_MODE_OFB8 6    /* OFB using one keystream byte per block operation */
#define BCIPHER_MODE_CBC_CTS 7 /* CBC with ciphertext stealing, last two blocks always swapped */
#define BCIPHER_MODE_CFB1 8    /* CFB with 1-bit feedback */
#define BCIPHER_MODE_CTR 9     /* CTR over the whole block as a big-endian counter */
#define BCIPHER_MODE_CFB_STREAM 10 /* CFB-128 keeping its keystream position in num */
#define BCIPHER_MODE_GCM 11
#define BCIPHER_MODE_CCM 12

/*
 * Mode context. Carrying the chaining value from call to call:
 *  - CBC, CFB8, CFB1, CFB_STREAM: calls of any length continue one stream.
 *  - CFB: calls of whole blocks continue one stream. After a partial block the register holds
 *    its unused bytes followed by the keystream bytes just used (kept for stored data).
 *  - OFB, CTR: every call starts a new keystream block; a partial block's unused keystream is
 *    dropped, and an empty call still advances the register or counter by one block.
 *  - ECB, OFB8, CBC_CTS: the context is not written; each call starts afresh.
 */
typedef struct BCipherInfo {
    BYTE mode;
    BYTE iv[BCIPHER_MAX_BLOCK_SIZE]; /* IV, feedback register or counter: first blockSize bytes */
    AlgDesc alg;
    BYTE num; /* CFB_STREAM: bytes of the current register used, 0..blockSize-1 */
} BCipherInfo;

/* Key objects. */
/* A new, unkeyed object for the descriptor, or NULL (alg NULL, no memory). */
OXU_API BCipherKey *BCIPHER_NewKey(AlgDesc alg);
/* Keys the object with len (at most 32) bytes of raw; alg must be the object's own descriptor.
 * -1, leaving the object unchanged, for a NULL argument, another descriptor, a key longer than
 * 32 bytes or a key the cipher refuses (for example one shorter than it reads). */
OXU_API int BCIPHER_MakeKey(BCipherKey *key, const BYTE *raw, BWT len, AlgDesc alg);
/* Fills out with len random bytes from the Hash_DRBG; -1 on any failure (also len 0). */
OXU_API int BCIPHER_GenKey(BYTE *out, BWT len);
/* An independent copy of src, or NULL. */
OXU_API BCipherKey *BCIPHER_DupKey(const BCipherKey *src);
/* Zeroes the round keys and the raw key bytes; the object stays usable for BCIPHER_MakeKey. */
OXU_API void BCIPHER_WipeKey(BCipherKey *key);
/* Zeroes the key material, then releases the object. NULL does nothing. */
OXU_API void BCIPHER_DelKey(BCipherKey *key);

/* Prepares a context: -1002 for a mode outside 1..12 (checked first), -1 for a NULL info or
 * alg. A NULL iv means zeros. */
OXU_API int BCIPHER_Initialize(BCipherInfo *info, BYTE mode, const BYTE *iv, AlgDesc alg);

/*
 * Transform inLen bytes of in into out, which may be the same buffer (distinct buffers must not
 * overlap); ECB, CBC and CTR read in and write out in one pass, the other modes copy in to out
 * first. padFlag 1 asks for padding (PKCS #7, or the descriptor's own) in
 * ECB and CBC; other modes ignore it. out must hold inLen bytes, plus blockSize when padding is
 * added. *outLen receives the result length (also with -1 for a ragged ECB/CBC length).
 * PKCS #7 unpadding compares every padding byte, in constant time; a descriptor's own padding
 * is removed by its slot, after a last byte above blockSize is refused. CBC_CTS needs more than
 * one block of input.
 */
OXU_API int BCIPHER_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, BCipherInfo *info,
                            const BCipherKey *key, BYTE padFlag);
OXU_API int BCIPHER_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, BCipherInfo *info,
                            const BCipherKey *key, BYTE padFlag);

/*
 * File encryption: the source is read in chunks, each transformed on the one context and
 * written; only the last piece is padded or unpadded. inLen is the number of bytes to process
 * from the current position, or -1 for the whole file (sizes beyond 4 GiB are fine; *outTotal
 * then saturates at 0xFFFFFFFF). For ECB and CBC the chunk size must be a multiple of the block.
 * Results: 0; -1 bad argument, no memory, read error, short write, non-zero offset with inLen
 * -1; -6 a path cannot be opened (or names the source itself as destination); -7 negative
 * offset; otherwise the first non-zero result of BCIPHER_Encrypt or BCIPHER_Decrypt.
 * The stream functions leave both streams open; the path functions close them.
 */
OXU_API int BCIPHER_EncryptFile_BSize(FILE *out, BWT *outTotal, FILE *in, int inLen,
                                      BCipherInfo *info, const BCipherKey *key, BYTE padFlag,
                                      BWT chunkSize);
OXU_API int BCIPHER_EncryptFile(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                const BCipherKey *key, BYTE padFlag); /* 65,536-byte chunks */
OXU_API int BCIPHER_EncryptFilePath_Offset(const char *outPath, BWT *outTotal, const char *inPath,
                                           int offset, int inLen, BCipherInfo *info,
                                           const BCipherKey *key, BYTE padFlag);
OXU_API int BCIPHER_EncryptFilePath(const char *outPath, BWT *outTotal, const char *inPath,
                                    int inLen, BCipherInfo *info, const BCipherKey *key,
                                    BYTE padFlag);
OXU_API int BCIPHER_DecryptFile_BSize(FILE *out, BWT *outTotal, FILE *in, int inLen,
                                      BCipherInfo *info, const BCipherKey *key, BYTE padFlag,
                                      BWT chunkSize);
OXU_API int BCIPHER_DecryptFile(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                const BCipherKey *key, BYTE padFlag); /* 65,536-byte chunks */
OXU_API int BCIPHER_DecryptFile_S(FILE *out, BWT *outTotal, FILE *in, int inLen, BCipherInfo *info,
                                  const BCipherKey *key, BYTE padFlag); /* 49,152-byte chunks */
OXU_API int BCIPHER_DecryptFilePath_Offset(const char *outPath, BWT *outTotal, const char *inPath,
                                           int offset, int inLen, BCipherInfo *info,
                                           const BCipherKey *key, BYTE padFlag);
OXU_API int BCIPHER_DecryptFilePath(const char *outPath, BWT *outTotal, const char *inPath,
                                    int inLen, BCipherInfo *info, const BCipherKey *key,
                                    BYTE padFlag);

OXU_END_DECLS

#endif

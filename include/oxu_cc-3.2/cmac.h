/*
 * CMAC (NIST SP 800-38B) over any block cipher of the core, through a key object in CBC mode.
 * Calling order: CMAC_Initialize once, CMAC_Update any number of times with pieces of any length
 * (0 included), CMAC_Finalize once; the context is then spent. The context keeps a key object
 * and the subkeys until CMAC_Finalize, which zeroes them and releases the key object.
 */
#ifndef OXU_CC_CMAC_H
#define OXU_CC_CMAC_H

#include "bcipher_op.h"

OXU_BEGIN_DECLS

typedef struct CMACContext {
    BWT count;        /* bytes in pending, 0..B; B holds a full block back for finalising */
    BYTE pending[16]; /* the block being collected */
    BYTE chain[16];   /* CBC-MAC state; after finalising, the full MAC */
    BCipherKey *key;  /* made by CMAC_Initialize, released by CMAC_Finalize */
    BCipherInfo info; /* CBC context; its chaining value is zeroed before every block */
    BYTE K1[16];      /* subkeys (first B bytes used) */
    BYTE K2[16];
} CMACContext;

/* 0; -1 for a NULL argument or descriptor, a key the cipher refuses, or no memory (the context
 * then holds no key object). */
OXU_API int CMAC_Initialize(CMACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc alg);
/* 0; -1 for a context without a key object or NULL data with a length. */
OXU_API int CMAC_Update(CMACContext *ctx, const BYTE *data, BWT len);
/* Writes the first outLen (<= B) bytes of the MAC, zeroes the subkeys and releases the key
 * object. 0; -1, writing nothing, for a context without a key object, a NULL out or outLen > B
 * (the key object is released all the same). */
OXU_API int CMAC_Finalize(BYTE *out, BWT outLen, CMACContext *ctx);

OXU_END_DECLS

#endif

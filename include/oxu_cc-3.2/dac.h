/*
 * Data authentication code: CBC-MAC with a zero IV over the message zero-filled to whole blocks
 * (after FIPS PUB 113), for any block cipher of the core. Initialise, update any number of times,
 * finalise once; DAC_Finalize zeroes and releases the context's key object.
 */
#ifndef OXU_CC_DAC_H
#define OXU_CC_DAC_H

#include "bcipher_op.h"

OXU_BEGIN_DECLS

typedef struct DACContext {
    BYTE pending[16]; /* the block being collected */
    BYTE chain[16];   /* last cipher output: the MAC */
    BWT count;        /* bytes in pending, 0..B-1 */
    BCipherKey *key;  /* made by DAC_Initialize, released by DAC_Finalize */
    BCipherInfo info; /* CBC context with a zero IV, carrying the chain between blocks */
} DACContext;

/* 0; -1 for a NULL argument or descriptor, a key the cipher refuses, or no memory. */
OXU_API int DAC_Initialize(DACContext *ctx, const BYTE *key, BWT keyLen, AlgDesc alg);
/* Does nothing on a context without a key object or NULL data. */
OXU_API void DAC_Update(DACContext *ctx, const BYTE *data, BWT len);
/* Writes the first outLen bytes (at most B) of the MAC. An empty message is taken as one zero
 * block. Zeroes the context's chain and releases the key object. Nothing is written for a context
 * without a key object. */
OXU_API void DAC_Finalize(BYTE *out, BWT outLen, DACContext *ctx);

OXU_END_DECLS

#endif

/*
 * Algorithm descriptors and the module-state interface of liboxu_cc-3.2.
 *
 * An algorithm is identified by the address of its exported, constant descriptor object:
 * two handles name the same algorithm exactly when they are equal. A copy of a descriptor's
 * contents at another address is another algorithm for every operation that compares handles.
 */
#ifndef OXU_CC_CC_DEFINE_H
#define OXU_CC_CC_DEFINE_H

#include <stdio.h>

#include "base_define.h"

OXU_BEGIN_DECLS

typedef const void *AlgDesc;

struct HashContext;

/* Block-cipher descriptor. The slot functions check nothing and report nothing. */
typedef struct SymmAlgDesc {
    BWT blockSize;    /* 8 or 16 */
    BWT roundKeySize; /* bytes of the round-key buffer a key object allocates */
    /* Expands a raw key; keyLen is a byte count (RC2 reads its effective bits from the upper half).
     * Returns 0, or -1 for a key the cipher cannot take. */
    int (*MakeRoundKey)(void *roundKey, const BYTE *key, BWT keyLen);
    void (*EncryptBlock)(BYTE *block, const void *roundKey);
    void (*DecryptBlock)(BYTE *block, const void *roundKey);
    /* The cipher's own padding, or null when the generic padding of the modes applies. */
    BWT (*AddPadding)(BYTE *out, const BYTE *in, BWT len);
    BWT (*RemovePadding)(BYTE *out, const BYTE *in, BWT len);
} SymmAlgDesc;

/*
 * Hash descriptor. Two kinds share the shape:
 *  - block kind (PadLength set): the hash interface buffers blocks, counts bytes and pads;
 *    Initialize/CompressBlock/DumpDigest work on the chaining state only;
 *  - self-buffering kind (PadLength null): Initialize/Update/Finalize receive the whole context.
 */
typedef struct HashAlgDesc {
    BWT digestLen;
    void (*Initialize)(void *stateOrContext);
    union {
        void (*CompressBlock)(void *state, BYTE *block); /* may rewrite the block */
        void (*Update)(struct HashContext *ctx, const BYTE *data, BWT len);
    };
    /* Writes the bit count (BT32 words, least significant first) into the block's length field. */
    void (*PadLength)(BYTE *block, const BT32 *bitCount);
    union {
        void (*DumpDigest)(BYTE *out, const void *state);
        void (*Finalize)(BYTE *out, const struct HashContext *ctx); /* must not change ctx */
    };
} HashAlgDesc;

/* Public-key scheme descriptor (see pkcrypt.h). Operations receive the data blocks of key,
 * parameter and signature objects, never the objects; an empty field means the scheme lacks the
 * operation. Every slot has one fixed type: `extra` is the seventh argument chosen by argKind
 * (null where the scheme takes none), GenParam gets the bit lengths of p and q, GenKey gets
 * parameter data or (param null) a bit count. */
typedef struct PKAlgDesc {
    int (*Sign)(void *sig, const BYTE *msg, BWT msgLen, const void *pri, const void *param,
                AlgDesc hash, const void *extra);
    int (*Verify)(const void *sig, const BYTE *msg, BWT msgLen, const void *pub, const void *param,
                  AlgDesc hash, const void *extra);
    int (*SignFile)(void *sig, FILE *fp, BWT len, const void *pri, const void *param, AlgDesc hash,
                    const void *extra);
    int (*VerifyFile)(const void *sig, FILE *fp, BWT len, const void *pub, const void *param,
                      AlgDesc hash, const void *extra);
    int (*Encrypt)(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const void *pub,
                   const void *param, AlgDesc hash, const void *extra);
    int (*Decrypt)(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const void *pri,
                   const void *param, AlgDesc hash, const void *extra);
    int (*GenParam)(void *param, BWT pBits, BWT qBits);
    int (*GenKey)(void *pri, void *pub, const void *param, BWT bits);
    int (*CheckParam)(const void *param);
    int (*CheckKey)(const void *pri, const void *pub, const void *param);
    int (*CheckKeyPair)(const void *pri, const void *pub, const void *param);
    BWT priKeySize;
    BWT pubKeySize;
    BWT paramSize;
    BWT sigSize;
    BWT argKind; /* 0 none, 1 caller's z octets, 2 public-key data for signing */
    int (*SignHash)(void *sig, const BYTE *digest, BWT digestLen, const void *pri,
                    const void *param, AlgDesc hash, const void *extra);
    int (*VerifyHash)(const void *sig, const BYTE *digest, BWT digestLen, const void *pub,
                      const void *param, AlgDesc hash, const void *extra);
} PKAlgDesc;

/* Module-state numbers the interface speaks of; the library holds none of them. */
enum {
    KOXU_CC_STATE_NONE = 0,
    KOXU_CC_STATE_POWERUP_SELFTEST = 1,
    KOXU_CC_STATE_CONDITIONAL_SELFTEST = 2,
    KOXU_CC_STATE_NORMAL = 3,
    KOXU_CC_STATE_VERIFIED = 4,
    KOXU_CC_STATE_ERROR = -98
};

/* The library keeps no module state: these answer with fixed values and run no test. */
OXU_API int KOXU_CC_GetState(void);                       /* 3 */
OXU_API int KOXU_CC_GetPreState(void);                    /* 0 */
OXU_API int KOXU_CC_SetState(int state);                  /* 3, argument ignored */
OXU_API int KOXU_CC_Initialize(void);                     /* 0 */
OXU_API int KOXU_CC_Finalize(void);                       /* 3 */
OXU_API int KOXU_CC_SetStateVerifiedService(void);        /* 3 */
OXU_API int KOXU_CC_SetStateNotVerifiedService(void);     /* -9001 */
OXU_API int KOXU_CC_SetStateConditionalSelfTest(void);    /* 3 */
OXU_API int KOXU_CC_SetPreStateConditionalSelfTest(void); /* 3 */
OXU_API int SELFTEST_DoPowerUpSelfTest(void);             /* 0 */

/* cpuid leaf 1, ECX & 0x02000000: nonzero when the processor has the AES instructions. */
OXU_API int Check_CPU_support_AES(void);

OXU_END_DECLS

#endif

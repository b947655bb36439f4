/*
 * Password-based encryption: a scheme named by its algorithm nid and the DER of its parameters
 * (as in an AlgorithmIdentifier) becomes a context in caller storage; the buffer is then
 * encrypted or decrypted in CBC mode with padding.
 *
 * Schemes: PBES1 (nids 59-64), PBES2 with PBKDF2-HMAC-SHA1 (66), PKCS #12 (86-89, 41, 286), the
 * SEED and ARIA schemes with PBKDF1 (6, 208, 399, 417) and the legacy SEED and QEVA schemes (7,
 * 190), which ignore the parameters and use a fixed salt with 173 iterations.
 *
 * Results: 0; -1 bad argument, parameters that do not decode or break a limit; -1001 a nid that
 * names no scheme (and bad padding on decryption); -1002 a PBES2 choice not supported; -1003
 * (PBE_ERR_ITERATIONS) an iteration count of 0, negative or above PBE_MAX_ITERATIONS, refused
 * before any derivation.
 *
 * The count is outside input (key files, PKCS #12 bundles) and each unit costs time: the cap
 * leaves room above what honest writers use (OpenSSL writes 2048). The SEED and ARIA schemes
 * first read a count above 10000 (compared unsigned, so negative ones too) as 1, which stored
 * files rely on; only 0 is refused there. The legacy schemes use their fixed count whatever the
 * parameters say.
 */
#ifndef OXU_CE_PBE_H
#define OXU_CE_PBE_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_cc-3.2/cc_define.h"

OXU_BEGIN_DECLS

#define PBE_MAX_PASSWORD 127
#define PBE_MAX_SALT 32
#define PBE_MAX_ITERATIONS 10000000
#define PBE_ERR_ITERATIONS (-1003)

/* Derivation of a context. */
#define PBE_KDF_NONE 0
#define PBE_KDF_PKCS5_1 1
#define PBE_KDF_PKCS5_2 2
#define PBE_KDF_PKCS5_2_OLD 3
#define PBE_KDF_PKCS12 4

typedef struct PBEContext {
    BWT nid;
    char password[PBE_MAX_PASSWORD + 1];
    BYTE salt[PBE_MAX_SALT];
    BWT saltLen;
    BWT iteration;
    BWT keyLen;
    AlgDesc hash;
    AlgDesc cipher;
    BYTE mode;
    int kdf;
    BYTE iv[16];
} PBEContext;

OXU_API int PBE_Initialize(PBEContext *ctx, int nid, ASNBuf *params, const char *password);
/* out: room for inLen plus one cipher block. */
OXU_API int PBE_Encrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, PBEContext *ctx);
OXU_API int PBE_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, PBEContext *ctx);
/* Standard output; the password shows as one asterisk per character. */
OXU_API int PBE_PrintPBEContext(PBEContext *ctx);
/* Zeroes the context (password included). */
OXU_API void PBE_WipeContext(PBEContext *ctx);

OXU_END_DECLS

#endif

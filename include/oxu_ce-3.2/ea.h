/*
 * Challenge-response entity authentication between A (claimant) and B (verifier), the caller
 * carrying DER tokens in ASNBuf:
 *
 *  - EAHMAC_*: proofs are HMACs under a shared key over [nonceA] | nonceB | identity | data
 *    (A's) and nonceB | nonceA | data (B's).
 *  - EASIG_*: proofs are signatures (CKM_Sign) over nonceA | nonceB | identity | data (A's) and
 *    nonceB | nonceA | identity | data (B's), each token carrying the signer's certificate.
 *
 * Mode 1 (unilateral): B_Challenge -> A_Response -> B_Verify. Mode 2 (mutual) continues with
 * B_Response -> A_Verify. Nonces are 16 random octets. The pieces are concatenated without
 * lengths, as deployed peers expect: callers keep identities and data unambiguous.
 *
 * A valid EASIG signature proves possession of the key of the certificate carried in the token,
 * nothing more: the verifying caller validates certOut and compares the peer's identity with
 * the one it expects before it trusts the peer.
 *
 * Every operation returns 0 or -1. Each proof fills its own slot of the context and refuses a
 * filled one, so one context serves one run. data/dataLen are used only when both are non-zero;
 * identity is NUL-terminated and taken without the terminator. On failure *out is null.
 */
#ifndef OXU_CE_EA_H
#define OXU_CE_EA_H

#include "asn1.h"
#include "oxu_cc-3.2/cc_define.h"
#include "pk_key.h"
#include "x509_cert.h"

OXU_BEGIN_DECLS

#define EA_MODE_UNILATERAL 1
#define EA_MODE_MUTUAL 2

/* SEQUENCE { nonceB OCTET STRING } */
OXU_API extern const ASNDescriptor AD_EAHMAC_B_ChalToken[];
typedef struct EAHMAC_B_ChalToken {
    ASNSeq seq;
    ASNStr *nonceB;
} EAHMAC_B_ChalToken;
/* SEQUENCE { nonceA [0] IMPLICIT OCTET STRING OPTIONAL (mode 2), mac OCTET STRING } */
OXU_API extern const ASNDescriptor AD_EAHMAC_A_RespToken[];
typedef struct EAHMAC_A_RespToken {
    ASNSeq seq;
    ASNStr *nonceA;
    ASNStr *mac;
} EAHMAC_A_RespToken;
/* SEQUENCE { mac OCTET STRING } */
OXU_API extern const ASNDescriptor AD_EAHMAC_B_RespToken[];
typedef struct EAHMAC_B_RespToken {
    ASNSeq seq;
    ASNStr *mac;
} EAHMAC_B_RespToken;

/* SEQUENCE { nonceB OCTET STRING } */
OXU_API extern const ASNDescriptor AD_EASIG_B_ChalToken[];
typedef struct EASIG_B_ChalToken {
    ASNSeq seq;
    ASNStr *nonceB;
} EASIG_B_ChalToken;
/* SEQUENCE { nonceA OCTET STRING, identity OCTET STRING, signatureAlgorithm
 * AlgorithmIdentifier, signature BIT STRING, certificate Certificate } */
OXU_API extern const ASNDescriptor AD_EASIG_A_RespToken[];
typedef struct EASIG_A_RespToken {
    ASNSeq seq;
    ASNStr *nonceA;
    ASNStr *identity;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
    Certificate *certificate;
} EASIG_A_RespToken;
/* SEQUENCE { identity OCTET STRING, signatureAlgorithm AlgorithmIdentifier, signature BIT
 * STRING, certificate Certificate } */
OXU_API extern const ASNDescriptor AD_EASIG_B_RespToken[];
typedef struct EASIG_B_RespToken {
    ASNSeq seq;
    ASNStr *identity;
    AlgorithmIdentifier *signatureAlgorithm;
    ASNBitStr *signature;
    Certificate *certificate;
} EASIG_B_RespToken;

#define EAHMAC_MAX_KEY 32

typedef struct EahmacContext {
    int32_t mode;
    EAHMAC_B_ChalToken *chalTokenB;
    EAHMAC_A_RespToken *respTokenA;
    EAHMAC_B_RespToken *respTokenB;
    BYTE key[EAHMAC_MAX_KEY];
    BT32 keyLen;
    AlgDesc hash;
} EahmacContext;

typedef struct EasigContext {
    int32_t mode;
    EASIG_B_ChalToken *chalTokenB;
    EASIG_A_RespToken *respTokenA;
    EASIG_B_RespToken *respTokenB;
} EasigContext;

/* Zeroes the context, then keeps the mode, the key (at most 32 octets) and the hash. */
OXU_API int EAHMAC_NewContext(EahmacContext *ctx, const BYTE *key, BT32 keyLen, AlgDesc hash,
                              int mode);
/* Releases the tokens; mode and key stay. */
OXU_API int EAHMAC_DelContext(EahmacContext *ctx);
/* Replaces any earlier challenge. */
OXU_API int EAHMAC_B_Challenge(ASNBuf **out, EahmacContext *ctx);
OXU_API int EAHMAC_A_Response(ASNBuf **out, ASNBuf *chal, const char *identity, EahmacContext *ctx,
                              const BYTE *data, BT32 dataLen);
OXU_API int EAHMAC_B_Verify(ASNBuf *resp, const char *identity, EahmacContext *ctx,
                            const BYTE *data, BT32 dataLen);
/* Mode 2. Does not verify A: call EAHMAC_B_Verify first. */
OXU_API int EAHMAC_B_Response(ASNBuf **out, ASNBuf *resp, EahmacContext *ctx, const BYTE *data,
                              BT32 dataLen);
OXU_API int EAHMAC_A_Verify(ASNBuf *resp, EahmacContext *ctx, const BYTE *data, BT32 dataLen);

OXU_API int EASIG_NewContext(EasigContext *ctx, int mode);
/* Releases the tokens and ends the context (mode 0: every operation then refuses). */
OXU_API int EASIG_DelContext(EasigContext *ctx);
/* Refuses a context that holds a challenge already. */
OXU_API int EASIG_B_Challenge(ASNBuf **out, EasigContext *ctx);
/* The signed input (nonces, identity, data) is at most 256 octets. params (optional) become
 * the signatureAlgorithm's parameters. */
OXU_API int EASIG_A_Response(ASNBuf **out, ASNBuf *chal, const char *identity,
                             const PrivateKeyInfo *priKey, const ASNAny *params, AlgDesc hash,
                             const Certificate *cert, EasigContext *ctx, const BYTE *data,
                             BT32 dataLen);
/* *certOut (optional): a copy of the certificate in A's token on success (the caller releases
 * it with ASN_Delete), null on failure. */
OXU_API int EASIG_B_Verify(Certificate **certOut, ASNBuf *resp, EasigContext *ctx, const BYTE *data,
                           BT32 dataLen);
/* Mode 2. Does not verify A: call EASIG_B_Verify first. */
OXU_API int EASIG_B_Response(ASNBuf **out, ASNBuf *resp, const char *identity,
                             const PrivateKeyInfo *priKey, const ASNAny *params, AlgDesc hash,
                             const Certificate *cert, EasigContext *ctx, const BYTE *data,
                             BT32 dataLen);
OXU_API int EASIG_A_Verify(Certificate **certOut, ASNBuf *resp, EasigContext *ctx, const BYTE *data,
                           BT32 dataLen);

OXU_END_DECLS

#endif

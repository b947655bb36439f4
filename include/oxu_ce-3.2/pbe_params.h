/*
 * Parameter records of the password-based schemes (RFC 8018 A and B.2, RFC 7292 C), as ASN.1
 * descriptors of the engine's runtime (asn1.h) with their value layouts.
 */
#ifndef OXU_CE_PBE_PARAMS_H
#define OXU_CE_PBE_PARAMS_H

#include "oxu_ce-3.2/asn1.h"

OXU_BEGIN_DECLS

/* SEQUENCE { salt OCTET STRING, iterationCount INTEGER }; the PKCS #12 record has the same shape. */
OXU_API extern const ASNDescriptor AD_PBEParameter[];
OXU_API extern const ASNDescriptor AD_pkcs_12PbeParams[];
typedef struct PBEParameter {
    ASNSeq seq;
    ASNStr *salt;
    ASNInt *iterationCount;
} PBEParameter;
typedef PBEParameter pkcs_12PbeParams;

/* SEQUENCE { keyDerivationFunc AlgorithmIdentifier, encryptionScheme AlgorithmIdentifier } */
OXU_API extern const ASNDescriptor AD_PBES2_params[];
typedef struct PBES2_params {
    ASNSeq seq;
    AlgorithmIdentifier *keyDerivationFunc;
    AlgorithmIdentifier *encryptionScheme;
} PBES2_params;

/* salt CHOICE { 1 specified OCTET STRING, 2 otherSource AlgorithmIdentifier } */
enum { PBKDF2_SALT_SPECIFIED = 1, PBKDF2_SALT_OTHER_SOURCE = 2 };
OXU_API extern const ASNDescriptor AD_PBKDF2_SaltChoice[];
OXU_API extern const ASNDescriptor AD_PBKDF2_params[];
typedef struct PBKDF2_params {
    ASNSeq seq;
    ASNChoice *salt;
    ASNInt *iterationCount;
    ASNInt *keyLength;        /* optional */
    AlgorithmIdentifier *prf; /* optional */
} PBKDF2_params;

OXU_API extern const ASNDescriptor AD_RC2_CBC_Parameter[];
typedef struct RC2_CBC_Parameter {
    ASNSeq seq;
    ASNInt *rc2ParameterVersion; /* optional */
    ASNStr *iv;
} RC2_CBC_Parameter;

OXU_API extern const ASNDescriptor AD_RC5_CBC_Parameters[];
typedef struct RC5_CBC_Parameters {
    ASNSeq seq;
    ASNInt *version;
    ASNInt *rounds;
    ASNInt *blockSizeInBits;
    ASNStr *iv; /* optional */
} RC5_CBC_Parameters;

OXU_END_DECLS

#endif

/*
 * Password-protected private keys in the PKCS #8 EncryptedPrivateKeyInfo form (RFC 5208), and
 * short secret keys (at most 32 bytes) in the same container, encrypted by the password-based
 * schemes of pbe.h.
 *
 * Reading tries a seedCBC file first with the legacy SEED scheme (pbeWithSHA1AndSEED_CBC_old),
 * then with its own. Results: 0 or -1 (null argument, a value that does not decode, a scheme refused, a wrong
 * password, a limit below); the readers give PBE_ERR_ITERATIONS (-1003) for a stated iteration
 * count of 0, negative or above PBE_MAX_ITERATIONS (pbe.h), before any derivation. The file
 * reader answers every failure with null.
 *
 * Writers take the scheme nid, salt and iteration count (Nid_ names of oid_registry.h). The
 * PBES1 schemes pbeWithMD2AndDES_CBC to pbeWithSHA1AndRC2_CBC and pbeWithSHA1AndSEED_CBC_old,
 * pbeWithSHA1AndQEVA_CBC_old, pbeWithSHA1AndNEAT_CBC_old write PBEParameter with an 8-byte
 * salt; pbeWithSHAAnd128BitRC4 to pbewithSHAAnd40BitRC2_CBC, pbeWithSHA1AndQEVA_CBC,
 * pbeWithSHA1AndSEED_CBC_old2, pbeWithSHA1AndNEAT_CBC_p, pbeWithSHA1AndNEAT_CBC
 * pkcs-12PbeParams with any salt. seedCBCwithSHA1 and seedCBCWithSHA256 write pkcs-12PbeParams
 * (any salt) as a value and PBEParameter (8 bytes) as a buffer; seedCBC, ariaCBC and
 * pbewithSHA1andARIA_CBC are written only as a buffer, the latter two as PBES2 with PBKDF2
 * (8-byte salt) and ARIA-CBC with a zero IV. Counts above 10000 are refused for seedCBC,
 * seedCBCwithSHA1, seedCBCWithSHA256 and pbewithSHA1andARIA_CBC: readers take such counts as 1.
 */
#ifndef OXU_CE_PKCS8_H
#define OXU_CE_PKCS8_H

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pk_key.h"

OXU_BEGIN_DECLS

OXU_API extern const ASNDescriptor AD_EncryptedPrivateKeyInfo[];
typedef struct EncryptedPrivateKeyInfo {
    ASNSeq seq;
    AlgorithmIdentifier *encryptionAlgorithm;
    ASNStr *encryptedData;
} EncryptedPrivateKeyInfo;

/* Without a password the file must hold a plain PrivateKeyInfo. */
OXU_API PrivateKeyInfo *PIEX_GetPKInfoFromFile(const char *path, const char *password);
/* *out receives a new value. */
OXU_API int PIEX_GetPKInfoFromEPKInfoBuf(PrivateKeyInfo **out, ASNBuf *der, const char *password);
OXU_API int PIEX_GetPKInfoFromEPKInfoAsn(PrivateKeyInfo **out, const EncryptedPrivateKeyInfo *epki,
                                         const char *password);
OXU_API int PIEX_GenEPKInfoAsnFromPKInfo(EncryptedPrivateKeyInfo **out, const PrivateKeyInfo *pki,
                                         int nid, const char *password, const BYTE *salt,
                                         BWT saltLen, BWT iterations);
OXU_API int PIEX_GenEPKInfoBufFromPKInfo(ASNBuf **out, const PrivateKeyInfo *pki, int nid,
                                         const char *password, const BYTE *salt, BWT saltLen,
                                         BWT iterations);
/* Salt, count and algorithm identifier stay; on failure the value is unchanged. */
OXU_API int PIEX_ChangeEPKInfoPasswd(EncryptedPrivateKeyInfo *epki, const char *newPassword,
                                     const char *oldPassword);

#define PIEX_MAX_SECRET_KEY 32
/* Secret-key containers: keys of 1 to 32 bytes; out of the reader needs 32 bytes of room. */
OXU_API int PIEX_GenESKInfoFromSKey(ASNBuf **out, const BYTE *key, BWT keyLen, int nid,
                                    const char *password, const BYTE *salt, BWT saltLen,
                                    BWT iterations);
OXU_API int PIEX_GetSKeyFromESKInfo(BYTE *key, BWT *keyLen, ASNBuf *der, const char *password);

OXU_END_DECLS

#endif

/*
 * Translation between the registry's nids and the crypto core's descriptor objects: public-key
 * schemes (rsa, rsa21, dsa, p_kcdsa1, kcdsa), hashes (sha1, sha256, sha384, sha512, has160,
 * md5) and block ciphers. Pure lookups: anything outside the tables gives 0 or null.
 *
 * Sets of nids used across the key layer (Nid_ names of oid_registry.h):
 *  - key algorithms: rsaEncryption, id_RSASSA_PSS, dsa, kCDSA1, kCDSA;
 *  - signatures: md5/sha1/sha256/sha384/sha512 with RSA (v1.5), id_RSASSA_PSS, dsa_with_sha1,
 *    kcdsa1With{HAS160,SHA1,SHA256}, kcdsaWith{HAS160,SHA1};
 *  - hashes: SHA1, SHA256, SHA384, SHA512, has160, md5.
 */
#ifndef OXU_CE_PK_MAP_H
#define OXU_CE_PK_MAP_H

#include "oxu_cc-3.2/cc_define.h"

OXU_BEGIN_DECLS

OXU_API int AlgDesc_GetPKAlgNid(AlgDesc pk);
OXU_API int AlgDesc_GetHashAlgNid(AlgDesc hash);
/* Digest length of the five hashes signatures are made with; 0 otherwise (md5 included). */
OXU_API int AlgDesc_GetHashAlgLength(AlgDesc hash);
/* rsa21 gives id_RSASSA_PSS with every one of the six hashes. */
OXU_API int AlgDesc_GetSigAlgNid(AlgDesc pk, AlgDesc hash);
OXU_API AlgDesc AlgNid_GetPKAlgDesc(int nid);   /* key or signature nid */
OXU_API AlgDesc AlgNid_GetHashAlgDesc(int nid); /* hash or signature nid; null for PSS */
/* A signature nid passes through unchanged whatever the hash nid. */
OXU_API int AlgNid_GetSigAlgNid(int pkNid, int hashNid);
/* Block cipher and, when mode is given, its mode number (1 ECB, 2 CBC, 3 CFB, 5 OFB). The
 * recognised cipherless nids give null with mode 0; unknown nids leave mode untouched. */
OXU_API AlgDesc AlgNid_GetSymmAlgDesc(int nid, BYTE *mode);

OXU_END_DECLS

#endif

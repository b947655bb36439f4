/*
 * Translation between the registry's nids and the crypto core's descriptor objects: public-key
 * schemes (rsa, rsa21, dsa, p_kcdsa1, kcdsa), hashes (sha1, sha256, sha384, sha512, has160,
 * md5) and block ciphers. Pure lookups: anything outside the tables gives 0 or null.
 *
 * Sets of nids used across the key layer:
 *  - key algorithms: 52 rsaEncryption, 418 RSASSA-PSS, 49 dsa, 13 KCDSA1, 3 KCDSA;
 *  - signatures: 54, 55, 388, 389, 390 (RSA v1.5), 418 (PSS), 50 (DSA), 14, 15, 404 (KCDSA1),
 *    11, 12 (KCDSA);
 *  - hashes: 134, 385, 386, 387, 98, 4.
 */
#ifndef OXU_CE_PK_MAP_H
#define OXU_CE_PK_MAP_H

#include "oxu_cc-3.2/cc_define.h"

OXU_BEGIN_DECLS

OXU_API int AlgDesc_GetPKAlgNid(AlgDesc pk);
OXU_API int AlgDesc_GetHashAlgNid(AlgDesc hash);
/* Digest length of the five hashes signatures are made with; 0 otherwise (md5 included). */
OXU_API int AlgDesc_GetHashAlgLength(AlgDesc hash);
/* rsa21 gives 418 with every one of the six hashes. */
OXU_API int AlgDesc_GetSigAlgNid(AlgDesc pk, AlgDesc hash);
OXU_API AlgDesc AlgNid_GetPKAlgDesc(int nid);   /* key or signature nid */
OXU_API AlgDesc AlgNid_GetHashAlgDesc(int nid); /* hash or signature nid; null for 418 */
/* A signature nid passes through unchanged whatever the hash nid. */
OXU_API int AlgNid_GetSigAlgNid(int pkNid, int hashNid);
/* Block cipher and, when mode is given, its mode number (1 ECB, 2 CBC, 3 CFB, 5 OFB). The
 * recognised cipherless nids give null with mode 0; unknown nids leave mode untouched. */
OXU_API AlgDesc AlgNid_GetSymmAlgDesc(int nid, BYTE *mode);

OXU_END_DECLS

#endif

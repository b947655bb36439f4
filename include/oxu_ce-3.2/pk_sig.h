/*
 * Signature values: the three byte forms of a PKCryptSignature.
 *  - DER form (certificates, CRLs, CMS): RSA the signature without ASN.1, DSA SEQUENCE {r, s},
 *    KCDSA1 SEQUENCE {r BIT STRING, s}, KCDSA SEQUENCE {r INTEGER of the 64-octet r area, s}.
 *    A record alone does not know its modulus, so Sig_Encode writes RSA as 4 octets per word of
 *    s; the signing operations (ckm.h) and the certificate, CRL, CMS, OCSP and CMP writers write
 *    exactly k octets, k the octet length of the signer's modulus. The decoders read RSA values
 *    of any length, leading zero octets included (stored files may hold the word form);
 *  - pair form: r and s in separate buffers (RSA: s alone);
 *  - raw form: RSA the minimal octets of s, KCDSA 20 octets of r then 20 of s; DSA has none.
 * R of a 32-octet hash (kcdsa1WithSHA256) is carried through its last non-zero octet, at least 20 octets,
 * rounded up to 32 or 64; the 40-octet raw forms refuse it rather than cut it.
 *
 * Decoders take a key algorithm nid or a signature nid and write the scheme into sig->alg first.
 * New buffers are the caller's (free). Results: 0 or -1; null from the encoders.
 */
#ifndef OXU_CE_PK_SIG_H
#define OXU_CE_PK_SIG_H

#include "asn1.h"
#include "oxu_cc-3.2/pkcrypt.h"

OXU_BEGIN_DECLS

OXU_API extern const ASNDescriptor AD_Dss_Sig_Value[];       /* r INTEGER, s INTEGER */
OXU_API extern const ASNDescriptor AD_KCDSASignatureValue[]; /* r BIT STRING, s INTEGER */
OXU_API extern const ASNDescriptor AD_KCDSA_Sig_Value[];     /* r INTEGER, s INTEGER */

typedef struct Dss_Sig_Value {
    ASNSeq seq;
    ASNInt *r;
    ASNInt *s;
} Dss_Sig_Value;
typedef struct KCDSASignatureValue {
    ASNSeq seq;
    ASNBitStr *r;
    ASNInt *s;
} KCDSASignatureValue;
typedef Dss_Sig_Value KCDSA_Sig_Value;

OXU_API ASNBuf *Sig_Encode(const PKCryptSignature *sig);
/* RSA: every octet of the buffer from its start, whatever its read position. */
OXU_API int Sig_Decode(PKCryptSignature *sig, const ASNBuf *buf, int nid);
OXU_API ASNBuf *Sig_Encode2(ASNBuf **second, const PKCryptSignature *sig);
OXU_API int Sig_Decode2(PKCryptSignature *sig, const ASNBuf *first, const ASNBuf *second, int nid);
OXU_API ASNBuf *Sig_EncodeRawBytes(const PKCryptSignature *sig);
/* KCDSA: exactly 40 octets. */
OXU_API int Sig_DecodeRawBytes(PKCryptSignature *sig, const ASNBuf *buf, int nid);
/* Raw form into caller storage (room for 20 octets plus s); *pkAlg, when given, receives the
 * record's scheme first. */
OXU_API int PKCryptSigToByteArray(BYTE *out, BWT *outLen, AlgDesc *pkAlg,
                                  const PKCryptSignature *sig);
/* KCDSA: r from the first 20 octets, s from the next 20 (fewer than 40: -1). */
OXU_API int PKCryptSigFromByteArray(PKCryptSignature *sig, const BYTE *in, BWT inLen,
                                    AlgDesc pkAlg);

OXU_END_DECLS

#endif

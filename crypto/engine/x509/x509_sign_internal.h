// Pieces shared by certificates and revocation lists: the signed-value layout, signing and
// verifying with key containers or key objects, signature values, and safe file writing.
#pragma once
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/x509_cert.h"

namespace x509_signed {

// A signed value: the to-be-signed part with its inner algorithm field, and the outer
// algorithm and signature fields (Certificate and CertificateList alike).
struct Parts {
    ASN *tbs;
    AlgorithmIdentifier *tbsAlg;
    AlgorithmIdentifier *outerAlg;
    ASNBitStr *signature;
};

// DER of a value (its cached lengths are the only thing that changes).
inline ASNBuf *der_of(const void *value) { return ASN_EncodeDER((ASN *)value); }

// Both algorithm fields := nid with the parameters (none: the runtime's default for nid).
int set_algorithms(const Parts &p, int nid, const ASNAny *params);
// Signs with a PrivateKeyInfo through CKM_Sign after setting both algorithm fields to sigNid
// with algParams. -1 when the to-be-signed part does not encode; else CKM_Sign's result.
int sign_pki(const Parts &p, int sigNid, const ASNAny *algParams, const PrivateKeyInfo *pki,
             const Certificate *issuerCert, const ASNAny *params, AlgDesc hash);
// The parameters the signature algorithm takes under CERT_Gen and CRL_Gen: those of the
// issuer certificate's key when present, else the caller's.
const ASNAny *issuer_params(const Certificate *issuerCert, const ASNAny *params);
// Signs with key objects: 0 or -1.
int sign_pk(const Parts &p, const PKCryptKey *priKey, const PKCryptKey *param, AlgDesc hash,
            const void *extra);
// Signature octets in a new buffer with room for CERT_SIGNATURE_MAX; NULL beyond that.
ASNBuf *signature_value(const ASNBitStr *sig);
// Signature decoded for the outer algorithm's nid: -1 no value, else Sig_Decode's result.
int signature_value_pk(PKCryptSignature *sig, const Parts &p);
// Verifies with key objects: -1 no signature value or encoding failure, keyAlgError when the
// key is not of the signature's algorithm, else PKCRYPT_Verify's result.
int verify_pk(const Parts &p, const PKCryptKey *pubKey, const PKCryptKey *param, const void *extra,
              int keyAlgError);

// Writes the pieces, in order, into a new file beside path and renames it over path: the old
// file stays whole until the new one is complete. 0 or -1 (the temporary is removed).
int write_file(const char *path, const BYTE *const *pieces, const size_t *lens, int count);
// Writes der to path as DER or, with pem, as PEM under label (lines of 64 characters, no line
// feed after the end marker), through write_file. textRoom is the room for the Base64 text;
// 0 sizes it from the DER. 0, -1 (text or file failure) or -4 (no memory for the text).
int write_der_or_pem(const char *path, const ASNBuf *der, bool pem, const char *label,
                     int32_t textRoom);

}  // namespace x509_signed

// Public-key operations on keys in their containers.
#include "oxu_ce-3.2/ckm.h"

#include <stdlib.h>
#include <string.h>

#include "key_pair.h"
#include "keys_internal.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/pk_sig.h"

namespace {

using keys::Objects;

const SubjectPublicKeyInfo *cert_spki(const Certificate *c) {
    return c && c->tbsCertificate ? c->tbsCertificate->subjectPublicKeyInfo : nullptr;
}

int alg_nid(const AlgorithmIdentifier *alg) {
    int nid = 0;
    if (alg == nullptr || AlgorithmIdentifier_GetNid(&nid, nullptr, alg) != 0) return 0;
    return nid;
}

// Parameters of a container's key, decoded with that container's nid.
PKCryptKey *spki_param(const SubjectPublicKeyInfo *s) {
    if (s == nullptr || s->algorithm == nullptr) return nullptr;
    return PKCryptParam_New(s->algorithm->parameters, alg_nid(s->algorithm));
}

// The first parameter object of the sources: *have (already found), then each container in
// turn, then the ANY decoded with keyNid. 0, or -10399 when none is found.
int find_param(Objects &o, const SubjectPublicKeyInfo *other, const ASNAny *any, int keyNid,
               AlgDesc keyAlg) {
    if (o.param == nullptr && other != nullptr) o.param = spki_param(other);
    if (o.param == nullptr && any != nullptr) o.param = PKCryptParam_New(any, keyNid);
    if (o.param == nullptr) return CKM_ERR_NO_PARAMS;
    return o.param->alg == keyAlg ? 0 : -1;
}

// Digest of the octets under the hash (the kcdsa z value).
void digest(BYTE *out, AlgDesc hash, const BYTE *data, BWT len) {
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    if (len) HASH_Update_clone(&ctx, data, len);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
}

bool z_of_cert(BYTE *z, AlgDesc hash, const Certificate *cert) {
    ASNBuf *der = ASN_EncodeDER((ASN *)&cert->seq.asn);
    if (der == nullptr) return false;
    digest(z, hash, der->data, (BWT)der->len);
    free(der);
    return true;
}

enum class Input { Msg, File, Digest };

struct Data {
    Input kind;
    const BYTE *bytes;
    FILE *fp;
    BWT len;
    bool given() const { return kind == Input::File ? fp != nullptr : bytes != nullptr; }
};

// How a signing operation finds its second container and forms z.
enum class SignerSrc {
    Cert,    // Sign, SignFile, SignHash, Sign2, SignRawBytes
    Spki,    // SignByPublicKeyInfo
    SpkiEx,  // SignRawBytesEx: parameters only from the private key and the ANY
};

struct SignReq {
    Data in;
    const PrivateKeyInfo *pki;
    const Certificate *cert;
    const SubjectPublicKeyInfo *spki;
    SignerSrc src;
    const ASNAny *params;
    AlgDesc hash;
};

// Signs into sig; *nBits receives the bits of an RSA n (0 otherwise).
int sign_core(PKCryptSignature *sig, int *sigNid, const SignReq &r, BWT *nBits) {
    if (sig == nullptr || !r.in.given() || r.hash == nullptr || r.pki == nullptr) return -1;
    Objects o;
    o.pri = PKCryptPriKey_New(&o.param, r.pki);
    if (o.pri == nullptr) return -1;
    AlgDesc a = o.pri->alg;
    const SubjectPublicKeyInfo *other = r.src == SignerSrc::Cert ? cert_spki(r.cert) : r.spki;
    keys::SignExtra extraKind = keys::sign_extra(a);
    if (r.src == SignerSrc::Spki && extraKind == keys::SignExtra::SignerKey && r.spki == nullptr)
        return -1;
    if (keys::is_dl(a)) {
        int rc = find_param(o, r.src == SignerSrc::SpkiEx ? nullptr : other, r.params,
                            alg_nid(r.pki->privateKeyAlgorithm), a);
        if (rc != 0) return rc;
    }
    BYTE z[HASH_MAX_DIGEST_LEN];
    const void *extra = nullptr;
    if (extraKind == keys::SignExtra::CertZ) {
        if (r.in.kind == Input::Digest) return CKM_ERR_KCDSA_DIGEST;
        if (r.src == SignerSrc::SpkiEx) return -1;
        if (r.src == SignerSrc::Spki) {
            digest(z, r.hash, nullptr, 0);
        } else if (r.cert == nullptr || !z_of_cert(z, r.hash, r.cert)) {
            return -1;
        }
        extra = z;
    } else if (extraKind == keys::SignExtra::SignerKey) {
        if (other == nullptr || (o.signerPub = PKCryptPubKey_New(nullptr, other)) == nullptr)
            return -1;
        extra = o.signerPub;
    }
    memset(sig, 0, sizeof *sig);
    int rc = r.in.kind == Input::Msg
                 ? PKCRYPT_Sign(sig, r.in.bytes, r.in.len, o.pri, o.param, r.hash, extra)
             : r.in.kind == Input::File
                 ? PKCRYPT_SignFile(sig, r.in.fp, r.in.len, o.pri, o.param, r.hash, extra)
                 : PKCRYPT_SignHash(sig, r.in.bytes, r.in.len, o.pri, o.param, r.hash, extra);
    if (rc != 0) return rc;
    if (sigNid) *sigNid = AlgDesc_GetSigAlgNid(a, r.hash);
    *nBits = keys::is_rsa(a) ? MINT_GetBitLength((const MINT *)o.pri->data) : 0;
    return 0;
}

enum class Form { Der, Pair, Raw };

int sign_encoded(ASNBuf **out, ASNBuf **second, int *sigNid, const SignReq &r, Form f) {
    if (out == nullptr || (f == Form::Pair && second == nullptr)) return -1;
    PKCryptSignature sig;
    BWT nBits = 0;
    int rc = sign_core(&sig, sigNid, r, &nBits);
    if (rc == 0) {
        // RSA in the DER and pair forms: k octets of n, whatever the top octets of s hold.
        bool rsaK = keys::is_rsa(sig.alg) && f != Form::Raw;
        if (rsaK && second) *second = nullptr;
        *out = rsaK              ? keys::sig_encode_rsa(&sig, (nBits + 7) / 8)
               : f == Form::Der  ? Sig_Encode(&sig)
               : f == Form::Pair ? Sig_Encode2(second, &sig)
                                 : Sig_EncodeRawBytes(&sig);
        if (*out == nullptr) rc = -1;
    }
    memset(&sig, 0, sizeof sig);
    return rc;
}

// How a verifying operation finds its hash and z.
enum class VerMode {
    Plain,      // hash from the signature nid
    PssParams,  // CKM_VerifySign: 418 takes the hash from the PSS parameters
    HashNid,    // CKM_VerifySignEx
};

struct VerReq {
    Data in;
    const Certificate *cert;
    const SubjectPublicKeyInfo *spki;  // when no certificate is at hand
    bool rawBySpki;                    // kcdsa refused
    const ASNAny *params;
    int sigNid;
    VerMode mode;
    int hashNid;
};

// Hash named by the RSASSA-PSS parameters' hashAlgorithm; null when there is none.
AlgDesc pss_hash(const ASNAny *params) {
    ASN *v = nullptr;
    if (params == nullptr || _ASNAny_GetASN(&v, params, AD_RSASSA_PSS_params) != 0) return nullptr;
    const RSASSA_PSS_params *p = (const RSASSA_PSS_params *)v;
    AlgDesc h = p->hashAlgorithm ? AlgNid_GetHashAlgDesc(alg_nid(p->hashAlgorithm)) : nullptr;
    ASN_Delete(v);
    return h;
}

// decode: fills the record from the caller's signature form.
template <class Decode>
int verify_core(const VerReq &r, Decode decode) {
    const SubjectPublicKeyInfo *spki = r.cert ? cert_spki(r.cert) : r.spki;
    if (!r.in.given() || spki == nullptr || !keys::is_sig_nid(r.sigNid)) return -1;
    AlgDesc scheme = AlgNid_GetPKAlgDesc(r.sigNid);
    AlgDesc hash = AlgNid_GetHashAlgDesc(r.sigNid);
    if (r.mode == VerMode::PssParams && r.sigNid == Nid_id_RSASSA_PSS) {
        hash = pss_hash(r.params);
        if (hash == nullptr) return -1;
    } else if (r.mode == VerMode::HashNid) {
        hash = AlgNid_GetHashAlgDesc(r.hashNid);
    }
    Objects o;
    o.pub = PKCryptPubKey_New(&o.param, spki);
    if (o.pub == nullptr) return -1;
    if (r.mode != VerMode::Plain && scheme == &rsa21 && keys::is_rsa(o.pub->alg))
        o.pub->alg = &rsa21;
    if (o.pub->alg != scheme) return CKM_ERR_KEY_ALG_MISMATCH;
    PKCryptSignature sig;
    memset(&sig, 0, sizeof sig);
    const PKCryptSignature *use = &sig;
    if (decode(&sig, &use) != 0) return -1;
    if (keys::is_dl(scheme)) {
        int rc = find_param(o, nullptr, r.params, alg_nid(spki->algorithm), scheme);
        if (rc != 0) return rc;
    }
    BYTE z[HASH_MAX_DIGEST_LEN];
    const void *extra = nullptr;
    if (keys::sign_extra(scheme) == keys::SignExtra::CertZ) {
        if (r.in.kind == Input::Digest) return CKM_ERR_KCDSA_DIGEST;
        if (r.rawBySpki || hash == nullptr) return -1;
        if (r.cert) {
            if (!z_of_cert(z, hash, r.cert)) return -1;
        } else {
            digest(z, hash, nullptr, 0);
        }
        extra = z;
    }
    switch (r.in.kind) {
    case Input::Msg: return PKCRYPT_Verify(use, r.in.bytes, r.in.len, o.pub, o.param, hash, extra);
    case Input::File:
        return PKCRYPT_VerifyFile(use, r.in.fp, r.in.len, o.pub, o.param, hash, extra);
    default: return PKCRYPT_VerifyHash(use, r.in.bytes, r.in.len, o.pub, o.param, hash, extra);
    }
}

int verify_der(const ASNBuf *sig, const VerReq &r) {
    if (sig == nullptr) return -1;
    return verify_core(r, [&](PKCryptSignature *s, const PKCryptSignature **) {
        return Sig_Decode(s, sig, r.sigNid);
    });
}

int verify_raw(const ASNBuf *sig, const VerReq &r) {
    if (sig == nullptr) return -1;
    return verify_core(r, [&](PKCryptSignature *s, const PKCryptSignature **) {
        return Sig_DecodeRawBytes(s, sig, r.sigNid);
    });
}

// ---- encryption ----

bool oaep_alg(AlgorithmIdentifier *alg, AlgDesc hash) {
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    bool ok = any != nullptr;
    if (ok && hash == &sha1) {
        BYTE empty[] = {0x30, 0x00};
        ASNBuf b = {empty, 2, 0};
        ok = ASNAny_Set(any, &b) >= 0;
    } else if (ok) {
        RSAES_OAEP_params *p = (RSAES_OAEP_params *)ASNSeq_New(AD_RSAES_OAEP_params, nullptr, 0);
        int nid = AlgDesc_GetHashAlgNid(hash);
        ok = p && nid != 0 && ASNSeq_NewOptional((ASN **)&p->hashFunc, &p->seq) == 0 &&
             AlgorithmIdentifier_SetNid(p->hashFunc, nid, nullptr) == 0 &&
             ASNAny_SetASN(any, &p->seq.asn) == 0;
        ASN_Delete((ASN *)p);
    }
    ok = ok && AlgorithmIdentifier_SetNid(alg, Nid_id_RSAES_OAEP, any) == 0;
    ASN_Delete((ASN *)any);
    return ok;
}

int encrypt_core(BYTE *out, BWT *outLen, int *nid, AlgorithmIdentifier *alg, const BYTE *in,
                 BWT inLen, const SubjectPublicKeyInfo *spki, AlgDesc hash) {
    if (out == nullptr || outLen == nullptr || spki == nullptr || in == nullptr) return -1;
    Objects o;
    o.pub = PKCryptPubKey_New(&o.param, spki);
    if (o.pub == nullptr) return -1;
    int rc = PKCRYPT_Encrypt(out, outLen, in, inLen, o.pub, o.param, hash, nullptr);
    if (rc != 0) return rc;
    if (nid) *nid = hash ? Nid_id_RSAES_OAEP : Nid_rsaEncryption;
    if (alg) {
        bool ok = hash ? oaep_alg(alg, hash)
                       : AlgorithmIdentifier_SetNid(alg, Nid_rsaEncryption, nullptr) == 0;
        if (!ok) return -1;
    }
    return 0;
}

int decrypt_core(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen, const PrivateKeyInfo *pki,
                 const Certificate *cert, const ASNAny *params, int nid, AlgDesc scheme,
                 AlgDesc hash, bool pssKeyMeansSha256) {
    if (out == nullptr || outLen == nullptr || pki == nullptr || in == nullptr) return -1;
    Objects o;
    o.pri = PKCryptPriKey_New(&o.param, pki);
    if (o.pri == nullptr) return -1;
    if ((nid == Nid_id_RSASSA_PSS || nid == Nid_id_RSAES_OAEP) && o.pri->alg == &rsa21) {
        scheme = &rsa21;
        if (pssKeyMeansSha256) hash = &sha256;
    } else if (o.pri->alg != scheme) {
        return CKM_ERR_KEY_ALG_MISMATCH;
    }
    if (keys::is_dl(scheme)) {
        int rc = find_param(o, cert_spki(cert), params, alg_nid(pki->privateKeyAlgorithm), scheme);
        if (rc != 0) return rc;
    }
    return PKCRYPT_Decrypt(out, outLen, in, inLen, o.pri, o.param, hash, nullptr);
}

}  // namespace

extern "C" {

// ---- signing ----

OXU_API int CKM_Sign(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                     const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                     AlgDesc hash) {
    SignReq r{
        {Input::Msg, msg, nullptr, msgLen}, pki, cert, nullptr, SignerSrc::Cert, params, hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Der);
}

OXU_API int CKM_SignByPublicKeyInfo(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                                    const PrivateKeyInfo *pki, const SubjectPublicKeyInfo *spki,
                                    const ASNAny *params, AlgDesc hash) {
    SignReq r{
        {Input::Msg, msg, nullptr, msgLen}, pki, nullptr, spki, SignerSrc::Spki, params, hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Der);
}

OXU_API int CKM_SignFile(ASNBuf **sig, int *sigNid, FILE *fp, BWT len, const PrivateKeyInfo *pki,
                         const Certificate *cert, const ASNAny *params, AlgDesc hash) {
    SignReq r{{Input::File, nullptr, fp, len}, pki, cert, nullptr, SignerSrc::Cert, params, hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Der);
}

OXU_API int CKM_SignHash_PK(PKCryptSignature *sig, int *sigNid, const BYTE *digest, BWT digestLen,
                            const PrivateKeyInfo *pki, const Certificate *cert,
                            const ASNAny *params, AlgDesc hash) {
    SignReq r{{Input::Digest, digest, nullptr, digestLen},
              pki,
              cert,
              nullptr,
              SignerSrc::Cert,
              params,
              hash};
    BWT nBits = 0;
    return sign_core(sig, sigNid, r, &nBits);
}

OXU_API int CKM_SignHash(ASNBuf **sig, int *sigNid, const BYTE *digest, BWT digestLen,
                         const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                         AlgDesc hash) {
    SignReq r{{Input::Digest, digest, nullptr, digestLen},
              pki,
              cert,
              nullptr,
              SignerSrc::Cert,
              params,
              hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Der);
}

OXU_API int CKM_Sign2(ASNBuf **first, ASNBuf **second, int *sigNid, const BYTE *msg, BWT msgLen,
                      const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                      AlgDesc hash) {
    SignReq r{
        {Input::Msg, msg, nullptr, msgLen}, pki, cert, nullptr, SignerSrc::Cert, params, hash};
    return sign_encoded(first, second, sigNid, r, Form::Pair);
}

OXU_API int CKM_SignRawBytes(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                             const PrivateKeyInfo *pki, const Certificate *cert,
                             const ASNAny *params, AlgDesc hash) {
    SignReq r{
        {Input::Msg, msg, nullptr, msgLen}, pki, cert, nullptr, SignerSrc::Cert, params, hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Raw);
}

OXU_API int CKM_SignRawBytesEx(ASNBuf **sig, int *sigNid, const BYTE *msg, BWT msgLen,
                               const PrivateKeyInfo *pki, const SubjectPublicKeyInfo *spki,
                               const ASNAny *params, AlgDesc hash) {
    SignReq r{
        {Input::Msg, msg, nullptr, msgLen}, pki, nullptr, spki, SignerSrc::SpkiEx, params, hash};
    return sign_encoded(sig, nullptr, sigNid, r, Form::Raw);
}

// ---- verifying ----

OXU_API int CKM_VerifySign(const ASNBuf *sig, const BYTE *msg, BWT msgLen, const Certificate *cert,
                           const ASNAny *params, int sigNid) {
    if (cert == nullptr) return -1;
    VerReq r{{Input::Msg, msg, nullptr, msgLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::PssParams,
             0};
    return verify_der(sig, r);
}

OXU_API int CKM_VerifySignEx(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                             const Certificate *cert, const ASNAny *params, int sigNid,
                             int hashNid) {
    if (cert == nullptr) return -1;
    VerReq r{{Input::Msg, msg, nullptr, msgLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::HashNid,
             hashNid};
    return verify_der(sig, r);
}

OXU_API int CKM_VerifySignByPublicKeyInfo(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                          const SubjectPublicKeyInfo *spki, const ASNAny *params,
                                          int sigNid) {
    VerReq r{{Input::Msg, msg, nullptr, msgLen},
             nullptr,
             spki,
             false,
             params,
             sigNid,
             VerMode::Plain,
             0};
    return verify_der(sig, r);
}

OXU_API int CKM_VerifySignFile(const ASNBuf *sig, FILE *fp, BWT len, const Certificate *cert,
                               const ASNAny *params, int sigNid) {
    if (cert == nullptr) return -1;
    VerReq r{
        {Input::File, nullptr, fp, len}, cert, nullptr, false, params, sigNid, VerMode::Plain, 0};
    return verify_der(sig, r);
}

OXU_API int CKM_VerifySignHash_PK(const PKCryptSignature *sig, const BYTE *digest, BWT digestLen,
                                  const Certificate *cert, const ASNAny *params, int sigNid) {
    if (cert == nullptr || sig == nullptr) return -1;
    VerReq r{{Input::Digest, digest, nullptr, digestLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::Plain,
             0};
    return verify_core(r, [&](PKCryptSignature *, const PKCryptSignature **use) {
        *use = sig;
        return 0;
    });
}

OXU_API int CKM_VerifySignHash(const ASNBuf *sig, const BYTE *digest, BWT digestLen,
                               const Certificate *cert, const ASNAny *params, int sigNid) {
    if (cert == nullptr) return -1;
    VerReq r{{Input::Digest, digest, nullptr, digestLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::Plain,
             0};
    return verify_der(sig, r);
}

OXU_API int CKM_VerifySign2(const ASNBuf *first, const ASNBuf *second, const BYTE *msg, BWT msgLen,
                            const Certificate *cert, const ASNAny *params, int sigNid) {
    if (cert == nullptr || first == nullptr) return -1;
    VerReq r{{Input::Msg, msg, nullptr, msgLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::Plain,
             0};
    return verify_core(r, [&](PKCryptSignature *s, const PKCryptSignature **) {
        return Sig_Decode2(s, first, second, sigNid);
    });
}

OXU_API int CKM_VerifySignRawBytes(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                   const Certificate *cert, const ASNAny *params, int sigNid) {
    if (cert == nullptr) return -1;
    VerReq r{{Input::Msg, msg, nullptr, msgLen},
             cert,
             nullptr,
             false,
             params,
             sigNid,
             VerMode::Plain,
             0};
    return verify_raw(sig, r);
}

OXU_API int CKM_VerifySignRawBytesByPublicKeyInfo(const ASNBuf *sig, const BYTE *msg, BWT msgLen,
                                                  const SubjectPublicKeyInfo *spki,
                                                  const ASNAny *params, int sigNid) {
    VerReq r{
        {Input::Msg, msg, nullptr, msgLen}, nullptr, spki, true, params, sigNid, VerMode::Plain, 0};
    return verify_raw(sig, r);
}

// ---- encryption ----

OXU_API int CKM_Encrypt(BYTE *out, BWT *outLen, int *nid, const BYTE *in, BWT inLen,
                        const Certificate *cert, const void *, AlgDesc hash) {
    return encrypt_core(out, outLen, nid, nullptr, in, inLen, cert_spki(cert), hash);
}

OXU_API int CKM_EncryptEx(BYTE *out, BWT *outLen, AlgorithmIdentifier *alg, const BYTE *in,
                          BWT inLen, const Certificate *cert, const void *, AlgDesc hash) {
    return encrypt_core(out, outLen, nullptr, alg, in, inLen, cert_spki(cert), hash);
}

OXU_API int CKM_EncryptByPublicKeyInfo(BYTE *out, BWT *outLen, int *nid, const BYTE *in, BWT inLen,
                                       const SubjectPublicKeyInfo *spki, const void *,
                                       AlgDesc hash) {
    return encrypt_core(out, outLen, nid, nullptr, in, inLen, spki, hash);
}

OXU_API int CKM_EncryptByPublicKeyInfoEx(BYTE *out, BWT *outLen, AlgorithmIdentifier *alg,
                                         const BYTE *in, BWT inLen,
                                         const SubjectPublicKeyInfo *spki, const void *,
                                         AlgDesc hash) {
    return encrypt_core(out, outLen, nullptr, alg, in, inLen, spki, hash);
}

OXU_API int CKM_Decrypt(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                        const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                        int nid) {
    AlgDesc scheme =
        nid == Nid_id_RSAES_OAEP || nid == Nid_rsaEncryption ? &rsa : AlgNid_GetPKAlgDesc(nid);
    AlgDesc hash = nid == Nid_id_RSAES_OAEP   ? &sha1
                   : nid == Nid_rsaEncryption ? nullptr
                                              : AlgNid_GetHashAlgDesc(nid);
    return decrypt_core(out, outLen, in, inLen, pki, cert, params, nid, scheme, hash, true);
}

OXU_API int CKM_DecryptEx(BYTE *out, BWT *outLen, const BYTE *in, BWT inLen,
                          const PrivateKeyInfo *pki, const Certificate *cert, const ASNAny *params,
                          const AlgorithmIdentifier *alg) {
    int nid = alg_nid(alg);
    if (nid != Nid_id_RSAES_OAEP)
        return CKM_Decrypt(out, outLen, in, inLen, pki, cert, params, nid);
    ASN *v = nullptr;
    if (alg->parameters == nullptr ||
        _ASNAny_GetASN(&v, alg->parameters, AD_RSAES_OAEP_params) != 0)
        return -1;
    const RSAES_OAEP_params *p = (const RSAES_OAEP_params *)v;
    AlgDesc hash = p->hashFunc ? AlgNid_GetHashAlgDesc(alg_nid(p->hashFunc)) : &sha1;
    ASN_Delete(v);
    return decrypt_core(out, outLen, in, inLen, pki, cert, params, Nid_id_RSAES_OAEP, &rsa, hash,
                        false);
}

// ---- key pairs ----

OXU_API int CKM_GenKeyPair(SubjectPublicKeyInfo **spki, PrivateKeyInfo **pki, const ASNAny *params,
                           int nid, int bits) {
    return keys::gen_pair(spki, pki, params, nid, bits, false, nullptr, 0, keys::kPairContainers);
}

OXU_API int CKM_GenKeyPair_UDK(SubjectPublicKeyInfo **spki, PrivateKeyInfo **pki,
                               const ASNAny *params, int nid, int bits, const BYTE *udk,
                               BWT udkLen) {
    return keys::gen_pair(spki, pki, params, nid, bits, true, udk, udkLen, keys::kPairContainers);
}

OXU_API int CKM_CheckKeyPair(const SubjectPublicKeyInfo *spki, const PrivateKeyInfo *pki,
                             const ASNAny *params) {
    if (spki == nullptr || pki == nullptr) return -1;
    Objects o;
    o.pub = PKCryptPubKey_New(&o.param, spki);
    if (o.pub == nullptr) return -1;
    o.pri = PKCryptPriKey_New(o.param ? nullptr : &o.param, pki);
    if (o.pri == nullptr) return -1;
    if (o.pri->alg != o.pub->alg) return CKM_ERR_KEY_ALG_MISMATCH;
    if (o.param == nullptr && params != nullptr)
        o.param = PKCryptParam_New(params, alg_nid(pki->privateKeyAlgorithm));
    return PKCRYPT_CheckKeyPair(o.pri, o.pub, o.param);
}

}  // extern "C"

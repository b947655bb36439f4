// Encrypted values, and proofs of possession: made by the requester and checked on the
// receiving side.
#include "alg_table.h"
#include "cmp_internal.h"
#include "keys_internal.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ckm.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pbe.h"
#include "oxu_ce-3.2/pbe_params.h"
#include "oxu_ce-3.2/pk_map.h"
#include "oxu_ce-3.2/pk_sig.h"

using namespace cmp;

namespace {

// Wraps secrets in EncryptedValue structures, and builds or checks the proof that a certificate
// requester holds the private key. EncryptedValue_Set and EncryptedValue_Get mirror each other:
// the algorithm in symmAlg decides whether cipher_run or pbe_run does the work, and encSymmKey
// carries the symmetric key when a recipient's public key is used. CMP_MakePOP and
// CertReqMsg_AddPOP fill in a ProofOfPossession; CMP_VerifyPOPEx dispatches on its selected choice
// and passes the outcome through hand_back, which settles who owns the results. Signatures cover
// freshly encoded DER, so a request must be complete before it is signed.
const int kPopPlainRoom = 4096;
// Slack added to output buffers, because padding lengthens the text by up to one whole block: with
// 16-octet blocks, 20 octets become 32 and 32 become 48, which is exactly 32 + 16.
const int kMaxBlock = 16;
// SubsequentMessage values (RFC 4211 4.2).
const int kEncrCert = 0;
const int kChallengeResp = 1;

bool is_ev_cipher_nid(int nid) { return keys::nid_has(nid, keys::kCipher); }

bool is_ev_pbe_nid(int nid) { return keys::nid_has(nid, keys::kPkcs12Pbe); }

// A NUL-terminated copy of a password given as octets (wiped by the caller).
bool terminated(char *dst, size_t room, const BYTE *src, int len) {
    // One octet of room is kept for the NUL, so len may be at most room - 1. On false nothing has
    // been written to dst.
    if (src == nullptr || len < 0 || (size_t)len >= room) return false;
    memcpy(dst, src, (size_t)len);
    dst[len] = 0;
    return true;
}

// Scratch octets on the heap, zeroed before release.
struct Secret {
    // Null after a failed allocation, so users test p before touching it. The objects here are
    // named locals; a copy would share p and release it twice.
    BYTE *p = nullptr;
    size_t n = 0;
    // A size of 0 still allocates one octet, so a null p means that memory ran out and not that
    // nothing was asked for.
    explicit Secret(size_t size) : p((BYTE *)calloc(1, size ? size : 1)), n(size) {}
    ~Secret() {
        if (p != nullptr) oxu::wipe(p, n);
        free(p);
    }
};

// Symmetric encryption or decryption of the cipher nids: padding, all-zero IV.
int cipher_run(bool enc, int nid, const BYTE *key, int keyLen, const BYTE *in, int inLen, BYTE *out,
               BWT *outLen) {
    // Filled in by the table lookup along with the descriptor, and handed on to
    // BCIPHER_Initialize, so the nid alone fixes both cipher and mode.
    BYTE mode = 0;
    AlgDesc alg = AlgNid_GetSymmAlgDesc(nid, &mode);
    // An unknown cipher is told apart only when encrypting; the decrypting caller has already
    // sorted the nid with is_ev_cipher_nid.
    if (alg == nullptr) return enc ? EV_ERR_ALG : -1;
    BCipherKey *k = BCIPHER_NewKey(alg);
    if (k == nullptr) return -1;
    // From here each step runs only if rc is still 0, so that control always reaches the wipe and
    // the key release below. The callers set outLen to the room in out, and it comes back as the
    // length produced.
    int rc = BCIPHER_MakeKey(k, key, (BWT)keyLen, alg);
    BCipherInfo info;
    if (rc == 0) rc = BCIPHER_Initialize(&info, mode, nullptr, alg);
    if (rc == 0)
        rc = enc ? BCIPHER_Encrypt(out, outLen, in, (BWT)inLen, &info, k, 1)
                 : BCIPHER_Decrypt(out, outLen, in, (BWT)inLen, &info, k, 1);
    oxu::wipe(&info, sizeof info);
    BCIPHER_DelKey(k);
    return rc;
}

int pbe_run(bool enc, int nid, const ASNAny *params, const char *password, const BYTE *in,
            int inLen, BYTE *out, BWT *outLen) {
    // PBE_Initialize takes the parameters as an ASNBuf, so the raw octets of the ANY are wrapped
    // in a temporary one, which is released as soon as the context is set up.
    ASNBuf *pb = ASNBuf_NewFromBuffer(params->data, params->len);
    if (pb == nullptr) return -1;
    PBEContext ctx;
    int rc = PBE_Initialize(&ctx, nid, pb, password);
    free(pb);
    if (rc == 0)
        rc = enc ? PBE_Encrypt(out, outLen, in, (BWT)inLen, &ctx)
                 : PBE_Decrypt(out, outLen, in, (BWT)inLen, &ctx);
    PBE_WipeContext(&ctx);
    // Library codes are folded into -1 here, whereas cipher_run passes them through; callers
    // should test for nonzero only.
    return rc == 0 ? 0 : -1;
}

}  // namespace

// Encrypts data into ev. For a password-based symmAlg, key is the password; for a cipher it is the
// raw key, or null to have keyLen random octets drawn. A generated key leaves this function only
// through encSymmKey, so a caller that passes null needs a recipient as well. Returns 0,
// EV_ERR_ALG or another nonzero code.
int EncryptedValue_Set(EncryptedValue *ev, const BYTE *data, int len, const BYTE *key, int keyLen,
                       const AlgorithmIdentifier *symmAlg, const SubjectPublicKeyInfo *recipient,
                       const AlgorithmIdentifier *hashAlg) {
    if (ev == nullptr || symmAlg == nullptr || keyLen < 0 || keyLen > EV_MAX_KEY) return -1;
    int nid = alg_nid(symmAlg);
    bool pbe = is_ev_pbe_nid(nid);
    if (!pbe && !is_ev_cipher_nid(nid)) return -1;
    if (data == nullptr || len < 1) return -1;
    AlgDesc hash = nullptr;
    // The hash is used for transporting the key and nowhere else, so hashAlg may be null when
    // there is no recipient.
    if (recipient != nullptr) {
        int h = alg_nid(hashAlg);
        if (hashAlg == nullptr || !is_hash_nid(h)) return -1;
        hash = AlgNid_GetHashAlgDesc(h);
        if (hash == nullptr) return -1;
        if (pbe) return -1;  // no symmetric key to transport
    }
    // The cipher text is built in scratch memory so that ev is not touched until encryption has
    // succeeded.
    Secret ct((size_t)len + kMaxBlock);
    Secret k(EV_MAX_KEY);
    if (ct.p == nullptr || k.p == nullptr) return -1;
    BWT ctLen = (BWT)ct.n;
    AlgorithmIdentifier *alg = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
    if (alg == nullptr) return -1;
    int rc = 0;
    if (pbe) {
        // Parameters supplied by the caller are kept as they are. Without them, a set is made from
        // CMP_PBESalt and CMP_PBE_ITERATIONS and stored in alg, since the receiver needs the same
        // salt and count to derive the key again.
        if (alg_params(symmAlg) != nullptr) {
            rc = alg->seq.asn.copy(&alg->seq.asn, &symmAlg->seq.asn);
        } else {
            pkcs_12PbeParams *pp = make<pkcs_12PbeParams>(AD_pkcs_12PbeParams);
            rc = pp != nullptr && ASNStr_Set(pp->salt, CMP_PBESalt, sizeof CMP_PBESalt) >= 0 &&
                         ASNInt_SetInt(pp->iterationCount, CMP_PBE_ITERATIONS) == 0 &&
                         AlgorithmIdentifier_SetByNid(alg, nid, &pp->seq.asn) == 0
                     ? 0
                     : -1;
            ASN_Delete((ASN *)pp);
        }
        char pw[EV_MAX_KEY + 1];
        // Cannot fail for length, as keyLen was held to EV_MAX_KEY on entry; it does fail for a
        // null key, because a password is never generated.
        if (rc == 0 && !terminated(pw, sizeof pw, key, keyLen)) rc = -1;
        // Runs from the parameters in alg, not those in symmAlg, so the derivation matches what is
        // written into ev below, including the case where they were just made.
        if (rc == 0)
            rc = pbe_run(true, nid, alg->parameters, pw, data, len, ct.p, &ctLen) == 0 ? 0 : -1;
        oxu::wipe(pw, sizeof pw);
    } else {
        if (key != nullptr) {
            // Copied so that given and generated keys are both in k.p for the encryption and for
            // the transport step. The length is taken in bits by the generator: a keyLen of 16
            // asks for 128.
            memcpy(k.p, key, (size_t)keyLen);
        } else if (keyLen < 1 || HASHDRBG_GetRandNum(k.p, (BT32)(8 * keyLen)) != 0) {
            rc = -1;
        }
        BYTE mode = 0;
        if (rc == 0 && AlgNid_GetSymmAlgDesc(nid, &mode) == nullptr) rc = EV_ERR_ALG;
        if (rc == 0) rc = alg->seq.asn.copy(&alg->seq.asn, &symmAlg->seq.asn);
        if (rc == 0) rc = cipher_run(true, nid, k.p, keyLen, data, len, ct.p, &ctLen);
    }
    // The length is checked in octets before it is turned into bits, because ASNBitStr_Set takes 8
    // * ctLen as an int32_t; 40 octets are passed as 320.
    if (rc == 0 && ctLen > (BWT)(ASN_BITSTR_MAX - 1)) rc = -1;
    // Transport of the symmetric key to the recipient.
    BYTE ek[1024];
    // Holds the room going in and the length of the encrypted key coming out. An RSA result is as
    // long as the modulus, so 1024 octets cover a key of 8192 bits.
    BWT ekLen = sizeof ek;
    AlgorithmIdentifier *keyAlg = nullptr;
    if (rc == 0 && recipient != nullptr) {
        keyAlg = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
        // keyAlg is filled in by this call and has to be stored beside encSymmKey, as
        // EncryptedValue_Get refuses one without the other.
        rc = keyAlg == nullptr ? -1
                               : CKM_EncryptByPublicKeyInfoEx(ek, &ekLen, keyAlg, k.p, (BWT)keyLen,
                                                              recipient, nullptr, hash);
    }
    // The first write to ev: any failure above leaves it as the caller passed it. A failure from
    // here on can leave it partly filled, so ev is usable only when 0 is returned.
    if (rc == 0) {
        rc = set_member(&ev->seq, ev->symmAlg, &alg->seq.asn) == 0 &&
                     ASNBitStr_Set(ev->encValue, ct.p, (int32_t)(8 * ctLen)) >= 0
                 ? 0
                 : -1;
    }
    if (rc == 0 && recipient != nullptr) {
        rc = set_member(&ev->seq, ev->keyAlg, &keyAlg->seq.asn) == 0 &&
                     new_member(&ev->seq, ev->encSymmKey) == 0 &&
                     ASNBitStr_Set(ev->encSymmKey, ek, (int32_t)(8 * ekLen)) >= 0
                 ? 0
                 : -1;
    }
    ASN_Delete((ASN *)keyAlg);
    // alg and keyAlg belong to this function on success and failure alike; the null start value of
    // keyAlg covers the paths that never made one.
    ASN_Delete(&alg->seq.asn);
    return rc;
}

// Decrypts ev into out. With a private key, the symmetric key is taken from encSymmKey, and
// keyBuf, if given, receives it (keyRoom is its size). Without one, keyBuf is an input: keyRoom
// octets of symmetric key or password. The distinct EV_ERR codes let the caller tell missing parts
// from failed decryption.
int EncryptedValue_Get(const EncryptedValue *ev, const PrivateKeyInfo *key, BYTE *out, int *outLen,
                       int room, BYTE *keyBuf, int *keyLen, int keyRoom,
                       AlgorithmIdentifier *algOut) {
    if (ev == nullptr || out == nullptr || outLen == nullptr || room < 0) return -1;
    if (ev->encValue == nullptr || ev->symmAlg == nullptr) return EV_ERR_ABSENT;
    Secret k(1024);
    if (k.p == nullptr) return -1;
    BWT kLen = 0;
    if (key != nullptr) {
        if (ev->encSymmKey == nullptr) return EV_ERR_NO_ENCSYMMKEY;
        if (ev->keyAlg == nullptr) return EV_ERR_NO_KEYALG;
        ASNBuf *ek = ASNBitStr_GetASNBuf(ev->encSymmKey);
        // The whole scratch buffer is offered, since the unwrapped length is not known beforehand;
        // the result is then held to EV_MAX_KEY, the same limit EncryptedValue_Set applies.
        kLen = (BWT)k.n;
        int rc = ek == nullptr ? -1
                               : CKM_DecryptEx(k.p, &kLen, ek->data, (BWT)ek->len, key, nullptr,
                                               nullptr, ev->keyAlg);
        free(ek);
        if (rc != 0 || kLen > EV_MAX_KEY) return EV_ERR_KEY_DECRYPT;
    } else {
        // A keyRoom of 0 passes this test and gives an empty key or password; a password longer
        // than EV_MAX_KEY is reported as EV_ERR_NO_KEY.
        if (keyBuf == nullptr || keyRoom < 0 || keyRoom > EV_MAX_KEY) return EV_ERR_NO_KEY;
        memcpy(k.p, keyBuf, (size_t)keyRoom);
        kLen = (BWT)keyRoom;
    }
    ASNBuf *ct = ASNBitStr_GetASNBuf(ev->encValue);
    if (ct == nullptr) return -1;
    // Decryption goes to scratch memory first, so out receives nothing unless the whole text
    // decrypted and fits in room.
    Secret pt((size_t)ct->len + kMaxBlock);
    BWT ptLen = (BWT)pt.n;
    int nid = alg_nid(ev->symmAlg);
    int rc;
    if (is_ev_cipher_nid(nid)) {
        rc = pt.p == nullptr
                 ? -1
                 : cipher_run(false, nid, k.p, (int)kLen, ct->data, ct->len, pt.p, &ptLen);
    } else if (is_ev_pbe_nid(nid)) {
        const ASNAny *params = alg_params(ev->symmAlg);
        // Decoded just to look at the iteration count. pbe_run gets the raw params again and does
        // its own parsing.
        pkcs_12PbeParams *pp =
            params == nullptr
                ? nullptr
                : decode_buf<pkcs_12PbeParams>(AD_pkcs_12PbeParams, params->data, params->len);
        int32_t count = 0;
        // The count is the sender's: bounded before any derivation (a negative one would run as
        // some four billion iterations read unsigned; one beyond 32 bits is beyond the cap).
        if (pp == nullptr) {
            // Covers both absent parameters and parameters that do not decode.
            rc = EV_ERR_ALG;
        } else if (ASNInt_GetInt(&count, pp->iterationCount) != 0 || count <= 0 ||
                   count > CMP_MAX_ITERATIONS) {
            rc = EV_ERR_ITERATIONS;
        } else {
            char pw[EV_MAX_KEY + 1];
            rc = terminated(pw, sizeof pw, k.p, (int)kLen) && pt.p != nullptr
                     ? pbe_run(false, nid, params, pw, ct->data, ct->len, pt.p, &ptLen)
                     : -1;
            oxu::wipe(pw, sizeof pw);
        }
        ASN_Delete((ASN *)pp);
    } else {
        rc = EV_ERR_ALG;
    }
    free(ct);
    if (rc != 0) return rc;
    // room was checked to be non-negative on entry, so the cast to an unsigned type keeps its
    // value.
    if (ptLen > (BWT)room) return EV_ERR_ROOM;
    memcpy(out, pt.p, ptLen);
    *outLen = (int)ptLen;
    // Only the transported key is handed back; in the other mode keyBuf was the input. out is
    // already filled by now, so a keyBuf that is too small gives EV_ERR_ROOM although the plain
    // text was delivered.
    if (key != nullptr && keyBuf != nullptr) {
        if (kLen > (BWT)keyRoom) return EV_ERR_ROOM;
        memcpy(keyBuf, k.p, kLen);
        if (keyLen != nullptr) *keyLen = (int)kLen;
    }
    if (algOut != nullptr && algOut->seq.asn.copy(&algOut->seq.asn, &ev->symmAlg->seq.asn) != 0)
        return -1;
    return 0;
}

// Adds a proof to crm from a raw key, either by signing the request or by sending the private key
// encrypted to recipient. crm->pop is created if absent. The signature form ignores recipient; the
// encrypted form ignores params and extra.
int CertReqMsg_AddPOP(CertReqMsg *crm, const PKCryptKey *key, int method,
                      const Certificate *recipient, const PKCryptKey *params, const void *extra) {
    if (crm == nullptr || key == nullptr || crm->certReq == nullptr) return -1;
    if (method != CMP_POP_METHOD_SIGNATURE && method != CMP_POP_METHOD_ENCRYPTED_KEY) return -1;
    if (crm->pop == nullptr && new_member(&crm->seq, crm->pop) != 0) return -1;
    if (method == CMP_POP_METHOD_SIGNATURE) {
        const CertTemplate *t = crm->certReq->certTemplate;
        // The signature is made over certReq itself, which check_signature accepts only when the
        // template names the public key.
        if (t == nullptr || t->publicKey == nullptr) return -1;
        // The signature algorithm is derived from the key type in the template paired with SHA-1,
        // matching the sha1 descriptor passed to PKCRYPT_Sign below. The two must change together.
        int sigNid = AlgNid_GetSigAlgNid(alg_nid(t->publicKey->algorithm), Nid_SHA1);
        ASNBuf *der = ASN_EncodeDER(&crm->certReq->seq.asn);
        if (der == nullptr || sigNid <= 0) {
            free(der);
            return -1;
        }
        PKCryptSignature sig;
        memset(&sig, 0, sizeof sig);
        int rc = PKCRYPT_Sign(&sig, der->data, (BWT)der->len, key, params, &sha1, extra);
        free(der);
        if (rc != 0) return -1;
        ASNBuf *enc = keys::sig_encode_signed(&sig, key);
        if (enc == nullptr) return -1;
        // The choice is selected after signing and encoding have worked, so a failure up to here
        // does not disturb the alternative already selected in pop.
        if (ASNChoice_Select(crm->pop, POP_SIGNATURE) != 0) {
            free(enc);
            return -1;
        }
        POPOSigningKey *sk = (POPOSigningKey *)crm->pop->choice;
        // Key parameters travel inside the algorithm identifier, where verify_signature looks for
        // them when its caller supplies none.
        ASNAny *p = params != nullptr ? Parameter_New(params) : nullptr;
        rc = (params == nullptr || p != nullptr) && ASNBitStr_SetASNBuf(sk->signature, enc) >= 0 &&
                     AlgorithmIdentifier_SetNid(sk->algorithmIdentifier, sigNid, p) == 0
                 ? 0
                 : -1;
        ASN_Delete((ASN *)p);
        free(enc);
        return rc;
    }
    // The private key is nested step by step: its encoding in an OCTET STRING, that in a data
    // ContentInfo, that encrypted as EnvelopedData, and that in an outer ContentInfo whose DER
    // goes into thisMessage. CMP_MakePOP puts an EncryptedValue in the same place instead.
    if (recipient == nullptr) return -1;
    ASNBuf *pk = PrivateKey_Encode(key);
    if (pk == nullptr) return -1;
    int rc = -1;
    ContentInfo *inner = make<ContentInfo>(AD_ContentInfo);
    ASNStr *octets = make<ASNStr>(AD_OctetString);
    EnvelopedData *ed = nullptr;
    ContentInfo *outer = make<ContentInfo>(AD_ContentInfo);
    if (inner != nullptr && octets != nullptr && outer != nullptr &&
        ASNStr_SetASNBuf(octets, pk) >= 0 && ASNOid_SetByNid(inner->contentType, Nid_data) == 0 &&
        new_member(&inner->seq, inner->content) == 0 &&
        ASNAny_SetASN(inner->content, &octets->asn) == 0) {
        // One recipient, so the certificate and hash arrays both have one entry and must stay the
        // same length as the count passed to EnvelopedData_Gen.
        const Certificate *certs[1] = {recipient};
        const AlgDesc hashes[1] = {&sha1};
        if (EnvelopedData_Gen(&ed, inner, Nid_rc2CBC, 1, certs, nullptr, hashes) == 0 &&
            ed != nullptr && ASNOid_SetByNid(outer->contentType, Nid_envelopedData) == 0 &&
            new_member(&outer->seq, outer->content) == 0 &&
            ASNAny_SetASN(outer->content, &ed->seq.asn) == 0) {
            ASNBuf *der = ASN_EncodeDER(&outer->seq.asn);
            if (der != nullptr && ASNChoice_Select(crm->pop, POP_KEY_ENCIPHERMENT) == 0 &&
                ASNChoice_Select((POPOPrivKey *)crm->pop->choice, POPOPRIVKEY_THIS_MESSAGE) == 0 &&
                ASNBitStr_SetASNBuf((ASNBitStr *)((POPOPrivKey *)crm->pop->choice)->choice, der) >=
                    0)
                rc = 0;
            free(der);
        }
    }
    ASN_Delete((ASN *)outer);
    ASN_Delete((ASN *)ed);
    ASN_Delete((ASN *)octets);
    ASN_Delete((ASN *)inner);
    // pk holds the encoded private key in the clear, so it is wiped before being freed, whether or
    // not the envelope was made.
    oxu::wipe(pk->data, (size_t)pk->len);
    free(pk);
    return rc;
}

// Fills pop by the method named in ci->popMethod. A method that is absent, zero, negative or above
// CMP_POP_METHOD_MAX returns 0 with pop untouched, so 0 does not by itself mean that a proof was
// written.
int CMP_MakePOP(ProofOfPossession *pop, const CertRequest *req, const PKISenderAuthInfo *senderAuth,
                const PKIReqCertInfo *ci, const Certificate *encCert,
                const AlgorithmIdentifier *symmAlg) {
    if (pop == nullptr || req == nullptr || ci == nullptr) return -1;
    int32_t method = 0;
    if (ci->popMethod != nullptr && ASNInt_GetInt(&method, ci->popMethod) != 0) return -1;
    if (method <= 0 || method > CMP_POP_METHOD_MAX) return 0;
    switch (method) {
    case CMP_POP_METHOD_RA_VERIFIED: return ASNChoice_Select(pop, POP_RA_VERIFIED) == 0 ? 0 : -1;
    case CMP_POP_METHOD_ENCRYPTED_CERT: {
        if (ASNChoice_Select(pop, POP_KEY_ENCIPHERMENT) != 0) return -1;
        POPOPrivKey *pk = (POPOPrivKey *)pop->choice;
        if (ASNChoice_Select(pk, POPOPRIVKEY_SUBSEQUENT_MESSAGE) != 0) return -1;
        // No proof is made yet: the request just announces that the certificate is to come back
        // encrypted, and being able to decrypt it is what shows possession.
        return ASNInt_SetInt((ASNInt *)pk->choice, kEncrCert) == 0 ? 0 : -1;
    }
    case CMP_POP_METHOD_SIGNATURE: {
        int nid = alg_nid(ci->sigAlg);
        if (!is_pop_sig_nid(nid)) return -1;
        ASNBuf *der = ASN_EncodeDER(const_cast<ASN *>(&req->seq.asn));
        if (der == nullptr) return CMP_POP_REQ_ENCODE;
        ASNBuf *sig = nullptr;
        // The digest is looked up from the signature nid, so sigAlg alone decides how the request
        // is hashed and what the receiver will read in algorithmIdentifier.
        AlgDesc hash = AlgNid_GetHashAlgDesc(nid);
        int rc = hash == nullptr
                     ? -1
                     : CKM_SignByPublicKeyInfo(&sig, nullptr, der->data, (BWT)der->len,
                                               ci->privateKey, ci->publicKey, ci->parameters, hash);
        free(der);
        if (rc != 0 || sig == nullptr) {
            free(sig);
            return CMP_POP_SIGN;
        }
        // Set to the failure code first, so that a failure to select, copy or store needs no
        // branch of its own; the same pattern is used for CMP_POP_ENCRYPT below.
        rc = CMP_POP_SIGN;
        if (ASNChoice_Select(pop, POP_SIGNATURE) == 0) {
            POPOSigningKey *sk = (POPOSigningKey *)pop->choice;
            if (sk->algorithmIdentifier->seq.asn.copy(&sk->algorithmIdentifier->seq.asn,
                                                      &ci->sigAlg->seq.asn) == 0 &&
                ASNBitStr_SetASNBuf(sk->signature, sig) >= 0)
                rc = 0;
        }
        free(sig);
        return rc;
    }
    case CMP_POP_METHOD_ENCRYPTED_KEY: {
        const PKISecretValue *sv = nullptr;
        // encCert takes precedence: when it is given, senderAuth is not looked at. Otherwise a
        // shared secret is required.
        if (encCert == nullptr) {
            if (senderAuth == nullptr || senderAuth->select != PKISENDER_SECRET_VALUE) return -1;
            sv = (const PKISecretValue *)senderAuth->choice;
        }
        if (ci->privateKey == nullptr) return CMP_POP_PRIVKEY_ENCODE;
        ASNBuf *der = ASN_EncodeDER(const_cast<ASN *>(&ci->privateKey->seq.asn));
        if (der == nullptr) return CMP_POP_PRIVKEY_ENCODE;
        EncryptedValue *ev = make<EncryptedValue>(AD_EncryptedValue);
        int rc = ev == nullptr ? -1 : 0;
        if (rc == 0 && encCert != nullptr) {
            // A fresh 16-octet key for each call, sent to the holder of encCert through
            // encSymmKey. symmAlg must therefore be a cipher that takes 128-bit keys, and not a
            // password-based one, which EncryptedValue_Set refuses together with a recipient.
            BYTE key[16];
            AlgorithmIdentifier *sha = make<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
            rc = sha != nullptr && AlgorithmIdentifier_SetNid(sha, Nid_SHA1, nullptr) == 0 &&
                         HASHDRBG_GetRandNum(key, 128) == 0 && encCert->tbsCertificate != nullptr
                     ? EncryptedValue_Set(ev, der->data, der->len, key, sizeof key, symmAlg,
                                          encCert->tbsCertificate->subjectPublicKeyInfo, sha)
                     : -1;
            oxu::wipe(key, sizeof key);
            ASN_Delete((ASN *)sha);
        } else if (rc == 0) {
            // sv is set on this path, because encCert is null here. With no recipient, encSymmKey
            // stays out of the value, and that absence tells open_this_message to use the
            // password.
            rc = sv->pbeAlg == nullptr
                     ? -1
                     : EncryptedValue_Set(ev, der->data, der->len, sv->secret->data,
                                          sv->secret->len, sv->pbeAlg, nullptr, nullptr);
        }
        wipe_free(der);
        ASNBuf *evDer = rc == 0 ? ASN_EncodeDER(&ev->seq.asn) : nullptr;
        ASN_Delete((ASN *)ev);
        if (evDer == nullptr) return CMP_POP_ENCRYPT;
        rc = CMP_POP_ENCRYPT;
        if (ASNChoice_Select(pop, POP_KEY_ENCIPHERMENT) == 0) {
            POPOPrivKey *pk = (POPOPrivKey *)pop->choice;
            if (ASNChoice_Select(pk, POPOPRIVKEY_THIS_MESSAGE) == 0 &&
                ASNBitStr_SetASNBuf((ASNBitStr *)pk->choice, evDer) >= 0)
                rc = 0;
        }
        free(evDer);
        return rc;
    }
    // Reached by methods within the accepted range that have no case above.
    default: return CMP_POP_NOT_SUPPORTED;
    }
}

namespace {

// Checks poposkInput's authInfo: publicKeyMAC must be the PasswordBasedMac of the DER of its
// publicKey under the password; a sender name is handed back.
int check_auth_info(const POPOSigningKeyInput *in, const char *password, GeneralName **sender) {
    const ChoiceAuthInfo *a = in->authInfo;
    if (a == nullptr) return CMP_POP_BAD_SIGNATURE;
    // No password is needed for this form: the name is copied for the caller, who owns the copy.
    // CMP_VerifyPOP passes a null sender, and then the name is dropped.
    if (a->select == AUTHINFO_SENDER) {
        if (sender != nullptr) {
            *sender = (GeneralName *)ASN_Dup(a->choice);
            if (*sender == nullptr) return -1;
        }
        return 0;
    }
    if (a->select != AUTHINFO_PUBLIC_KEY_MAC || password == nullptr || password[0] == 0)
        return CMP_POP_BAD_SIGNATURE;
    const PKMACValue *mv = (const PKMACValue *)a->choice;
    // The MAC input is rebuilt from the decoded key, and the algorithm identifier sent along
    // supplies salt and count, so both sides compute over the same values.
    ASNBuf *der = ASN_EncodeDER(&in->publicKey->seq.asn);
    ASNBuf *want = nullptr;
    ASNBuf *got = ASNBitStr_GetASNBuf(mv->value);
    int rc = CMP_POP_BAD_SIGNATURE;
    int m = der != nullptr && got != nullptr
                ? CMP_MakePasswordBasedMac(&want, der, mv->algId, (const BYTE *)password,
                                           (int)strlen(password))
                : -1;
    // An excessive iteration count keeps its own code, distinct from a wrong MAC. When m is 0,
    // want has been allocated; the lengths are compared first so that ct_diff reads within both
    // buffers.
    if (m == CMP_ERR_ITERATIONS)
        rc = CMP_POP_ITERATIONS;
    else if (m == 0 && want->len == got->len &&
             oxu::ct_diff(want->data, got->data, (size_t)got->len) == 0)
        rc = 0;
    free(der);
    wipe_free(want);
    free(got);
    return rc;
}

int verify_signature(const ASNBitStr *signature, ASN *signedValue, const SubjectPublicKeyInfo *spki,
                     const AlgorithmIdentifier *alg, const ASNAny *params) {
    ASNBuf *der = ASN_EncodeDER(signedValue);
    if (der == nullptr) return CMP_POP_ENCODE;
    ASNBuf *sig = ASNBitStr_GetASNBuf(signature);
    // Parameters from the caller win over those in the algorithm identifier.
    const ASNAny *p = params != nullptr ? params : alg_params(alg);
    int rc = sig != nullptr && CKM_VerifySignByPublicKeyInfo(sig, der->data, (BWT)der->len, spki, p,
                                                             alg_nid(alg)) == 0
                 ? 0
                 : CMP_POP_BAD_SIGNATURE;
    free(der);
    free(sig);
    return rc;
}

// signature: over the request when the template names the key, else over poposkInput, which
// then reports the key and whose authInfo vouches for the sender.
int check_signature(const POPOSigningKey *sk, CertRequest *req, const ASNAny *params,
                    const char *password, const SubjectPublicKeyInfo **reported,
                    GeneralName **sender) {
    const SubjectPublicKeyInfo *tmplKey = req->certTemplate->publicKey;
    if (tmplKey != nullptr) {
        // The two forms exclude each other: with a key in the template, the signature must cover
        // the request, leaving nothing for poposkInput to say.
        if (sk->poposkInput != nullptr) return CMP_POP_INPUT_WITH_KEY;
        return verify_signature(sk->signature, &req->seq.asn, tmplKey, sk->algorithmIdentifier,
                                params);
    }
    if (sk->poposkInput == nullptr) return CMP_POP_NO_INPUT;
    *reported = sk->poposkInput->publicKey;
    // The signature comes first, so the password derivation in check_auth_info is not run for a
    // request whose signature already failed.
    int rc = verify_signature(sk->signature, &sk->poposkInput->seq.asn, *reported,
                              sk->algorithmIdentifier, params);
    return rc == 0 ? check_auth_info(sk->poposkInput, password, sender) : rc;
}

// thisMessage: an EncryptedValue (after the BIT STRING's unused-bits octet) of the private key,
// under decKey when it carries encSymmKey, else under the password; the key must pair with
// the template's. CMP_POP_NEED_DECKEY is no failure: the caller may come back with decKey.
int open_this_message(PrivateKeyInfo **found, const ASNBitStr *bits,
                      const SubjectPublicKeyInfo *tmplKey, const PrivateKeyInfo *decKey,
                      const ASNAny *params, const char *password) {
    // bits->data starts with the unused-bits octet, hence the offset of 1; a string of one octet
    // or none holds no value and is reported as CMP_POP_NOT_ENCVALUE.
    EncryptedValue *ev =
        bits->len > 1 ? decode_buf<EncryptedValue>(AD_EncryptedValue, bits->data + 1, bits->len - 1)
                      : nullptr;
    if (ev == nullptr) return CMP_POP_NOT_ENCVALUE;
    bool underKey = ev->encSymmKey != nullptr;
    if (underKey && decKey == nullptr) {
        ASN_Delete(&ev->seq.asn);
        return CMP_POP_NEED_DECKEY;
    }
    if (!underKey && password == nullptr) {
        ASN_Delete(&ev->seq.asn);
        return -1;
    }
    Secret plain(kPopPlainRoom);
    int plainLen = 0;
    int pwLen = password != nullptr ? (int)strlen(password) : 0;
    // Selects between the two modes of EncryptedValue_Get: decKey with no keyBuf, or a null key
    // with the password as keyBuf and its length as keyRoom. The cast drops const, but keyBuf is
    // only read when the key is null.
    int g = plain.p == nullptr
                ? -1
                : EncryptedValue_Get(ev, underKey ? decKey : nullptr, plain.p, &plainLen,
                                     kPopPlainRoom, (BYTE *)(underKey ? nullptr : password),
                                     nullptr, underKey ? 0 : pwLen, nullptr);
    ASN_Delete(&ev->seq.asn);
    if (g == EV_ERR_ITERATIONS) return CMP_POP_ITERATIONS;
    if (g != 0) return CMP_POP_DECRYPT;
    PrivateKeyInfo *key = decode_buf<PrivateKeyInfo>(AD_PrivateKeyInfo, plain.p, plainLen);
    if (key == nullptr) return CMP_POP_NOT_PRIVKEY;
    // This is the actual proof: decrypting shows that some private key was sent, and the pair
    // check ties it to the public key being certified.
    if (CKM_CheckKeyPair(tmplKey, key, params) != 0) {
        ASN_Delete(&key->seq.asn);
        return CMP_POP_KEY_MISMATCH;
    }
    *found = key;
    return 0;
}

// keyEncipherment: thisMessage is checked here; subsequentMessage encrCert is taken, the proof
// following with the certificate; challengeResp and dhMAC are not supported.
int check_encipherment(int *method, PrivateKeyInfo **found, const POPOPrivKey *pk,
                       const SubjectPublicKeyInfo *tmplKey, const PrivateKeyInfo *decKey,
                       const ASNAny *params, const char *password) {
    switch (pk->select) {
    case POPOPRIVKEY_SUBSEQUENT_MESSAGE: {
        // Matches neither known value, so if it is still -1 after the read, the function ends in
        // the plain -1 below.
        int32_t v = -1;
        ASNInt_GetInt(&v, (const ASNInt *)pk->choice);
        if (v == kEncrCert) {
            *method = CMP_POP_METHOD_ENCRYPTED_CERT;
            return 0;
        }
        if (v == kChallengeResp) {
            *method = CMP_POP_METHOD_CHALLENGE_RESPONSE;
            return CMP_POP_NOT_SUPPORTED;
        }
        return -1;
    }
    case POPOPRIVKEY_DHMAC: *method = CMP_POP_METHOD_DHMAC; return CMP_POP_NOT_SUPPORTED;
    case POPOPRIVKEY_THIS_MESSAGE:
        *method = CMP_POP_METHOD_ENCRYPTED_KEY;
        // method is set before this check, so the caller learns which proof was attempted even
        // when it fails.
        if (tmplKey == nullptr) return CMP_POP_NO_TEMPLATE_KEY;
        return open_this_message(found, (const ASNBitStr *)pk->choice, tmplKey, decKey, params,
                                 password);
    default: return -1;
    }
}

// Hands back the reported key (a copy) and the private key found; a failure releases them.
int hand_back(int rc, const SubjectPublicKeyInfo *reported, PrivateKeyInfo *found,
              SubjectPublicKeyInfo **pub, PrivateKeyInfo **pri, GeneralName **sender) {
    // CMP_POP_NEED_DECKEY goes on with success, so the caller still gets the template's public key
    // while *pri becomes null, and can call again with decKey.
    if (rc != 0 && rc != CMP_POP_NEED_DECKEY) {
        ASN_Delete((ASN *)found);
        if (sender != nullptr && *sender != nullptr) {
            ASN_Delete((ASN *)*sender);
            *sender = nullptr;
        }
        return rc;
    }
    if (pub != nullptr && reported != nullptr) {
        *pub = (SubjectPublicKeyInfo *)ASN_Dup(&reported->seq.asn);
        if (*pub == nullptr) {
            ASN_Delete((ASN *)found);
            return -1;
        }
    }
    // Ownership of the private key passes to the caller here; if it was not asked for, it is
    // released.
    if (pri != nullptr)
        *pri = found;
    else
        ASN_Delete((ASN *)found);
    return rc;
}

}  // namespace

// Checks the proof in crm and reports the method, the public key, any private key that was sent
// and any sender name. The caller owns the returned objects. method is mandatory; the other
// outputs may be null. A result of CMP_POP_NONE means that the request carries no proof at all.
int CMP_VerifyPOPEx(int *method, SubjectPublicKeyInfo **pub, PrivateKeyInfo **pri,
                    GeneralName **sender, const CertReqMsg *crm, const PrivateKeyInfo *decKey,
                    const ASNAny *params, const char *password) {
    // Outputs are cleared before the arguments are checked, so they hold defined values even on an
    // early return.
    if (method != nullptr) *method = 0;
    if (pub != nullptr) *pub = nullptr;
    if (pri != nullptr) *pri = nullptr;
    if (sender != nullptr) *sender = nullptr;
    if (method == nullptr || crm == nullptr || crm->certReq == nullptr ||
        crm->certReq->certTemplate == nullptr)
        return -1;
    if (crm->pop == nullptr) return CMP_POP_NONE;
    const SubjectPublicKeyInfo *tmplKey = crm->certReq->certTemplate->publicKey;
    // Stays the template's key unless check_signature replaces it with the one in poposkInput.
    const SubjectPublicKeyInfo *reported = tmplKey;
    PrivateKeyInfo *found = nullptr;
    int rc;
    switch (crm->pop->select) {
    case POP_RA_VERIFIED:
        *method = CMP_POP_METHOD_RA_VERIFIED;
        // Nothing is verified here; the request merely states that a registration authority did
        // so, and the caller has to decide from the method whether to accept that.
        rc = 0;
        break;
    case POP_SIGNATURE:
        *method = CMP_POP_METHOD_SIGNATURE;
        rc = check_signature((const POPOSigningKey *)crm->pop->choice, crm->certReq, params,
                             password, &reported, sender);
        break;
    case POP_KEY_ENCIPHERMENT:
        rc = check_encipherment(method, &found, (const POPOPrivKey *)crm->pop->choice, tmplKey,
                                decKey, params, password);
        break;
    // Returning directly is fine, since nothing has been allocated that hand_back would have to
    // release.
    case POP_KEY_AGREEMENT: return CMP_POP_NOT_SUPPORTED;
    default: return -1;
    }
    return hand_back(rc, reported, found, pub, pri, sender);
}

int CMP_VerifyPOP(int *method, SubjectPublicKeyInfo **pub, PrivateKeyInfo **pri,
                  const CertReqMsg *crm, const PrivateKeyInfo *decKey, const ASNAny *params,
                  const char *password) {
    return CMP_VerifyPOPEx(method, pub, pri, nullptr, crm, decKey, params, password);
}

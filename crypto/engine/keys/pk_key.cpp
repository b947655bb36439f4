// Key octets, domain parameters and the two key containers.
#include "oxu_ce-3.2/pk_key.h"

#include <stdlib.h>
#include <string.h>

#include "keys_internal.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/oid.h"
#include "oxu_ce-3.2/pk_map.h"

// Short names for the tables below, undefined again after them. A table is a head with the New
// function and tag, one entry per member in encoding order, and an end mark. The order of the
// entries fixes the member indexes that read_ints and write_ints use.
#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
#define INT E(AD_Integer, 0, 0)
#define OPT ASN_OPTIONAL

// Modulus and public exponent, in the order in which the key's MINTs hold them.
const ASNDescriptor AD_RSAPublicKey[] = {H(ASNSeq_New, 0x30), INT, INT, END};
// The version comes first, then the eight integers of the key from the modulus on. That is why the
// private key code starts at member 1 and handles 8 values.
const ASNDescriptor AD_RSAPrivateKey[] = {
    H(ASNSeq_New, 0x30), INT, INT, INT, INT, INT, INT, INT, INT, INT, END};
// All three members carry [0] IMPLICIT, as stored values and peers have them.
const ASNDescriptor AD_RSAES_OAEP_params[] = {
    H(ASNSeq_New, 0x30), E(AD_AlgorithmIdentifier, OPT | ASN_IMPLICIT | 0, 0),
    E(AD_AlgorithmIdentifier, OPT | ASN_IMPLICIT | 0, 0),
    E(AD_AlgorithmIdentifier, OPT | ASN_IMPLICIT | 0, 0), END};
// Unlike the OAEP table, the members have their own tags 0 to 3, so a reader can tell which of
// them were left out.
const ASNDescriptor AD_RSASSA_PSS_params[] = {H(ASNSeq_New, 0x30),
                                              E(AD_AlgorithmIdentifier, OPT | ASN_EXPLICIT | 0, 0),
                                              E(AD_AlgorithmIdentifier, OPT | ASN_EXPLICIT | 1, 0),
                                              E(AD_Integer, OPT | ASN_EXPLICIT | 2, 0),
                                              E(AD_Integer, OPT | ASN_EXPLICIT | 3, 0),
                                              END};
const ASNDescriptor AD_Dss_Parms[] = {H(ASNSeq_New, 0x30), INT, INT, INT, END};
const ASNDescriptor AD_KCDSA_Parms[] = {H(ASNSeq_New, 0x30), INT, INT, INT, END};
// The flat layout: seed and counter stand directly in the SEQUENCE. fill_param tries it before the
// nested one.
const ASNDescriptor AD_KCDSAParameters[] = {
    H(ASNSeq_New, 0x30),   INT, INT, INT, E(AD_Integer, OPT, 0), E(AD_OctetString, OPT, 0),
    E(AD_Integer, OPT, 0), END};
const ASNDescriptor AD_ValidationParams[] = {H(ASNSeq_New, 0x30), E(AD_OctetString, 0, 0), INT,
                                             END};
// The nested layout: seed and counter sit together in an inner SEQUENCE, so they are present or
// absent as a pair.
const ASNDescriptor AD_KCDSAParameters2[] = {
    H(ASNSeq_New, 0x30), INT, INT, INT, E(AD_Integer, OPT, 0), E(AD_ValidationParams, OPT, 0), END};
// Differs from AD_ValidationParams in holding its first member as a BIT STRING instead of an OCTET
// STRING.
const ASNDescriptor AD_ValidationParms[] = {H(ASNSeq_New, 0x30), E(AD_BitString, 0, 0), INT, END};
const ASNDescriptor AD_DomainParameters[] = {
    H(ASNSeq_New, 0x30), INT, INT, INT, E(AD_Integer, OPT, 0), E(AD_ValidationParms, OPT, 0), END};
// The attributes are optional. PrivateKeyInfo_New2 is what adds them here.
const ASNDescriptor AD_PrivateKeyInfo[] = {H(ASNSeq_New, 0x30),
                                           INT,
                                           E(AD_AlgorithmIdentifier, 0, 0),
                                           E(AD_OctetString, 0, 0),
                                           E(AD_SetOfAttribute, OPT | ASN_IMPLICIT | 0, 0),
                                           END};
#undef H
#undef E
#undef END
#undef INT
#undef OPT

namespace {

using keys::int_from_mint;
using keys::mint_from_int;

// Key data is used as an array of MINTs: n first for RSA keys, p, q, g for domain parameters, and
// a single value for the other keys. The caller must know from the scheme how many there are.
MINT *mints(const PKCryptKey *k) { return (MINT *)k->data; }

template <class T>
T *new_seq(const ASNDescriptor *d) {
    // With no input buffer this gives an empty value. The code below uses mandatory members
    // straight away, but creates optional ones with ASNSeq_NewOptional or ASNSeq_NewSetOptional
    // first.
    return (T *)ASNSeq_New(d, nullptr, 0);
}

// An unchecked cast: only indexes whose table entry is an INTEGER may be used.
ASNInt **int_slots(ASNSeq *s) { return (ASNInt **)s->member; }

// Members first..first+n-1 of a SEQUENCE of INTEGERs into n MINTs.
bool read_ints(MINT *out, ASNSeq *s, int first, int n) {
    // Stops at the first value that is missing, negative or too long. Earlier MINTs are already
    // written by then, so on false the caller has to drop the whole key.
    for (int i = 0; i < n; ++i)
        if (!mint_from_int(&out[i], int_slots(s)[first + i])) return false;
    return true;
}
bool write_ints(ASNSeq *s, int first, const MINT *in, int n) {
    for (int i = 0; i < n; ++i)
        if (!int_from_mint(int_slots(s)[first + i], &in[i])) return false;
    return true;
}

// Reads from buf->index to the end without moving the index, decodes the ASN.1 value and copies
// its integers into a new key object. The caller owns the result.
PKCryptKey *decode_key(const ASNBuf *buf, int nid, bool priv) {
    // An index equal to len passes this test, but leaves no octets, and keys::decode then returns
    // null.
    if (buf == nullptr || buf->data == nullptr || buf->index < 0 || buf->index > buf->len)
        return nullptr;
    // Only nids with the key flag are accepted. A plain signature nid is refused here, although
    // PKCryptParam_New takes it.
    AlgDesc a = keys::is_pk_nid(nid) ? AlgNid_GetPKAlgDesc(nid) : nullptr;
    if (a == nullptr) return nullptr;
    const BYTE *p = buf->data + buf->index;
    int32_t n = buf->len - buf->index;
    bool rsaKey = keys::is_rsa(a);
    // RSA keys are a SEQUENCE of INTEGERs. For the other schemes the key is one bare INTEGER, x or
    // y.
    const ASNDescriptor *d = !rsaKey ? AD_Integer : priv ? AD_RSAPrivateKey : AD_RSAPublicKey;
    ASN *v = keys::decode(d, p, n);
    if (v == nullptr) return nullptr;
    PKCryptKey *k = priv ? PKCRYPT_NewPriKey(a) : PKCRYPT_NewPubKey(a);
    bool ok = k != nullptr;
    // The private form skips member 0, the version, and fills 8 MINTs. The public form has no
    // version and fills 2.
    if (ok && rsaKey)
        ok = priv ? read_ints(mints(k), (ASNSeq *)v, 1, 8) : read_ints(mints(k), (ASNSeq *)v, 0, 2);
    else if (ok)
        ok = mint_from_int(mints(k), (ASNInt *)v);
    // The decoded value is a second copy of the private key, so it is wiped on success and on
    // failure alike.
    if (priv)
        keys::wipe_delete(v);
    else
        ASN_Delete(v);
    // Some MINTs may already hold private values when a later one fails, hence the wipe before the
    // release.
    if (!ok) {
        if (priv) {
            PKCRYPT_WipePriKey(k);
            PKCRYPT_DelPriKey(k);
        } else {
            PKCRYPT_DelPubKey(k);
        }
        return nullptr;
    }
    return k;
}

// The inverse of decode_key. A scheme that is neither RSA nor discrete logarithm leaves ok false
// and gives null.
ASNBuf *encode_key(const PKCryptKey *k, bool priv) {
    if (k == nullptr || k->data == nullptr) return nullptr;
    ASN *v = nullptr;
    bool ok = false;
    if (keys::is_rsa(k->alg)) {
        // For a private key, member 0 gets version 0 and the key's 8 MINTs go to members 1 to 8.
        ASNSeq *s = new_seq<ASNSeq>(priv ? AD_RSAPrivateKey : AD_RSAPublicKey);
        v = (ASN *)s;
        ok = s != nullptr &&
             (priv ? ASNInt_SetInt(int_slots(s)[0], 0) == 0 && write_ints(s, 1, mints(k), 8)
                   : write_ints(s, 0, mints(k), 2));
    } else if (keys::is_dl(k->alg)) {
        v = ASNInt_New(AD_Integer, nullptr, 0);
        ok = v != nullptr && int_from_mint((ASNInt *)v, mints(k));
    }
    // The encoding of a private key is itself secret. Whoever receives it must wipe it, as pki_new
    // does with wipe_free.
    ASNBuf *out = ok ? ASN_EncodeDER(v) : nullptr;
    if (priv)
        keys::wipe_delete(v);
    else
        ASN_Delete(v);
    return out;
}

void set_seed(KCDSAParam *kp, const ASNStr *seed) {
    if (seed == nullptr) return;
    // A seed that fills seedBytes exactly is still accepted.
    if (seed->len > (int32_t)sizeof kp->seedBytes) {
        // Kept out, and marked so that the parameter check fails.
        kp->seedLen = (BT32)-1;
        return;
    }
    memcpy(kp->seedBytes, seed->data, (size_t)seed->len);
    kp->seedLen = (BT32)seed->len;
}
void set_count(KCDSAParam *kp, const ASNInt *counter) {
    if (counter == nullptr) return;
    // Starting from 0 matters: a counter that cannot be converted is recorded as 0, which
    // Parameter_Compare takes as not given.
    int32_t c = 0;
    ASNInt_GetInt(&c, counter);  // longer than 4 octets: 0
    kp->count = (BT32)c;
}

// Chooses the layout by scheme. One with its own params table has a single layout; otherwise the
// flat KCDSA layout is tried, then the nested one. False means k may be partly filled and must be
// released.
bool fill_param(PKCryptKey *k, const ASNAny *any) {
    MINT *m = mints(k);
    const keys::Scheme *scheme = keys::scheme_of(k->alg);
    if (scheme != nullptr && scheme->params != nullptr) {
        ASNSeq *s = (ASNSeq *)keys::decode(scheme->params, any->data, any->len);
        bool ok = s != nullptr && read_ints(m, s, 0, 3);
        ASN_Delete((ASN *)s);
        return ok;
    }
    // m and kp point at the same data: the MINT array covers p, q, g at its start, and the seed
    // and count fields are set through kp.
    KCDSAParam *kp = (KCDSAParam *)k->data;
    // Once the flat layout decodes, its outcome is final. Integers out of range then fail at once,
    // without a try of the nested layout.
    if (auto *s = (KCDSAParameters *)keys::decode(AD_KCDSAParameters, any->data, any->len)) {
        bool ok = read_ints(m, &s->seq, 0, 3);
        if (ok) {
            set_seed(kp, s->seed);
            set_count(kp, s->counter);
        }
        ASN_Delete(&s->seq.asn);
        return ok;
    }
    auto *s = (KCDSAParameters2 *)keys::decode(AD_KCDSAParameters2, any->data, any->len);
    bool ok = s != nullptr && read_ints(m, &s->seq, 0, 3);
    // Validation data is optional, and p, q, g alone are enough for success.
    if (ok && s->validationParams) {
        set_seed(kp, s->validationParams->seed);
        set_count(kp, s->validationParams->counter);
    }
    ASN_Delete((ASN *)s);
    return ok;
}

// Rounds up to whole octets, so a modulus whose top bits are zero still reports its nominal size:
// 1023 gives 1030 / 8 = 128 octets, thus 1024. Zero stays 0.
int round8(BWT bits) { return bits < 1 ? 0 : (int)((bits + 7) / 8 * 8); }

// The signer's PSS salt: the digest length, 62 for SHA-512 with a 1024-bit n.
int pss_salt(AlgDesc hash, BWT nBits) {
    int h = (int)((const HashAlgDesc *)hash)->digestLen;
    // The padded block must hold hash, salt and two more octets. With a 1024-bit n it has 128
    // octets, so a 64-octet hash leaves 128 - 64 - 2 = 62 for the salt. A 32-octet hash keeps its
    // full 32.
    return nBits == 1024 && h == 64 ? 62 : h;
}

// AlgorithmIdentifier of a hash: NULL parameters for SHA-256, none for the others.
bool set_hash_alg(AlgorithmIdentifier *alg, AlgDesc hash) {
    // A hash without a row in the algorithm table, or a null one, has nid 0 and fails here.
    int nid = AlgDesc_GetHashAlgNid(hash);
    return nid != 0 && AlgorithmIdentifier_SetNid(alg, nid, nullptr) == 0;
}

// id-RSASSA-PSS parameters with all four members.
ASNAny *pss_params(AlgDesc hash, BWT nBits) {
    RSASSA_PSS_params *p = new_seq<RSASSA_PSS_params>(AD_RSASSA_PSS_params);
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    AlgorithmIdentifier *h = new_seq<AlgorithmIdentifier>(AD_AlgorithmIdentifier);
    // The chain stops at the first failure, so no member is touched before its object exists. The
    // same identifier h serves as message hash and as the parameter of MGF1, which keeps the two
    // hashes equal. The trailer value 1 is the only one RFC 8017 defines.
    bool ok = p && any && h && set_hash_alg(h, hash) &&
              ASNSeq_NewSetOptional((ASN **)&p->hashAlgorithm, &p->seq, &h->seq.asn) == 0 &&
              ASNSeq_NewOptional((ASN **)&p->maskGenAlgorithm, &p->seq) == 0 &&
              AlgorithmIdentifier_SetByNid(p->maskGenAlgorithm, Nid_id_mgf1, &h->seq.asn) == 0 &&
              ASNSeq_NewOptional((ASN **)&p->saltLength, &p->seq) == 0 &&
              ASNInt_SetInt(p->saltLength, pss_salt(hash, nBits)) == 0 &&
              ASNSeq_NewOptional((ASN **)&p->trailerField, &p->seq) == 0 &&
              ASNInt_SetInt(p->trailerField, 1) == 0 && ASNAny_SetASN(any, &p->seq.asn) == 0;
    // h and p are only working values and go in both cases. Just the encoded result in any leaves
    // the method, owned by the caller.
    ASN_Delete((ASN *)h);
    ASN_Delete((ASN *)p);
    if (!ok) {
        ASN_Delete((ASN *)any);
        return nullptr;
    }
    return any;
}

// For parameters that are already encoded: the octets are set as they stand, without building a
// value first.
ASNAny *any_of(const BYTE *p, int32_t n) {
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    ASNBuf b = {const_cast<BYTE *>(p), n, 0};
    if (any && ASNAny_Set(any, &b) < 0) {
        ASN_Delete(&any->asn);
        return nullptr;
    }
    return any;
}

// Fills an AlgorithmIdentifier for the key's scheme; params may be null.
bool set_key_alg(AlgorithmIdentifier *alg, int nid, const ASNAny *params) {
    // AlgDesc_GetPKAlgNid gives 0 for a scheme it does not know, so such a key fails here instead
    // of getting a container without an algorithm.
    return nid != 0 && AlgorithmIdentifier_SetNid(alg, nid, params) == 0;
}

// params is released here.
SubjectPublicKeyInfo *spki_new(const PKCryptKey *pub, int nid, ASNAny *params) {
    SubjectPublicKeyInfo *s = new_seq<SubjectPublicKeyInfo>(AD_SubjectPublicKeyInfo);
    ASNBuf *key = PublicKey_Encode(pub);
    // The bit string length is counted in bits, hence the factor 8: a key of 140 octets is set as
    // 1120 bits.
    bool ok = s && key && set_key_alg(s->algorithm, nid, params) &&
              ASNBitStr_Set(s->subjectPublicKey, key->data, key->len * 8) >= 0;
    // Released on failure too, so a caller must not use params after the call.
    ASN_Delete((ASN *)params);
    free(key);
    if (!ok) {
        ASN_Delete((ASN *)s);
        return nullptr;
    }
    return s;
}

// Takes over params just as spki_new does. The difference is in the clean-up, since both the
// encoded key and the container hold secret octets.
PrivateKeyInfo *pki_new(const PKCryptKey *pri, int nid, ASNAny *params) {
    PrivateKeyInfo *p = new_seq<PrivateKeyInfo>(AD_PrivateKeyInfo);
    ASNBuf *key = PrivateKey_Encode(pri);
    bool ok = p && key && ASNInt_SetInt(p->version, 0) == 0 &&
              set_key_alg(p->privateKeyAlgorithm, nid, params) &&
              ASNStr_Set(p->privateKey, key->data, key->len) >= 0;
    ASN_Delete((ASN *)params);
    // The plain encoding has served its purpose once it is in the container, and a failed step
    // must not leave it in freed memory either.
    keys::wipe_free(key);
    if (!ok) {
        // The key octets may already have been set when a step failed, so a plain delete is not
        // enough.
        keys::wipe_delete((ASN *)p);
        return nullptr;
    }
    return p;
}

// Parameters of a container's AlgorithmIdentifier, when there are any.
PKCryptKey *container_param(const AlgorithmIdentifier *alg, int nid) {
    const ASNAny *a = alg->parameters;
    // Null also covers RSA: its NULL parameters have a length above 0, but PKCryptParam_New
    // accepts only discrete logarithm schemes.
    return a != nullptr && a->len > 0 ? PKCryptParam_New(a, nid) : nullptr;
}

int alg_nid(const AlgorithmIdentifier *alg) {
    int nid = 0;
    // A missing identifier and one that cannot be mapped both give 0, so callers have one value to
    // deal with.
    if (alg == nullptr || AlgorithmIdentifier_GetNid(&nid, nullptr, alg) != 0) return 0;
    return nid;
}

}  // namespace

extern "C" {

OXU_API ASNBuf *PublicKey_Encode(const PKCryptKey *pub) { return encode_key(pub, false); }
OXU_API PKCryptKey *PublicKey_Decode(const ASNBuf *buf, int nid) {
    return decode_key(buf, nid, false);
}
OXU_API ASNBuf *PrivateKey_Encode(const PKCryptKey *pri) { return encode_key(pri, true); }
OXU_API PKCryptKey *PrivateKey_Decode(const ASNBuf *buf, int nid) {
    return decode_key(buf, nid, true);
}

OXU_API PKCryptKey *PKCryptParam_New(const ASNAny *params, int nid) {
    // Absent parameters give null just as malformed ones do. A caller that must tell them apart
    // checks first, as Parameter_Compare does.
    if (params == nullptr || params->data == nullptr || params->len < 1) return nullptr;
    // Signature nids are welcome too, because AlgNid_GetPKAlgDesc maps them to the scheme of their
    // key.
    if (!keys::is_pk_nid(nid) && !keys::is_sig_nid(nid)) return nullptr;
    AlgDesc a = AlgNid_GetPKAlgDesc(nid);
    if (!keys::is_dl(a)) return nullptr;
    PKCryptKey *k = PKCRYPT_NewParam(a);
    if (k == nullptr) return nullptr;
    // This checks only form and size of the integers. Whether p, q and g make a valid group is
    // tested by PKCRYPT_CheckParam, which gen_pair calls afterwards.
    if (!fill_param(k, params)) {
        PKCRYPT_DelParam(k);
        return nullptr;
    }
    return k;
}

// The result belongs to the caller. Reading it back with PKCryptParam_New yields p, q and g but no
// seed or count.
OXU_API ASNAny *Parameter_New(const PKCryptKey *param) {
    if (param == nullptr || param->data == nullptr || !keys::is_dl(param->alg)) return nullptr;
    // The three schemes write the same SEQUENCE {p, q, g}; seed and counter stay out.
    Dss_Parms *s = new_seq<Dss_Parms>(AD_Dss_Parms);
    ASNAny *any = (ASNAny *)ASNAny_New(AD_Any, nullptr, 0);
    bool ok =
        s && any && write_ints(&s->seq, 0, mints(param), 3) && ASNAny_SetASN(any, &s->seq.asn) == 0;
    ASN_Delete((ASN *)s);
    if (!ok) {
        ASN_Delete((ASN *)any);
        return nullptr;
    }
    return any;
}

OXU_API int Parameter_Compare(const ASNAny *a, const ASNAny *b, int nid) {
    // RSA has no domain parameters, so whatever the two values hold is ignored and they count as
    // equal.
    if (nid == Nid_rsaEncryption) return 0;
    bool no_a = a == nullptr || a->len == 0, no_b = b == nullptr || b->len == 0;
    // Both absent is a match. If just one is absent, its PKCryptParam_New returns null and the
    // result stays -1.
    if (no_a && no_b) return 0;
    const keys::Scheme *scheme = keys::scheme_by_nid(nid);
    if (scheme == nullptr || scheme->family == keys::Family::Rsa) return -1;
    PKCryptKey *pa = PKCryptParam_New(a, nid), *pb = PKCryptParam_New(b, nid);
    int r = -1;
    if (pa && pb) {
        const MINT *ma = mints(pa), *mb = mints(pb);
        bool eq = MINT_Compare(&ma[0], &mb[0]) == 0 && MINT_Compare(&ma[1], &mb[1]) == 0 &&
                  MINT_Compare(&ma[2], &mb[2]) == 0;
        if (eq && scheme->seeded) {
            const KCDSAParam *ka = (const KCDSAParam *)pa->data;
            const KCDSAParam *kb = (const KCDSAParam *)pb->data;
            if (ka->seedLen && kb->seedLen && ka->seedLen != kb->seedLen) eq = false;
            // A count of 0 means not given and matches anything: 5 against 0 leaves the sets
            // equal, 5 against 7 makes them differ.
            if (ka->count && kb->count && ka->count != kb->count) eq = false;
        }
        r = eq ? 0 : -1;
    }
    PKCRYPT_DelParam(pa);
    PKCRYPT_DelParam(pb);
    return r;
}

OXU_API PKCryptKey *PKCryptPubKey_New(PKCryptKey **param, const SubjectPublicKeyInfo *spki) {
    if (spki == nullptr || spki->subjectPublicKey == nullptr) return nullptr;
    int nid = alg_nid(spki->algorithm);
    const ASNBitStr *bs = spki->subjectPublicKey;
    // The first content octet of a BIT STRING tells how many bits at the end are unused. It must
    // be 0, and at least one key octet must follow it.
    if (bs->len < 2 || bs->data[0] != 0) return nullptr;  // whole octets only
    // Skips that octet: content 00 30 0D has len 3, and the key is the 2 octets from 30 on.
    ASNBuf b = {const_cast<BYTE *>(bs->data + 1), bs->len - 1, 0};
    PKCryptKey *k = PublicKey_Decode(&b, nid);
    // *param is written only when the key was decoded, and is null if the container has no usable
    // parameters. The caller owns both objects, and should set *param beforehand if it reads it
    // after a failure.
    if (k != nullptr && param != nullptr) *param = container_param(spki->algorithm, nid);
    return k;
}

OXU_API PKCryptKey *PKCryptPriKey_New(PKCryptKey **param, const PrivateKeyInfo *pki) {
    if (pki == nullptr || pki->privateKey == nullptr) return nullptr;
    int nid = alg_nid(pki->privateKeyAlgorithm);
    // An OCTET STRING has no octet for unused bits, so the whole content is the key. The buffer
    // only points into pki, which must stay alive during the decoding.
    ASNBuf b = {pki->privateKey->data, pki->privateKey->len, 0};
    PKCryptKey *k = PrivateKey_Decode(&b, nid);
    if (k != nullptr && param != nullptr) *param = container_param(pki->privateKeyAlgorithm, nid);
    return k;
}

OXU_API SubjectPublicKeyInfo *PublicKeyInfo_New(const PKCryptKey *pub, const PKCryptKey *param) {
    if (pub == nullptr || (param != nullptr && param->alg != pub->alg)) return nullptr;
    ASNAny *params = nullptr;
    // Null has two meanings here: no param leads to a container without parameters, while a param
    // that cannot be encoded is an error.
    if (param != nullptr && (params = Parameter_New(param)) == nullptr) return nullptr;
    return spki_new(pub, AlgDesc_GetPKAlgNid(pub->alg), params);
}

OXU_API SubjectPublicKeyInfo *PublicKeyInfo_New_RSAPSS(PKCryptKey *pub, AlgDesc hash) {
    if (pub == nullptr || pub->alg != &rsa21) return nullptr;
    // Without a hash the key is labelled as plain RSA. This changes the caller's key for good,
    // which is why pub is not const, and a second call with the same key returns null at the check
    // above.
    if (hash == nullptr) {
        pub->alg = &rsa;
        return spki_new(pub, 52, nullptr);
    }
    ASNAny *params;
    // SHA-1 is the default of the PSS parameters in RFC 8017, so an empty SEQUENCE, 30 00, says
    // the same as the full set.
    if (hash == &sha1) {
        const BYTE empty[] = {0x30, 0x00};
        params = any_of(empty, 2);
    } else {
        params = pss_params(hash, MINT_GetBitLength(&mints(pub)[0]));
    }
    return params ? spki_new(pub, 418, params) : nullptr;
}

OXU_API PrivateKeyInfo *PrivateKeyInfo_New(const PKCryptKey *pri, const PKCryptKey *param) {
    if (pri == nullptr || (param != nullptr && param->alg != pri->alg)) return nullptr;
    ASNAny *params = nullptr;
    // As for the public container, a param that fails to encode ends the call, so that no private
    // key goes out without parameters it should carry.
    if (param != nullptr && (params = Parameter_New(param)) == nullptr) return nullptr;
    return pki_new(pri, AlgDesc_GetPKAlgNid(pri->alg), params);
}

OXU_API PrivateKeyInfo *PrivateKeyInfo_New_RSAPSS(const PKCryptKey *pri, AlgDesc hash) {
    if (pri == nullptr || pri->alg != &rsa21 || pri->data == nullptr) return nullptr;
    // A null hash means SHA-1 here, and the parameters are written out in full, unlike the empty
    // SEQUENCE of the public container.
    ASNAny *params = pss_params(hash ? hash : &sha1, MINT_GetBitLength(&mints(pri)[0]));
    return params ? pki_new(pri, 418, params) : nullptr;
}

// Adds a random attribute to the given container and returns that same pointer, so the result must
// not be deleted as a second object.
OXU_API PrivateKeyInfo *PrivateKeyInfo_New2(PrivateKeyInfo *pki) {
    if (pki == nullptr) return nullptr;
    BYTE rnd[20];
    if (HASHDRBG_GetRandNum(rnd, 160) != 0) return nullptr;
    Attribute *attr = new_seq<Attribute>(AD_Attribute);
    ASNBitStr *bits = (ASNBitStr *)ASNBitStr_New(AD_BitString, nullptr, 0);
    // ASNSetOf_AddP comes last on purpose: if the chain fails, attr has not been handed to the set
    // and is deleted below; after success the set holds it.
    bool ok = attr && bits && ASNBitStr_Set(bits, rnd, 160) >= 0 &&
              Attribute_Set(attr, &Oid_randomNum, bits, (ASN *)nullptr) == 0 &&
              ASNSeq_NewOptional((ASN **)&pki->attributes, &pki->seq) == 0 &&
              ASNSetOf_AddP(pki->attributes, &attr->seq.asn) == 0;
    ASN_Delete((ASN *)bits);
    memset(rnd, 0, sizeof rnd);
    if (!ok) {
        ASN_Delete((ASN *)attr);
        return nullptr;
    }
    return pki;
}

// Clears the key octets only. The container and the length stay, and the caller still has to
// delete it, as gen_pair does.
OXU_API void PrivateKeyInfo_Wipe(PrivateKeyInfo *pki) {
    if (pki == nullptr || pki->privateKey == nullptr || pki->privateKey->data == nullptr) return;
    memset(pki->privateKey->data, 0, (size_t)pki->privateKey->len);
}

OXU_API int PKCryptPubKey_GetRsaBitLen(const PKCryptKey *pub) {
    if (pub == nullptr || pub->data == nullptr || !keys::is_rsa(pub->alg)) return 0;
    // MINT 0 is the modulus in a public key. For a private key it is the modulus as well.
    return round8(MINT_GetBitLength(&mints(pub)[0]));
}

OXU_API int PKCryptParam_GetAlgBitLen(const PKCryptKey *param) {
    if (param == nullptr || param->data == nullptr || !keys::is_dl(param->alg)) return 0;
    // The size of a discrete logarithm scheme is that of p, the first MINT.
    return round8(MINT_GetBitLength(&mints(param)[0]));
}

OXU_API int PublicKey_GetRsaBitLen(const SubjectPublicKeyInfo *spki) {
    // Only the rsaEncryption nid counts. A container labelled with the PSS nid gives 0, although
    // PKCryptPubKey_GetRsaBitLen accepts keys of both schemes.
    if (spki == nullptr || alg_nid(spki->algorithm) != Nid_rsaEncryption ||
        spki->subjectPublicKey == nullptr)
        return 0;
    const ASNBitStr *bs = spki->subjectPublicKey;
    if (bs->len < 2 || bs->data[0] != 0) return 0;
    auto *k = (RSAPublicKey *)keys::decode(AD_RSAPublicKey, bs->data + 1, bs->len - 1);
    MINT n;
    // n has a value only if mint_from_int succeeded, so the length is taken in that branch alone.
    int r = k && mint_from_int(&n, k->modulus) ? round8(MINT_GetBitLength(&n)) : 0;
    ASN_Delete((ASN *)k);
    return r;
}

OXU_API int Parameter_GetAlgBitLen(const ASNAny *params) {
    if (params == nullptr || params->data == nullptr) return 0;
    // There is no nid to choose a layout by, so the value is read as the {p, q, g} SEQUENCE that
    // Parameter_New writes.
    auto *s = (Dss_Parms *)keys::decode(AD_Dss_Parms, params->data, params->len);
    MINT p;
    int r = s && mint_from_int(&p, s->p) ? round8(MINT_GetBitLength(&p)) : 0;
    ASN_Delete((ASN *)s);
    return r;
}

}  // extern "C"

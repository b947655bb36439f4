// Byte forms of signature records.
#include "oxu_ce-3.2/pk_sig.h"

#include <stdlib.h>
#include <string.h>

#include "keys_internal.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_ce-3.2/pk_map.h"

#define H ASN_DESCRIPTOR_HEAD
#define E ASN_ENTRY
#define END ASN_DESCRIPTOR_END
const ASNDescriptor AD_Dss_Sig_Value[] = {H(ASNSeq_New, 0x30), E(AD_Integer, 0, 0),
                                          E(AD_Integer, 0, 0), END};
const ASNDescriptor AD_KCDSASignatureValue[] = {H(ASNSeq_New, 0x30), E(AD_BitString, 0, 0),
                                                E(AD_Integer, 0, 0), END};
const ASNDescriptor AD_KCDSA_Sig_Value[] = {H(ASNSeq_New, 0x30), E(AD_Integer, 0, 0),
                                            E(AD_Integer, 0, 0), END};
#undef H
#undef E
#undef END

namespace {

using keys::Family;
using keys::is_kc;
using keys::kMintOctets;
using keys::RForm;

constexpr int kRawR = 20;  // r and s octets of the KCDSA raw forms
constexpr int kPairS = 32;

const MINT *rsa_s(const PKCryptSignature *sig) { return (const MINT *)sig->data; }
const DSASignature *dsa_sig(const PKCryptSignature *sig) { return (const DSASignature *)sig->data; }
const KCDSASignature *kc_sig(const PKCryptSignature *sig) {
    return (const KCDSASignature *)sig->data;
}

// Octets of R the BIT STRING and pair forms carry: through the last non-zero octet of the
// area, at least 20 (HAS-160 and SHA-1 stay as they were), rounded up to a digest length.
int r_len(const KCDSASignature *k) {
    int last = 0;
    for (int i = 0; i < (int)sizeof k->R; ++i)
        if (k->R[i]) last = i + 1;
    if (last <= 20) return 20;
    return last <= 32 ? 32 : 64;
}

struct Minimal {
    BYTE b[kMintOctets + 1];
    BWT n = 0;
    explicit Minimal(const MINT *x) {
        MINT_WriteInByteArray(b, &n, x);
        if (n == 0) b[n++] = 0;  // zero held in non-zero words writes nothing
    }
};

ASNBuf *seq_rs(const ASNDescriptor *d, const BYTE *r, int32_t rLen, bool rBits, const MINT *s) {
    Dss_Sig_Value *v = (Dss_Sig_Value *)ASNSeq_New(d, nullptr, 0);
    if (v == nullptr) return nullptr;
    bool ok = rBits ? ASNBitStr_Set((ASNBitStr *)v->r, r, rLen * 8) >= 0
                    : ASNInt_SetBin(v->r, r, rLen) >= 0;
    ok = ok && keys::int_from_mint(v->s, s);
    ASNBuf *out = ok ? ASN_EncodeDER(&v->seq.asn) : nullptr;
    ASN_Delete(&v->seq.asn);
    return out;
}

bool accepted(int nid) { return keys::is_pk_nid(nid) || keys::is_sig_nid(nid); }

bool set_mint(MINT *x, const BYTE *p, int32_t n) {
    if (p == nullptr || n < 1 || n > kMintOctets) return false;
    return MINT_SetByByteArray(x, p, (BWT)n) == 0;
}

// R of a DER r member copied into the start of the area.
bool set_r(KCDSASignature *k, const BYTE *p, int32_t n) {
    if (n < 0 || n > (int32_t)sizeof k->R || (n > 0 && p == nullptr)) return false;
    if (n > 0) memcpy(k->R, p, (size_t)n);
    return true;
}

// Starts a decoder: the scheme into the record, the data zeroed.
AlgDesc begin(PKCryptSignature *sig, int nid) {
    AlgDesc a = AlgNid_GetPKAlgDesc(nid);
    sig->alg = a;
    memset(sig->data, 0, sizeof sig->data);
    return a;
}

int decode_rs(PKCryptSignature *sig, AlgDesc a, const ASNBuf *buf) {
    const keys::Scheme *scheme = keys::scheme_of(a);
    if (scheme == nullptr || scheme->sigValue == nullptr) return -1;
    if (buf->index < 0 || buf->index > buf->len) return -1;
    ASN *v = keys::decode(scheme->sigValue, buf->data + buf->index, buf->len - buf->index);
    if (v == nullptr) return -1;
    bool ok = false;
    if (scheme->r == RForm::MinimalInt) {
        Dss_Sig_Value *s = (Dss_Sig_Value *)v;
        DSASignature *o = (DSASignature *)sig->data;
        ok = keys::mint_from_int(&o->r, s->r) && keys::mint_from_int(&o->s, s->s);
    } else if (scheme->r == RForm::DigestBits) {
        KCDSASignatureValue *s = (KCDSASignatureValue *)v;
        KCDSASignature *o = (KCDSASignature *)sig->data;
        const ASNBitStr *r = s->r;
        // Whole octets only: R is an octet string of digest length.
        ok = r != nullptr && r->len >= 1 && r->data[0] == 0 && r->bitLen <= 512 &&
             set_r(o, r->data + 1, r->len - 1) && keys::mint_from_int(&o->s, s->s);
    } else {
        KCDSA_Sig_Value *s = (KCDSA_Sig_Value *)v;
        KCDSASignature *o = (KCDSASignature *)sig->data;
        const ASNInt *r = s->r;
        // The area is written whole, so an area starting with 00 keeps it; only a sign octet
        // in front of 64 octets is dropped.
        ok = r != nullptr && r->len >= 1 && !(r->data[0] & 0x80);
        if (ok) {
            const BYTE *p = r->data;
            int32_t n = r->len;
            if (n == 65 && p[0] == 0) {
                p++;
                n--;
            }
            ok = set_r(o, p, n) && keys::mint_from_int(&o->s, s->s);
        }
    }
    ASN_Delete(v);
    return ok ? 0 : -1;
}

// The word octets of s (RSA_I2OSP): the form of a record alone, whose modulus is not known.
ASNBuf *rsa_words(const PKCryptSignature *sig) {
    BYTE b[kMintOctets];
    BWT n = 0;
    if (RSA_I2OSP(b, &n, rsa_s(sig)) != 0) return nullptr;
    return keys::buf_of(b, (int32_t)n);
}

// Raw KCDSA form: 20 octets of R and s on 20 octets; false when either needs more.
bool kc_raw(BYTE out[2 * kRawR], const KCDSASignature *k) {
    if (r_len(k) > kRawR) return false;
    Minimal s(&k->s);
    if (s.n > (BWT)kRawR) return false;
    memcpy(out, k->R, kRawR);
    memset(out + kRawR, 0, kRawR);
    memcpy(out + 2 * kRawR - s.n, s.b, s.n);
    return true;
}

}  // namespace

namespace keys {

ASNBuf *sig_encode_rsa(const PKCryptSignature *sig, BWT k) {
    const MINT *s = rsa_s(sig);
    if (k == 0 || k > (BWT)kMintOctets || (MINT_GetBitLength(s) + 7) / 8 > k) return nullptr;
    ASNBuf *out = ASNBuf_New((int32_t)k);
    if (out == nullptr) return nullptr;
    MINT_WriteLSNByteInByteArray(out->data, k, s);
    out->len = (int32_t)k;
    return out;
}

ASNBuf *sig_encode_signed(const PKCryptSignature *sig, const PKCryptKey *priKey) {
    if (sig == nullptr || priKey == nullptr) return nullptr;
    if (!is_rsa(sig->alg)) return Sig_Encode(sig);
    // The private key data starts with n.
    return sig_encode_rsa(sig, (MINT_GetBitLength((const MINT *)priKey->data) + 7) / 8);
}

}  // namespace keys

extern "C" {

OXU_API ASNBuf *Sig_Encode(const PKCryptSignature *sig) {
    if (sig == nullptr) return nullptr;
    AlgDesc a = sig->alg;
    if (keys::is_rsa(a)) return rsa_words(sig);
    const keys::Scheme *scheme = keys::scheme_of(a);
    if (scheme == nullptr) return nullptr;
    const ASNDescriptor *d = scheme->sigValue;
    switch (scheme->r) {
    case RForm::MinimalInt: {
        Minimal r(&dsa_sig(sig)->r);
        return seq_rs(d, r.b, (int32_t)r.n, false, &dsa_sig(sig)->s);
    }
    case RForm::DigestBits:
        return seq_rs(d, kc_sig(sig)->R, r_len(kc_sig(sig)), true, &kc_sig(sig)->s);
    case RForm::Area: return seq_rs(d, kc_sig(sig)->R, 64, false, &kc_sig(sig)->s);
    case RForm::None: break;
    }
    return nullptr;
}

OXU_API int Sig_Decode(PKCryptSignature *sig, const ASNBuf *buf, int nid) {
    if (sig == nullptr || buf == nullptr || buf->data == nullptr || !accepted(nid)) return -1;
    AlgDesc a = begin(sig, nid);
    if (keys::is_rsa(a)) return set_mint((MINT *)sig->data, buf->data, buf->len) ? 0 : -1;
    return decode_rs(sig, a, buf);
}

OXU_API ASNBuf *Sig_Encode2(ASNBuf **second, const PKCryptSignature *sig) {
    if (second == nullptr || sig == nullptr) return nullptr;
    *second = nullptr;
    AlgDesc a = sig->alg;
    if (keys::is_rsa(a)) return rsa_words(sig);
    const MINT *s;
    ASNBuf *first;
    if (keys::in_family(a, Family::Dsa)) {
        Minimal r(&dsa_sig(sig)->r);
        first = keys::buf_of(r.b, (int32_t)r.n);
        s = &dsa_sig(sig)->s;
    } else if (is_kc(a)) {
        const KCDSASignature *k = kc_sig(sig);
        s = &k->s;
        Minimal sm(s);
        if (sm.n > (BWT)kPairS) return nullptr;
        first = keys::buf_of(k->R, r_len(k));
    } else {
        return nullptr;
    }
    if (first == nullptr) return nullptr;
    Minimal sm(s);
    *second = keys::buf_of(sm.b, (int32_t)sm.n);
    if (*second == nullptr) {
        free(first);
        return nullptr;
    }
    return first;
}

OXU_API int Sig_Decode2(PKCryptSignature *sig, const ASNBuf *first, const ASNBuf *second, int nid) {
    if (sig == nullptr || first == nullptr || !accepted(nid)) return -1;
    AlgDesc a = begin(sig, nid);
    if (keys::is_rsa(a)) return set_mint((MINT *)sig->data, first->data, first->len) ? 0 : -1;
    if (second == nullptr) return -1;
    if (keys::in_family(a, Family::Dsa)) {
        DSASignature *o = (DSASignature *)sig->data;
        return set_mint(&o->r, first->data, first->len) &&
                       set_mint(&o->s, second->data, second->len)
                   ? 0
                   : -1;
    }
    KCDSASignature *o = (KCDSASignature *)sig->data;
    return set_r(o, first->data, first->len) && set_mint(&o->s, second->data, second->len) ? 0 : -1;
}

OXU_API ASNBuf *Sig_EncodeRawBytes(const PKCryptSignature *sig) {
    if (sig == nullptr) return nullptr;
    if (keys::is_rsa(sig->alg)) {
        Minimal s(rsa_s(sig));
        return s.n == 0 ? nullptr : keys::buf_of(s.b, (int32_t)s.n);
    }
    BYTE raw[2 * kRawR];
    if (!is_kc(sig->alg) || !kc_raw(raw, kc_sig(sig))) return nullptr;
    return keys::buf_of(raw, sizeof raw);
}

OXU_API int Sig_DecodeRawBytes(PKCryptSignature *sig, const ASNBuf *buf, int nid) {
    if (sig == nullptr || buf == nullptr || buf->data == nullptr) return -1;
    AlgDesc a = AlgNid_GetPKAlgDesc(nid);
    if (a == nullptr) return -1;
    begin(sig, nid);
    if (keys::is_rsa(a)) return set_mint((MINT *)sig->data, buf->data, buf->len) ? 0 : -1;
    if (!is_kc(a) || buf->len != 2 * kRawR) return -1;
    KCDSASignature *o = (KCDSASignature *)sig->data;
    memcpy(o->R, buf->data, kRawR);
    return set_mint(&o->s, buf->data + kRawR, kRawR) ? 0 : -1;
}

OXU_API int PKCryptSigToByteArray(BYTE *out, BWT *outLen, AlgDesc *pkAlg,
                                  const PKCryptSignature *sig) {
    if (sig == nullptr) return -1;
    if (pkAlg) *pkAlg = sig->alg;
    if (out == nullptr || outLen == nullptr) return -1;
    if (keys::is_rsa(sig->alg)) {
        Minimal s(rsa_s(sig));
        if (s.n == 0) return -1;
        memcpy(out, s.b, s.n);
        *outLen = s.n;
        return 0;
    }
    BYTE raw[2 * kRawR];
    if (!is_kc(sig->alg) || !kc_raw(raw, kc_sig(sig))) return -1;
    memcpy(out, raw, sizeof raw);
    *outLen = sizeof raw;
    return 0;
}

OXU_API int PKCryptSigFromByteArray(PKCryptSignature *sig, const BYTE *in, BWT inLen,
                                    AlgDesc pkAlg) {
    if (sig == nullptr || in == nullptr) return -1;
    if (!keys::is_rsa(pkAlg) && !is_kc(pkAlg)) return -1;
    sig->alg = pkAlg;
    memset(sig->data, 0, sizeof sig->data);
    if (keys::is_rsa(pkAlg))
        return inLen <= (BWT)kMintOctets && set_mint((MINT *)sig->data, in, (int32_t)inLen) ? 0
                                                                                            : -1;
    if (inLen < 2 * kRawR) return -1;
    KCDSASignature *o = (KCDSASignature *)sig->data;
    memcpy(o->R, in, kRawR);
    return set_mint(&o->s, in + kRawR, kRawR) ? 0 : -1;
}

}  // extern "C"

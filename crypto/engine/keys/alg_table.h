// The key layer's algorithm table: a row per public-key scheme (how its keys and signatures are
// coded) and a row per algorithm nid (what it is, and which protocols take it; kAlgs in
// pk_map.cpp). Adding an algorithm is one registry row and one kAlgs row, plus a kSchemes row for
// a new public-key scheme.
#pragma once
#include <stdint.h>

#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_ce-3.2/oid_registry.h"
#include "oxu_ce-3.2/pk_key.h"
#include "oxu_ce-3.2/pk_sig.h"

namespace keys {

enum class Family : uint8_t { Rsa, Dsa, Kcdsa };

// The r half of a DER signature: DSA's minimal INTEGER, KCDSA1's BIT STRING of the digest
// length, KCDSA's INTEGER of the whole 64-octet area. RSA signatures are bare octets.
enum class RForm : uint8_t { None, MinimalInt, DigestBits, Area };

// What signing and checking pass to the core beside the key: KCDSA's Z from the certificate,
// KCDSA1's signer public key.
enum class SignExtra : uint8_t { None, CertZ, SignerKey };

struct Scheme {
    AlgDesc desc;
    int nid;  // its key nid
    Family family;
    const ASNDescriptor *sigValue;  // SEQUENCE { r, s }; null for RSA
    RForm r;
    // Domain parameters as three INTEGERs; null without parameters or with KCDSA1's own forms.
    const ASNDescriptor *params;
    bool seeded;  // parameters carry their generation seed and counter
    SignExtra extra;
    const char *label;  // certificate listings' name; null: the registry's, with no key size
};

// Inline: units that tests compile into themselves read it without the library's hidden copy.
inline const Scheme kSchemes[] = {
    {&rsa, Nid_rsaEncryption, Family::Rsa, nullptr, RForm::None, nullptr, false, SignExtra::None,
     "RSA"},
    {&rsa21, Nid_id_RSASSA_PSS, Family::Rsa, nullptr, RForm::None, nullptr, false, SignExtra::None,
     nullptr},
    {&dsa, Nid_dsa, Family::Dsa, AD_Dss_Sig_Value, RForm::MinimalInt, AD_Dss_Parms, false,
     SignExtra::None, "DSA"},
    {&p_kcdsa1, Nid_kCDSA1, Family::Kcdsa, AD_KCDSASignatureValue, RForm::DigestBits, nullptr, true,
     SignExtra::SignerKey, "KCDSA1"},
    {&kcdsa, Nid_kCDSA, Family::Kcdsa, AD_KCDSA_Sig_Value, RForm::Area, AD_KCDSA_Parms, false,
     SignExtra::CertZ, "KCDSA"},
};

inline const Scheme *scheme_of(AlgDesc a) {
    for (const Scheme &s : kSchemes)
        if (a != nullptr && s.desc == a) return &s;
    return nullptr;
}
// The scheme of a key nid (not of a signature nid).
inline const Scheme *scheme_by_nid(int keyNid) {
    for (const Scheme &s : kSchemes)
        if (s.nid == keyNid) return &s;
    return nullptr;
}
inline bool in_family(AlgDesc a, Family f) {
    const Scheme *s = scheme_of(a);
    return s != nullptr && s->family == f;
}
inline bool is_rsa(AlgDesc a) { return in_family(a, Family::Rsa); }
inline bool is_kc(AlgDesc a) { return in_family(a, Family::Kcdsa); }
// Schemes with domain parameters.
inline bool is_dl(AlgDesc a) { return scheme_of(a) != nullptr && !is_rsa(a); }
inline SignExtra sign_extra(AlgDesc a) {
    const Scheme *s = scheme_of(a);
    return s ? s->extra : SignExtra::None;
}

// What a nid is, and where it is taken.
enum AlgFlag : uint16_t {
    kKey = 1 << 0,          // public-key algorithm of a key container
    kSig = 1 << 1,          // signature the key layer makes and checks
    kHash = 1 << 2,         // hash the key layer signs with
    kCipher = 1 << 3,       // block cipher of the nid maps and of CMP encrypted values
    kAnyHash = 1 << 4,      // signature that names its hash in parameters
    kCmpProtect = 1 << 5,   // signature protecting a certificate management message
    kNullParams = 1 << 6,   // identifier written with NULL parameters
    kPbes1 = 1 << 7,        // password-based scheme with an 8-octet PBEParameter
    kPkcs12Pbe = 1 << 8,    // password-based scheme with pkcs-12PbeParams of any salt
    kPbeOld = 1 << 9,       // older password-based form the CMP setter still takes
    kCmsContent = 1 << 10,  // block cipher of CMS encrypted content
    kIvParam = 1 << 11,     // CMS content: random IV written as the parameter (else zero IV)
};

struct AlgRow {
    int nid;
    uint16_t flags;
    AlgDesc scheme;  // key and signature rows
    AlgDesc hash;    // hash and signature rows; a hash row names itself
    int len;         // hash rows: digest length for signing (0: not signed with)
    AlgDesc cipher;  // cipher rows; null for the recognised cipherless ones
    BYTE mode;       // cipher rows: BCIPHER_MODE_*
};

// The row of a nid; null when the table has none.
const AlgRow *alg_row(int nid);
// The row with one of the flags for a cipher in a mode; null when none has them.
const AlgRow *cipher_row(AlgDesc cipher, BYTE mode, uint16_t flags);
// True when the nid's row carries any of the flags.
bool nid_has(int nid, uint16_t flags);

}  // namespace keys

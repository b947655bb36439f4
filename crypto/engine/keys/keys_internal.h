// Shared pieces of the key layer: nid sets, the objects of one operation, integer conversions,
// wiping. The schemes and nids themselves are rows of alg_table.h.
#pragma once
#include "alg_table.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/pkcrypt.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_ce-3.2/asn1.h"

namespace keys {

bool is_pk_nid(int nid);
bool is_sig_nid(int nid);

// Objects made by one operation, released (private key wiped first) on every path.
struct Objects {
    PKCryptKey *pri = nullptr;
    PKCryptKey *pub = nullptr;
    PKCryptKey *param = nullptr;
    PKCryptKey *signerPub = nullptr;  // KCDSA1 signer's public key
    ~Objects() {
        PKCRYPT_WipePriKey(pri);
        PKCRYPT_DelPriKey(pri);
        PKCRYPT_DelPubKey(pub);
        PKCRYPT_DelParam(param);
        PKCRYPT_DelPubKey(signerPub);
    }
};

// Largest integer a MINT holds, in octets.
constexpr int kMintOctets = 4 * MINT_MAX_WORDS;

// MINT from a non-negative INTEGER value; false for null, negative or too long values.
bool mint_from_int(MINT *out, const ASNInt *v);
// INTEGER value from a MINT (minimal octets, one 00 in front when the top bit is set).
bool int_from_mint(ASNInt *v, const MINT *x);
// The value's own New with its descriptor, from len octets (not advancing anything).
ASN *decode(const ASNDescriptor *d, const BYTE *data, int32_t len);
// Zeroes every INTEGER and OCTET STRING content reachable from a SEQUENCE value, then frees it.
void wipe_delete(ASN *v);
// Zeroes and frees a buffer made by the runtime.
void wipe_free(ASNBuf *b);
// A new buffer holding the octets.
ASNBuf *buf_of(const BYTE *data, int32_t len);

// RSA signature value as exactly k octets, k the octet length of the signer's modulus:
// I2OSP(s, k) (RFC 8017 8.2.1 step 2c), what every other reader expects. Null when s needs more.
ASNBuf *sig_encode_rsa(const PKCryptSignature *sig, BWT k);
// The signature value of a record priKey made, as certificates, revocation lists, CMS and PKI
// messages carry it: RSA as k octets of priKey's modulus, the other schemes as Sig_Encode.
ASNBuf *sig_encode_signed(const PKCryptSignature *sig, const PKCryptKey *priKey);

}  // namespace keys

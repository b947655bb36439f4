// Pieces shared by the public-key units: key layouts, hashing helpers, the RSA encodings.
// The encoders that need randomness take the seed or salt as an argument, so that published
// vectors can be checked through them.
#ifndef OXU_CC_PK_INTERNAL_H
#define OXU_CC_PK_INTERNAL_H

#include <stdio.h>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/rsa.h"

namespace oxu {
namespace pk {

struct RsaPri {
    MINT n, e, d, p, q, dP, dQ, qInv;
};
struct RsaPub {
    MINT n, e;
};

const BWT kMaxModBytes = (MINT_MAX_MODULUS_BITS + 7) / 8;  // 260

// Digest length of a hash descriptor, 0 for null or an implausible descriptor.
inline BWT digest_len(AlgDesc hash) {
    if (hash == nullptr) return 0;
    BWT n = static_cast<const HashAlgDesc *>(hash)->digestLen;
    return n >= 1 && n <= HASH_MAX_DIGEST_LEN ? n : 0;
}

// out = Hash(a || b); returns the digest length.
inline BWT digest2(BYTE *out, AlgDesc hash, const BYTE *a, BWT aLen, const BYTE *b, BWT bLen) {
    HashContext ctx;
    HASH_Initialize(&ctx, hash);
    HASH_Update(&ctx, a, aLen);
    HASH_Update(&ctx, b, bLen);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    return n;
}

// Hash of len bytes of a stream (0xFFFFFFFF: to its end), read in 65,536-byte pieces.
// 0, or -1 for a read error or a failed allocation.
int hash_file(BYTE *out, BWT *outLen, FILE *fp, BWT len, AlgDesc hash);
// The same with prefix_len octets hashed before the stream's (KCDSA's z value).
int hash_file_after(BYTE *out, BWT *outLen, const BYTE *prefix, BWT prefix_len, FILE *fp, BWT len,
                    AlgDesc hash);

// buf ^= MGF1(seed, len) with the given hash (PKCS #1 v2.1 B.2.1).
void mgf1_xor(BYTE *buf, BWT len, const BYTE *seed, BWT seedLen, AlgDesc hash);

// EMSA-PKCS1-v1_5 over em_len octets: 00 01 FF..FF 00 DigestInfo(hash, h). -1 for a hash
// without a DigestInfo prefix or an hLen outside 1..64; too_short when em_len < t_len + 11.
int emsa_pkcs1_encode(BYTE *em, BWT em_len, const BYTE *h, BWT hLen, AlgDesc hash, int too_short);

// EME-OAEP over em_len = db_len + hLen octets, without a leading zero: masked_seed || maskedDB
// (the v2.1 block is a zero octet followed by this). -1091 when msgLen > em_len - 2 hLen - 1.
int oaep_encode(BYTE *em, BWT em_len, const BYTE *msg, BWT msgLen, const RSALabel *label,
                AlgDesc hash, const BYTE *seed);
// Decodes a k-octet block Y || masked_seed || maskedDB; too_short when k < 2 hLen + 2, -1 for
// any decoding failure, Y not 0 included (one code, decided without early exits). out receives
// up to k - 2 hLen - 2 octets.
int oaep_decode(BYTE *out, BWT *outLen, const BYTE *block, BWT k, const RSALabel *label,
                AlgDesc hash, int too_short);

// Salt length of PSS for a modulus of modBits bits.
BWT pss_salt_len(BWT modBits, BWT hLen);
// EMSA-PSS with em_bits = modBits - 1 into em_len = ceil(em_bits/8) octets; m_hash has hLen
// octets. -1093 when em_len < hLen + sLen + 2.
int pss_encode(BYTE *em, BWT modBits, const BYTE *m_hash, AlgDesc hash, const BYTE *salt);
// 0 when em (em_len octets) is consistent with m_hash, else -1094: every step of RFC 8017
// 9.1.2 (zero leftmost bits, zero padding, the 0x01 octet, trailer and H).
int pss_verify(const BYTE *em, BWT modBits, const BYTE *m_hash, AlgDesc hash);

// Key views with the checks every operation needs: n non-zero, odd, at most 2080 bits.
const RsaPub *pub_view(const void *pub);
const RsaPri *pri_view(const void *pri);
inline BWT mod_bytes(const MINT *n) { return (MINT_GetBitLength(n) + 7) / 8; }

// Public exponentiation of a public view's or a private view's n and e.
int rsa_public(MINT *out, const MINT *s, const MINT *n, const MINT *e);

// Random octets from MINT_Rand (salts, seeds); 0 or the generator's code.
int rand_octets(BYTE *out, BWT len);

}  // namespace pk
}  // namespace oxu

#endif

// RSA encryption: OAEP for rsa and rsa21 (k-octet blocks with a leading zero), and for rsa20
// OAEP of v2.0 or EME-PKCS1-v1_5 (k - 1 octet encodings). Both OAEP forms are one encoding
// behind a zero octet, so the blocks and ciphertexts agree.
#include <string.h>

#include "mint_internal.h"
#include "oxu_cc-3.2/dsa_rng.h"
#include "pk_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace pk {

namespace {

const BWT kMinPkcs1Padding = 8;

const RSALabel *label_of(const void *p) { return static_cast<const RSALabel *>(p); }

// EM = 0x02 || PS || 0x00 || M over em_len octets, PS non-zero random octets.
int pkcs1_encode(BYTE *em, BWT em_len, const BYTE *msg, BWT msgLen) {
    if (em_len < msgLen + 2 + kMinPkcs1Padding) return RSA_ERR_MSG_TOO_LONG;
    BWT ps = em_len - msgLen - 2;
    em[0] = 0x02;
    if (DSARNGSHA1_GetRandomNum(em + 1, ps) != 0) return -1;
    for (BWT i = 1; i <= ps; ++i)
        if (em[i] == 0) em[i] = 0x01;
    em[ps + 1] = 0x00;
    if (msgLen > 0) memcpy(em + ps + 2, msg, msgLen);
    return 0;
}

// Decodes the k-octet block 0x00 || EM. The first octet must be zero (the encoding is k - 1
// octets), and the separator is looked for over the whole block, so that the time taken does
// not say where (or whether) it stands.
int pkcs1_decode(BYTE *out, BWT *outLen, const BYTE *block, BWT k) {
    if (k < 3 + kMinPkcs1Padding) return -1;
    const BYTE *em = block + 1;
    const BWT em_len = k - 1;
    BT32 bad = ~ct_zero_mask(block[0]) | ~ct_zero_mask((BT32)em[0] ^ 0x02u), found = 0, index = 0;
    for (BWT i = 1; i < em_len; ++i) {
        BT32 first = ct_zero_mask(em[i]) & ~found;
        index |= first & i;
        found |= first;
    }
    bad |= ~found;
    bad |= ct_lt_mask(index, 1 + kMinPkcs1Padding);
    if (bad != 0) return -1;
    BWT n = em_len - index - 1;
    if (n > 0) memcpy(out, em + index + 1, n);
    *outLen = n;
    return 0;
}

// c = EM^e mod n as k octets; em holds k octets starting with the zero octet.
int public_block(BYTE *out, const BYTE *em, BWT k, const RsaPub *pk) {
    MINT x, c;
    MINT_SetByByteArray(&x, em, k);
    int rc = rsa_public(&c, &x, &pk->n, &pk->e);
    if (rc == 0) MINT_WriteLSNByteInByteArray(out, k, &c);
    wipe(&x, sizeof x);
    return rc;
}

// em = (c^d mod n) as k octets; -1 for c >= n.
int private_block(BYTE *em, const BYTE *cipher, BWT k, const void *pri, const RsaPri *key) {
    MINT c, m;
    MINT_SetByByteArray(&c, cipher, k);
    int rc = MINT_Compare(&c, &key->n) < 0 ? RSA_SP1(&m, &c, pri) : -1;
    if (rc == 0) MINT_WriteLSNByteInByteArray(em, k, &m);
    wipe(&m, sizeof m);
    return rc;
}

// OAEP encryption shared by both versions: 0x00 || OAEP over k - 1 octets.
int oaep_encrypt(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, const RsaPub *pk,
                 const RSALabel *label, AlgDesc hash) {
    BWT k = mod_bytes(&pk->n), hLen = digest_len(hash);
    if (hLen == 0) return -1;
    BYTE em[kMaxModBytes], seed[HASH_MAX_DIGEST_LEN];
    em[0] = 0;
    int rc = (k < 2 * hLen + 2 || msgLen > k - 2 * hLen - 2) ? RSA_ERR_MSG_TOO_LONG : 0;
    if (rc == 0) rc = rand_octets(seed, hLen);
    if (rc == 0) rc = oaep_encode(em + 1, k - 1, msg, msgLen, label, hash, seed);
    if (rc == 0) rc = public_block(out, em, k, pk);
    if (rc == 0) *outLen = k;
    wipe(em, sizeof em);
    wipe(seed, sizeof seed);
    return rc;
}

}  // namespace
}  // namespace pk
}  // namespace oxu

using namespace oxu::pk;

extern "C" {

OXU_API int RSAES_OAEP_ENCRYPT21(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen,
                                 const void *pub, const void *label, AlgDesc hash, const void *) {
    const RsaPub *pk = pub_view(pub);
    if (outLen == nullptr || out == nullptr || pk == nullptr || msg == nullptr || hash == nullptr)
        return -1;
    return oaep_encrypt(out, outLen, msg, msgLen, pk, label_of(label), hash);
}

OXU_API int RSAES_OAEP_DECRYPT21(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen,
                                 const void *pri, const void *label, AlgDesc hash, const void *) {
    const RsaPri *key = pri_view(pri);
    BWT hLen = digest_len(hash);
    if (cipherLen == 0 || cipher == nullptr || key == nullptr || out == nullptr ||
        outLen == nullptr || hLen == 0)
        return -1;
    BWT k = mod_bytes(&key->n);
    if (cipherLen != k) return RSA_ERR_CIPHER_LEN;
    if (k < 2 * hLen + 2) return RSA_ERR_OAEP_SHORT_KEY;
    BYTE em[kMaxModBytes];
    int rc = private_block(em, cipher, k, pri, key);
    if (rc == 0) rc = oaep_decode(out, outLen, em, k, label_of(label), hash, -1);
    oxu::wipe(em, sizeof em);
    return rc;
}

OXU_API int RSA20_ES_E(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, const void *pub,
                       const void *P, AlgDesc hash, const void *) {
    const RsaPub *pk = pub_view(pub);
    if (outLen == nullptr || out == nullptr || pk == nullptr || msg == nullptr) return -1;
    if (hash != nullptr) return oaep_encrypt(out, outLen, msg, msgLen, pk, label_of(P), hash);
    BWT k = mod_bytes(&pk->n);
    BYTE em[kMaxModBytes];
    em[0] = 0;
    int rc = pkcs1_encode(em + 1, k - 1, msg, msgLen);
    if (rc == 0) rc = public_block(out, em, k, pk);
    if (rc == 0) *outLen = k;
    oxu::wipe(em, sizeof em);
    return rc;
}

OXU_API int RSA20_ES_D(BYTE *out, BWT *outLen, const BYTE *cipher, BWT cipherLen, const void *pri,
                       const void *P, AlgDesc hash, const void *) {
    const RsaPri *key = pri_view(pri);
    if (cipherLen == 0 || cipher == nullptr || key == nullptr || out == nullptr ||
        outLen == nullptr)
        return -1;
    BWT k = mod_bytes(&key->n);
    if (cipherLen != k) return RSA_ERR_CIPHER_LEN;
    BYTE em[kMaxModBytes];
    int rc = private_block(em, cipher, k, pri, key);
    if (rc == 0)
        rc = hash != nullptr ? oaep_decode(out, outLen, em, k, label_of(P), hash, -1)
                             : pkcs1_decode(out, outLen, em, k);
    oxu::wipe(em, sizeof em);
    return rc;
}

OXU_API int EME_OAEP_ENCODE(BYTE *out, BWT *outLen, const BYTE *msg, BWT msgLen, BWT modBits,
                            const void *P, AlgDesc hash, const void *) {
    BWT hLen = digest_len(hash);
    if (outLen == nullptr || out == nullptr || msg == nullptr || hLen == 0) return -1;
    BWT k = (modBits + 7) / 8;
    if (k < 2 || k > kMaxModBytes) return -1;
    BYTE seed[HASH_MAX_DIGEST_LEN];
    int rc = rand_octets(seed, hLen);
    if (rc == 0) rc = oaep_encode(out + 1, k - 1, msg, msgLen, label_of(P), hash, seed);
    if (rc == 0) {
        out[0] = 0;
        *outLen = k;
    }
    oxu::wipe(seed, sizeof seed);
    return rc;
}

OXU_API int EME_OAEP_DECODE(BYTE *out, BWT *outLen, const BYTE *block, BWT blockLen, BWT modBits,
                            const void *P, AlgDesc hash, const void *) {
    if (blockLen == 0 || block == nullptr || modBits == 0 || out == nullptr || outLen == nullptr ||
        digest_len(hash) == 0)
        return -1;
    BWT k = (modBits + 7) / 8;
    if (k > kMaxModBytes) return -1;
    if (blockLen != k) return RSA_ERR_CIPHER_LEN;
    return oaep_decode(out, outLen, block, k, label_of(P), hash, -1);
}

}  // extern "C"

// CCM (SP 800-38C) over any 16-byte block cipher; see ccm.h.
#include "oxu_cc-3.2/ccm.h"

#include "auth_internal.h"

namespace {

using oxu::AuthCipher;

// Parameter checks shared by every entry point, in the order the results are documented.
int check_params(BWT tagLen, BWT nonceLen, BWT payloadLen) {
    if (tagLen < 4 || tagLen > 16 || (tagLen & 1) != 0) return CCM_ERR_TAG_LEN;
    if (nonceLen < 7 || nonceLen > 13) return CCM_ERR_NONCE_LEN;
    const BWT q = 15 - nonceLen;
    if (q < 4 && (payloadLen >> (8 * q)) != 0) return -1;  // does not fit the length field
    return 0;
}

// B0 (A.2.1): flags, nonce, payload length as q big-endian bytes.
void format_b0(BYTE b0[16], const BYTE *nonce, BWT nonceLen, BWT aadLen, BWT payloadLen,
               BWT tagLen) {
    const BWT q = 15 - nonceLen;
    b0[0] = (BYTE)((aadLen > 0 ? 0x40 : 0) | ((tagLen - 2) / 2) << 3 | (q - 1));
    memcpy(b0 + 1, nonce, nonceLen);
    BWT v = payloadLen;
    for (BWT i = 15; i > nonceLen; --i, v >>= 8) b0[i] = (BYTE)v;
}

// The associated-data length encoding (A.2.2); returns its size, 2 or 6.
size_t format_alen(BYTE *out, BWT aadLen) {
    if (aadLen < 0xFF00) {
        out[0] = (BYTE)(aadLen >> 8);
        out[1] = (BYTE)aadLen;
        return 2;
    }
    out[0] = 0xFF;
    out[1] = 0xFE;
    oxu::store_be32(out + 2, aadLen);
    return 6;
}

void format_ctr0(BYTE ctr[16], const BYTE *nonce, BWT nonceLen) {
    memset(ctr, 0, 16);
    ctr[0] = (BYTE)(15 - nonceLen - 1);
    memcpy(ctr + 1, nonce, nonceLen);
}

// CBC-MAC over a byte stream; zero padding to a block boundary is just ending the block.
struct CbcMac {
    const AuthCipher &c;
    BYTE x[16];
    size_t pos;
    explicit CbcMac(const AuthCipher &cipher) : c(cipher), pos(0) { memset(x, 0, 16); }
    // Whole blocks at p, with pos at 0: CBC encryption into a scratch buffer leaves the MAC in x.
    size_t absorb_blocks(const BYTE *p, size_t nb) {
        if (c.paths.cbc_enc == nullptr) {
            for (size_t i = 0; i < nb; ++i, p += 16) {
                oxu::xor_block(x, p, 16);
                c.block(x);
            }
            return nb;
        }
        BYTE buf[16 * oxu::AUTH_BATCH];
        if (nb > oxu::AUTH_BATCH) nb = oxu::AUTH_BATCH;
        c.paths.cbc_enc(c.paths.rounds, c.rk, p, buf, nb, x);
        oxu::wipe(buf, 16 * nb);
        return nb;
    }
    void absorb(const BYTE *p, size_t n) {
        while (n > 0) {
            if (pos == 0 && n >= 16) {
                const size_t nb = absorb_blocks(p, n / 16);
                p += 16 * nb;
                n -= 16 * nb;
                continue;
            }
            const size_t take = n < 16 - pos ? n : 16 - pos;
            for (size_t i = 0; i < take; ++i) x[pos + i] ^= p[i];
            pos += take;
            p += take;
            n -= take;
            if (pos == 16) {
                c.block(x);
                pos = 0;
            }
        }
    }
    void pad() {
        if (pos != 0) {
            c.block(x);
            pos = 0;
        }
    }
};

// CBC-MAC over B0 and the formatted associated data (6.1 steps 1-4, A.2.1-A.2.2).
void mac_header(CbcMac &mac, const BYTE *nonce, BWT nonceLen, const BYTE *aad, BWT aadLen, BWT len,
                BWT tagLen) {
    BYTE b0[16];
    format_b0(b0, nonce, nonceLen, aadLen, len, tagLen);
    mac.absorb(b0, 16);
    if (aadLen > 0) {
        BYTE enc[6];
        mac.absorb(enc, format_alen(enc, aadLen));
        mac.absorb(aad, aadLen);
        mac.pad();
    }
}

// Ctr0 into s0 = E(Ctr0), and ctr = Ctr1. The counter field is q >= 2 bytes, but advancing the
// last four bytes is the same: the payload bound keeps j below 2^(8q) and below 2^32.
void ctr_start(const AuthCipher &c, BYTE ctr[16], BYTE s0[16], const BYTE *nonce, BWT nonceLen) {
    format_ctr0(ctr, nonce, nonceLen);
    memcpy(s0, ctr, 16);
    c.block(s0);
    oxu::inc_tail(ctr, 4);
}

// Enciphers or deciphers the payload in place and completes the MAC over the plaintext.
void ccm_payload(const AuthCipher &c, CbcMac &mac, BYTE *buf, BWT len, BYTE ctr[16], bool encrypt) {
    size_t off = 0;
    if (c.paths.ccm != nullptr) {
        // MAC and keystream interleaved over the whole blocks.
        c.paths.ccm(c.paths.rounds, c.rk, buf, len / 16, mac.x, ctr, encrypt);
        off = len & ~(BWT)15;
    }
    if (encrypt) {
        mac.absorb(buf + off, len - off);
        oxu::ctr_xor(c, buf + off, buf + off, len - off, ctr, 4);
    } else {
        oxu::ctr_xor(c, buf + off, buf + off, len - off, ctr, 4);
        mac.absorb(buf + off, len - off);
    }
    mac.pad();
}

bool bad_pointers(const BYTE *buf, BWT len, const BYTE *nonce, const BYTE *aad, BWT aadLen,
                  const void *roundKey, BCipherBlockFn encryptBlock) {
    return (buf == nullptr && len != 0) || nonce == nullptr || (aad == nullptr && aadLen != 0) ||
           roundKey == nullptr || encryptBlock == nullptr;
}

}  // namespace

OXU_API int BCIPHER_EncryptCCM(BYTE *buf, BWT len, BWT tagLen, const BYTE *nonce, BWT nonceLen,
                               const BYTE *aad, BWT aadLen, const void *roundKey, BWT blockSize,
                               BCipherBlockFn encryptBlock) {
    int r = check_params(tagLen, nonceLen, len);
    if (r != 0) return r;
    if (blockSize != 16 || buf == nullptr ||
        bad_pointers(buf, len, nonce, aad, aadLen, roundKey, encryptBlock))
        return -1;
    const AuthCipher c(roundKey, encryptBlock);
    BYTE ctr[16], s0[16];
    CbcMac mac(c);
    mac_header(mac, nonce, nonceLen, aad, aadLen, len, tagLen);
    ctr_start(c, ctr, s0, nonce, nonceLen);
    ccm_payload(c, mac, buf, len, ctr, true);
    const BYTE *t = mac.x;
    for (BWT i = 0; i < tagLen; ++i) buf[len + i] = (BYTE)(t[i] ^ s0[i]);
    oxu::wipe(mac.x, sizeof mac.x);
    oxu::wipe(ctr, sizeof ctr);
    oxu::wipe(s0, sizeof s0);
    return 0;
}

OXU_API int BCIPHER_DecryptCCM(BYTE *buf, BWT len, BWT tagLen, const BYTE *nonce, BWT nonceLen,
                               const BYTE *aad, BWT aadLen, const void *roundKey, BWT blockSize,
                               BCipherBlockFn encryptBlock) {
    int r = check_params(tagLen, nonceLen, 0);
    if (r != 0) return r;
    if (blockSize != 16 || bad_pointers(buf, len, nonce, aad, aadLen, roundKey, encryptBlock))
        return -1;
    // The tag alone is the ciphertext of an empty payload (SP 800-38C 6.2).
    if (len < tagLen) return -10;
    const BWT plen = len - tagLen;
    if (check_params(tagLen, nonceLen, plen) != 0) return -1;
    const AuthCipher c(roundKey, encryptBlock);
    BYTE ctr[16], s0[16], t[16];
    CbcMac mac(c);
    mac_header(mac, nonce, nonceLen, aad, aadLen, plen, tagLen);
    ctr_start(c, ctr, s0, nonce, nonceLen);
    // Deciphered in place, then enciphered back should the tag fail: no work area is needed
    // and the caller never sees unauthenticated plaintext.
    ccm_payload(c, mac, buf, plen, ctr, false);
    for (BWT i = 0; i < tagLen; ++i) t[i] = (BYTE)(mac.x[i] ^ s0[i]);
    const int diff = oxu::ct_diff(t, buf + plen, tagLen);
    if (diff != 0) {
        ctr_start(c, ctr, s0, nonce, nonceLen);
        oxu::ctr_xor(c, buf, buf, plen, ctr, 4);
    }
    oxu::wipe(mac.x, sizeof mac.x);
    oxu::wipe(t, sizeof t);
    oxu::wipe(ctr, sizeof ctr);
    oxu::wipe(s0, sizeof s0);
    return diff != 0 ? -10 : 0;
}

OXU_API int CCM_FormatNAP(BYTE *out, BWT *outLen, const BYTE *nonce, BWT nonceLen, const BYTE *aad,
                          BWT aadLen, const BYTE *payload, BWT payloadLen, BWT tagLen) {
    int r = check_params(tagLen, nonceLen, payloadLen);
    if (r != 0) return r;
    if (out == nullptr || outLen == nullptr || nonce == nullptr ||
        (aad == nullptr && aadLen != 0) || (payload == nullptr && payloadLen != 0))
        return -1;
    size_t n = 16;
    format_b0(out, nonce, nonceLen, aadLen, payloadLen, tagLen);
    if (aadLen > 0) {
        n += format_alen(out + n, aadLen);
        memcpy(out + n, aad, aadLen);
        n += aadLen;
        while (n % 16 != 0) out[n++] = 0;
    }
    if (payloadLen > 0) memcpy(out + n, payload, payloadLen);
    n += payloadLen;
    while (n % 16 != 0) out[n++] = 0;
    *outLen = (BWT)n;
    return 0;
}

OXU_API int CCM_FormatCNT(BYTE *out, BWT size, const BYTE *nonce, BWT nonceLen, BWT blockSize,
                          BWT q) {
    if (out == nullptr || nonce == nullptr || blockSize != 16 || nonceLen < 7 || nonceLen > 13 ||
        q != 15 - nonceLen)
        return -1;
    BYTE ctr[16];
    format_ctr0(ctr, nonce, nonceLen);
    for (BWT off = 0; off < size; off += 16) {
        memcpy(out + off, ctr, size - off < 16 ? size - off : 16);
        oxu::inc_tail(ctr, q);
    }
    return 0;
}

// VQL element codec, the CBC helper and the frame headers; see vql_internal.h.
#include <string.h>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "cpu_features.h"
#include "vql_internal.h"

namespace vql {

int length_encode(BYTE out[3], size_t L) {
    if (L < 0x80) {
        out[0] = (BYTE)L;
        return 1;
    }
    if (L < 0x100) {
        out[0] = 0x81;
        out[1] = (BYTE)L;
        return 2;
    }
    if (L < 0x10000) {
        out[0] = 0x82;
        out[1] = (BYTE)(L >> 8);
        out[2] = (BYTE)L;
        return 3;
    }
    return -1;
}

bool Reader::head(size_t *L) {
    if (left() < 2 || p[pos] != 0x00) return false;
    BYTE first = p[pos + 1];
    size_t at = pos + 2;
    uint64_t n = 0;
    if (first < 0x80) {
        n = first;
    } else if (first > 0x84) {
        return false;
    } else {
        size_t k = first & 0x7F;  // 0x80 reads as length 0
        if (len - at < k) return false;
        for (size_t i = 0; i < k; i++) n = n << 8 | p[at + i];
        at += k;
    }
    if (n > len - at) return false;
    pos = at;
    *L = (size_t)n;
    return true;
}

bool Reader::element(const BYTE **content, size_t *L, size_t min, size_t cap) {
    size_t save = pos, n = 0;
    if (!head(&n) || n < min || n > cap) {
        pos = save;
        return false;
    }
    *content = p + pos;
    *L = n;
    pos += n;
    return true;
}

void Writer::put(const BYTE *p, size_t n) {
    memcpy(buf + *len, p, n);
    *len += (int32_t)n;
}

int Writer::element(const BYTE *content, size_t L) {
    BYTE l[3];
    int k = length_encode(l, L);
    if (k < 0) return -1;
    if (!fits(1 + (size_t)k + L)) return VQL_ERR_BUFFER;
    put(0x00);
    put(l, (size_t)k);
    put(content, L);
    return 0;
}

bool Plain::element(const BYTE *content, size_t L) {
    BYTE l[3];
    int k = length_encode(l, L);
    if (k < 0 || 1 + (size_t)k + L > sizeof b - len) return false;
    b[len++] = 0x00;
    memcpy(b + len, l, (size_t)k);
    len += (size_t)k;
    memcpy(b + len, content, L);
    len += L;
    return true;
}

// The processor's AES flag (what Check_CPU_support_AES reads), probed once and subject to the
// switch that turns hardware paths off; both give the same octets.
AlgDesc aes() { return oxu::cpu_has(oxu::CPU_AESNI) ? (AlgDesc)&aesni : (AlgDesc)&rijndael; }

int cbc(bool encrypt, AlgDesc alg, const BYTE *key, int32_t keyLen, BYTE *out, BWT *outLen,
        const BYTE *in, BWT inLen) {
    if (keyLen < kKeyBytes) return -1;
    BCipherKey *k = BCIPHER_NewKey(alg);
    if (k == nullptr) return -1;
    BCipherInfo info;
    int rc = BCIPHER_MakeKey(k, key, kKeyBytes, alg);
    if (rc == 0) rc = BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, alg);
    if (rc == 0)
        rc = encrypt ? BCIPHER_Encrypt(out, outLen, in, inLen, &info, k, 1)
                     : BCIPHER_Decrypt(out, outLen, in, inLen, &info, k, 1);
    BCIPHER_DelKey(k);  // zeroes the key material
    proto::wipe(&info, sizeof info);
    return rc == 0 ? 0 : -1;
}

}  // namespace vql

extern "C" {

OXU_API int VQL_MASTER_Write(BYTE *buf, uint16_t first, uint16_t second) {
    if (buf == nullptr) return VQL_ERR_ARGUMENT;
    buf[0] = 0x21;
    buf[1] = 0x25;
    buf[2] = (BYTE)(first >> 8);
    buf[3] = (BYTE)first;
    buf[4] = (BYTE)(second >> 8);
    buf[5] = (BYTE)second;
    return 0;
}

OXU_API int VQL_MASTER_Read(uint16_t *first, uint16_t *second, const BYTE *buf) {
    if (first == nullptr || second == nullptr || buf == nullptr) return VQL_ERR_ARGUMENT;
    if (buf[0] != 0x21 || buf[1] != 0x25) return VQL_ERR_HEADER;
    *first = (uint16_t)(buf[2] << 8 | buf[3]);
    *second = (uint16_t)(buf[4] << 8 | buf[5]);
    return 0;
}

OXU_API int VQL_DATAHEAD_Write(BYTE *buf, int flag, uint32_t length) {
    if (buf == nullptr) return VQL_ERR_ARGUMENT;
    buf[0] = (BYTE)((flag ? 0x80 : 0) | ((length >> 24) & 0x7F));
    buf[1] = (BYTE)(length >> 16);
    buf[2] = (BYTE)(length >> 8);
    buf[3] = (BYTE)length;
    return 0;
}

OXU_API int VQL_DATAHEAD_Read(int *flag, uint32_t *length, const BYTE *buf) {
    if (flag == nullptr || length == nullptr || buf == nullptr) return VQL_ERR_ARGUMENT;
    *flag = (buf[0] & 0x80) ? 1 : 0;
    *length =
        (uint32_t)(buf[0] & 0x7F) << 24 | (uint32_t)buf[1] << 16 | (uint32_t)buf[2] << 8 | buf[3];
    return 0;
}

}  // extern "C"

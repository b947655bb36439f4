// Hex, Base64 (RFC 4648) and CSV field text; see k3_policy.h.
#include <string.h>

#include "krel/k3_policy.h"

namespace {
// Converts bytes to and from hex and Base64 text, and doubles the quotes in CSV field text. The
// hex pair reports the length it wrote, with 0 for refused input, while the Base64 pair returns 0
// or -1 and passes the length through an optional outLen. Both decoders look characters up through
// helpers that give -1 outside their alphabet. No state is kept between calls, and the caller
// supplies the buffers for hex and Base64.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

extern "C" {

// Writes no terminator and takes no capacity: out must hold 2 * inLen characters.
int bin2hex(const unsigned char *in, char *out, int inLen, int upper) {
    if (!in || !out || inLen <= 0) return 0;
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < inLen; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    return inLen * 2;
}

int hex2bin(const char *hex, int hexLen, unsigned char *out, int cap) {
    if (!hex || !out || hexLen <= 0 || (hexLen & 1) || hexLen / 2 > cap) return 0;
    // Every digit is checked before the first write, so a bad character leaves out untouched.
    for (int i = 0; i < hexLen; i += 2)
        if (hexDigit(hex[i]) < 0 || hexDigit(hex[i + 1]) < 0) return 0;
    for (int i = 0; i < hexLen; i += 2)
        out[i / 2] = (unsigned char)(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1]));
    return hexLen / 2;
}

int K3_GetEncode64(char *out, int capacity, int *outLen, const unsigned char *in, int inLen) {
    if (outLen) *outLen = 0;
    if (!out || capacity < 0 || inLen < 0 || (!in && inLen > 0)) return -1;
    // Four characters per started group of three bytes: 4 bytes need 4 * ((4 + 2) / 3) = 8.
    long long need = 4LL * ((inLen + 2) / 3);
    if (need > capacity) return -1;
    int o = 0;
    for (int i = 0; i < inLen; i += 3) {
        unsigned v = (unsigned)in[i] << 16;
        if (i + 1 < inLen) v |= (unsigned)in[i + 1] << 8;
        if (i + 2 < inLen) v |= in[i + 2];
        out[o++] = kB64[(v >> 18) & 63];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = i + 1 < inLen ? kB64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < inLen ? kB64[v & 63] : '=';
    }
    // The terminator is written only if there is room to spare; with an exact fit, callers must
    // rely on outLen.
    if (o < capacity) out[o] = '\0';
    if (outLen) *outLen = o;
    return 0;
}

// On failure outLen stays 0, but groups decoded before the bad one are already in out.
int K3_GetDecode64(unsigned char *out, int capacity, int *outLen, const char *in, int inLen) {
    if (outLen) *outLen = 0;
    if (!out || !in || inLen < 0 || (inLen % 4) != 0) return -1;
    int o = 0;
    for (int i = 0; i < inLen; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            // Padding counts only in the last two places of the final group; elsewhere '=' fails
            // the alphabet lookup.
            if (in[i + k] == '=' && i + 4 == inLen && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return -1;  // data after padding
                v[k] = b64Value(in[i + k]);
                if (v[k] < 0) return -1;
            }
        }
        // "Zg==" gives 0x660000 and decodes to one byte, 0x66; "Zh==" gives 0x661000 and is
        // refused.
        unsigned w = (unsigned)(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        // Canonical form only: the bits the padding drops must be zero.
        if ((pad == 1 && (w & 0xff)) || (pad == 2 && (w & 0xffff))) return -1;
        int n = 3 - pad;
        if (o + n > capacity) return -1;
        out[o++] = (unsigned char)(w >> 16);
        if (n > 1) out[o++] = (unsigned char)(w >> 8);
        if (n > 2) out[o++] = (unsigned char)w;
    }
    if (outLen) *outLen = o;
    return 0;
}

}  // extern "C"

// Adds no enclosing quotes: a"b becomes a""b, and separators pass through unchanged.
std::string encCsv(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

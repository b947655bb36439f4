// Base64 (RFC 4648 section 4) encoders and the lenient decoder (see base64.h).
#include "oxu_ce-3.2/base64.h"

#include <string.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for alphabet characters, 64 for '=', 255 for anything else.
struct DecodeTable {
    BYTE v[256];
    constexpr DecodeTable() : v() {
        for (int i = 0; i < 256; i++) v[i] = 255;
        for (int i = 0; i < 64; i++) v[(BYTE)kAlphabet[i]] = (BYTE)i;
        v[(BYTE)'='] = 64;
    }
};
constexpr DecodeTable kDecode;

// Encodes n octets; a line break `nl` (or none) after every 64 characters followed by at
// least one more complete group.
int encode(char *out, int32_t cap, const BYTE *in, int32_t n, const char *nl, int32_t need) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    if (n <= 0) return n == 0 ? 0 : -1;
    if (in == nullptr || cap < need) return -1;
    size_t nlLen = nl ? strlen(nl) : 0;
    char *o = out;
    int32_t i = 0, col = 0;
    for (; n - i >= 3; i += 3) {
        if (nl && col == 64) {
            memcpy(o, nl, nlLen);
            o += nlLen;
            col = 0;
        }
        uint32_t w = (uint32_t)in[i] << 16 | (uint32_t)in[i + 1] << 8 | in[i + 2];
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = kAlphabet[(w >> 6) & 63];
        o[3] = kAlphabet[w & 63];
        o += 4;
        col += 4;
    }
    if (n - i > 0) {  // the final partial group joins the last line
        uint32_t w = (uint32_t)in[i] << 16 | (n - i == 2 ? (uint32_t)in[i + 1] << 8 : 0);
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = n - i == 2 ? kAlphabet[(w >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    *o = '\0';
    return 0;
}

}  // namespace

int Base64_Encode(char *out, int32_t cap, const BYTE *in, int32_t n) {
    int64_t need = n > 0 ? (int64_t)(n - 1) / 3 * 4 + 5 : 1;
    return encode(out, cap, in, n, nullptr, need > INT32_MAX ? INT32_MAX : (int32_t)need);
}

int Base64_EncodeWithNewLine(char *out, int32_t cap, const BYTE *in, int32_t n) {
    int64_t l = n > 0 ? (int64_t)(n - 1) / 3 * 4 + 4 : 0;
    int64_t need = l + l / 64 + 1;
    return encode(out, cap, in, n, "\n", need > INT32_MAX ? INT32_MAX : (int32_t)need);
}

int Base64_EncodeWithAddedNewLine(char *out, int32_t cap, const BYTE *in, int32_t n) {
    int64_t g = n > 0 ? (int64_t)(n - 1) / 3 + 1 : 0;
    int64_t need = g * 4 + g / 8 + 1;
    // Each "\r\n" takes two characters: never fewer than the text really needs.
    int64_t real = g * 4 + 2 * ((g > 0 ? g - 1 : 0) / 16) + 1;
    if (real > need) need = real;
    return encode(out, cap, in, n, "\r\n", need > INT32_MAX ? INT32_MAX : (int32_t)need);
}

int Base64_Decode(BYTE *out, int32_t cap, int32_t *outLen, const char *text) {
    if (out == nullptr || text == nullptr) return -1;
    const char *first = strchr(text, '=');
    size_t len = strlen(text);
    int pads = 0;
    if (first != nullptr) {
        const char *last = strrchr(text, '=');
        if (last - first > 1) return -1;  // at most two, adjacent
        pads = (int)(last - first) + 1;
    }
    int64_t expect = (int64_t)len * 3 / 4 - pads;
    if (cap < expect) return -1;
    int32_t n = 0;
    int pos = 0;
    uint32_t acc = 0;
    for (const char *p = text; *p != '\0'; p++) {
        // Whole groups of four alphabet characters take the short path.
        if (pos == 0 && cap - n >= 3) {
            BYTE a = kDecode.v[(BYTE)p[0]], b = a < 64 ? kDecode.v[(BYTE)p[1]] : 255;
            BYTE c = b < 64 ? kDecode.v[(BYTE)p[2]] : 255, e = c < 64 ? kDecode.v[(BYTE)p[3]] : 255;
            if ((a | b | c | e) < 64) {
                uint32_t w = (uint32_t)a << 18 | (uint32_t)b << 12 | (uint32_t)c << 6 | e;
                out[n] = (BYTE)(w >> 16);
                out[n + 1] = (BYTE)(w >> 8);
                out[n + 2] = (BYTE)w;
                n += 3;
                p += 3;
                continue;
            }
        }
        BYTE d = kDecode.v[(BYTE)*p];
        if (d == 255) continue;  // CR, LF, spaces and anything else are skipped
        if (d == 64) {
            pos = (pos + 1) & 3;
            continue;
        }
        acc = acc << 6 | d;
        // Octets complete at the 2nd, 3rd and 4th character of a group.
        if (pos > 0) {
            if (n >= cap) return -1;
            out[n++] = (BYTE)(acc >> (6 - 2 * pos));
        }
        pos = (pos + 1) & 3;
    }
    if (pos != 0) return -1;
    if (outLen != nullptr) *outLen = n;
    return 0;
}

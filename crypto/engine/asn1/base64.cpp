// Base64 (RFC 4648 section 4) encoders and the lenient decoder (see base64.h).
#include "oxu_ce-3.2/base64.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>

#include "cpu_features.h"
#endif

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

#if defined(__x86_64__)

// AVX-512 VBMI: whole lines of 48 octets / 64 characters, table lookups by vpermb.
bool vbmi() { return oxu::cpu_has(oxu::CPU_AVX512VBMI); }

const __mmask64 kLow48 = ((__mmask64)1 << 48) - 1, kAll = ~(__mmask64)0;

// The first 128 entries of kDecode with 0x80 for everything but the 64 alphabet characters.
struct VecDecodeTable {
    BYTE v[128];
    constexpr VecDecodeTable() : v() {
        for (int i = 0; i < 128; i++) v[i] = kDecode.v[i] < 64 ? kDecode.v[i] : 0x80;
    }
};
alignas(64) constexpr VecDecodeTable kVecDecode;

// Octet j of the output sits in byte 2 - j % 3 of the 24-bit group j / 3.
struct PackIndex {
    BYTE v[64];
    constexpr PackIndex() : v() {
        for (int j = 0; j < 48; j++) v[j] = (BYTE)(4 * (j / 3) + 2 - j % 3);
    }
};
alignas(64) constexpr PackIndex kPack;

// 48 octets to 64 characters. Each group's three octets are spread over a 32-bit lane as
// b1 b0 b2 b1 so that a multishift picks out the four 6-bit fields.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void encode48(char *o, const BYTE *in) {
    const __m512i spread =
        _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                          0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                          0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
    const __m512i alphabet = _mm512_loadu_si512((const void *)kAlphabet);
    __m512i v = _mm512_maskz_loadu_epi8(kLow48, in);
    v = _mm512_maskz_permutexvar_epi8(kAll, spread, v);
    v = _mm512_maskz_multishift_epi64_epi8(kAll, shifts, v);
    _mm512_storeu_si512((void *)o, _mm512_maskz_permutexvar_epi8(kAll, v, alphabet));
}

// 64 alphabet characters to 48 octets; otherwise returns the index of the first other
// character and writes nothing.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int decode64(BYTE *out, const char *p) {
    const __m512i lo = _mm512_load_si512((const void *)kVecDecode.v);
    const __m512i hi = _mm512_load_si512((const void *)(kVecDecode.v + 64));
    const __m512i in = _mm512_loadu_si512((const void *)p);
    const __m512i d = _mm512_permutex2var_epi8(lo, in, hi);
    __mmask64 bad = _mm512_movepi8_mask(_mm512_or_si512(d, in));
    if (bad != 0) return __builtin_ctzll(bad);
    // Pairs of 6-bit values to 12 bits, pairs of those to 24 bits per lane.
    __m512i w = _mm512_maddubs_epi16(d, _mm512_set1_epi32(0x01400140));
    w = _mm512_madd_epi16(w, _mm512_set1_epi32(0x00011000));
    w = _mm512_maskz_permutexvar_epi8(kAll, _mm512_load_si512((const void *)kPack.v), w);
    _mm512_mask_storeu_epi8(out, kLow48, w);
    return -1;
}

#endif

// Encodes n octets; a line break `nl` (or none) after every 64 characters followed by at
// least one more complete group.
int encode(char *out, int32_t cap, const BYTE *in, int32_t n, const char *nl, int32_t need) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    if (n <= 0) return n == 0 ? 0 : -1;
    if (in == nullptr || cap < need) return -1;
    size_t nl_len = nl ? strlen(nl) : 0;
    char *o = out;
    int32_t i = 0, col = 0;
#if defined(__x86_64__)
    if (n >= 48 && vbmi()) {
        for (; n - i >= 48; i += 48) {
            if (nl && col == 64) {
                memcpy(o, nl, nl_len);
                o += nl_len;
                col = 0;
            }
            encode48(o, in + i);
            o += 64;
            col += 64;
        }
    }
#endif
    for (; n - i >= 3; i += 3) {
        if (nl && col == 64) {
            memcpy(o, nl, nl_len);
            o += nl_len;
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
#if defined(__x86_64__)
    // Runs of 64 alphabet characters at a group's start go 48 octets at a time; after a miss
    // the vectors wait until the offending character is behind.
    const bool vec = len >= 64 && vbmi();
    const char *end = text + len, *vec_from = text;
#endif
    for (const char *p = text; *p != '\0'; p++) {
#if defined(__x86_64__)
        if (vec && pos == 0 && p >= vec_from) {
            while (end - p >= 64 && cap - n >= 48) {
                int bad = decode64(out + n, p);
                if (bad >= 0) {
                    vec_from = p + bad + 1;
                    break;
                }
                p += 64;
                n += 48;
            }
            if (*p == '\0') break;
        }
#endif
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

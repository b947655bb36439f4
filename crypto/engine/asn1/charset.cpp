// Code page 949 / UTF-16BE / UTF-8 conversions; see charset.h.
#include "oxu_ce-3.2/charset.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gen/cp949_table.inc"

namespace {

// Converts text between code page 949, UTF-16BE and UTF-8. Decoding tries a two-octet code first
// and falls back to a single octet, and encoding follows the same order, with 0 meaning that a
// table or helper has no value. UTF-16 is the hub: the two conversions between the code page and
// UTF-8 run through a temporary UTF-16 buffer. Output lengths are counted in octets without the
// terminator, and the caller must supply buffers large enough for the result and its terminator.
const int kLeadFirst = 0x81;
const int kLeadLast = 0xFD;

// Two-octet code for (lead, trail), 0 when none.
uint16_t decode_pair(unsigned lead, unsigned trail) {
    // The range test keeps the row index inside the table: lead 0x81 is row 0 and lead 0xB0 is row
    // 0x2F. The trail needs no test here because callers pass one octet.
    if (lead < (unsigned)kLeadFirst || lead > (unsigned)kLeadLast) return 0;
    return kCp949Decode[lead - kLeadFirst][trail];
}

// Single octets: ASCII and the Latin-1 upper half map to themselves; 0x80-0x9F have no value.
uint16_t decode_single(unsigned c) {
    if (c >= 0x80 && c < 0xA0) return 0;
    return (uint16_t)c;
}

// Two-level lookup: the high octet picks a page and the low octet an entry in it. A negative index
// marks a high octet with no page, so it must be tested before it is used as a subscript.
uint16_t encode_pair(unsigned u) {
    int page = kCp949EncodeIndex[u >> 8];
    return page < 0 ? 0 : kCp949EncodePages[page][u & 0xFF];
}

unsigned char encode_single(unsigned u) {
    // U+0000 and U+0080 to U+009F are left out, so 0 can serve as the "no single octet" answer.
    if ((u >= 0x01 && u <= 0x7F) || (u >= 0xA0 && u <= 0xFF)) return (unsigned char)u;
    return 0;
}

}  // namespace

extern "C" {

int CHARSET_EuckrToUtf16(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t n = strlen((const char *)in);
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint16_t u = 0;
        // The last octet has no trail, so it is never tried as a pair.
        if (i + 1 < n) u = decode_pair(in[i], in[i + 1]);
        if (u) {
            i += 2;
        } else {
            // Only one octet is consumed when the pair has no code, so the would-be trail is
            // looked at again as a possible lead.
            u = decode_single(in[i]);
            i += 1;
        }
        out[o++] = (unsigned char)(u >> 8);
        out[o++] = (unsigned char)u;
    }
    // UTF-16 text ends with two zero octets. With one unit per input octet at worst, out needs 2 *
    // strlen(in) + 2 octets.
    out[o] = 0;
    out[o + 1] = 0;
    *outLen = (int)o;
    return 0;
}

int CHARSET_Utf16ToEuckr(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t o = 0;
    // Both octets must be zero to stop, since one zero is normal: "A" is 00 41. The input must
    // therefore end in a zero pair at an even offset.
    for (size_t i = 0; in[i] || in[i + 1]; i += 2) {
        unsigned u = ((unsigned)in[i] << 8) | in[i + 1];
        uint16_t code = encode_pair(u);
        if (code) {
            out[o++] = (unsigned char)(code >> 8);
            out[o++] = (unsigned char)code;
        } else {
            unsigned char c = encode_single(u);
            // A unit with neither a pair nor a single octet becomes '?', so unmappable text does
            // not make the call fail.
            out[o++] = c ? c : '?';
        }
    }
    out[o] = 0;
    *outLen = (int)o;
    return 0;
}

int CHARSET_Utf8ToUtf16(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t o = 0;
    for (size_t i = 0; in[i];) {
        unsigned c = in[i++];
        uint32_t v;
        int more;
        // The lead octet's high bits give the number of continuation octets, and the mask keeps
        // its payload bits. The five- and six-octet forms are accepted too.
        if (c < 0x80) {
            v = c;
            more = 0;
        } else if ((c & 0xE0) == 0xC0) {
            v = c & 0x1F;
            more = 1;
        } else if ((c & 0xF0) == 0xE0) {
            v = c & 0x0F;
            more = 2;
        } else if ((c & 0xF8) == 0xF0) {
            v = c & 0x07;
            more = 3;
        } else if ((c & 0xFC) == 0xF8) {
            v = c & 0x03;
            more = 4;
        } else if ((c & 0xFE) == 0xFC) {
            v = c & 0x01;
            more = 5;
        } else {
            return -1;  // continuation octet in lead position, 0xFE or 0xFF
        }
        for (; more > 0; more--) {
            unsigned d = in[i];  // a NUL here fails the test below: no read past the end
            if ((d & 0xC0) != 0x80) return -1;
            // Each continuation octet adds six bits. E2 82 AC starts with v = 2, becomes 0x82,
            // then 0x20AC, and is written as 20 AC.
            v = (v << 6) | (d & 0x3F);
            i++;
        }
        out[o++] = (unsigned char)(v >> 8);
        out[o++] = (unsigned char)v;
    }
    out[o] = 0;
    out[o + 1] = 0;
    *outLen = (int)o;
    return 0;
}

int CHARSET_Utf16ToUtf8(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t o = 0;
    for (size_t i = 0; in[i] || in[i + 1]; i += 2) {
        unsigned u = ((unsigned)in[i] << 8) | in[i + 1];
        // The ranges choose the shortest form: U+00E9 gives C3 A9, and U+AC00 gives EA B0 80.
        if (u < 0x80) {
            out[o++] = (unsigned char)u;
        } else if (u < 0x800) {
            out[o++] = (unsigned char)(0xC0 | (u >> 6));
            out[o++] = (unsigned char)(0x80 | (u & 0x3F));
        } else {
            out[o++] = (unsigned char)(0xE0 | (u >> 12));
            out[o++] = (unsigned char)(0x80 | ((u >> 6) & 0x3F));
            out[o++] = (unsigned char)(0x80 | (u & 0x3F));
        }
    }
    out[o] = 0;
    out[o + 1] = 0;
    *outLen = (int)o;
    return 0;
}

int CHARSET_EuckrToUtf8(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t n = strlen((const char *)in);
    unsigned char *tmp = (unsigned char *)malloc(3 * n + 2);
    if (!tmp) return -1;
    int mid = 0;
    int rc = CHARSET_EuckrToUtf16(tmp, &mid, in);
    // The second step finds the end of tmp by its zero pair, not by mid, so it may run only after
    // the first has succeeded.
    if (rc == 0) rc = CHARSET_Utf16ToUtf8(out, outLen, tmp);
    free(tmp);
    return rc == 0 ? 0 : -1;
}

int CHARSET_Utf8ToEuckr(unsigned char *out, int *outLen, const unsigned char *in) {
    if (!out || !outLen || !in) return -3;
    size_t n = strlen((const char *)in);
    // A UTF-8 octet yields at most one two-octet unit, with plain ASCII as the worst case, so 2 *
    // n plus the terminator is enough.
    unsigned char *tmp = (unsigned char *)malloc(2 * n + 2);
    if (!tmp) return -1;
    int mid = 0;
    int rc = CHARSET_Utf8ToUtf16(tmp, &mid, in);
    if (rc == 0) rc = CHARSET_Utf16ToEuckr(out, outLen, tmp);
    free(tmp);
    return rc == 0 ? 0 : -1;
}

}  // extern "C"

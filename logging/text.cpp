// Joining pieces into one record message and splitting it again at the writer; the escapes
// that keep a piece's bytes from acting on the log file or its readers, and their undoing.
#include <string.h>

#include "internal.h"

char *plk_join(char *dst, uint32_t size, const char *const *pieces, uint32_t count, char sep) {
    if (!dst || size == 0) return dst;
    memset(dst, 0, size);
    if (!pieces) return dst;
    uint32_t at = 0, total = 0;
    for (uint32_t i = 0; i < count && total < size && pieces[i]; ++i) {
        size_t len = strlen(pieces[i]);
        total += (uint32_t)len + 1;
        if (i > 0) {
            if (at + 1 >= size) break;
            dst[at++] = sep;
        }
        size_t room = size - 1 - at;
        size_t n = len < room ? len : room;
        memcpy(dst + at, pieces[i], n);
        at += (uint32_t)n;
        if (n < len) break;
    }
    return dst;
}

uint32_t plk_split(char **out, uint32_t max, char *text, char sep) {
    if (!out || !text) return 0;
    if (max == 0) {
        out[0] = text;
        return 1;
    }
    uint32_t n = 0;
    char *start = text;
    for (char *p = text; *p; ++p) {
        if (*p != sep) continue;
        *p = '\0';
        out[n++] = start;
        start = p + 1;
        if (n == max) return n;
    }
    out[n++] = start;
    return n;
}

namespace {

// Length of the well-formed UTF-8 sequence of two to four bytes at p (RFC 3629, section 4: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is none. Reads no byte
// past a NUL: a continuation byte is never 0.
size_t utf8_sequence(const unsigned char *p) {
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

// A byte that a terminal or a reader of the file may act on: C0, DEL and C1 (0x80-0x9F when
// it stands alone, not inside a UTF-8 sequence).
bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\\xhh" into out; 4.
size_t hex_escape(unsigned char c, char *out) {
    static const char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[c >> 4];
    out[3] = kHex[c & 0xF];
    return 4;
}

// The escaped form of one byte into out (room for 4 bytes); its length. '=' is escaped too:
// layouts join a field's name and value with it, so a value holding one would read as a
// field of its own.
size_t escape_byte(unsigned char c, char *out) {
    if (c == '\\' || c == '\r' || c == '\n') {
        out[0] = '\\';
        out[1] = c == '\\' ? '\\' : c == '\r' ? 'r' : 'n';
        return 2;
    }
    if (control_byte(c) || c == '=') return hex_escape(c, out);
    out[0] = (char)c;
    return 1;
}

}  // namespace

namespace plk {

void copy_name(char dst[PLK_NAME_SIZE], const char *src) {
    memset(dst, 0, PLK_NAME_SIZE);
    if (src) strncpy(dst, src, PLK_NAME_SIZE - 1);
}

void join_escaped(char *dst, uint32_t size, const char *const *pieces, uint32_t count) {
    uint32_t at = 0;
    const uint32_t end = size - 1;
    for (uint32_t i = 0; i < count && pieces[i] && at < end; ++i) {
        if (i > 0) dst[at++] = PLK_PIECE_SEPARATOR;
        for (const unsigned char *p = (const unsigned char *)pieces[i]; *p && at < end;) {
            // A character goes in whole or not at all: never half an escape or half a sequence.
            char out[12];
            size_t n = 0, used = utf8_sequence(p);
            // U+0080-U+009F, the C1 controls, and the characters that reorder or break a line in
            // a viewer: every byte of the sequence escaped.
            if ((used == 2 && p[0] == 0xC2 && p[1] <= 0x9F) || plk_layout_character(p, used)) {
                for (size_t k = 0; k < used; ++k) n += hex_escape(p[k], out + n);
            } else if (used > 0) {
                memcpy(out, p, used);
                n = used;
            } else {
                used = 1;
                n = escape_byte(*p, out);
            }
            if (at + n > end) {
                dst[at] = '\0';
                return;
            }
            memcpy(dst + at, out, n);
            at += (uint32_t)n;
            p += used;
        }
    }
    dst[at < end ? at : end] = '\0';
}

}  // namespace plk

namespace {

// One pass from left to right, so that what one escape gives back is never read as part of
// another. `keep_fields` keeps the escapes of the backslash and of printable bytes ('=').
char *unescape(char *text, bool keep_fields) {
    if (!text) return text;
    char *out = text;
    for (const char *p = text; *p;) {
        if (p[0] == '\\' && (p[1] == '\\' || p[1] == 'r' || p[1] == 'n')) {
            if (keep_fields && p[1] == '\\') {
                *out++ = *p++;
                *out++ = *p++;
                continue;
            }
            *out++ = p[1] == 'r' ? '\r' : p[1] == 'n' ? '\n' : '\\';
            p += 2;
            continue;
        }
        if (p[0] == '\\' && p[1] == 'x') {
            int hi = hex_digit((unsigned char)p[2]),
                lo = hi < 0 ? -1 : hex_digit((unsigned char)p[3]);
            int c = lo < 0 ? 0 : hi << 4 | lo;
            if (c != 0 && !(keep_fields && c >= 0x20 && c < 0x7F)) {
                *out++ = (char)c;
                p += 4;
                continue;
            }
        }
        *out++ = *p++;  // not an escape of ours (a file written before escapes): kept
    }
    *out = '\0';
    return text;
}

}  // namespace

char *plk_unescape(char *text) { return unescape(text, false); }

char *plk_unescape_line(char *text) { return unescape(text, true); }

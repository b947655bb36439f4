// Joining pieces into one record message and splitting it again at the writer.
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
        for (const unsigned char *p = (const unsigned char *)pieces[i]; *p && at < end; ++p) {
            const char *esc = nullptr;
            if (*p == PLK_PIECE_SEPARATOR)
                esc = "\\x01";
            else if (*p == '\r')
                esc = "\\r";
            else if (*p == '\n')
                esc = "\\n";
            if (!esc) {
                dst[at++] = (char)*p;
                continue;
            }
            size_t n = strlen(esc);
            if (at + n > end) {  // never leave half an escape behind
                dst[at] = '\0';
                return;
            }
            memcpy(dst + at, esc, n);
            at += (uint32_t)n;
        }
    }
    dst[at < end ? at : end] = '\0';
}

}  // namespace plk

// See console_text.h.
#include "console_text.h"

#include "k3edit/rows.h"

void K3_str_upper(char *s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s)
        if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

std::string shown(const std::string &text, bool keepLineFeeds) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto hex = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    };
    k3edit::forEachCharacter(text, [&](const unsigned char *p, size_t len, bool c1) {
        unsigned char c = p[0];
        if (c1) {
            for (size_t i = 0; i < len; ++i) hex(p[i]);
        } else if (len > 1 || c >= 0x80 || (c >= 0x20 && c != 0x7f) ||
                   (keepLineFeeds && c == '\n')) {
            out.append(reinterpret_cast<const char *>(p), len);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            hex(c);
        }
    });
    return out;
}

// MINT text writers and printing; see oxu_cc-3.2/mint.h.
#include <stdio.h>

#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace {

const char kHex[] = "0123456789ABCDEF";

char *put_word(char *p, BT32 w, int digits) {
    for (int i = digits; i-- > 0;) *p++ = kHex[(w >> (4 * i)) & 15];
    return p;
}

// Largest text any writer produces for a 130-word record (the struct form).
const size_t kPrintBuf = 17 + 12 * MINT_MAX_WORDS;

int print_with(void (*writer)(char *, const MINT *), const char *label, const MINT *x) {
    char buf[kPrintBuf];
    writer(buf, x);
    printf("%s%s\n", label, buf);
    oxu::wipe(buf, sizeof buf);
    return 0;
}

}  // namespace

void MINT_WriteInHexString(char *out, const MINT *x) {
    BWT c = used(x);
    if (c == 0) {
        out[0] = '0';
        out[1] = 0;
        return;
    }
    BWT n = norm(c, x->words);
    char *p = out;
    if (n > 0) {
        BT32 top = x->words[n - 1];
        int digits = 8;
        while (digits > 1 && (top >> (4 * (digits - 1))) == 0) --digits;
        p = put_word(p, top, digits);
        for (BWT i = n - 1; i-- > 0;) p = put_word(p, x->words[i], 8);
    }
    *p = 0;
}

void MINT_WriteInHexStringBWT(char *out, const MINT *x) {
    BWT c = used(x);
    if (c == 0) {
        memcpy(out, "00000000", 9);
        return;
    }
    char *p = out;
    for (BWT i = c; i-- > 0;) {
        p = put_word(p, x->words[i], 8);
        *p++ = ' ';
    }
    *p = 0;
}

void MINT_WriteInStructForm(char *out, const MINT *x) {
    BWT c = used(x);
    if (c == 0) {
        memcpy(out, "{{0}}", 6);
        return;
    }
    char *p = out;
    memcpy(p, "{{0x", 4);
    p = put_word(p + 4, c, 8);
    memcpy(p, "}, {", 4);
    p += 4;
    for (BWT i = 0; i < c; ++i) {
        if (i) {
            *p++ = ',';
            *p++ = ' ';
        }
        *p++ = '0';
        *p++ = 'x';
        p = put_word(p, x->words[i], 8);
    }
    memcpy(p, "}}", 3);
}

int MINT_PrintInHexString(const char *label, const MINT *x) {
    return print_with(MINT_WriteInHexString, label, x);
}
int MINT_PrintInHexStringBWT(const char *label, const MINT *x) {
    return print_with(MINT_WriteInHexStringBWT, label, x);
}
int MINT_PrintInStructForm(const char *label, const MINT *x) {
    return print_with(MINT_WriteInStructForm, label, x);
}

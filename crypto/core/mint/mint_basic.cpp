// MINT conversions, measuring, comparing and shifts; see oxu_cc-3.2/mint.h.
#include "mint_internal.h"
#include "util.h"

using namespace oxu::mint;

namespace oxu {
namespace mint {

// Returns 1, 0 or -1. Zero top words are dropped first, so {5, 0} equals {5}; after that a longer
// number is larger, and equal lengths are decided by the highest differing word.
int cmp_words(BWT an, const BT32 *a, BWT bn, const BT32 *b) {
    an = norm(an, a);
    bn = norm(bn, b);
    if (an != bn) return an > bn ? 1 : -1;
    for (BWT i = an; i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

// s must be below 32. Zero is handled apart because the loop would then shift by 32, which is
// undefined. The loop runs upwards and reads at or above the word it writes, so r may be a or lie
// below it in the same array.
void shr_bits(BT32 *r, const BT32 *a, BWT n, unsigned s) {
    if (n == 0) return;
    if (s == 0) {
        copy_words(r, a, n);
        return;
    }
    for (BWT i = 0; i + 1 < n; ++i) r[i] = (a[i] >> s) | (a[i + 1] << (32 - s));
    r[n - 1] = a[n - 1] >> s;
}

}  // namespace mint
}  // namespace oxu

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void MINT_SetByInteger(MINT *x, BWT w) {
    x->count = w ? 1 : 0;
    x->words[0] = w;
}

// Reads a big-endian number: bytes 01 02 03 04 05 give words[0] = 0x02030405 and words[1] = 0x01.
// Leading zero bytes still add to the count.
int MINT_SetByByteArray(MINT *x, const BYTE *in, BWT len) {
    if (len > 4 * kMax) {
        x->count = 0;
        return -1;
    }
    BWT n = (len + 3) / 4;
    // Word 0 takes the last four bytes; the top word whatever is left at the front.
    for (BWT i = 0; i < n; ++i) {
        BT32 w = 0;
        BWT end = len - 4 * i;
        BWT start = end >= 4 ? end - 4 : 0;
        for (BWT j = start; j < end; ++j) w = w << 8 | in[j];
        x->words[i] = w;
    }
    x->count = n;
    return 0;
}

int MINT_SetByHexString(MINT *x, const char *text) {
    // The scan stops one character past the longest accepted text, enough to detect excess length
    // without reading further.
    size_t n = strnlen(text, 8 * kMax + 1);
    if (n > 8 * kMax) {
        x->count = 0;
        return -1;
    }
    if (n == 0 || (n == 1 && text[0] == '0')) {
        x->count = 0;
        return 0;
    }
    BWT cnt = (BWT)((n + 7) / 8);
    // Validate first so a bad character never leaves a half-filled record behind.
    for (size_t i = 0; i < n; ++i) {
        if (hex_value(text[i]) < 0) {
            x->count = 0;
            return -1;
        }
    }
    size_t pos = 0;
    // The top word takes the odd digits: "123456789" has nine, so words[1] = 1 and words[0] =
    // 0x23456789.
    size_t first = n % 8 ? n % 8 : 8;
    for (BWT i = cnt; i-- > 0;) {
        size_t digits = (i == cnt - 1) ? first : 8;
        BT32 w = 0;
        for (size_t j = 0; j < digits; ++j) w = w << 4 | (BT32)hex_value(text[pos++]);
        x->words[i] = w;
    }
    x->count = cnt;
    return 0;
}

// For n = 40, k is 1, words[0] is cleared and words[1] becomes 1 << 8, with count 2. An n too
// large for the record leaves x unchanged.
int MINT_SetBy2ExpN(MINT *x, BWT n) {
    if (n >= 32 * kMax) return -1;
    BWT k = n / 32;
    zero_words(x->words, k);
    x->words[k] = (BT32)1 << (n % 32);
    x->count = k + 1;
    return 0;
}

// Writes big-endian without leading zero bytes. An empty record gives one zero byte, but a record
// whose words are all zero gives length 0. out must have room for the whole value.
void MINT_WriteInByteArray(BYTE *out, BWT *outLen, const MINT *x) {
    BWT c = used(x);
    if (c == 0) {
        out[0] = 0;
        *outLen = 1;
        return;
    }
    BWT n = norm(c, x->words);
    if (n == 0) {
        *outLen = 0;
        return;
    }
    BT32 top = x->words[n - 1];
    BWT top_bytes = top >> 24 ? 4 : top >> 16 ? 3 : top >> 8 ? 2 : 1;
    BWT len = 0;
    for (BWT b = top_bytes; b-- > 0;) out[len++] = (BYTE)(top >> (8 * b));
    for (BWT i = n - 1; i-- > 0;) {
        oxu::store_be32(out + len, x->words[i]);
        len += 4;
    }
    *outLen = len;
}

// Writes exactly n bytes: a shorter value is padded with zeros in front, a longer one loses its
// high bytes.
void MINT_WriteLSNByteInByteArray(BYTE *out, BWT n, const MINT *x) {
    BWT c = used(x);
    if (4 * c < n) {
        BWT pad = n - 4 * c;
        memset(out, 0, pad);
        for (BWT i = c; i-- > 0;) oxu::store_be32(out + pad + 4 * (c - 1 - i), x->words[i]);
        return;
    }
    // For n = 6, the low two bytes of words[1] come first, then all of words[0]. A nonzero part
    // implies k < c here, so words[k] is within the count.
    BWT k = n / 4, part = n % 4;
    BWT len = 0;
    if (part) {
        BT32 w = x->words[k];
        for (BWT b = part; b-- > 0;) out[len++] = (BYTE)(w >> (8 * b));
    }
    for (BWT i = k; i-- > 0;) {
        oxu::store_be32(out + len, x->words[i]);
        len += 4;
    }
}

// Layout read back by MINT_ReadFromBuffer: a four-byte count, then the words, most significant
// first. Zero top words are kept.
BWT MINT_WriteToBuffer(BYTE *out, BWT *outLen, const MINT *x) {
    BWT c = used(x);
    oxu::store_be32(out, c);
    for (BWT i = 0; i < c; ++i) oxu::store_be32(out + 4 + 4 * i, x->words[c - 1 - i]);
    *outLen = 4 + 4 * c;
    return *outLen;
}

int MINT_ReadFromBuffer(MINT *x, const BYTE *in, BWT inLen) {
    if (inLen < 4) {
        x->count = 0;
        return -1;
    }
    BT32 c = oxu::load_be32(in);
    // The count is outside data: check it against the record and the buffer before use.
    if (c > kMax || 4 + 4 * (uint64_t)c > inLen) {
        x->count = 0;
        return -1;
    }
    for (BWT i = 0; i < c; ++i) x->words[c - 1 - i] = oxu::load_be32(in + 4 + 4 * i);
    x->count = c;
    return 0;
}

BWT MINT_GetBitLength(const MINT *x) {
    BWT n = sig(x);
    if (n == 0) return 0;
    // __builtin_clz is undefined for 0, but sig() leaves a nonzero top word. For {0, 1} the result
    // is 32 + (32 - 31) = 33.
    return 32 * (n - 1) + (32 - (BWT)__builtin_clz(x->words[n - 1]));
}

int MINT_Compare(const MINT *a, const MINT *b) {
    return cmp_words(used(a), a->words, used(b), b->words);
}

int MINT_ClearSecurely(MINT *x) {
    oxu::wipe(x, sizeof(MINT));
    return 0;
}

void MINT_RightShift2(MINT *r, const MINT *a, BWT n) {
    BWT c = used(a);
    BWT k = n / 32;
    if (c == 0 || k >= c) {
        r->count = 0;
        return;
    }
    BWT rc = c - k;
    shr_bits(r->words, a->words + k, rc, n % 32);
    // The shift can empty the top word, so the count is trimmed again.
    r->count = norm(rc, r->words);
}

void MINT_RightShift(MINT *x, BWT n) { MINT_RightShift2(x, x, n); }

int MINT_LeftShift2(MINT *r, const MINT *a, BWT n) {
    if (bad(a)) return -1;
    BWT c = sig(a);
    if (c == 0) {
        r->count = 0;
        return 0;
    }
    BWT bits = MINT_GetBitLength(a);
    // Adding in 64 bits keeps a huge n from wrapping past the limit. Failure leaves r untouched.
    if ((uint64_t)bits + n > 32 * kMax) return -1;
    BWT k = n / 32, s = n % 32;
    // Words needed, rounded up: 0x80000000 shifted by 1 has 33 bits, so rc is 2, words[1] gets the
    // bit that moved out and words[0] becomes 0.
    BWT rc = (bits + n + 31) / 32;
    // From the top down, so that r may be a.
    for (BWT i = rc; i-- > k;) {
        BWT j = i - k;  // source word index
        BT32 hi = j < c ? a->words[j] << s : 0;
        // The test on s avoids an undefined shift by 32 when whole words are moved.
        BT32 lo = (s && j >= 1 && j - 1 < c) ? a->words[j - 1] >> (32 - s) : 0;
        r->words[i] = hi | lo;
    }
    // This must follow the loop: when r is a, these low words are still source words until then.
    zero_words(r->words, k);
    r->count = rc;
    return 0;
}

int MINT_LeftShift(MINT *x, BWT n) { return MINT_LeftShift2(x, x, n); }

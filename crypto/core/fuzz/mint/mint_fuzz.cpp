// libFuzzer target: the MINT readers (hex text, length-prefixed buffer, byte array) on outside
// input, then division, reduction and inverse of what they read, checked against OpenSSL.
//
// Input: byte 0 picks the reader of each operand (bits 0-1 for a, 2-3 for m); bytes 1-2 give
// the length of a's input (big-endian, taken modulo what is left); m's input is the rest.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "oxu_cc-3.2/mint.h"

namespace {

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "mismatch: %s\n", what);
        abort();
    }
}

std::string hexv(const MINT &x) {
    MINT t = x;
    while (t.count > 0 && t.words[t.count - 1] == 0) --t.count;
    char buf[8 * MINT_MAX_WORDS + 2];
    MINT_WriteInHexString(buf, &t);
    return buf;
}

std::string bn_hex(const BIGNUM *b) {
    if (BN_is_zero(b)) return "0";
    char *s = BN_bn2hex(b);
    std::string r = s;
    OPENSSL_free(s);
    size_t i = 0;
    while (i + 1 < r.size() && r[i] == '0') ++i;
    return r.substr(i);
}

// Reads one operand with the chosen reader; the reference value is built from the same input
// by OpenSSL (or by hand for the buffer form). False when the input was refused.
bool read_operand(int reader, const uint8_t *p, size_t n, MINT *x, BIGNUM *ref) {
    memset(x, 0xA5, sizeof *x);
    int rc;
    bool accept;
    switch (reader) {
    case 0: {  // hex text
        std::string text((const char *)p, n);
        text = text.c_str();  // up to the first NUL, as a C caller would pass it
        rc = MINT_SetByHexString(x, text.c_str());
        bool hex = text.size() <= 8 * MINT_MAX_WORDS &&
                   text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        accept = hex;
        if (hex) {
            if (text.empty()) {
                BN_zero(ref);
            } else {
                BIGNUM *t = ref;
                check(BN_hex2bn(&t, text.c_str()) == (int)text.size(), "BN_hex2bn");
            }
        }
        break;
    }
    case 1: {  // length-prefixed buffer
        rc = MINT_ReadFromBuffer(x, p, (BWT)n);
        accept = false;
        if (n >= 4) {
            uint32_t c = (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
            accept = c <= MINT_MAX_WORDS && 4 + 4 * (uint64_t)c <= n;
            if (accept) check(BN_bin2bn(p + 4, (int)(4 * c), ref) != nullptr, "bin2bn");
            if (accept) check(x->count == c, "stored count kept");
        }
        break;
    }
    default: {  // big-endian byte array
        rc = MINT_SetByByteArray(x, p, (BWT)n);
        accept = n <= 4 * MINT_MAX_WORDS;
        if (accept) {
            check(BN_bin2bn(p, (int)n, ref) != nullptr, "bin2bn");
            check(x->count == (n + 3) / 4, "byte array count");
        }
        break;
    }
    }
    check((rc == 0) == accept, "reader accepts exactly the valid inputs");
    if (!accept) {
        check(x->count == 0, "refused input leaves zero");
        return false;
    }
    check(x->count <= MINT_MAX_WORDS, "count within the record");
    check(hexv(*x) == bn_hex(ref), "value read");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    int ra = data[0] & 3, rm = (data[0] >> 2) & 3;
    if (ra == 3) ra = 2;
    if (rm == 3) rm = 2;
    size_t rest = size - 3;
    size_t la = rest ? ((size_t)data[1] << 8 | data[2]) % (rest + 1) : 0;
    const uint8_t *pa = data + 3, *pm = pa + la;
    size_t lm = rest - la;

    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *ba = BN_new(), *bm = BN_new(), *bq = BN_new(), *br = BN_new();
    MINT a, m;
    bool ok_a = read_operand(ra, pa, la, &a, ba);
    bool ok_m = read_operand(rm, pm, lm, &m, bm);
    if (ok_a && ok_m && !BN_is_zero(bm)) {
        const MINT m0 = m;
        MINT q, r;
        check(MINT_Div(&q, &r, &a, &m) == 0, "Div");
        check(memcmp(&m, &m0, sizeof m) == 0, "divisor untouched");
        check(BN_div(bq, br, ba, bm, ctx) == 1, "BN_div");
        check(hexv(q) == bn_hex(bq), "quotient");
        check(hexv(r) == bn_hex(br), "remainder");
        MINT x = a;
        check(MINT_ModClassic(&x, &m) == 0, "ModClassic");
        check(hexv(x) == bn_hex(br), "reduction");

        MINT inv;
        int rc = MINT_Inverse(&inv, &a, &m);
        check(memcmp(&m, &m0, sizeof m) == 0, "modulus untouched");
        if (BN_is_one(bm)) {
            check(rc == 0 && hexv(inv) == "0", "inverse modulo 1");
        } else if (BN_mod_inverse(bq, ba, bm, ctx) != nullptr) {
            check(rc == 0, "inverse exists");
            check(hexv(inv) == bn_hex(bq), "inverse");
        } else {
            ERR_clear_error();
            check(rc == MINT_ERR_NO_INVERSE, "no inverse");
        }
    } else if (ok_a && ok_m) {
        MINT q, r;
        check(MINT_Div(&q, &r, &a, &m) == -1, "division by zero refused");
        check(MINT_Inverse(&q, &a, &m) == -1, "inverse modulo zero refused");
    }
    BN_free(ba);
    BN_free(bm);
    BN_free(bq);
    BN_free(br);
    BN_CTX_free(ctx);
    return 0;
}

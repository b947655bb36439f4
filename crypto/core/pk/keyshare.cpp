// Threshold secret sharing over a prime field; see oxu_cc-3.2/keyshare.h.
#include "oxu_cc-3.2/keyshare.h"

#include <string.h>

#include "mint_internal.h"
#include "oxu_cc-3.2/mint_rand.h"
#include "oxu_cc-3.2/prime.h"
#include "util.h"

using namespace oxu::mint;

namespace {

// A prime above the secret is found at the first draw (P has one bit more than S); these
// bounds only stop a broken generator from looping.
const int kPrimeDraws = 16;
// Limits the redraws in generate, which draws whole sets of x values, and in
// KEYSHAREFS_Repro2SharedInfo, which draws one. Short secrets make redraws likelier: a one-byte
// secret leaves 8-bit x values.
const int kPointDraws = 64;

// Arithmetic modulo P on values already below P.
struct Field {
    // Borrowed, not owned: it must be non-zero and outlive the Field. In generate it points into
    // the local record, elsewhere into the caller's.
    const MINT *P;

    // Brings caller-supplied values below P, which sub, add and mul take for granted. It works on
    // a copy, so the input record stays unchanged.
    int reduce(MINT *r, const MINT *a) const {
        set_record(r, a);
        return MINT_ModClassic(r, P);
    }
    void sub(MINT *r, const MINT *a, const MINT *b) const {
        // Adding P first keeps the difference from going negative: with P = 13, 3 - 5 becomes 16 -
        // 5 = 11. The sum goes to a temporary because r may be the same record as b.
        if (MINT_Compare(a, b) >= 0) {
            MINT_Sub(r, a, b);
        } else {
            MINT t;
            MINT_Add(&t, a, P);
            MINT_Sub(r, &t, b);
        }
        r->count = sig(r);
    }
    void add(MINT *r, const MINT *a, const MINT *b) const {
        MINT_Add(r, a, b);
        // One subtraction is enough, since two values below P sum to less than 2P: with P = 13, 9
        // + 7 = 16 becomes 3.
        if (MINT_Compare(r, P) >= 0) MINT_Sub(r, r, P);
        r->count = sig(r);
    }
    // Products of two values below P fit a record: P has at most 8 * 259 + 1 bits.
    void mul(MINT *r, const MINT *a, const MINT *b) const {
        // The product is built in a temporary so that r may also be an operand, as in f.mul(&t,
        // &t, b). It is wiped because it can depend on the secret.
        MINT t;
        MINT_Mult(&t, a, b);
        MINT_ModClassic(&t, P);
        set_record(r, &t);
        oxu::wipe(&t, sizeof t);
    }
};

bool is_zero(const MINT *x) { return sig(x) == 0; }

// The count as a number of usable shares, or -1 when it is out of the record's range.
int share_count(const SharedInfo *info) {
    // The count is split into a low and a high word, so any non-zero high word is out of range.
    // Callers compare the result with 2 or 3, which turns -1 into their count error.
    if (info->shareCount[1] != 0 || info->shareCount[0] > KEYSHARE_MAX_SHARES) return -1;
    return (int)info->shareCount[0];
}

// Checks all n shares, not just the two or three used for recovery, so one malformed later share
// fails the call. n must come from share_count and be non-negative.
bool record_ok(const SharedInfo *info, int n) {
    if (bad(&info->prime)) return false;
    for (int i = 0; i < n; ++i)
        if (bad(&info->shares[i].x) || bad(&info->shares[i].y)) return false;
    return true;
}

// out needs room for the whole number, at most 4 * MINT_MAX_WORDS bytes. The bytes pass through a
// stack buffer that is wiped afterwards.
void write_secret(BYTE *out, BWT *outLen, const MINT *s) {
    BYTE buf[4 * MINT_MAX_WORDS];
    BWT n = 0;
    MINT t;
    set_record(&t, s);
    t.count = sig(&t);
    MINT_WriteInByteArray(buf, &n, &t);
    memcpy(out, buf, n);
    *outLen = n;
    oxu::wipe(buf, sizeof buf);
    oxu::wipe(&t, sizeof t);
}

// Points of the polynomial S + c1 x (+ c2 x^2 for threshold 3).
int generate(SharedInfo *info, const BYTE *secret, BWT len, BT32 countLow, BT32 countHigh,
             int threshold, int count_error) {
    // The result is assembled in a local record and copied to info only on success, so a failed
    // call leaves info as it was.
    if (info == nullptr || secret == nullptr) return -1;
    if (countHigh != 0 || countLow < (BT32)threshold || countLow > KEYSHARE_MAX_SHARES)
        return count_error;
    if (len == 0 || len > KEYSHARE_MAX_SECRET) return -1;
    const int n = (int)countLow;
    // A 16-byte secret gives bits = 128 and a 129-bit prime. Coefficients and x values of at most
    // 128 bits are then below P without any reduction.
    const BWT bits = 8 * len;
    SharedInfo r;
    memset(&r, 0, sizeof r);
    MINT S, c1, c2, t;
    MINT_SetByByteArray(&S, secret, len);
    S.count = sig(&S);
    int rc = -1;
    // rc doubles as the search state: -1 means no prime above S yet, 0 ends the loop. A generator
    // failure stops it at once with the generator's own code.
    for (int i = 0; i < kPrimeDraws && rc != 0; ++i) {
        int g = PRIME_GeneratePrime(&r.prime, bits + 1, bits + 1, nullptr);
        if (g != 0) {
            rc = g;
            break;
        }
        if (MINT_Compare(&r.prime, &S) > 0) rc = 0;
    }
    if (rc == 0) rc = MINT_Rand(&c1, bits);
    if (rc == 0 && threshold == 3) rc = MINT_Rand(&c2, bits);
    // x values: non-zero and distinct (all below P, so distinct modulo P too).
    bool distinct = false;
    for (int draw = 0; rc == 0 && !distinct && draw < kPointDraws; ++draw) {
        distinct = true;
        for (int i = 0; rc == 0 && i < n; ++i) {
            rc = MINT_Rand(&r.shares[i].x, bits);
            r.shares[i].x.count = sig(&r.shares[i].x);
            // At x = 0 the share's y would be the secret itself. Equal x values would make a
            // difference zero, which recovery cannot invert. Either case causes the whole set to
            // be redrawn.
            if (is_zero(&r.shares[i].x)) distinct = false;
            for (int j = 0; j < i; ++j)
                if (MINT_Compare(&r.shares[i].x, &r.shares[j].x) == 0) distinct = false;
        }
    }
    if (rc == 0 && !distinct) rc = -1;
    if (rc == 0) {
        Field f{&r.prime};
        c1.count = sig(&c1);
        if (threshold == 3) c2.count = sig(&c2);
        for (int i = 0; i < n; ++i) {
            const MINT *x = &r.shares[i].x;
            MINT *y = &r.shares[i].y;
            // With P = 17, S = 5 and c1 = 3, x = 2 gives y = 11 and x = 4 gives 17, which wraps to
            // 0. For threshold 3 the c2 x^2 term is added before S.
            f.mul(y, &c1, x);
            if (threshold == 3) {
                f.mul(&t, x, x);
                f.mul(&t, &c2, &t);
                f.add(y, y, &t);
            }
            f.add(y, y, &S);
        }
        r.shareCount[0] = countLow;
        r.shareCount[1] = 0;
        *info = r;
    }
    // Reached on success and on failure alike once the secret has been loaded. c2 and t are
    // cleared even when they were not used.
    MINT *secrets[] = {&S, &c1, &c2, &t};
    for (MINT *x : secrets) oxu::wipe(x, sizeof *x);
    oxu::wipe(&r, sizeof r);
    return rc;
}

// The line through shares 0 and 1: S = (y1 x0 - y0 x1) / (x0 - x1), and optionally its
// slope (y0 - y1) / (x0 - x1).
int line(MINT *S, MINT *slope, const SharedInfo *info) {
    // Only shares 0 and 1 define the line. The count, the record and a zero prime are checked
    // before the first reduction, which needs a non-zero modulus.
    int n = share_count(info);
    if (n < 2) return KEYSHARE_ERR2_COUNT;
    if (!record_ok(info, n)) return -1;
    if (is_zero(&info->prime)) return KEYSHARE_ERR2_NO_INVERSE;
    Field f{&info->prime};
    MINT x0, x1, y0, y1, d, d_inv, a, b;
    int rc = 0;
    f.reduce(&x0, &info->shares[0].x);
    f.reduce(&x1, &info->shares[1].x);
    f.reduce(&y0, &info->shares[0].y);
    f.reduce(&y1, &info->shares[1].y);
    f.sub(&d, &x0, &x1);
    // Equal x values modulo P do not determine a line, even if the unreduced records differ.
    if (is_zero(&d)) rc = KEYSHARE_ERR2_DEGENERATE;
    // The prime is not tested for primality here, so a non-zero d may still lack an inverse: 3 has
    // none modulo 15.
    if (rc == 0 && MINT_Inverse(&d_inv, &d, &info->prime) != 0) rc = KEYSHARE_ERR2_NO_INVERSE;
    if (rc == 0) {
        // For the points (2, 11) and (4, 0) modulo 17, a = 0 - 10 = 7, d = 15 and d_inv = 8, so S
        // = 56 mod 17 = 5. The slope is 11 * 8 mod 17 = 3.
        f.mul(&a, &y1, &x0);
        f.mul(&b, &y0, &x1);
        f.sub(&a, &a, &b);
        // A zero numerator means S = 0, which is reported as degenerate instead of being returned.
        if (is_zero(&a)) rc = KEYSHARE_ERR2_DEGENERATE;
    }
    if (rc == 0) f.mul(S, &a, &d_inv);
    if (rc == 0 && slope != nullptr) {
        // Equal y values mean a slope of zero, also an error. S is already set by then, so callers
        // may use it only when rc is 0, and must wipe it themselves.
        f.sub(&a, &y0, &y1);
        if (is_zero(&a))
            rc = KEYSHARE_ERR2_DEGENERATE;
        else
            f.mul(slope, &a, &d_inv);
    }
    MINT *all[] = {&x0, &x1, &y0, &y1, &d, &d_inv, &a, &b};
    for (MINT *x : all) oxu::wipe(x, sizeof *x);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int KEYSHAREFS_Gen2SharedInfo(SharedInfo *info, const BYTE *secret, BWT secretLen,
                                      BT32 countLow, BT32 countHigh) {
    return generate(info, secret, secretLen, countLow, countHigh, 2, KEYSHARE_ERR2_GEN_COUNT);
}

OXU_API int KEYSHAREFS_Gen3SharedInfo(SharedInfo *info, const BYTE *secret, BWT secretLen,
                                      BT32 countLow, BT32 countHigh) {
    return generate(info, secret, secretLen, countLow, countHigh, 3, KEYSHARE_ERR3_GEN_COUNT);
}

// The caller chooses the shares by placing them at positions 0 and 1. out and outLen are written
// only on success.
OXU_API int KEYSHAREFS_Recover2SharedInfo(BYTE *out, BWT *outLen, const SharedInfo *info) {
    if (out == nullptr || outLen == nullptr || info == nullptr) return -1;
    MINT S;
    int rc = line(&S, nullptr, info);
    if (rc == 0) write_secret(out, outLen, &S);
    oxu::wipe(&S, sizeof S);
    return rc;
}

// Lagrange interpolation at zero over shares 0, 1 and 2, scaled by
// D = (x0 - x1)(x1 - x2)(x0 - x2).
OXU_API int KEYSHAREFS_Recover3SharedInfo(BYTE *out, BWT *outLen, const SharedInfo *info) {
    if (out == nullptr || outLen == nullptr || info == nullptr) return -1;
    int n = share_count(info);
    if (n < 3) return KEYSHARE_ERR3_COUNT;
    if (!record_ok(info, n)) return -1;
    if (is_zero(&info->prime)) return KEYSHARE_ERR3_NO_INVERSE;
    Field f{&info->prime};
    MINT x[3], y[3], d01, d12, d02, D, t, acc;
    for (int i = 0; i < 3; ++i) {
        f.reduce(&x[i], &info->shares[i].x);
        f.reduce(&y[i], &info->shares[i].y);
    }
    f.sub(&d01, &x[0], &x[1]);
    f.sub(&d12, &x[1], &x[2]);
    f.sub(&d02, &x[0], &x[2]);
    int rc = 0;
    // Any equal pair would make D zero, so this is caught before the inversion and gets its own
    // code.
    if (is_zero(&d01) || is_zero(&d12) || is_zero(&d02)) rc = KEYSHARE_ERR3_EQUAL_X;
    if (rc == 0) {
        f.mul(&D, &d01, &d12);
        f.mul(&D, &D, &d02);
        if (MINT_Inverse(&D, &D, &info->prime) != 0) rc = KEYSHARE_ERR3_NO_INVERSE;
    }
    if (rc == 0) {
        MINT d20;
        // The third difference is x2 - x0, not d02, so that its sign matches the middle Lagrange
        // term once everything is divided by D.
        f.sub(&d20, &x[2], &x[0]);
        const MINT *diff[3] = {&d12, &d20, &d01};
        acc.count = 0;
        // Modulo 17, the points (1, 10), (2, 2) and (3, 15) give terms 8, 12 and 4, which sum to
        // 7. D is 15 with inverse 8, so S = 56 mod 17 = 5. One inversion serves all three terms.
        for (int i = 0; i < 3; ++i) {
            const MINT *a = &x[(i + 1) % 3], *b = &x[(i + 2) % 3];
            f.mul(&t, &y[i], a);
            f.mul(&t, &t, b);
            f.mul(&t, &t, diff[i]);
            f.add(&acc, &acc, &t);
        }
        f.mul(&acc, &acc, &D);
        write_secret(out, outLen, &acc);
    }
    MINT *all[] = {&x[0], &x[1], &x[2], &y[0], &y[1], &y[2], &D, &t, &acc};
    for (MINT *v : all) oxu::wipe(v, sizeof *v);
    return rc;
}

// Computes another point on the line through shares 0 and 1. info is not changed, so adding the
// new share to it is left to the caller.
OXU_API int KEYSHAREFS_Repro2SharedInfo(SharePoint *share, const SharedInfo *info) {
    if (share == nullptr || info == nullptr) return -1;
    MINT S, a;
    int rc = line(&S, &a, info);
    SharePoint p;
    if (rc == 0) {
        Field f{&info->prime};
        int n = share_count(info);
        // One bit less than the prime keeps each drawn x below P without reduction, matching the
        // range used by generate.
        BWT bits = MINT_GetBitLength(&info->prime) - 1;
        bool fresh = false;
        for (int draw = 0; rc == 0 && !fresh && draw < kPointDraws; ++draw) {
            rc = MINT_Rand(&p.x, bits);
            p.x.count = sig(&p.x);
            fresh = !is_zero(&p.x);
            // The new x is compared with all n recorded shares, not just the two defining the
            // line. Stored values are reduced first because equality modulo P is what matters.
            for (int i = 0; rc == 0 && fresh && i < n; ++i) {
                MINT xi;
                f.reduce(&xi, &info->shares[i].x);
                if (MINT_Compare(&xi, &p.x) == 0) fresh = false;
            }
        }
        if (rc == 0 && !fresh) rc = -1;
        if (rc == 0) {
            f.mul(&p.y, &a, &p.x);
            f.add(&p.y, &p.y, &S);
            *share = p;
        }
    }
    oxu::wipe(&S, sizeof S);
    oxu::wipe(&a, sizeof a);
    oxu::wipe(&p, sizeof p);
    return rc;
}

}  // extern "C"

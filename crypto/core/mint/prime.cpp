// Prime testing and generation: see oxu_cc-3.2/prime.h.
#include "oxu_cc-3.2/prime.h"

#include <string.h>

#include "mint_internal.h"
#include "mint_rand_internal.h"
#include "prime_internal.h"
#include "util.h"

namespace {

using oxu::RandSource;
using oxu::mint::norm;

// Every odd prime below 2000.
// clang-format off
const BT32 kSmallPrimes[] = {
    3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47,
    53, 59, 61, 67, 71, 73, 79, 83, 89, 97, 101, 103, 107, 109,
    113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191,
    193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269,
    271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353,
    359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439,
    443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509, 521, 523,
    541, 547, 557, 563, 569, 571, 577, 587, 593, 599, 601, 607, 613, 617,
    619, 631, 641, 643, 647, 653, 659, 661, 673, 677, 683, 691, 701, 709,
    719, 727, 733, 739, 743, 751, 757, 761, 769, 773, 787, 797, 809, 811,
    821, 823, 827, 829, 839, 853, 857, 859, 863, 877, 881, 883, 887, 907,
    911, 919, 929, 937, 941, 947, 953, 967, 971, 977, 983, 991, 997, 1009,
    1013, 1019, 1021, 1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069, 1087, 1091, 1093,
    1097, 1103, 1109, 1117, 1123, 1129, 1151, 1153, 1163, 1171, 1181, 1187, 1193, 1201,
    1213, 1217, 1223, 1229, 1231, 1237, 1249, 1259, 1277, 1279, 1283, 1289, 1291, 1297,
    1301, 1303, 1307, 1319, 1321, 1327, 1361, 1367, 1373, 1381, 1399, 1409, 1423, 1427,
    1429, 1433, 1439, 1447, 1451, 1453, 1459, 1471, 1481, 1483, 1487, 1489, 1493, 1499,
    1511, 1523, 1531, 1543, 1549, 1553, 1559, 1567, 1571, 1579, 1583, 1597, 1601, 1607,
    1609, 1613, 1619, 1621, 1627, 1637, 1657, 1663, 1667, 1669, 1693, 1697, 1699, 1709,
    1721, 1723, 1733, 1741, 1747, 1753, 1759, 1777, 1783, 1787, 1789, 1801, 1811, 1823,
    1831, 1847, 1861, 1867, 1871, 1873, 1877, 1879, 1889, 1901, 1907, 1913, 1931, 1933,
    1949, 1951, 1973, 1979, 1987, 1993, 1997, 1999,
};
// clang-format on
const int kSmallPrimeCount = sizeof kSmallPrimes / sizeof kSmallPrimes[0];

// Candidates tried before a generator gives up. Primes of b bits in a residue class coprime to
// the modulus have density at least about 1.4 / b among the candidates (after an exponent
// condition), so this bound fails a satisfiable request with probability below e^-280.
BT32 candidate_bound(BWT bits) { return 200 * bits + 2000; }

bool is_one(const MINT *x) {
    BWT n = norm(oxu::mint::used(x), x->words);
    return n == 1 && x->words[0] == 1;
}

// 1: x (odd, normalised) has a factor in the table or is one of its primes (2: x is one).
int trial_division(const MINT *x) {
    if (x->count == 1 && x->words[0] < 2000) {
        for (int i = 0; i < kSmallPrimeCount; ++i)
            if (kSmallPrimes[i] == x->words[0]) return 2;
        return 1;
    }
    // Remainders by products of a few table primes, one pass over x per product.
    int i = 0;
    while (i < kSmallPrimeCount) {
        uint64_t prod = kSmallPrimes[i];
        int j = i + 1;
        while (j < kSmallPrimeCount && prod * kSmallPrimes[j] <= 0xFFFFFFFFu)
            prod *= kSmallPrimes[j++];
        BWT rem = 0;
        MINT_ModInteger(&rem, x, (BWT)prod);
        for (int k = i; k < j; ++k)
            if (rem % kSmallPrimes[k] == 0) return 1;
        i = j;
    }
    return 0;
}

// gcd(p - 1, e) = 1, or no condition (e null or 1).
bool exponent_ok(const MINT *p, const MINT *e) {
    if (e == nullptr || is_one(e)) return true;
    MINT pm1, g;
    MINT_SubInteger(&pm1, p, 1);
    MINT_BinGCD(&g, e, &pm1);
    return is_one(&g);
}

void set_bit(MINT *x, BWT bit) {
    BWT w = bit / 32;
    while (x->count <= w) x->words[x->count++] = 0;
    x->words[w] |= 1u << (bit % 32);
}

// x = 2^bits.
void pow2(MINT *x, BWT bits) {
    x->count = 0;
    set_bit(x, bits);
}

}  // namespace

namespace oxu {

int mr_precheck(MINT *x) {
    x->count = norm(mint::used(x), x->words);
    if (x->count == 0 || (x->words[0] & 1) == 0) return 0;
    if (x->count > MINT_MAX_MODULUS_WORDS) return 0;
    switch (trial_division(x)) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
    }
}

BWT mr_test(RandSource *src, MINT *x, BWT rounds) {
    int pre = mr_precheck(x);
    if (pre != 2) return (BWT)pre;
    return mr_rounds(src, x, rounds);
}

BWT mr_rounds(RandSource *src, MINT *x, BWT rounds) {
    // x - 1 = d 2^s with d odd.
    MINT t, d, one, y, a;
    MINT_SubInteger(&t, x, 1);
    t.count = norm(t.count, t.words);
    BWT s = 0;
    while (((t.words[s / 32] >> (s % 32)) & 1) == 0) ++s;
    MINT_RightShift2(&d, &t, s);
    MINT_SetByInteger(&one, 1);
    BWT result = 1;
    for (BWT round = 0; round < rounds && result == 1; ++round) {
        // A base from [2, x - 2]: 0, 1 and x - 1 prove nothing (0 would even fail a prime).
        if (mint_rand_between(src, &a, &one, &t) != 0) {
            result = 0;
            break;
        }
        if (MINT_mont_exp_mod(&y, &a, &d, x) != 0) {
            result = 0;
            break;
        }
        if (MINT_Compare(&y, &one) == 0 || MINT_Compare(&y, &t) == 0) continue;
        result = 0;
        for (BWT i = 1; i < s; ++i) {
            if (MINT_Square(&y, &y) != 0 || MINT_ModClassic(&y, x) != 0) break;
            if (MINT_Compare(&y, &t) == 0) {
                result = 1;
                break;
            }
            if (MINT_Compare(&y, &one) == 0) break;
        }
    }
    MINT_ClearSecurely(&a);
    MINT_ClearSecurely(&y);
    MINT_ClearSecurely(&d);
    MINT_ClearSecurely(&t);
    return result;
}

// The cheap filters first: trial division rejects most candidates, the gcd a few more, and
// only the rest pay for exponentiations.
static bool acceptable(RandSource *src, MINT *p, const MINT *e, BWT rounds) {
    int pre = mr_precheck(p);
    if (pre == 0 || !exponent_ok(p, e)) return false;
    return pre == 1 || mr_rounds(src, p, rounds) == 1;
}

int gen_prime(RandSource *src, MINT *p, BWT minBits, BWT maxBits, const MINT *e) {
    if (maxBits < 2 || minBits > maxBits || maxBits > MINT_MAX_MODULUS_BITS) {
        p->count = 0;
        return -1;
    }
    BWT rounds = PRIME_SelectMRIter(minBits);
    BT32 bound = candidate_bound(maxBits);
    for (BT32 i = 0; i < bound; ++i) {
        int rc = mint_rand_range(src, p, minBits, maxBits);
        if (rc != 0) return rc;
        set_bit(p, 0);
        if (acceptable(src, p, e, rounds)) {
            p->count = norm(p->count, p->words);
            return 0;
        }
    }
    MINT_ClearSecurely(p);
    return -1;
}

int gen_prime_congruence(RandSource *src, MINT *p, const MINT *r, const MINT *m, BWT minBits,
                         BWT maxBits, const MINT *e) {
    MINT rr, m2, lo, hi, k, t;
    p->count = 0;
    if (maxBits < 2 || minBits > maxBits || maxBits > MINT_MAX_MODULUS_BITS) return -1;
    if (MINT_GetBitLength(m) == 0 || MINT_GetBitLength(m) > MINT_MAX_MODULUS_BITS) return -1;
    // r' = r, or r + m for an even r; it must be odd.
    mint::set_record(&rr, r);
    rr.count = norm(mint::used(&rr), rr.words);
    if (rr.count == 0 || (rr.words[0] & 1) == 0) {
        if (MINT_Add(&rr, &rr, m) != 0) return -1;
        rr.count = norm(rr.count, rr.words);
    }
    if (rr.count == 0 || (rr.words[0] & 1) == 0) return -1;
    if (MINT_Add(&m2, m, m) != 0) return -1;
    m2.count = norm(m2.count, m2.words);
    // p = r' + k 2m with 2^(minBits-1) <= p < 2^maxBits: k from kmin to kmax; the draw below
    // takes k + 1 strictly between kmin and kmax + 2.
    MINT top, bottom;
    pow2(&top, maxBits);
    if (MINT_Compare(&rr, &top) >= 0) return -1;
    MINT_Sub(&t, &top, &rr);
    MINT_SubInteger(&t, &t, 1);                      // 2^maxBits - 1 - r'
    if (MINT_Div(&hi, &t, &t, &m2) != 0) return -1;  // kmax
    if (MINT_AddInteger(&hi, &hi, 2) != 0) return -1;
    MINT_SetByInteger(&lo, 0);  // kmin
    if (minBits > 1) {
        pow2(&bottom, minBits - 1);
        if (MINT_Compare(&bottom, &rr) > 0) {
            MINT_Sub(&t, &bottom, &rr);
            MINT rem;
            if (MINT_Div(&lo, &rem, &t, &m2) != 0) return -1;
            if (MINT_GetBitLength(&rem) != 0 && MINT_AddInteger(&lo, &lo, 1) != 0) return -1;
        }
    }
    // No k at all (kmax < kmin): the first draw refuses the empty interval.

    BWT rounds = PRIME_SelectMRIter(minBits);
    BT32 bound = candidate_bound(maxBits);
    for (BT32 i = 0; i < bound; ++i) {
        int rc = mint_rand_between(src, &k, &lo, &hi);
        if (rc != 0) return rc;
        MINT_SubInteger(&k, &k, 1);
        if (MINT_Mult(p, &k, &m2) != 0 || MINT_Add(p, p, &rr) != 0) {
            p->count = 0;
            return -1;
        }
        p->count = norm(p->count, p->words);
        BWT bl = MINT_GetBitLength(p);
        if (bl < minBits || bl > maxBits) continue;
        if (acceptable(src, p, e, rounds)) {
            MINT_ClearSecurely(&k);
            return 0;
        }
    }
    MINT_ClearSecurely(&k);
    MINT_ClearSecurely(p);
    return -1;
}

}  // namespace oxu

extern "C" {

OXU_API BWT PRIME_SelectMRIter(BWT bits) {
    if (bits == 1024) return 4;
    if (bits == 512) return 8;
    if (bits == 160) return 34;
    if (bits > 1853) return 2;
    if (bits >= 1233) return 3;
    if (bits >= 927) return 4;
    if (bits >= 747) return 5;
    if (bits >= 627) return 6;
    if (bits >= 543) return 7;
    if (bits >= 480) return 8;
    if (bits >= 253) return 17;
    if (bits >= 191) return 25;
    if (bits >= 160) return 34;
    return 50;
}

OXU_API BWT PRIME_MRTest(MINT *x, BWT rounds) {
    // Candidates that trial division settles never pay for a generator.
    int pre = oxu::mr_precheck(x);
    if (pre != 2) return (BWT)pre;
    if (rounds == 0) return 1;
    RandSource src;
    if (oxu::rand_open(&src) != 0) return 0;
    BWT r = oxu::mr_rounds(&src, x, rounds);
    oxu::rand_close(&src);
    return r;
}

OXU_API int PRIME_GeneratePrime(MINT *p, BWT minBits, BWT maxBits, const MINT *e) {
    RandSource src;
    int rc = oxu::rand_open(&src);
    if (rc == 0)
        rc = oxu::gen_prime(&src, p, minBits, maxBits, e);
    else
        p->count = 0;
    oxu::rand_close(&src);
    return rc;
}

OXU_API int PRIME_GeneratePrimeCongruence(MINT *p, const MINT *r, const MINT *m, BWT minBits,
                                          BWT maxBits, const MINT *e) {
    RandSource src;
    int rc = oxu::rand_open(&src);
    if (rc == 0)
        rc = oxu::gen_prime_congruence(&src, p, r, m, minBits, maxBits, e);
    else
        p->count = 0;
    oxu::rand_close(&src);
    return rc;
}

OXU_API int PRIME_GenerateStrongPrime(MINT *p, BWT minBits, BWT maxBits, const MINT *e, BWT bits1,
                                      BWT bits2, BWT bits3) {
    p->count = 0;
    RandSource src;
    int rc = oxu::rand_open(&src);
    if (rc != 0) return rc;
    MINT p1, p2, p3, one, i1, i2, m, u, v, r0;
    MINT_SetByInteger(&one, 1);
    rc = oxu::gen_prime(&src, &p3, bits3, bits3, nullptr);
    if (rc == 0) rc = oxu::gen_prime(&src, &p2, bits2, bits2, nullptr);
    if (rc == 0) rc = oxu::gen_prime_congruence(&src, &p1, &one, &p3, bits1, bits1, nullptr);
    // u = 1 (mod p1), 0 (mod p2); v = 0 (mod p1), 1 (mod p2). p1 and p2 differ unless both
    // draws hit the same prime, which the inverse then refuses.
    if (rc == 0 && (MINT_Inverse(&i1, &p2, &p1) != 0 || MINT_Inverse(&i2, &p1, &p2) != 0)) rc = -1;
    if (rc == 0 && (MINT_Mult(&m, &p1, &p2) != 0 || MINT_Mult(&u, &p2, &i1) != 0 ||
                    MINT_Mult(&v, &p1, &i2) != 0))
        rc = -1;
    if (rc == 0) {
        // r0 = u - v mod m, so that r0 = 1 (mod p1) and r0 = -1 (mod p2) whichever of u and v
        // is larger: p - 1 then carries p1 (whose p1 - 1 carries p3) and p + 1 carries p2.
        m.count = norm(m.count, m.words);
        if (MINT_ModClassic(&u, &m) != 0 || MINT_ModClassic(&v, &m) != 0) rc = -1;
    }
    if (rc == 0) {
        if (MINT_Compare(&u, &v) >= 0) {
            MINT_Sub(&r0, &u, &v);
        } else {
            MINT_Add(&r0, &u, &m);
            MINT_Sub(&r0, &r0, &v);
        }
        rc = oxu::gen_prime_congruence(&src, p, &r0, &m, minBits, maxBits, e);
    }
    MINT *secrets[] = {&p1, &p2, &p3, &i1, &i2, &m, &u, &v, &r0};
    for (MINT *s : secrets) MINT_ClearSecurely(s);
    oxu::rand_close(&src);
    return rc;
}

OXU_API int p_max(MINT *x, BWT bits) {
    if (bits > 32 * MINT_MAX_WORDS) {
        x->count = 0;
        return -1;
    }
    BWT n = (bits + 31) / 32;
    for (BWT i = 0; i < n; ++i) x->words[i] = 0xFFFFFFFFu;
    if (bits % 32 != 0) x->words[n - 1] = (1u << (bits % 32)) - 1;
    x->count = n;
    return 0;
}

OXU_API int p_min(MINT *x, BWT bits) {
    x->count = 0;
    if (bits > 32 * MINT_MAX_WORDS) return -1;
    if (bits > 0) pow2(x, bits - 1);
    return 0;
}

}  // extern "C"

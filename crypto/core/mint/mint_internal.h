// Word-array kernels shared by the MINT units (see oxu_cc-3.2/mint.h). None of them checks sizes:
// the MINT-level functions do, and the kernels only ever work on buffers they were sized for.
#ifndef OXU_CC_MINT_INTERNAL_H
#define OXU_CC_MINT_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include "oxu_cc-3.2/mint.h"

namespace oxu {
namespace mint {

const BWT kMax = MINT_MAX_WORDS;
// Scratch width for intermediates one or two words longer than a record.
const BWT kWork = MINT_MAX_WORDS + 4;

inline BWT norm(BWT n, const BT32 *w) {
    while (n > 0 && w[n - 1] == 0) --n;
    return n;
}
// A record's count as far as it may be read: never beyond the record.
inline BWT used(const MINT *x) { return x->count > kMax ? kMax : x->count; }
inline bool bad(const MINT *x) { return x->count > kMax; }
inline BWT sig(const MINT *x) { return norm(used(x), x->words); }

inline void copy_words(BT32 *r, const BT32 *a, BWT n) {
    if (r != a && n > 0) memmove(r, a, (size_t)n * 4);
}
inline void zero_words(BT32 *r, BWT n) {
    if (n > 0) memset(r, 0, (size_t)n * 4);
}
inline void set_record(MINT *r, const MINT *a) {
    if (r != a) memcpy(r, a, sizeof(MINT));
}
// Cuts x's count to its significant words.
inline void normalise(MINT *x) { x->count = sig(x); }
// A caller's record copied with its count normalised; false when its count exceeds the record.
inline bool copy_normalised(MINT *r, const MINT *a) {
    if (bad(a)) return false;
    set_record(r, a);
    normalise(r);
    return true;
}

// Compares values of two word arrays (missing words read as zero): 1, 0, -1.
int cmp_words(BWT an, const BT32 *a, BWT bn, const BT32 *b);
// r = a + b with an >= bn; returns the carry (r gets an words). r may alias a or b.
BT32 add_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn);
// r = a - b with a >= b by value, an >= bn; returns the borrow. r may alias a or b.
BT32 sub_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn);
// r (an + bn words) = a * b; r must not overlap a or b.
void mul_words(BT32 *r, const BT32 *a, BWT an, const BT32 *b, BWT bn);
// rp[0..n) += ap[0..n) * w; returns the carry word.
BT32 mul_add_words_n(BT32 *rp, const BT32 *ap, BWT n, BT32 w);
// r (2n words) = a^2; r must not overlap a.
void sqr_words(BT32 *r, const BT32 *a, BWT n);
// Right shift of n words by s bits (0..31) in place or into r (r <= a).
void shr_bits(BT32 *r, const BT32 *a, BWT n, unsigned s);

// Long division. x (xn words, mn <= xn <= kWork) is replaced by x mod m, q (if not null) receives
// xn - mn + 1 quotient words, with mn = the divisor's significant words (> 0). m is read only.
void divmod_words(BT32 *q, BT32 *x, BWT xn, const BT32 *m, BWT mn);

// Montgomery product of nl-word values below N (nl <= MINT_MAX_MODULUS_WORDS): r = a b R^-1
// mod N as nl words. a == b squares. r may be a or b. n0 = -N^-1 mod 2^32.
void mont_mul_words(BT32 *r, const BT32 *a, const BT32 *b, const BT32 *N, BWT nl, BT32 n0);
// Montgomery reduction of t (2nl words, t < N R) into r (nl words); t is cleared.
void mont_reduce_words(BT32 *r, BT32 *t, const BT32 *N, BWT nl, BT32 n0);

// AVX2 Montgomery product on 28-bit digits (mint_mont_avx2.cpp). A value of D digits (D a
// multiple of 4) is stored in D + kDigitPad lanes, the padding zero.
const size_t kMaxDigits = 76;
const size_t kDigitPad = 4;
size_t digits_for(BWT nl);  // D for an nl-word modulus: 28 D >= 32 nl + 2
void to_digits(uint64_t *d, size_t D, const BT32 *w, BWT nl);
void from_digits(BT32 *w, BWT n, const uint64_t *d, size_t D);
// r = a b / 2^(28 D) mod N, below 2N for inputs below 2N; n0 = -N^-1 mod 2^28. r may be a or b.
void amm_avx2(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
              uint64_t n0);

// AVX-512 IFMA Montgomery product on 52-bit digits (mint_mont_ifma.cpp; x86-64 only, where
// ifma_usable() says so). A value of D digits is stored in ifma_lanes(D) lanes (a multiple of
// eight), the lanes past D zero.
const size_t kMaxDigits52 = 41;  // 52 D >= 32 * 65 + 2
size_t digits52_for(BWT nl);     // D for an nl-word modulus: 52 D >= 32 nl + 2
inline size_t ifma_lanes(size_t D) { return (D + 7) & ~(size_t)7; }
const size_t kMaxLanes52 = 48;
bool ifma_usable();
void to_digits52(uint64_t *d, size_t D, const BT32 *w, BWT nl);
void from_digits52(BT32 *w, BWT n, const uint64_t *d, size_t D);
// r = a b / 2^(52 D) mod N, below 2N for inputs below 2N, with normalised digits;
// n0 = -N^-1 mod 2^52. r may be a or b.
void amm_ifma(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *N, size_t D,
              uint64_t n0);
// Two such products of the same digit count at once (r[i] = a[i] b[i] / 2^(52 D) mod N[i]),
// each digit for digit what amm_ifma gives; r[i] may be a[i] or b[i].
void amm_ifma2(uint64_t *const r[2], const uint64_t *const a[2], const uint64_t *const b[2],
               const uint64_t *const N[2], size_t D, const uint64_t n0[2]);
// out = tab[idx] of `entries` values of `lanes` lanes each, every entry read alike: the index
// may be secret.
void ifma_select(uint64_t *out, const uint64_t *tab, size_t lanes, size_t entries, size_t idx);

// r[i] = base^exp[i] mod mod[i], both at once with amm_ifma2, for two odd moduli of 8 words or
// more and the same digit count, nonzero exponents and a base that neither modulus divides;
// the records come out as MINT_mont_exp_mod writes them. Returns 1 (nothing written) where
// those do not hold or the processor lacks IFMA, -1 if memory runs out, else 0.
int mont_exp_mod2(MINT *const r[2], const MINT *base, const MINT *const exp[2],
                  const MINT *const mod[2]);

// -N^-1 mod 2^64 for odd n0: Newton's iteration doubles the correct low bits each step.
inline uint64_t neg_inverse_u64(uint64_t n0) {
    uint64_t x = n0;  // correct to 3 bits for odd n0
    for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
    return (uint64_t)0 - x;
}

}  // namespace mint
}  // namespace oxu

#endif

// Prime test and generation over a given random source (see oxu_cc-3.2/prime.h), for the
// library's generators that already hold one.
#ifndef OXU_CC_PRIME_INTERNAL_H
#define OXU_CC_PRIME_INTERNAL_H

#include "mint_rand_internal.h"

namespace oxu {

// 0 composite, 1 prime (even, small, table, too large settled here), 2 needs the rounds.
int mr_precheck(MINT *x);
BWT mr_test(RandSource *src, MINT *x, BWT rounds);
// The rounds alone, for an x that mr_precheck left undecided.
BWT mr_rounds(RandSource *src, MINT *x, BWT rounds);
int gen_prime(RandSource *src, MINT *p, BWT minBits, BWT maxBits, const MINT *e);
int gen_prime_congruence(RandSource *src, MINT *p, const MINT *r, const MINT *m, BWT minBits,
                         BWT maxBits, const MINT *e);

}  // namespace oxu

#endif

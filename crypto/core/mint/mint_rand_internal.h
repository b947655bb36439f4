// Random bytes and random MINTs for the library's own generators (see oxu_cc-3.2/mint_rand.h).
// A generation loop opens one Hash_DRBG for all its draws instead of paying for a fresh
// instantiation per candidate; a null source means one one-shot draw per call.
#ifndef OXU_CC_MINT_RAND_INTERNAL_H
#define OXU_CC_MINT_RAND_INTERNAL_H

#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/mint.h"

namespace oxu {

struct RandSource {
    HashDRBGState st;
    int live;
};

// Instantiates a SHA-256 Hash_DRBG from system entropy: 0, or the generator's code.
int rand_open(RandSource *src);
// Wipes the state.
void rand_close(RandSource *src);
// n bytes (n <= 65536); 0, or the generator's code with out zeroed.
int rand_fill(RandSource *src, BYTE *out, BT32 n);

// The MINT draws of mint_rand.h over a given source.
int mint_rand(RandSource *src, MINT *x, BWT bits);
int mint_rand_range(RandSource *src, MINT *x, BWT minBits, BWT maxBits);
int mint_rand_between(RandSource *src, MINT *x, const MINT *lo, const MINT *hi);

}  // namespace oxu

#endif

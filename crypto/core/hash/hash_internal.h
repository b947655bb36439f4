// Library-internal hooks of the hash interface (see hash_op.h for the public side).
#ifndef OXU_CC_HASH_INTERNAL_H
#define OXU_CC_HASH_INTERNAL_H

#include <stddef.h>

#include "oxu_cc-3.2/hash_op.h"

// Compresses nblocks whole blocks read straight from caller data (which it must not modify)
// into the chaining state; gives exactly the state that nblocks CompressBlock calls would.
typedef void (*HashBlocksFn)(void *state, const BYTE *data, size_t nblocks);

// The multi-block path of a descriptor, or null when it has none. Chosen by address.
HashBlocksFn oxu_hash_blocks_for(AlgDesc hash);

// The same on two independent states at once, where running them together is faster than one
// after the other; null otherwise.
typedef void (*HashBlocks2Fn)(void *state_a, const BYTE *data_a, void *state_b, const BYTE *data_b,
                              size_t nblocks);
HashBlocks2Fn oxu_hash_blocks2_for(AlgDesc hash);

#endif

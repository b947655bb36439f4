// Key objects as BCIPHER_NewKey lays them out: the public BCipherKey, then what GCM keeps per key
// (H = E_K(0^128) and its powers, which depend on the key alone), then the round keys, in one
// allocation. The public part keeps its layout and size; an object a caller lays out itself
// (its roundKey elsewhere) has no room for the rest and is served without it.
//
// The GCM part is filled on first use, by whichever thread claims it, and published with a
// release store, so a keyed object may serve several threads at once as before. Re-keying,
// wiping and releasing empty it; as for the round keys, the caller keeps those apart from use.
#ifndef OXU_CC_KEY_OBJECT_H
#define OXU_CC_KEY_OBJECT_H

#include <stddef.h>

#include "ghash_internal.h"
#include "oxu_cc-3.2/bcipher_op.h"

namespace oxu {

enum : unsigned { GCM_KEY_EMPTY = 0, GCM_KEY_FILLING = 1, GCM_KEY_READY = 2 };

struct KeyBlock {
    BCipherKey pub;      // first: a key object's address is its block's
    unsigned gcm_state;  // GCM_KEY_*, read and written atomically
    GHashKey gcm;        // valid in GCM_KEY_READY
};

// The round keys follow at a fixed offset, aligned for any cipher's loads.
const size_t KEY_ROUND_KEYS_AT = (sizeof(KeyBlock) + 63) & ~(size_t)63;

// The block of a key object made by BCIPHER_NewKey or BCIPHER_DupKey, or NULL for one laid out
// elsewhere: only this layout has its round keys right after the block.
inline KeyBlock *key_block(const BCipherKey *key) {
    BYTE *base = reinterpret_cast<BYTE *>(const_cast<BCipherKey *>(key));
    return key->roundKey == base + KEY_ROUND_KEYS_AT ? reinterpret_cast<KeyBlock *>(base) : nullptr;
}

// Empties the GCM part (the round keys change or are wiped).
inline void key_forget_gcm(KeyBlock *b) {
    ghash_wipe(&b->gcm);
    __atomic_store_n(&b->gcm_state, (unsigned)GCM_KEY_EMPTY, __ATOMIC_RELEASE);
}

}  // namespace oxu

#endif

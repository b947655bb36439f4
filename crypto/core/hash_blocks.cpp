// Multi-block paths of the hash descriptors that have one (see hash_internal.h).
#include "hash_internal.h"
#include "oxu_cc-3.2/sha.h"
#include "sha_common.h"

namespace {

// These adapters give the compressions one shared signature. The state behind the void pointer
// must have the word width its adapter casts to.
void sha1Blocks(void *s, const BYTE *d, size_t n) { sha1_blocks_portable(static_cast<BT32 *>(s), d, n); }
void sha256Blocks(void *s, const BYTE *d, size_t n) { sha256_blocks_portable(static_cast<BT32 *>(s), d, n); }
void sha512Blocks(void *s, const BYTE *d, size_t n) { sha512_blocks_portable(static_cast<uint64_t *>(s), d, n); }

}  // namespace

// Matches by descriptor address, so a copied descriptor gets nullptr. SHA-224 and SHA-384 use
// their larger siblings' compression.
HashBlocksFn oxu_hash_blocks_for(AlgDesc hash) {
    if (hash == &sha256 || hash == &sha224) return sha256Blocks;
    if (hash == &sha1) return sha1Blocks;
    if (hash == &sha512 || hash == &sha384) return sha512Blocks;
    return nullptr;
}

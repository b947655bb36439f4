// Multi-block paths of the hash descriptors that have one (see hash_internal.h).
#include "hash_internal.h"
#include "oxu_cc-3.2/sha.h"
#include "sha_common.h"

namespace {

// Adapters like this one give the block functions the void * signature of HashBlocksFn. The cast
// must match the hash's word size: 32-bit here, 64-bit for SHA-512.
void sha1_blocks(void *s, const BYTE *d, size_t n) {
    sha1_blocks_portable(static_cast<BT32 *>(s), d, n);
}
void sha256_blocks(void *s, const BYTE *d, size_t n) {
    sha256_blocks_portable(static_cast<BT32 *>(s), d, n);
}
void sha512_blocks(void *s, const BYTE *d, size_t n) {
    sha512_blocks_portable(static_cast<uint64_t *>(s), d, n);
}
void sha1_blocks_ni(void *s, const BYTE *d, size_t n) {
    sha1_blocks_shani(static_cast<BT32 *>(s), d, n);
}
void sha256_blocks_ni(void *s, const BYTE *d, size_t n) {
    sha256_blocks_shani(static_cast<BT32 *>(s), d, n);
}
// One n serves both lanes, so messages of unequal length can share this call just for the blocks
// they have in common.
void sha256_blocks_ni2(void *s, const BYTE *d, void *t, const BYTE *e, size_t n) {
    sha256_blocks_shani_x2(static_cast<BT32 *>(s), d, static_cast<BT32 *>(t), e, n);
}
#if defined(__x86_64__)
void sha512BlocksAvx2(void *s, const BYTE *d, size_t n) {
    sha512_blocks_avx2(static_cast<uint64_t *>(s), d, n);
}
void sha512BlocksAvx512(void *s, const BYTE *d, size_t n) {
    sha512_blocks_avx512(static_cast<uint64_t *>(s), d, n);
}
#endif

}  // namespace

// SHA-224 and SHA-384 take the path of their larger sibling: they differ in initial values and
// digest length, which block compression never sees.
HashBlocksFn oxu_hash_blocks_for(AlgDesc hash) {
    if (hash == &sha256 || hash == &sha224)
        return oxu::cpu_has(kShaNiFeatures) ? sha256_blocks_ni : sha256_blocks;
    if (hash == &sha1) return oxu::cpu_has(kShaNiFeatures) ? sha1_blocks_ni : sha1_blocks;
    if (hash == &sha512 || hash == &sha384) {
#if defined(__x86_64__)
        // Tested before AVX2, so a processor with both gets the AVX-512 version.
        if (oxu::cpu_has(kSha512Avx512Features)) return sha512BlocksAvx512;
        if (oxu::cpu_has(kSha512Avx2Features)) return sha512BlocksAvx2;
#endif
        return sha512_blocks;
    }
    // Null, as for MD5 and RIPEMD-160, makes hash_op.cpp compress one buffered block at a time.
    return nullptr;
}

HashBlocks2Fn oxu_hash_blocks2_for(AlgDesc hash) {
    if ((hash == &sha256 || hash == &sha224) && oxu::cpu_has(kShaNiFeatures))
        return sha256_blocks_ni2;
    return nullptr;
}

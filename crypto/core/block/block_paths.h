// Multi-block paths of the block-cipher descriptors that have them: one table (block_paths.cpp)
// with a row per implementation, keyed by descriptor, as oxu_hash_blocks_for is for the hashes.
// The modes and the authenticated modes ask it once per call and go one block at a time
// through the descriptor for whatever it leaves out. A new fast path is one row.
//
// Every entry works on whole 16-byte blocks, needs no alignment and gives exactly what the
// descriptor's block functions give one block at a time. The ECB, CBC, counter and GCM entries
// read in and write out in one pass, so the API needs no copy before the cipher: in and out are
// the same buffer or do not overlap. CCM works in place. nr is the row's round count; rk a
// buffer filled by the descriptor's MakeRoundKey.
#ifndef OXU_CC_BLOCK_PATHS_H
#define OXU_CC_BLOCK_PATHS_H

#include <stddef.h>

#include <type_traits>

#include "oxu_cc-3.2/cc_define.h"

namespace oxu {

struct GHashKey;  // ghash_internal.h

typedef void (*BlockFn)(BYTE *block, const void *roundKey);

// ECB over nblocks.
typedef void (*EcbPath)(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
// CBC; iv ends as the last ciphertext block (unchanged for no blocks).
typedef void (*CbcPath)(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                        BYTE *iv);
// out = in ^ keystream of counter blocks; the counter advances by nblocks, as one big-endian
// number over the whole block (ctr) or over its last four bytes only (ctr32).
typedef void (*CtrPath)(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                        BYTE *counter);
// CCM over whole blocks: CBC-MAC state mac over the plaintext beside the ctr32 keystream.
typedef void (*CcmPath)(int nr, const void *rk, BYTE *data, size_t nblocks, BYTE mac[16],
                        BYTE ctr[16], bool encrypt);
// GCM's payload in one pass: out = in ^ the ctr32 keystream, and the GHASH state y under k over
// the ciphertext. Takes whole batches only and returns the blocks it took (possibly none),
// leaving the rest to the caller; ctr advances by that many.
typedef size_t (*GcmPath)(int nr, const void *rk, const GHashKey *k, BYTE y[16], const BYTE *in,
                          BYTE *out, size_t nblocks, BYTE ctr[16], bool encrypt);

struct BlockPaths {
    int rounds;  // 0: the descriptor has no row
    EcbPath ecb_enc, ecb_dec;
    CbcPath cbc_enc, cbc_dec;
    CtrPath ctr, ctr32;
    CcmPath ccm;
    GcmPath gcm;
};

// The entries of alg's rows that this processor runs (with the hardware paths on), the first
// row giving each; all null for a descriptor without rows.
BlockPaths block_paths_for(AlgDesc alg);
// The same for the descriptor whose EncryptBlock slot this is (the authenticated modes are
// handed the slot, not the descriptor).
BlockPaths block_paths_for_slot(BlockFn encryptBlock);

// Calls f with the round count as a compile-time constant (14, else AES-128's 10), for the
// entries whose kernels take it as a template argument: f(std::integral_constant<int, NR>).
template <typename F>
inline void by_rounds(int nr, F &&f) {
    if (nr == 14) {
        f(std::integral_constant<int, 14>());
    } else {
        f(std::integral_constant<int, 10>());
    }
}

// ctr32 over nblocks through whichever of p.ctr32 and p.ctr the row has; false when neither.
bool ctr32_blocks(const BlockPaths &p, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                  BYTE ctr[16]);

}  // namespace oxu

#endif

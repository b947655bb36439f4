// The AVX-512 and AVX2 paths of block_paths.cpp (x86-64 only): SEED and ARIA with GFNI (the
// _avx2 forms on YMM registers), AES with VAES (and GCM with VPCLMULQDQ beside it). Each has
// the signature of its BlockPaths entry; nr is ARIA's 12, 14 or 16 rounds, AES's 10 or 14, and
// 16 for SEED (unused).
#ifndef OXU_CC_WIDE_PATHS_H
#define OXU_CC_WIDE_PATHS_H

#include "block_paths.h"

#if defined(__x86_64__)
#define OXU_CC_WIDE_PATHS 1

namespace oxu {

void aria_gfni_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void aria_gfni_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void aria_gfni_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv);
void aria_gfni_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *counter);
void aria_gfni_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                     BYTE *counter);

void aria_gfni_avx2_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void aria_gfni_avx2_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void aria_gfni_avx2_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                            BYTE *iv);
void aria_gfni_avx2_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                        BYTE *counter);
void aria_gfni_avx2_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                          BYTE *counter);

void seed_gfni_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void seed_gfni_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void seed_gfni_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv);
void seed_gfni_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *counter);
void seed_gfni_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                     BYTE *counter);

void seed_gfni_avx2_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void seed_gfni_avx2_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void seed_gfni_avx2_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                            BYTE *iv);
void seed_gfni_avx2_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                        BYTE *counter);
void seed_gfni_avx2_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                          BYTE *counter);

// AES (nr 10 or 14) over the AES-NI descriptors' round keys.
void vaes_ecb_enc(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void vaes_ecb_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks);
void vaes_cbc_dec(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv);
void vaes_ctr(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter);
void vaes_ctr32(int nr, const void *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter);
// GCM with VAES and VPCLMULQDQ in one pass (modes/gcm_vaes.cpp); needs k->wide.
size_t vaes_gcm(int nr, const void *rk, const GHashKey *k, BYTE y[16], const BYTE *in, BYTE *out,
                size_t nblocks, BYTE ctr[16], bool encrypt);

}  // namespace oxu

#endif
#endif

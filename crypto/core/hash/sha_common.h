// Slot functions shared between the SHA units (see sha.h).
#ifndef OXU_CC_SHA_COMMON_H
#define OXU_CC_SHA_COMMON_H

#include <stddef.h>

#include "cpu_features.h"
#include "oxu_cc-3.2/base_define.h"

// The 64-bit bit count (two words, least significant first) as big-endian bytes 56..63.
void SHA_PadLength64(BYTE *block, const BT32 *bitCount);
// The 128-bit bit count (four words) as big-endian bytes 112..127.
void SHA_PadLength128(BYTE *block, const BT32 *bitCount);

// Portable multi-block compressions, reading caller data without modifying it.
void sha1_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks);
void sha256_blocks_portable(BT32 *state, const BYTE *data, size_t nblocks);
void sha512_blocks_portable(uint64_t *state, const BYTE *data, size_t nblocks);

// The same through the x86 SHA extensions; callers check oxu::cpu_has(kShaNiFeatures) first.
void sha1_blocks_shani(BT32 *state, const BYTE *data, size_t nblocks);
void sha256_blocks_shani(BT32 *state, const BYTE *data, size_t nblocks);
// Two independent messages of nblocks blocks each at once.
void sha256_blocks_shani_x2(BT32 *state_a, const BYTE *data_a, BT32 *state_b, const BYTE *data_b,
                            size_t nblocks);
constexpr unsigned kShaNiFeatures = oxu::CPU_SHANI | oxu::CPU_SSE41 | oxu::CPU_SSSE3;

#if defined(__x86_64__)
// SHA-512 with a vector schedule and rorx rounds; callers check oxu::cpu_has(kSha512Avx2Features).
void sha512_blocks_avx2(uint64_t *state, const BYTE *data, size_t nblocks);
constexpr unsigned kSha512Avx2Features = oxu::CPU_AVX2 | oxu::CPU_BMI2;
// The same with the AVX-512VL schedule (sha512_avx512.cpp).
void sha512_blocks_avx512(uint64_t *state, const BYTE *data, size_t nblocks);
constexpr unsigned kSha512Avx512Features = kSha512Avx2Features | oxu::CPU_AVX512;
#endif

#endif

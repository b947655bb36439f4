// SHA-512 as sha512_avx2.cpp, with the AVX-512VL rotate and three-way XOR in the message
// schedule (chosen at run time, see hash_blocks.cpp).
#define OXU_SHA512_AVX512 1
#include "sha512_avx2.cpp"

// AES-NI building blocks shared by aes_ni.cpp and aes_ni_blocks.cpp. Every function here must
// only be inlined into functions compiled with OXU_AESNI_TARGET.
#ifndef OXU_CC_AES_NI_INTERNAL_H
#define OXU_CC_AES_NI_INTERNAL_H

#include <immintrin.h>

#define OXU_AESNI_TARGET __attribute__((target("aes,sse4.1")))
#define OXU_AESNI_INLINE static inline __attribute__((always_inline, target("aes,sse4.1")))

namespace oxu {
namespace aesni {

OXU_AESNI_INLINE __m128i load(const void *p) {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
OXU_AESNI_INLINE void store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

// XOR of words 0..j into word j (the running XOR every AES key-expansion step starts with).
OXU_AESNI_INLINE __m128i prefix_xor(__m128i v) {
    v = _mm_xor_si128(v, _mm_slli_si128(v, 4));
    return _mm_xor_si128(v, _mm_slli_si128(v, 8));
}

}  // namespace aesni
}  // namespace oxu

#endif

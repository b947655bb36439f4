// ARIA with GFNI on AVX2 (YMM) for processors without AVX-512: the kernel of aria_gfni.cpp,
// 32 blocks a batch.
#if defined(__x86_64__)
#define OXU_WIDE_TARGET "avx2,gfni"
#define OXU_WIDE_NAME(x) aria_gfni_avx2_##x
#include "aria_gfni.cpp"
#endif

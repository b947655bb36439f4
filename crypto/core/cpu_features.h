// Processor features for run-time dispatch of the hardware paths.
//
// Setting the environment variable OXU_CC_NO_HWACCEL (to anything but "0") turns every
// hardware path off, so the portable code can be tested on a machine that has the instructions.
#ifndef OXU_CC_CPU_FEATURES_H
#define OXU_CC_CPU_FEATURES_H

namespace oxu {

enum CpuFeature : unsigned {
    CPU_SSE2 = 1u << 0,
    CPU_SSSE3 = 1u << 1,
    CPU_SSE41 = 1u << 2,
    CPU_AESNI = 1u << 3,
    CPU_PCLMUL = 1u << 4,
    CPU_AVX = 1u << 5,
    CPU_AVX2 = 1u << 6,
    CPU_SHANI = 1u << 7,
    CPU_BMI2 = 1u << 8,
    CPU_AVX512IFMA = 1u << 9,   // with AVX-512F and the OS saving the ZMM state
    CPU_AVX512 = 1u << 10,      // AVX-512 F, BW, VL and DQ, with the OS saving the ZMM state
    CPU_AVX512VBMI = 1u << 11,  // with the same OS support
    CPU_GFNI = 1u << 12,
    CPU_VAES = 1u << 13,     // on YMM (and ZMM with CPU_AVX512); needs the AVX state
    CPU_VPCLMUL = 1u << 14,  // likewise
};

// Features that the processor has and the hardware paths may use.
unsigned cpu_features();

inline bool cpu_has(unsigned f) { return (cpu_features() & f) == f; }

}  // namespace oxu

#endif

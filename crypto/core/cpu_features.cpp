// See cpu_features.h.
#include "cpu_features.h"

#include <cpuid.h>
#include <stdlib.h>
#include <string.h>

namespace oxu {

namespace {

unsigned probe() {
    const char *off = getenv("OXU_CC_NO_HWACCEL");
    if (off != nullptr && *off != '\0' && strcmp(off, "0") != 0) return 0;
    unsigned a, b, c, d, f = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & bit_SSE2) f |= CPU_SSE2;
    if (c & bit_SSSE3) f |= CPU_SSSE3;
    if (c & bit_SSE4_1) f |= CPU_SSE41;
    if (c & bit_AES) f |= CPU_AESNI;
    if (c & bit_PCLMUL) f |= CPU_PCLMUL;
    // AVX state must be enabled by the OS (OSXSAVE and XCR0 bits 1-2).
    bool os_avx = false, os_zmm = false;
    if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        os_avx = (lo & 6) == 6;
        os_zmm = (lo & 0xe6) == 0xe6;  // plus the opmask and both ZMM halves
    }
    if (os_avx) f |= CPU_AVX;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        if (os_avx && (b & bit_AVX2)) f |= CPU_AVX2;
        if (b & bit_SHA) f |= CPU_SHANI;
        if (b & bit_BMI2) f |= CPU_BMI2;
        if (os_zmm && (b & bit_AVX512F) && (b & bit_AVX512IFMA)) f |= CPU_AVX512IFMA;
        const unsigned avx512 = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_AVX512DQ;
        if (os_zmm && (b & avx512) == avx512) f |= CPU_AVX512;
        if (os_zmm && (b & avx512) == avx512 && (c & bit_AVX512VBMI)) f |= CPU_AVX512VBMI;
        // The SSE forms of GFNI need no OS support beyond SSE; the kernels here use VEX/EVEX.
        if (os_avx && (c & bit_GFNI)) f |= CPU_GFNI;
        if (os_avx && (c & bit_VAES)) f |= CPU_VAES;
        if (os_avx && (c & bit_VPCLMULQDQ)) f |= CPU_VPCLMUL;
    }
    return f;
}

// 0 means not probed yet; the probe result has bit 31 set so a machine without features differs.
unsigned cached = 0;

}  // namespace

unsigned cpu_features() {
    unsigned v = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (v == 0) {
        v = probe() | 0x80000000u;
        __atomic_store_n(&cached, v, __ATOMIC_RELAXED);
    }
    return v & 0x7fffffffu;
}

}  // namespace oxu

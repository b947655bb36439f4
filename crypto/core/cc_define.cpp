// Module-state interface and processor query: see cc_define.h. The answers are fixed.
#include "oxu_cc-3.2/cc_define.h"

#include <cpuid.h>

extern "C" {

OXU_API int KOXU_CC_GetState(void) { return KOXU_CC_STATE_NORMAL; }
OXU_API int KOXU_CC_GetPreState(void) { return KOXU_CC_STATE_NONE; }
OXU_API int KOXU_CC_SetState(int) { return KOXU_CC_STATE_NORMAL; }
OXU_API int KOXU_CC_Initialize(void) { return 0; }
OXU_API int KOXU_CC_Finalize(void) { return KOXU_CC_STATE_NORMAL; }
OXU_API int KOXU_CC_SetStateVerifiedService(void) {
    return KOXU_CC_SetState(KOXU_CC_STATE_VERIFIED);
}
OXU_API int KOXU_CC_SetStateNotVerifiedService(void) { return -9001; }
OXU_API int KOXU_CC_SetStateConditionalSelfTest(void) {
    return KOXU_CC_SetState(KOXU_CC_STATE_CONDITIONAL_SELFTEST);
}
OXU_API int KOXU_CC_SetPreStateConditionalSelfTest(void) { return KOXU_CC_STATE_NORMAL; }
OXU_API int SELFTEST_DoPowerUpSelfTest(void) { return 0; }

// Reports the processor's own flag, whatever the hardware-path switch says: callers decide
// from it whether AES-NI policies may be created at all.
OXU_API int Check_CPU_support_AES(void) {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    return (int)(c & 0x02000000u);
}

}  // extern "C"

/*
 * Pins the module-state calls to fixed answers: the state reads 3 after initialisation, after
 * setters and even after finalisation, and the AES query is compared with CPUID read directly.
 */
#include <gtest/gtest.h>

#include <cpuid.h>

#include "oxu_cc-3.2/cc_define.h"

TEST(ModuleState, AnswersAreFixedWhateverWasCalled) {
    EXPECT_EQ(KOXU_CC_GetState(), 3);
    EXPECT_EQ(KOXU_CC_GetPreState(), 0);
    EXPECT_EQ(KOXU_CC_Initialize(), 0);
    EXPECT_EQ(KOXU_CC_GetState(), 3);
    EXPECT_EQ(KOXU_CC_SetState(-98), 3);
    EXPECT_EQ(KOXU_CC_GetState(), 3);
    EXPECT_EQ(KOXU_CC_SetStateVerifiedService(), 3);
    EXPECT_EQ(KOXU_CC_GetState(), 3);
    EXPECT_EQ(KOXU_CC_SetStateConditionalSelfTest(), 3);
    EXPECT_EQ(KOXU_CC_SetPreStateConditionalSelfTest(), 3);
    // Repeating the refused change shows that -9001 does not depend on a failure count.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KOXU_CC_SetStateNotVerifiedService(), -9001);
        EXPECT_EQ(KOXU_CC_GetState(), 3);
    }
    EXPECT_EQ(KOXU_CC_Finalize(), 3);
    EXPECT_EQ(KOXU_CC_GetState(), 3);
    EXPECT_EQ(KOXU_CC_Initialize(), 0);
    EXPECT_EQ(SELFTEST_DoPowerUpSelfTest(), 0);
}

TEST(ModuleState, AesFlagIsTheRawCpuidBit) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
    // Bit 25 of ECX is expected in place, 1 << 25 = 0x02000000, not reduced to 1.
    int expect = (c & (1u << 25)) ? 0x02000000 : 0;
    EXPECT_EQ(Check_CPU_support_AES(), expect);
    // The hardware-path switch of the tests must not hide the processor's flag from callers.
    EXPECT_EQ(Check_CPU_support_AES(), expect);
}

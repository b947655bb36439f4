// How the command and scratch helpers report a failure: a failed test under GoogleTest, a line
// on standard error in the benchmarks (built without it; callers there check the result).
#pragma once
#ifdef KREL_TESTSUPPORT_GTEST
#include <gtest/gtest.h>
#define KREL_TEST_FAILURE(msg) ADD_FAILURE() << msg
#else
#include <iostream>
#define KREL_TEST_FAILURE(msg) std::cerr << msg << std::endl
#endif

// Makes the precompiled GoogleTest header that every test program built by krel_add_tests
// reuses (a program of its own, so it is compiled with the test programs' flags).
#include <gtest/gtest.h>

// Whether the test programs run under a user-mode emulator (the i386 build on a kernel without
// 32-bit support, see cmake/i386.cmake). There a randomised loop (key and prime generation,
// oracle comparisons on random inputs) takes fewer rounds, and keys the test only needs as
// inputs come from the host's own openssl; fixed cases and vectors run in full everywhere.
#pragma once

namespace krel_test {

// KREL_TEST_EMULATED is set in the environment of every test of an emulated build.
bool emulated();

// `rounds` natively, `emulated_rounds` under an emulator.
int rounds(int rounds, int emulated_rounds);

}  // namespace krel_test

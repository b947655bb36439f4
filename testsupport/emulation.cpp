// See emulation.h.
#include "emulation.h"

#include <stdlib.h>

namespace krel_test {

bool emulated() {
    const char *v = getenv("KREL_TEST_EMULATED");
    // Unset, empty or starting with '0' means native: "0" and "01" are off, "1" and "no" on.
    return v != nullptr && *v != '\0' && *v != '0';
}

int rounds(int rounds, int emulated_rounds) { return emulated() ? emulated_rounds : rounds; }

}  // namespace krel_test

// Password-based derivations under fuzzing: the targets leave out inputs whose iteration count
// is allowed but large, so that one run stays quick, and feed in the counts the library must
// refuse before deriving anything (0, negative, above a cap). A derivation that starts with more
// iterations than a target allows means a refused count got through: the run stops there.
#pragma once
#include "fuzz_check.h"
#include "pkcs_internal.h"

namespace fuzz_derive {
inline BWT g_most = 0;
inline int check(BWT iterations) {
    fuzz_trap(iterations <= g_most);
    return 0;
}
}  // namespace fuzz_derive

inline void fuzz_bound_derivations(BWT most) {
    fuzz_derive::g_most = most;
    pkcs_internal_set_derive_hook(&fuzz_derive::check);
}

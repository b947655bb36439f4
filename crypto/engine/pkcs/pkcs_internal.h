// Helpers shared inside the password-based code.
#pragma once
#include <stddef.h>

namespace pkcs_internal {

// Clears secrets in a way the compiler may not drop as a dead store.
inline void wipe(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

}  // namespace pkcs_internal

// Counts the password-based derivations the library starts, through its test seam: a cap test
// shows that a refused count cost no derivation at all, and that a count at the cap reaches the
// derivation. Derivations of more than stopAbove iterations are stopped as they start, so a
// count at a large cap is seen without being run, and a library that let a huge count through
// fails the test at once instead of running for minutes.
#pragma once
#include <stdint.h>

#include <vector>

#include "pkcs_internal.h"

class DeriveCounter {
public:
    explicit DeriveCounter(BWT stopAbove = 0xFFFFFFFFu) {
        calls_ = 0;
        most_ = 0;
        stopAbove_ = stopAbove;
        pkcs_internal_set_derive_hook(&seen);
    }
    ~DeriveCounter() { pkcs_internal_set_derive_hook(nullptr); }
    DeriveCounter(const DeriveCounter &) = delete;
    DeriveCounter &operator=(const DeriveCounter &) = delete;

    int calls() const { return calls_; }
    BWT most() const { return most_; }  // the largest count a derivation started with
    void reset() { calls_ = 0, most_ = 0; }

private:
    static int seen(BWT iterations) {
        ++calls_;
        if (iterations > most_) most_ = iterations;
        return iterations > stopAbove_ ? 1 : 0;
    }
    static inline int calls_ = 0;
    static inline BWT most_ = 0;
    static inline BWT stopAbove_ = 0;
};

// The counts every cap test runs: at the cap (works), one above and the largest INTEGER the
// readers take (refused unrun), zero and negatives (refused).
struct CapCase {
    const char *what;
    int32_t count;
    bool allowed;
};
inline std::vector<CapCase> cap_cases(int32_t cap) {
    return {{"at the cap", cap, true}, {"cap + 1", cap + 1, false}, {"2^31 - 1", INT32_MAX, false},
            {"zero", 0, false},        {"minus one", -1, false},    {"-2^31", INT32_MIN, false}};
}

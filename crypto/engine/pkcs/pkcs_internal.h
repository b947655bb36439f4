// Helpers shared inside the password-based code.
#pragma once
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "oxu_cc-3.2/base_define.h"

// Test seam: when set, called with the scheme nid each time a key reader runs a decryption
// (the wrong-password tests count attempts with it); null turns it off. Nothing else sets it.
extern "C" OXU_API void pkcs_internal_set_attempt_hook(void (*hook)(int nid));

// Test seam: when set, called with the iteration count as each password-based derivation
// starts (PBKDF1, both PBKDF2 forms, the PKCS #12 derivation, CMP's password-based MAC); a
// non-zero answer stops that derivation as a failure. The cap tests count derivation work with
// it and stop a derivation at the cap instead of running it. Nothing else sets it.
extern "C" OXU_API void pkcs_internal_set_derive_hook(int (*hook)(BWT iterations));

namespace pkcs_internal {

// False when the derivation hook stops a derivation of this many iterations.
bool derive_starts(BWT iterations);

// Clears secrets in a way the compiler may not drop as a dead store.
inline void wipe(void *p, size_t n) {
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--) *v++ = 0;
}

// Growable octet buffer on malloc (the library links no C++ runtime), wiped when it shrinks or
// goes. An allocation failure leaves it marked failed: check ok() before trusting the content.
class Octets {
public:
    Octets() = default;
    Octets(const unsigned char *b, size_t n) { append(b, n); }
    Octets(const Octets &o) { append(o.p_, o.n_); }
    Octets &operator=(const Octets &o) {
        if (this != &o) {
            clear();
            append(o.p_, o.n_);
            failed_ = failed_ || o.failed_;
        }
        return *this;
    }
    ~Octets() { clear(); }

    bool ok() const { return !failed_; }
    unsigned char *data() { return p_; }
    const unsigned char *data() const { return p_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

    void append(const unsigned char *b, size_t n) {
        if (n == 0 || !reserve(n_ + n)) return;
        memcpy(p_ + n_, b, n);
        n_ += n;
    }
    void append(const Octets &o) { append(o.p_, o.n_); }
    void push_back(unsigned char c) { append(&c, 1); }
    void prepend(unsigned char c) {
        if (!reserve(n_ + 1)) return;
        memmove(p_ + 1, p_, n_);
        p_[0] = c;
        ++n_;
    }
    // Zero-filled growth; shrinking wipes what is cut off.
    void resize(size_t n) {
        if (n > n_) {
            if (!reserve(n)) return;
            memset(p_ + n_, 0, n - n_);
        } else {
            wipe(p_ + n, n_ - n);
        }
        n_ = n;
    }
    void clear() {
        if (p_ != nullptr) {
            wipe(p_, cap_);
            free(p_);
        }
        p_ = nullptr;
        n_ = cap_ = 0;
    }

private:
    bool reserve(size_t n) {
        if (failed_) return false;
        if (n <= cap_) return true;
        size_t cap = cap_ ? cap_ * 2 : 64;
        while (cap < n) cap *= 2;
        unsigned char *q = static_cast<unsigned char *>(malloc(cap));
        if (q == nullptr) {
            failed_ = true;
            return false;
        }
        if (p_ != nullptr) {
            memcpy(q, p_, n_);
            wipe(p_, cap_);
            free(p_);
        }
        p_ = q;
        cap_ = cap;
        return true;
    }
    unsigned char *p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
    bool failed_ = false;
};

}  // namespace pkcs_internal

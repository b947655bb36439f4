// Helpers shared by the Hash_DRBG and HMAC_DRBG units.
#ifndef OXU_CC_DRBG_COMMON_H
#define OXU_CC_DRBG_COMMON_H

#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/rng_seed.h"
#include "oxu_cc-3.2/sha.h"

#include <stddef.h>

#include "util.h"

namespace oxu {

// One part of a string fed to a hash or HMAC without first concatenating the parts.
struct Piece {
    const BYTE *p;
    size_t n;
};

// Hash of a DRBG index (0 SHA-224, 1 SHA-256, 2 SHA-384, 3 SHA-512), or null.
inline const HashAlgDesc *drbg_hash(int index) {
    switch (index) {
    case 0: return &sha224;
    case 1: return &sha256;
    case 2: return &sha384;
    case 3: return &sha512;
    default: return nullptr;
    }
}

// Digest length in bytes of one of the four DRBG hashes (by identity), 0 for anything else.
inline BT32 drbg_out_bytes(AlgDesc h) {
    if (h == &sha224) return 28;
    if (h == &sha256) return 32;
    if (h == &sha384) return 48;
    if (h == &sha512) return 64;
    return 0;
}

// Security strength as stored: the requested one rounded up to a standard level.
inline BT32 drbg_strength(BT32 s) {
    if (s <= 80) return 80;
    if (s <= 112) return 112;
    if (s <= 128) return 128;
    if (s <= 192) return 192;
    return 256;
}

// ceil(bits / 8) without overflow for any BT32.
inline size_t drbg_bytes(BT32 bits) { return (size_t)(bits / 8) + (bits % 8 != 0); }

// Keeps the leading (bits mod 8) bits of the last output byte.
inline void drbg_trim(BYTE *out, BT32 bits) {
    if (bits % 8 != 0) out[bits / 8] &= (BYTE)(0xff << (8 - bits % 8));
}

// Continuous test of two successive outputs: equal (or empty) outputs fail and put the
// module-state interface through its error transition.
inline int drbg_continuous_test(const BYTE *first, const BYTE *second, BT32 len) {
    KOXU_CC_SetStateConditionalSelfTest();
    if (len == 0 || ct_diff(first, second, len) == 0) {
        KOXU_CC_SetState(KOXU_CC_STATE_ERROR);
        return -1;
    }
    KOXU_CC_SetPreStateConditionalSelfTest();
    return 0;
}

// Seeds from the system: 1024 bits of seed handed to use(seed, len), then wiped.
template <class Use>
int drbg_with_system_seed(Use use) {
    const BT32 bits = 1024;
    BYTE seed[bits / 8];
    BT32 len = 0;
    int rc = RNGSEED_GetSeed(seed, &len, bits);
    if (rc == 0) rc = use(seed, len);
    wipe(seed, sizeof seed);
    return rc;
}

// One-shot output from a fresh state made by instantiate(&st); the state is wiped after.
template <class State, class Instantiate, class Generate>
int drbg_one_shot(BYTE *out, BT32 bits, Instantiate instantiate, Generate generate) {
    if (bits > RNG_MAX_REQUEST_BITS) return RNG_ERR_REQUEST_TOO_LONG;
    State st;
    int rc = instantiate(&st);
    if (rc == 0) rc = generate(out, bits, &st);
    wipe(&st, sizeof st);
    return rc;
}

}  // namespace oxu

#endif

// SHA-384 (FIPS 180-4 section 6.5): SHA-512 with its own initial values and a 48-byte digest.
#include "oxu_cc-3.2/sha.h"
#include "sha512_common.h"
#include "sha_common.h"
#include "util.h"

namespace {

void SHA384_Initialize(void *state) {
    // All eight words are set although only six are output, because the shared SHA-512 compression
    // reads and updates the whole state.
    static const uint64_t iv[8] = {
        0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
        0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
    memcpy(state, iv, sizeof iv);
}

void SHA384_DumpDigest(BYTE *out, const void *state) {
    const uint64_t *h = static_cast<const uint64_t *>(state);
    // Six words of 8 bytes give the 48 bytes named in the descriptor; h[6] and h[7] are left out.
    for (int i = 0; i < 6; ++i) oxu::store_be64(out + 8 * i, h[i]);
}

}  // namespace

extern "C" OXU_API const HashAlgDesc sha384 = {
    48, SHA384_Initialize, {SHA512_CompressBlock}, SHA_PadLength128, {SHA384_DumpDigest}};

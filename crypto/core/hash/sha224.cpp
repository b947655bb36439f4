// SHA-224 (FIPS 180-4 section 6.3): SHA-256 with its own initial values and a 28-byte digest.
#include "oxu_cc-3.2/sha.h"
#include "sha256_common.h"
#include "sha_common.h"
#include "util.h"

namespace {

void SHA224_Initialize(void *state) {
    static const BT32 iv[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                               0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
    memcpy(state, iv, sizeof iv);
}

// Seven words: the eighth state word goes into no output.
void SHA224_DumpDigest(BYTE *out, const void *state) {
    const BT32 *h = static_cast<const BT32 *>(state);
    for (int i = 0; i < 7; ++i) oxu::store_be32(out + 4 * i, h[i]);
}

}  // namespace

extern "C" OXU_API const HashAlgDesc sha224 = {
    28, SHA224_Initialize, {SHA256_CompressBlock}, SHA_PadLength64, {SHA224_DumpDigest}};

// BCFPE1 encryption rounds for whole-byte widths below 128 (see fpe_bcfpe1_rounds.h).
#include "fpe_bcfpe1_rounds.h"

namespace bcfpe1 {

void enc_bytes(BYTE block[16], const uint32_t s[4], const Bcfpe1Context *ctx, const Width *w) {
    switch (ctx->rounds) {
#define BCFPE1_CASE(R) \
    case R: return enc_rounds<false, false, R>(block, s, ctx, w);
        BCFPE1_NARROW_ROUNDS(BCFPE1_CASE)
#undef BCFPE1_CASE
    default: break;
    }
}

}  // namespace bcfpe1

// CAST-128 S-boxes S1..S8 of RFC 2144 Appendix A (data: gen/gen_cast128_sboxes.py).
#include "cast128_internal.h"

namespace oxu {
#include "gen/cast128_sboxes.inc"
}  // namespace oxu

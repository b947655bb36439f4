// Blowfish's initial P-array and S-boxes: hexadecimal digits of pi (gen/gen_blowfish_pi.py).
#include "blowfish_internal.h"

namespace oxu {
#include "gen/blowfish_pi.inc"
}  // namespace oxu

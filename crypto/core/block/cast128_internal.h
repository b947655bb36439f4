// CAST-128 constant tables (see oxu_cc-3.2/cast128.h).
#ifndef OXU_CC_CAST128_INTERNAL_H
#define OXU_CC_CAST128_INTERNAL_H

#include <stdint.h>

namespace oxu {

// S1..S8 of RFC 2144: [0..3] serve the rounds, [4..7] the key schedule.
extern const uint32_t cast128_sbox[8][256];

}  // namespace oxu

#endif

// Blowfish constant tables (see oxu_cc-3.2/blowfish.h).
#ifndef OXU_CC_BLOWFISH_INTERNAL_H
#define OXU_CC_BLOWFISH_INTERNAL_H

#include <stdint.h>

namespace oxu {

extern const uint32_t blowfish_initialKey[18];
extern const uint32_t blowfish_initialSBox[4 * 256];

}  // namespace oxu

#endif

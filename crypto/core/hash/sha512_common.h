// The SHA-512 compression slot, shared by the sha384 descriptor.
#ifndef OXU_CC_SHA512_COMMON_H
#define OXU_CC_SHA512_COMMON_H

#include "oxu_cc-3.2/base_define.h"

void SHA512_CompressBlock(void *state, BYTE *block);

#endif

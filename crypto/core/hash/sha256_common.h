// The SHA-256 compression slot, shared by the sha224 descriptor.
#ifndef OXU_CC_SHA256_COMMON_H
#define OXU_CC_SHA256_COMMON_H

#include "oxu_cc-3.2/base_define.h"

void SHA256_CompressBlock(void *state, BYTE *block);

#endif

/* RIPEMD-160 (ISO/IEC 10118-3): hash descriptor for use with hash_op.h and hmac.h. */
#ifndef OXU_CC_RIPEMD160_H
#define OXU_CC_RIPEMD160_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc ripemd160; /* 20-byte digest, 64-byte blocks */

OXU_END_DECLS

#endif

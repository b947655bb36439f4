/* HAS-160 (TTAS.KO-12.0011/R2), the hash of KCDSA: descriptor for hash_op.h and hmac.h. */
#ifndef OXU_CC_HAS160_H
#define OXU_CC_HAS160_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc has160; /* 20-byte digest, 64-byte blocks */

OXU_END_DECLS

#endif

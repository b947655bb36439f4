/* MD5 (RFC 1321): hash descriptor for use with hash_op.h and hmac.h. */
#ifndef OXU_CC_MD5_H
#define OXU_CC_MD5_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc md5; /* 16-byte digest, 64-byte blocks */

OXU_END_DECLS

#endif

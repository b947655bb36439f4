/* MD2 (RFC 1319), the one self-buffering hash descriptor, for use with hash_op.h and hmac.h. */
#ifndef OXU_CC_MD2_H
#define OXU_CC_MD2_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc md2; /* 16-byte digest */

OXU_END_DECLS

#endif

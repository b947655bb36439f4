/* SHA-1 and SHA-2 hash descriptors (FIPS 180-4), for use with hash_op.h and hmac.h. */
#ifndef OXU_CC_SHA_H
#define OXU_CC_SHA_H

#include "cc_define.h"

OXU_BEGIN_DECLS

OXU_API extern const HashAlgDesc sha1;   /* 20-byte digest, 64-byte blocks */
OXU_API extern const HashAlgDesc sha224; /* 28-byte digest, 64-byte blocks */
OXU_API extern const HashAlgDesc sha256; /* 32-byte digest, 64-byte blocks */
OXU_API extern const HashAlgDesc sha384; /* 48-byte digest, 128-byte blocks */
OXU_API extern const HashAlgDesc sha512; /* 64-byte digest, 128-byte blocks */

OXU_END_DECLS

#endif

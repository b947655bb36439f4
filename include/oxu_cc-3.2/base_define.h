/* Basic types and export macros of the crypto core library. */
#ifndef OXU_CC_BASE_DEFINE_H
#define OXU_CC_BASE_DEFINE_H

#include <stdint.h>

typedef uint8_t BYTE;  /* unsigned 8-bit byte */
typedef uint32_t BT32; /* unsigned 32-bit word */
typedef BT32 BWT;      /* word type of lengths and counts */

#ifdef __cplusplus
#define OXU_BEGIN_DECLS extern "C" {
#define OXU_END_DECLS }
#else
#define OXU_BEGIN_DECLS
#define OXU_END_DECLS
#endif

/* Everything the library exports carries default visibility; the rest is hidden. */
#define OXU_API __attribute__((visibility("default")))

#endif

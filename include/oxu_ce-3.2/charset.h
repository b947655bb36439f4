/*
 * Character set conversion between code page 949 (EUC-KR with the unified Hangul extension),
 * big-endian UTF-16 (Basic Multilingual Plane only, no surrogate pairing) and UTF-8.
 *
 * Each operation takes (output, int* output length, NUL-terminated input) and returns 0,
 * -3 when a pointer is null, -1 when the input cannot be converted (invalid UTF-8, or no memory
 * in the compound conversions). The outputs have no capacity argument; callers provide:
 *   CHARSET_EuckrToUtf16  2 x strlen(input) + 2   (length in octets, ends 00 00)
 *   CHARSET_Utf16ToEuckr  2 x units + 1           (ends with one 0 octet)
 *   CHARSET_Utf8ToUtf16   2 x strlen(input) + 2   (ends 00 00)
 *   CHARSET_Utf16ToUtf8   3 x units + 2           (ends with two 0 octets)
 *   CHARSET_EuckrToUtf8   3 x strlen(input) + 2   (ends with two 0 octets)
 *   CHARSET_Utf8ToEuckr   strlen(input) + 1       (ends with one 0 octet)
 * The output length never counts the terminator. Characters without a code page 949 code
 * become '?'; octets without a mapping become the UTF-16 unit 0.
 */
#ifndef OXU_CE_CHARSET_H
#define OXU_CE_CHARSET_H

#include "oxu_cc-3.2/base_define.h"

OXU_BEGIN_DECLS

OXU_API int CHARSET_EuckrToUtf16(unsigned char *out, int *outLen, const unsigned char *in);
OXU_API int CHARSET_Utf16ToEuckr(unsigned char *out, int *outLen, const unsigned char *in);
OXU_API int CHARSET_Utf8ToUtf16(unsigned char *out, int *outLen, const unsigned char *in);
OXU_API int CHARSET_Utf16ToUtf8(unsigned char *out, int *outLen, const unsigned char *in);
OXU_API int CHARSET_EuckrToUtf8(unsigned char *out, int *outLen, const unsigned char *in);
OXU_API int CHARSET_Utf8ToEuckr(unsigned char *out, int *outLen, const unsigned char *in);

OXU_END_DECLS

#endif

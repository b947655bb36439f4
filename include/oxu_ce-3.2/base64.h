/*
 * Base64 (RFC 4648, standard alphabet, '=' padding).
 *
 * Encoders write NUL-terminated text and return 0, or -1 when the capacity is too small (the
 * output is then the empty text). Base64_Decode skips characters outside the alphabet (line
 * breaks, spaces) and returns 0 with the octet count, or -1 for misplaced padding, a capacity
 * below the expected count, or an incomplete last group.
 */
#ifndef OXU_CE_BASE64_H
#define OXU_CE_BASE64_H

#include "asn1.h"

OXU_BEGIN_DECLS

/* capacity >= (n - 1) / 3 * 4 + 5 */
OXU_API int Base64_Encode(char *out, int32_t cap, const BYTE *in, int32_t n);
/* A "\n" after every 64 characters that a complete three-octet group follows. */
OXU_API int Base64_EncodeWithNewLine(char *out, int32_t cap, const BYTE *in, int32_t n);
/* The same with "\r\n". */
OXU_API int Base64_EncodeWithAddedNewLine(char *out, int32_t cap, const BYTE *in, int32_t n);
OXU_API int Base64_Decode(BYTE *out, int32_t cap, int32_t *outLen, const char *text);

OXU_END_DECLS

#endif

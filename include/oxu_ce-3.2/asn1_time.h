/*
 * UTCTime and GeneralizedTime values (X.680 46, 47; DER form X.690 11.7, 11.8).
 *
 * A value holds the time as a broken-down UTC calendar time (`struct tm`, all eleven fields)
 * and a text store for its encoding. UTCTime serves 1950-2049 (YY < 50 is 20YY). Decoding
 * accepts YYMMDDhhmm[ss] / YYYYMMDDhhmm[ss][.fff] followed by Z, +hhmm, -hhmm or nothing and
 * converts to UTC. A field out of its range (month 13, 30 February, hour 24, second 60, offset
 * hour 24) or not made of digits, and a UTC result outside the years the kind can write, fail
 * the decode (New returns NULL) instead of being carried into the next field.
 * Normalisation (carries, weekday, day of year) is pure UTC arithmetic on
 * 64-bit seconds: results do not depend on the local zone, its daylight saving or the width of
 * the platform's time_t. Encoding writes YYMMDDhhmmssZ / YYYYMMDDhhmmssZ; a record whose
 * daylight-saving flag is set (filled by a caller from local time) is written one hour earlier.
 */
#ifndef OXU_CE_ASN1_TIME_H
#define OXU_CE_ASN1_TIME_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"

OXU_BEGIN_DECLS

#define ASN_TIME_TEXT_STORE 28

typedef struct ASNUTCTime {
    ASN asn;
    struct tm time; /* UTC */
    char text[ASN_TIME_TEXT_STORE];
} ASNUTCTime;
typedef ASNUTCTime ASNGenTime;
typedef ASNUTCTime UTCTime;
typedef ASNUTCTime GeneralizedTime;

OXU_API extern const ASNDescriptor AD_UTCTime[];
OXU_API extern const ASNDescriptor AD_GeneralizedTime[];

OXU_API ASN *ASNUTCTime_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API ASN *ASNGenTime_New(const ASNDescriptor *desc, ASNBuf *in, int flags);
OXU_API int32_t ASNUTCTime_encodeDER(ASN *value, int flags);
OXU_API int32_t ASNGenTime_encodeDER(ASN *value, int flags);
OXU_API int ASNUTCTime_copy(ASN *dst, const ASN *src); /* both kinds */

/* Fields become the UTC calendar time of t. 0, or -1 for a null value. Both kinds. */
OXU_API int ASNUTCTime_SetByTimeT(ASNUTCTime *value, time_t t);
/* The value's UTC fields as time_t. 0, or -1 when null or not representable. Both kinds. */
OXU_API int ASNUTCTime_GetByTimeT(time_t *out, const ASNUTCTime *value);

/* out = local broken-down time of the UTC time in `in` (out may be in); returns its time_t,
 * (time_t)-1 for null arguments. */
OXU_API time_t GmtimeToLocaltime(struct tm *out, const struct tm *in);
/* out = UTC broken-down time of the local time in `in` (its daylight-saving flag is ignored:
 * the zone's rules decide); returns its time_t, (time_t)-1 for null arguments or a time the
 * C library cannot represent. */
OXU_API time_t LocaltimeToGmtime(struct tm *out, const struct tm *in);

OXU_END_DECLS

#endif

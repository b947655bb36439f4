/*
 * X.509 Time and Validity (RFC 5280 4.1.2.5), comparison and printing of broken-down times.
 *
 * Times in values are UTC. Time_Set picks UTCTime for years before 2050 and GeneralizedTime
 * from 2050 on (RFC 5280 4.1.2.5). Calendar arithmetic is pure UTC, so validity periods do not
 * move with the local zone's daylight saving. The printers convert to local time and write
 * nothing when the text and its terminating zero do not fit.
 */
#ifndef OXU_CE_X509_TIME_H
#define OXU_CE_X509_TIME_H

#include <time.h>

#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/asn1_time.h"

OXU_BEGIN_DECLS

/* CHOICE { 1 UTCTime, 2 GeneralizedTime } */
typedef ASNChoice Time;
enum { TIME_UTC_TIME = 1, TIME_GENERALIZED_TIME = 2 };
/* SEQUENCE { notBefore Time, notAfter Time } */
typedef struct Validity {
    ASNSeq seq;
    Time *notBefore;
    Time *notAfter;
} Validity;

OXU_API extern const ASNDescriptor AD_Time[];
OXU_API extern const ASNDescriptor AD_Validity[];

/* 1 when a is later, 0 when equal, -1 when earlier or either is null; compares year, month,
 * day, hour, minute, second only. */
OXU_API int TM_Compare(const struct tm *a, const struct tm *b);
/* kind TIME_UTC_TIME, or TIME_GENERALIZED_TIME (also 0); NULL for other kinds or no memory. */
OXU_API Time *Time_New(const struct tm *t, int kind);
/* 0; -3 for a null time; -1 when t is null or the alternative cannot be made. */
OXU_API int Time_Set(Time *time, const struct tm *t);
/* The UTC fields of the selected alternative; -1 when none is selected or out is null. */
OXU_API int Time_Get(struct tm *out, const Time *time);
/* notBefore = start (or now when null), notAfter = start + years/months/days with calendar
 * carries (31 January + 1 month = 2 or 3 March). 0, or -1 for a null v or no memory. */
OXU_API int Validity_SetByPeriod(Validity *v, const struct tm *start, int years, int months,
                                 int days);
/* Local time as "Thu Jan  1 09:00:00 1970" (24 characters). 0, or -1 when it does not fit
 * or the time has no alternative selected. */
OXU_API int Time_Sprint(char *buffer, int size, const Time *time);
/* Local time in a format of at most 63 characters with the tokens YYYY, YY, MM, DD, hh, mm,
 * ss; other characters are copied. 0, or -1 when the format is longer, the text does not fit
 * or the time has no alternative selected. */
OXU_API int Time_SprintByFormat(char *buffer, int size, const Time *time, const char *format);

OXU_END_DECLS

#endif

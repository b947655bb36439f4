/*
 * Compile cost of a query-rule pattern, checked before the pattern reaches regcomp.
 *
 * glibc's regcomp copies a subexpression once per count of a bounded repetition (and twice for
 * '+'), so nested and stacked repetitions multiply, and its closure tables then grow with the
 * square of the expanded size, far faster again when anchors sit among optional parts. A short
 * pattern such as "((a{1,100}){1,100}){1,100}" or "e+++...+" can hold a thread for seconds and
 * take gigabytes. The estimate follows glibc's POSIX extended parser (the flags K3QueryPriv
 * compiles with, in the calling thread's locale): expanded tree nodes times one plus the number
 * of expanded anchors. It never falls below what the parser would build; anything the parser
 * would refuse counts as plain characters.
 */
#ifndef KREL_K3_QUERY_COST_H
#define KREL_K3_QUERY_COST_H

#include "k3_types.h"

/* Highest cost a pattern may have to be compiled. */
#define K3_QUERY_PATTERN_BUDGET 2000UL

extern "C" {
/* Estimated cost of the C string `pattern` (saturates at ULONG_MAX). */
KREL_API unsigned long K3_QueryPatternCost(const char *pattern);
/* 1 when the pattern's cost is within K3_QUERY_PATTERN_BUDGET, else 0. */
KREL_API int K3_QueryPatternAllowed(const char *pattern);
}

#endif

/*
 * Threshold sharing of a secret octet string over a prime field (Shamir): threshold 2 puts the
 * secret on a random line, threshold 3 on a random parabola; recovery interpolates at zero from
 * the record's first two or three shares; one more share of a threshold-2 record can be issued.
 *
 * The secret S (1 to 259 octets, read big-endian) is below the prime P of 8 L + 1 bits. Share
 * x values are non-zero and distinct below P. A failed operation changes none of its outputs.
 */
#ifndef OXU_CC_KEYSHARE_H
#define OXU_CC_KEYSHARE_H

#include "mint.h"

OXU_BEGIN_DECLS

#define KEYSHARE_MAX_SHARES 5
#define KEYSHARE_MAX_SECRET 259

#define KEYSHARE_ERR3_NO_INVERSE (-22092) /* three shares: no inverse of the differences */
#define KEYSHARE_ERR3_EQUAL_X (-22093)    /* three shares: two x values equal */
#define KEYSHARE_ERR3_COUNT (-22094)      /* three shares: fewer than three, or a bad count */
#define KEYSHARE_ERR3_GEN_COUNT (-22095)  /* Gen3: count not 3 to 5 */
#define KEYSHARE_ERR2_NO_INVERSE (-22096) /* two shares: no prime, or no inverse */
#define KEYSHARE_ERR2_DEGENERATE (-22097) /* two shares: equal x, a zero secret, equal y */
#define KEYSHARE_ERR2_COUNT (-22098)      /* two shares: fewer than two, or a bad count */
#define KEYSHARE_ERR2_GEN_COUNT (-22099)  /* Gen2: count not 2 to 5 */

typedef struct SharePoint {
    MINT x;
    MINT y;
} SharePoint;

typedef struct SharedInfo {
    BT32 shareCount[2]; /* 64-bit count, low word first */
    SharePoint shares[KEYSHARE_MAX_SHARES];
    MINT prime;
} SharedInfo;

/* Splits the secret into countLow shares (the count's high half must be 0). 0; -22099 / -22095
 * for a bad count; -1 for a null argument or a secret length outside 1..259; a random
 * generator's code. */
OXU_API int KEYSHAREFS_Gen2SharedInfo(SharedInfo *info, const BYTE *secret, BWT secretLen,
                                      BT32 countLow, BT32 countHigh);
OXU_API int KEYSHAREFS_Gen3SharedInfo(SharedInfo *info, const BYTE *secret, BWT secretLen,
                                      BT32 countLow, BT32 countHigh);
/* The secret, big-endian without leading zero octets (a zero secret from three shares is one
 * zero octet); out needs room for the secret's length. */
OXU_API int KEYSHAREFS_Recover2SharedInfo(BYTE *out, BWT *outLen, const SharedInfo *info);
OXU_API int KEYSHAREFS_Recover3SharedInfo(BYTE *out, BWT *outLen, const SharedInfo *info);
/* A new share of a threshold-2 record, with an x unlike the record's. */
OXU_API int KEYSHAREFS_Repro2SharedInfo(SharePoint *share, const SharedInfo *info);

OXU_END_DECLS

#endif

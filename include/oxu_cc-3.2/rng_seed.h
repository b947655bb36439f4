/*
 * Entropy gathering and seeds for the random generators of the crypto core.
 *
 * The entropy buffer holds, in this order: 256 bytes read from "/dev/urandom", seven 32-bit
 * integers in host byte order (time, process id, a heap-address value, real user id, real
 * group id, session id, microseconds of the clock), the stat record of "/", 32 bytes of host
 * name and the uname record. The device bytes carry the entropy; the process and host data are
 * mixed in but never used alone: when the device cannot deliver all 256 bytes (missing, not a
 * character device, short read) gathering fails with RNG_ERR_ENTROPY_SOURCE and so does every
 * generator that seeds from it. There is no silent fallback.
 *
 * Seeds are the entropy buffer condensed with a hash: each block of output is the digest of the
 * whole buffer, and the buffer's first 80 bytes are folded onto themselves between blocks.
 * All functions are safe to call from several threads at once.
 */
#ifndef OXU_CC_RNG_SEED_H
#define OXU_CC_RNG_SEED_H

#include "base_define.h"

OXU_BEGIN_DECLS

/* Result codes of the random generators (rng_seed.h, hash_drbg.h, hmac_drbg.h). */
#define RNG_ERR_HASH (-5282)             /* hash index outside 0..3, or a state of no known hash */
#define RNG_ERR_NO_MEMORY (-5283)        /* scratch storage of a one-shot could not be allocated */
#define RNG_ERR_REQUEST_TOO_LONG (-5284) /* one-shot request above RNG_MAX_REQUEST_BITS */
#define RNG_ERR_STRENGTH (-5286)         /* strength or prediction resistance the state lacks */
#define RNG_ERR_ENTROPY_SOURCE (-5287)   /* "/dev/urandom" did not deliver the bytes asked for */
#define RNG_ERR_NO_ENTROPY (-5288)       /* caller's entropy input NULL or empty */
#define RNG_ERR_REPEATED_OUTPUT (-9166)  /* one-shot: the two outputs were equal */

/* Largest one-shot request of the DRBGs: SP 800-90A's maximum number of bits per request. */
#define RNG_MAX_REQUEST_BITS (1u << 19)

/* Reseed interval that every DRBG instantiation sets: a state serves RNG_RESEED_INTERVAL - 1
 * generate requests and reseeds before the next one (SP 800-90A allows up to 2^48). Callers may
 * lower a state's reseedInterval after instantiation. */
#define RNG_RESEED_INTERVAL (1u << 24)

/*
 * Bytes the caller provides to RNGSEED_GetEntropyData. The two records are copied as this
 * library's build defines them, so the used length is 850 on x86-64 (stat 144 bytes) and 814 on
 * i386 with 64-bit time_t and file offsets (stat 108 bytes); 32-bit builds with narrower records
 * use less. The value does not depend on the caller's own compile flags, and the library checks
 * at build time that its layout fits.
 */
#if defined(__LP64__)
#define RNGSEED_ENTROPY_BUF_SIZE 850
#else
#define RNGSEED_ENTROPY_BUF_SIZE 814
#endif

/* Advances the process-wide counter by step (atomically) and returns a value derived from the
 * address of a fresh heap allocation. Never fails. */
OXU_API BT32 RNGSEED_GetRandomMemoryAddr(BYTE step);

/* Fills buf (RNGSEED_ENTROPY_BUF_SIZE bytes) with an entropy buffer; *len gets the used length
 * and *mark 269 (the device length plus 13, kept for callers; the library does not use it).
 * Returns 0, or RNG_ERR_ENTROPY_SOURCE with *len = *mark = 0 and nothing of value in buf. */
OXU_API int RNGSEED_GetEntropyData(BYTE *buf, BT32 *len, BT32 *mark);

/* Writes ceil(bits / 8) seed bytes to out, condensed with SHA-224, and that count to *outLen.
 * Returns 0, or RNG_ERR_ENTROPY_SOURCE with nothing written and *outLen = 0. */
OXU_API int RNGSEED_GetSeed(BYTE *out, BT32 *outLen, BT32 bits);

/* The same condensed with HAS-160 (the DSA generator's XKEY). */
OXU_API int RNGSEED_GetSeedKey(BYTE *out, BT32 *outLen, BT32 bits);

OXU_END_DECLS

#endif

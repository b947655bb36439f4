// Per-thread Hash_DRBG for per-value IVs and generated column keys. The core's one-shot
// generator instantiates a fresh state from the device on every call, which made a random IV
// cost thirty times the encryption of a short value.
#ifndef KREL_THREAD_RNG_H
#define KREL_THREAD_RNG_H

#include <stddef.h>

#include "oxu_cc-3.2/cc_define.h"

namespace krel {

// Writes n bytes (at most RNG_MAX_REQUEST_BITS / 8) from the calling thread's generator: a
// SHA-256 Hash_DRBG at strength 256, instantiated on first use from the core's entropy source
// and reseeded from it on the DRBG's own interval. A child process never continues its parent's
// stream (every state is wiped in the child after fork), and a state is wiped when its thread
// ends and when the library is unloaded or the process exits.
// Returns 0, or the generator's negative code (RNG_ERR_*) with out wiped: a failure never
// leaves a zeroed or predictable value behind as if it were random.
int threadRandom(unsigned char *out, size_t n);

// Requests shorter than this are served from one generate request of this many bytes, kept in
// the state and wiped as they are handed out: a generate request costs three hash blocks besides
// one per 32 bytes of output, so one request per 16-byte IV cost as much as the encryption it
// served. Longer requests are generated directly.
const size_t kThreadRngBlock = 256;

// Seams for the generator's own tests; nothing else calls them.
namespace threadRngSeam {
// Reseed interval of states instantiated from now on; 0 restores RNG_RESEED_INTERVAL.
void setReseedInterval(BT32 interval);
// The calling thread's reseed counter; 0 while its state is not instantiated.
BT32 reseedCounter();
// Called with a state's storage right after it was wiped (thread exit, fork child, unload).
void setWipeHook(void (*hook)(const void *state, size_t size));
}  // namespace threadRngSeam

}  // namespace krel

#endif

// Where the integrity test looks for the library file; see oxu_cc-3.2/selftest_integrity.h.
#ifndef OXU_CC_MODULE_SEARCH_H
#define OXU_CC_MODULE_SEARCH_H

namespace oxu {
namespace selftest {

// Longest candidate path: its companion (+ ".hmac") must stay within 255 characters.
const unsigned long kMaxCandidate = 250;
// Longest value of a search variable.
const unsigned long kMaxVariable = 1023;

// Calls check(path, ctx) for each candidate in order until one returns 0; 0 then, else -9003.
int search_module(int (*check)(const char *path, void *ctx), void *ctx);

}  // namespace selftest
}  // namespace oxu

#endif

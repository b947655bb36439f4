// Candidate paths of the integrity test; see module_search.h.
#include "module_search.h"

#include <stdlib.h>
#include <string.h>

namespace oxu {
namespace selftest {

namespace {

const int kNotFound = -9003;

const char *const kNames[] = {"/liboxu_cc-3.2.so", "/liboxu_cc-3.2.a", "/liboxu_cc-3.2.sl",
                              "/liboxu_cc-3.2.dylib", "/liboxu_cc-3.2_static.a"};
const char *const kListVariables[] = {"LD_LIBRARY_PATH", "SHLIB_PATH", "LIB_PATH", "LIBPATH",
                                      "DYLD_LIBRARY_PATH"};

// Tries the five names in the directory of dir_len characters; an over-long path is skipped.
int try_directory(const char *dir, size_t dir_len, int (*check)(const char *, void *), void *ctx) {
    char path[kMaxCandidate + 1];
    for (const char *name : kNames) {
        size_t name_len = strlen(name);
        if (dir_len > kMaxCandidate || name_len > kMaxCandidate - dir_len) continue;
        memcpy(path, dir, dir_len);
        memcpy(path + dir_len, name, name_len + 1);
        if (check(path, ctx) == 0) return 0;
    }
    return kNotFound;
}

}  // namespace

int search_module(int (*check)(const char *, void *), void *ctx) {
    // The whole value is one directory: it is never split.
    const char *own = getenv("OXU_CC_HMAC_PATH");
    if (own != nullptr && try_directory(own, strlen(own), check, ctx) == 0) return 0;
    for (const char *var : kListVariables) {
        const char *value = getenv(var);
        if (value == nullptr) continue;
        size_t len = strlen(value);
        if (len > kMaxVariable) continue;
        // Split by hand over the caller's copy: no tokenizer state shared between threads, and
        // empty entries (leading, trailing or doubled ":") name no directory.
        char copy[kMaxVariable + 1];
        memcpy(copy, value, len + 1);
        size_t start = 0;
        while (start < len) {
            const char *colon = static_cast<const char *>(memchr(copy + start, ':', len - start));
            size_t end = colon != nullptr ? (size_t)(colon - copy) : len;
            if (end > start && try_directory(copy + start, end - start, check, ctx) == 0) return 0;
            start = end + 1;
        }
    }
    return kNotFound;
}

}  // namespace selftest
}  // namespace oxu

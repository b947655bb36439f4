// Helpers shared by libkrel's source files.
#ifndef KREL_INTERNAL_H
#define KREL_INTERNAL_H

#include <stddef.h>

#include <string>

#include "krel/k3_types.h"

namespace krel {

// Install directory (KREL_INST_HOME), or "" when unset or empty.
std::string installDir();
// Copies a text into a fixed field, always terminated; false when it was cut.
bool copyField(char *dst, size_t size, const char *src);
// The library's version text.
extern const char kVersion[];
// Wipes memory the compiler may not drop.
void wipe(void *p, size_t n);

// Key-encryption key of the install (<install>/key/krel.kek): 0, or -1 missing, refused or
// unreadable (see loadSecret).
int loadKek(unsigned char kek[32], std::string *why = nullptr, std::string *brief = nullptr);
// Column-key wrapping under the KEK (see FORMATS.md); wrapped text is hex.
bool wrapKey(const unsigned char kek[32], const char *policyID, const unsigned char key[64],
             std::string &out);
bool unwrapKey(const unsigned char kek[32], const char *policyID, const std::string &text,
               unsigned char key[64]);

// Install secrets beside the KEK (FORMATS.md): the segment cipher's key || IV, the agents'
// channel credential.
const size_t kSegmentSecretBytes = 24 + 16;
const size_t kAgentPskBytes = 32;
// Reads <install>/key/<name>, which must hold exactly len bytes and pass file_trust.h: 0, or
// -1 with a text naming the file and the reason in *why; without why a refused file is
// reported (reportRefusal). *brief gets the reason first, then the file or directory at fault,
// below the install relative to it: "Permission denied: key/krel.kek". With privateToGroup, a
// file that other accounts may read (any mode bit of "other") is refused too, naming its mode
// and the chmod that mends it.
int loadSecret(const char *name, unsigned char *out, size_t len, std::string *why = nullptr,
               std::string *brief = nullptr, bool privateToGroup = false);
// The agents' channel credential (key/krel_agent.psk), refused when other accounts may read it.
int loadAgentPsk(unsigned char psk[kAgentPskBytes], std::string *why = nullptr);
// A path below the install relative to it, the install itself as KREL_INST_HOME, another whole.
std::string installRelative(const std::string &path, const std::string &home);

}  // namespace krel

#endif

// The System V key of the key manager's segment; see k3_env.h.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>

#include <string>

#include "internal.h"
#include "krel/k3_env.h"

// Defined by the programs that have a configuration of their own; absent in the function
// library, so the reference is weak.
extern "C" {
extern char cpKrelservercfgPath[512] __attribute__((weak));
}

namespace {

// A key as ipcs prints it (0x and hexadecimal digits) or in decimal, 1 to 0xffffffff, nothing
// else: no sign, no octal (a leading 0 would read "010" as 8). 0 is IPC_PRIVATE, a fresh segment
// on every call; a wider value would name another key than the one written.
bool parseKey(const char *text, long *key) {
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == '0') {
        return false;
    }
    if (!isxdigit((unsigned char)text[0])) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, base);
    if (errno != 0 || *end != '\0' || v == 0 || v > 0xffffffffULL) return false;
    // key_t is a signed 32-bit int: keys from 0x80000000 are negative, as shmget sees them.
    *key = (long)(key_t)(unsigned)v;
    return true;
}

long refused(char *why, unsigned size, const std::string &text) {
    if (why && size) krel::copyField(why, size, text.c_str());
    return 0;
}

}  // namespace

extern "C" {

long krelSegmentKey(char *why, unsigned size) {
    if (why && size) why[0] = '\0';
    std::string cfg;
    if (&cpKrelservercfgPath != nullptr && cpKrelservercfgPath[0])
        cfg.assign(cpKrelservercfgPath, strnlen(cpKrelservercfgPath, 512));
    else if (!krel::installDir().empty())
        cfg = krel::installDir() + "/krelserver.cfg";
    if (!cfg.empty()) {
        // A refused file (a line too long, one others could have changed) or a value that names
        // no key gives no key at all: guessing one would send the stop command and the console
        // to another segment than the daemon's.
        char text[512];
        if (krelProfileRefusal(cfg.c_str(), text, sizeof text) == -2)
            return refused(why, size, text);
        char buf[32];
        int rc = K3_GetLocalProfile(cfg.c_str(), "COMMON", "SHM_KEY", buf, sizeof buf);
        if (rc == -4) return refused(why, size, cfg + " is refused.");  // changed meanwhile
        if (rc == -3)
            return refused(why, size,
                           "The SHM_KEY value in " + cfg + " is too long: the file is refused.");
        if (rc == -2 &&
            krelProfileMissing(cfg.c_str(), "COMMON", "SHM_KEY", text, sizeof text) == 2)
            return refused(why, size,
                           std::string(text) + " in " + cfg +
                               " is not read (key names are upper case: SHM_KEY): the file is "
                               "refused.");
        long key = 0;
        if (rc == 0 && buf[0] != '\0') {
            if (parseKey(buf, &key)) return key;
            return refused(why, size,
                           std::string("SHM_KEY [") + buf + "] in " + cfg +
                               " is not a shared memory key (1 to 4294967295, decimal or 0x "
                               "hexadecimal): the file is refused.");
        }
    }
    // No key configured (no file, no SHM_KEY, or an empty value): the install's own.
    std::string home = krel::installDir();
    if (!home.empty()) {
        key_t k = ftok(home.c_str(), 'K');
        if (k != (key_t)-1 && k != 0) return (long)k;
    }
    return 0x4b52454c;  // "KREL": never 0, which would mean IPC_PRIVATE
}

long GetAddressShared(void) { return krelSegmentKey(nullptr, 0); }

}  // extern "C"

// krelserver.cfg: the listen address and the segment's key. krel_setup writes no such file, so
// a missing one is named with what it must hold; a file the reader refuses is an error for
// every command, never read as a file without the key.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "keyserv.h"
#include "krel/k3_env.h"

namespace {

const size_t kValueRoom = 512;
const size_t kMaxAddress = 47;

bool parsePort(const char *text, int *port) {
    if (!*text) return false;
    long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        if (v > 65535) return false;
    }
    *port = int(v);
    return v > 0;
}

bool readAddress(const char *cfgPath, const char *key, char *field) {
    char buf[kValueRoom] = {};
    int rc = K3_GetLocalProfile(cfgPath, "COMMON", key, buf, sizeof buf);
    if (rc != 0 && rc != -3) buf[0] = '\0';
    if (rc == -3 || strlen(buf) > kMaxAddress) {
        printf("\n%s in %s is longer than %zu characters.\n", key, cfgPath, kMaxAddress);
        return false;
    }
    memcpy(field, buf, strlen(buf) + 1);
    return true;
}

// The file as a whole: there, readable, and every line short enough to be read as a line.
bool fileReadable(const char *cfgPath) {
    int line = krelProfileLongLine(cfgPath);
    if (line < 0) {
        int err = errno;
        if (err == ENOENT)
            printf("\n%s is missing.", cfgPath);
        else
            printf("\n%s cannot be read (%s).", cfgPath, strerror(err));
        printf(
            " It must hold a [COMMON] section with LISTEN_PORT=<port, 1-65535> and may name "
            "LISTEN_IP=<IPv4 address; empty or absent: every local address> and "
            "SHM_KEY=<shared memory key>.\n");
        return false;
    }
    if (line > 0) {
        printf("\nLine %d of %s is longer than %d characters: the file is refused.\n", line,
               cfgPath, KREL_PROFILE_MAX_LINE);
        return false;
    }
    // A file another account could have changed: the reader said why on standard error.
    char probe[kValueRoom];
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT", probe, sizeof probe) == -4) {
        printf("\n%s is refused: another account could have written it.\n", cfgPath);
        return false;
    }
    return true;
}

}  // namespace

int getMasterInfo(_stAdmin *admin, char *cfgPath, int) {
    admin->listenPort = admin->listenPortR = 0;
    if (!fileReadable(cfgPath)) return -1;
    char buf[kValueRoom] = {};
    bool ok = readAddress(cfgPath, "LISTEN_IP", admin->listenIp) &&
              readAddress(cfgPath, "LISTEN_IP_R", admin->listenIpR);
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT_R", buf, sizeof buf) != 0) buf[0] = 0;
    parsePort(buf, &admin->listenPortR);
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT", buf, sizeof buf) != 0) buf[0] = 0;
    if (ok && !parsePort(buf, &admin->listenPort)) {
        printf("\nLISTEN_PORT [%s] in %s is not a port number (1-65535).\n", buf, cfgPath);
        ok = false;
    }
    return ok ? 0 : -1;
}

namespace keyserv {

long segmentKey(const char *cfgPath) {
    long key = GetAddressShared();
    if (key != 0) return key;
    // A refused file (a line too long, one others could have changed) or an SHM_KEY value too
    // long: said once, by the file's reader.
    if (fileReadable(cfgPath))
        printf("\nThe SHM_KEY value in %s is too long: the file is refused.\n", cfgPath);
    return 0;
}

}  // namespace keyserv

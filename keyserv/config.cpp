// krelserver.cfg: the listen address and the segment's key. krel_setup writes no such file, so
// a missing one is named with what it must hold; a file the reader refuses is an error for
// every command, never read as a file without the key.
#include <arpa/inet.h>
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

// The file names key in another case only: said, and the file refused.
bool otherCase(const char *cfgPath, const char *key) {
    char spelling[kValueRoom];
    if (krelProfileMissing(cfgPath, "COMMON", key, spelling, sizeof spelling) != 2) return false;
    printf("\n%s in %s is not read (key names are upper case: %s).\n", spelling, cfgPath, key);
    return true;
}

bool readAddress(const char *cfgPath, const char *key, char *field) {
    char buf[kValueRoom] = {};
    int rc = K3_GetLocalProfile(cfgPath, "COMMON", key, buf, sizeof buf);
    if (rc != 0 && rc != -3) buf[0] = '\0';
    if (rc == -3 || strlen(buf) > kMaxAddress) {
        printf("\n%s in %s is longer than %zu characters.\n", key, cfgPath, kMaxAddress);
        return false;
    }
    if (rc == -2 && otherCase(cfgPath, key)) return false;
    memcpy(field, buf, strlen(buf) + 1);
    return true;
}

// The listen address is dotted IPv4 text or empty: a host name or anything else is refused
// before the daemon is forked, named, rather than failing its bind.
bool checkListenAddress(const char *cfgPath, const char *address) {
    struct in_addr a;
    if (!*address || inet_pton(AF_INET, address, &a) == 1) return true;
    printf(
        "\nLISTEN_IP [%s] in %s is not an IPv4 address: write four decimal numbers, such as "
        "127.0.0.1 (empty or absent: every local address).\n",
        address, cfgPath);
    return false;
}

// LISTEN_PORT that the reader did not find: which section or key is missing.
void portMissing(const char *cfgPath) {
    char spelling[kValueRoom];
    switch (krelProfileMissing(cfgPath, "COMMON", "LISTEN_PORT", spelling, sizeof spelling)) {
    case 1:
        if (spelling[0])
            printf(
                "\nThere is no [COMMON] section in %s (%s is not read: section names are "
                "upper case).\n",
                cfgPath, spelling);
        else
            printf(
                "\nThere is no [COMMON] section in %s: LISTEN_PORT=<port, 1-65535> and the "
                "other keys must follow a line [COMMON].\n",
                cfgPath);
        break;
    case 2:
        printf(
            "\nLISTEN_PORT is missing from the [COMMON] section of %s: %s is not read (key "
            "names are upper case).\n",
            cfgPath, spelling);
        break;
    default:
        printf(
            "\nLISTEN_PORT is missing from the [COMMON] section of %s: it must name the "
            "port, 1-65535.\n",
            cfgPath);
    }
}

// The file as a whole: there, readable, every line short enough to be read as a line, and no
// account but the trusted ones could have changed it.
bool fileReadable(const char *cfgPath) {
    char why[1024];
    int rc = krelProfileRefusal(cfgPath, why, sizeof why);
    if (rc == 0) return true;
    printf("\n%s", why);
    if (rc == -1)
        printf(
            " It must hold a [COMMON] section with LISTEN_PORT=<port, 1-65535> and may name "
            "LISTEN_IP=<IPv4 address; empty or absent: every local address> and "
            "SHM_KEY=<shared memory key>.");
    printf("\n");
    return false;
}

}  // namespace

int getMasterInfo(_stAdmin *admin, char *cfgPath, int) {
    admin->listenPort = admin->listenPortR = 0;
    if (!fileReadable(cfgPath)) return -1;
    char buf[kValueRoom] = {};
    bool ok = readAddress(cfgPath, "LISTEN_IP", admin->listenIp) &&
              checkListenAddress(cfgPath, admin->listenIp) &&
              readAddress(cfgPath, "LISTEN_IP_R", admin->listenIpR);
    if (K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT_R", buf, sizeof buf) != 0) buf[0] = 0;
    parsePort(buf, &admin->listenPortR);
    int rc = K3_GetLocalProfile(cfgPath, "COMMON", "LISTEN_PORT", buf, sizeof buf);
    if (rc != 0) buf[0] = 0;
    if (ok && rc == -2) {
        portMissing(cfgPath);
        ok = false;
    } else if (ok && !parsePort(buf, &admin->listenPort)) {
        printf("\nLISTEN_PORT [%s] in %s is not a port number (1-65535).\n", buf, cfgPath);
        ok = false;
    }
    return ok ? 0 : -1;
}

namespace keyserv {

long segmentKey(const char *cfgPath) {
    if (!fileReadable(cfgPath)) return 0;
    char why[1024];
    long key = krelSegmentKey(why, sizeof why);
    if (key == 0) printf("\n%s\n", why);
    return key;
}

}  // namespace keyserv

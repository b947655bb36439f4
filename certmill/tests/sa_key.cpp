// The install's key sets loaded as the key manager's start loads them (krelGetSaKey), run with
// no terminal and no password descriptor, so from the stored passwords alone. Silent with
// status 0 when both open their keys; else the reason, status 1.
#include <stdio.h>
#include <string.h>

#include "krel/k3_keys.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    _stAdmin admin;
    memset(&admin, 0, sizeof admin);
    char why[1024] = "";
    int rc = krelGetSaKey(&admin, argv[1], why, sizeof why);
    memset(&admin, 0, sizeof admin);
    if (rc == 0) return 0;
    printf("%s\n", why);
    return 1;
}

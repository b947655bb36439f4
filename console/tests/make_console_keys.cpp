// Test helper: a site CA and a console key pair issued by it, as an install holds them.
//   make_console_keys <key directory> <site password> <console password>
#include <stdio.h>

#include "krel/k3_keys.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr,
                "usage: make_console_keys <key directory> <site password> <console password>\n");
        return 2;
    }
    try {
        K3KeyForge forge(true);
        forge.createSiteCnKs(argv[2], argv[1], "DE", "Test", "Console", 1);
        forge.createConsoleCnKs(argv[3], argv[1], argv[2], argv[1], "DE", "Test", 1);
    } catch (const K3KeyForge::Exception &e) {
        fprintf(stderr, "make_console_keys: %s\n", e.what());
        return 1;
    }
    return 0;
}

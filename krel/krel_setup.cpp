// krel_setup: creates an install directory (see include/krel/k3_setup.h).
//   krel_setup <dir>            the administrator password is read from KREL_ADMIN_PASSWORD,
//                               else asked twice on the terminal (echo off)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "krel/k3_env.h"
#include "krel/k3_setup.h"

// Creates an install directory from the command line, with the administrator password taken from
// the environment or typed twice. main settles the password first, calling prompt for each hidden
// entry, and only then calls krelCreateInstall. The exit status is 2 for wrong usage, 1 for a
// failure and 0 on success.
static bool prompt(const char *text, std::string &out) {
    fputs(text, stderr);
    fflush(stderr);
    EchoOff();
    char buf[256];
    bool ok = fgets(buf, sizeof buf, stdin) != nullptr;
    // Echo comes back on before ok is tested, so end of input does not leave the terminal silent.
    EchoOn();
    fputs("\n", stderr);
    if (!ok) return false;
    buf[strcspn(buf, "\r\n")] = '\0';
    out = buf;
    memset(buf, 0, sizeof buf);
    return true;
}

int main(int argc, char **argv) {
    // A leading dash is refused so that something like --help does not become a directory name.
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr,
                "usage: krel_setup <install directory>\n"
                "The first administrator's password comes from KREL_ADMIN_PASSWORD or a prompt.\n");
        return 2;
    }
    std::string password;
    const char *env = getenv("KREL_ADMIN_PASSWORD");
    // An empty variable counts as unset and leads to the prompt.
    if (env && env[0]) {
        password = env;
    } else {
        if (!isatty(STDIN_FILENO)) {
            fprintf(stderr, "krel_setup: set KREL_ADMIN_PASSWORD or run on a terminal\n");
            return 1;
        }
        std::string again;
        // The || stops at the first prompt that fails, so end of input never goes on to the
        // comparison.
        if (!prompt("Administrator password: ", password) || !prompt("Again: ", again)) return 1;
        if (password != again) {
            fprintf(stderr, "krel_setup: the passwords differ\n");
            return 1;
        }
    }
    char msg[512];
    int r = krelCreateInstall(argv[1], password.c_str(), msg);
    if (!password.empty()) memset(&password[0], 0, password.size());
    if (r != 0) {
        fprintf(stderr, "krel_setup: %s\n", msg);
        return 1;
    }
    printf("Install directory %s created; set KREL_INST_HOME=%s\n", argv[1], argv[1]);
    return 0;
}

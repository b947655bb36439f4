// QUIT, EXIT, LS, DATE and CLEAR.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command.h"
#include "commands.h"
#include "krel/k3_env.h"

bool refuseParams(const Params &params, char *msg) {
    if (params.empty()) return false;
    snprintf(msg, kMsgSize, "Required informations are invalid. Please check usage and try again.");
    return true;
}

namespace {

// The child's output must follow what we printed, so ours is flushed first.
void runShellCommand(const char *text) {
    fflush(stdout);
    int rc = system(text);
    (void)rc;  // whatever the program did stays on the screen
}

}  // namespace

int quit(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    printf("Exit the CLI.\n");
    loop_check = 0;
    return 0;
}

int sys_ls(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    const char *dir = K3_getEnv("KREL_INST_HOME");
    if (dir == nullptr) {
        printf("KREL_INST_HOME is not set.\n");
        return 1;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        printf("ls could not be started.\n");
        return 1;
    }
    if (pid == 0) {
        // No shell: the directory's name is one argument whatever it holds.
        char *const argv[] = {const_cast<char *>("ls"), const_cast<char *>("-la"),
                              const_cast<char *>(dir), nullptr};
        execvp("ls", argv);
        _exit(127);
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return 0;
}

int sys_date(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    runShellCommand("date");
    return 0;
}

int sys_clear(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    runShellCommand("clear");
    return 0;
}

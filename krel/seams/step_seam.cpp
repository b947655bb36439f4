// Linked into the seam build of the library only (tests): KREL_SEAM_<STEP>_<n> names a shell
// command that runs, and is waited for, at that step of the n-th file of an operation, with the
// file's path in KREL_SEAM_PATH: STAGE before it is staged, PLACE before it is put in place, NAME
// just before its name is made there, NAMED just after; PLACED once all n are in place. A test so
// stops the program at a known step ("kill -TERM $PPID") or swaps a name under it.
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "staged_files.h"

namespace {

void runStep(const char *step, size_t n, const std::string &path) {
    std::string name = std::string("KREL_SEAM_") + step + "_" + std::to_string(n);
    for (char &c : name) c = (char)toupper((unsigned char)c);
    const char *command = getenv(name.c_str());
    if (!command || !command[0]) return;
    pid_t pid = fork();
    if (pid == 0) {
        // The command runs with no signal held, whatever the step holds.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("KREL_SEAM_PATH", path.c_str(), 1);
        execl("/bin/sh", "sh", "-c", command, (char *)nullptr);
        _exit(127);
    }
    int status;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

const bool g_installed = [] {
    krel::stagedFilesSeam::setHook(runStep);
    return true;
}();

}  // namespace

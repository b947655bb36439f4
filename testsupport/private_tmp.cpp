// See private_tmp.h. The mounts are the script's, so that every test that needs a private /tmp
// gets the same one, whatever language it is written in.
#include "private_tmp.h"

#include "process.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krel_test {

namespace {

int namespace_flags(bool ipc) { return CLONE_NEWNS | (ipc ? CLONE_NEWIPC : 0); }

// EPERM is the missing privilege; anything else (a kernel without the namespace, a namespace
// limit reached) is named first, so that it is not taken for one.
std::string unshare_failure(bool ipc, int err) {
    if (err == EPERM)
        return std::string(needs_namespaces(ipc)) + " (unshare: " + strerror(err) + ")";
    return std::string("unshare of a private ") + (ipc ? "IPC and mount" : "mount") +
           " namespace failed: " + strerror(err);
}

}  // namespace

const char *needs_namespaces(bool ipc) {
    return ipc ? "needs a private IPC and mount namespace: root with CAP_SYS_ADMIN"
               : "needs a private mount namespace: root with CAP_SYS_ADMIN";
}

std::string namespaces_unavailable(bool ipc) {
    pid_t child = fork();
    if (child == 0) _exit(unshare(namespace_flags(ipc)) == 0 ? 0 : errno);
    if (child < 0) return std::string("fork: ") + strerror(errno);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the child that tried unshare did not exit";
    return WEXITSTATUS(status) == 0 ? "" : unshare_failure(ipc, WEXITSTATUS(status));
}

std::string enter_private_tmp(bool ipc) {
    const pid_t parent = getppid();  // stays in the namespace this process leaves
    if (unshare(namespace_flags(ipc)) != 0) return unshare_failure(ipc, errno);
    RunResult r = run_shell(std::string("'") + KREL_PRIVATE_TMP_SCRIPT + "' --inside " +
                            std::to_string(parent) + " --keep '" + KREL_PRIVATE_TMP_KEEP + "'");
    if (r.ok()) return "";
    std::string why;
    for (const std::string &line : split_lines(r.err)) why += (why.empty() ? "" : "; ") + line;
    return why.empty() ? "private_tmp.sh failed with status " + std::to_string(r.status) : why;
}

}  // namespace krel_test

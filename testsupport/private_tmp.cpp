// See private_tmp.h. The mounts are the script's, so that every test that needs a private /tmp
// gets the same one, whatever language it is written in.
#include "private_tmp.h"

#include "process.h"

#include <sched.h>
#include <unistd.h>

namespace krel_test {

std::string enter_private_tmp(bool ipc) {
    const pid_t parent = getppid();  // stays in the namespace this process leaves
    if (unshare(CLONE_NEWNS | (ipc ? CLONE_NEWIPC : 0)) != 0) return "unshare (run as root)";
    RunResult r = run_shell(std::string("'") + KREL_PRIVATE_TMP_SCRIPT + "' --inside " +
                            std::to_string(parent) + " --keep '" + KREL_PRIVATE_TMP_KEEP + "'");
    return r.ok() ? "" : "private /tmp: " + r.err;
}

}  // namespace krel_test

// /tmp and /dev/shm of its own for a test's forked child, through testsupport/private_tmp.sh.
#pragma once
#include <string>

namespace krel_test {

// What a test says where it may not make the namespaces (unshare fails with EPERM): the
// privilege it lacks. "needs a private IPC and mount namespace: root with CAP_SYS_ADMIN", or the
// mount namespace alone without `ipc`.
const char *needs_namespaces(bool ipc);

// Whether this process can make a private mount namespace (and an IPC namespace with `ipc`),
// tried in a forked child: "" when it can, otherwise why not, for a skip. For want of privilege
// the answer begins with needs_namespaces(ipc); any other failure leads with unshare's error.
std::string namespaces_unavailable(bool ipc);

// For a forked child while it has one thread: a mount namespace of its own (and an IPC
// namespace of its own with `ipc`), fresh tmpfs mounts on /tmp and /dev/shm, and the source and
// build trees bound back where they lie under /tmp. "" when done, otherwise what failed, as
// namespaces_unavailable says it for unshare, or the script's own error for the mounts.
std::string enter_private_tmp(bool ipc);

}  // namespace krel_test

// /tmp and /dev/shm of its own for a test's forked child, through testsupport/private_tmp.sh.
#pragma once
#include <string>

namespace krel_test {

// For a forked child while it has one thread: a mount namespace of its own (and an IPC
// namespace of its own with `ipc`), fresh tmpfs mounts on /tmp and /dev/shm, and the source and
// build trees bound back where they lie under /tmp. "" when done, otherwise what failed.
std::string enter_private_tmp(bool ipc);

}  // namespace krel_test

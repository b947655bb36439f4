// The PID file lies in /tmp, where any local user may have put something first: it is only
// written when it is a regular file of our own with no other name, never through a link,
// never waiting for a reader (a FIFO).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "keyserv.h"

namespace {

// Why the file cannot be used; empty when it can (then it is emptied).
std::string unusable(int fd, int openErr) {
    const char *pidFile = keyserv::kPidFile;
    struct stat st;
    if (fd < 0) {
        // Named by what lies there: a FIFO without a reader fails with ENXIO, a link ELOOP.
        struct stat there;
        bool known = lstat(pidFile, &there) == 0;
        return known && S_ISLNK(there.st_mode)    ? "a symbolic link"
               : known && S_ISFIFO(there.st_mode) ? "a FIFO"
               : known && S_ISDIR(there.st_mode)  ? "a directory"
                                                  : strerror(openErr);
    }
    if (fstat(fd, &st) != 0) return strerror(errno);
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode)    ? "a directory"
               : S_ISFIFO(st.st_mode) ? "a FIFO"
                                      : "no regular file";
    if (st.st_uid != geteuid()) return "owned by uid " + std::to_string(st.st_uid);
    // Another name of the same file (a hard link made to a file of ours) would have the pid
    // written into that file.
    if (st.st_nlink != 1) return "a file with " + std::to_string(st.st_nlink) + " hard links";
    if (ftruncate(fd, 0) != 0 || fchmod(fd, 0644) != 0) return strerror(errno);
    return "";
}

}  // namespace

namespace keyserv {

void writePidFile() {
    int fd = open(kPidFile, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    std::string why = unusable(fd, errno);
    if (!why.empty()) {
        if (fd >= 0) close(fd);
        std::string line = std::string("\nThe PID file ") + kPidFile + " cannot be used (" + why +
                           "): remove it and start software ZirUzevidi again.";
        std::string record =
            std::string("The PID file ") + kPidFile + " cannot be used. Start refused.";
        daemonFailed(line, record.c_str(), {"reason", why.c_str()});
    }
    // Mode 0644 whatever the umask: peers of other users read it.
    dprintf(fd, "%d", int(getpid()));
    close(fd);
}

}  // namespace keyserv

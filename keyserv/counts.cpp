// What the accept loop did, for the seam build's tests; see keyserv.h. The shipped build names
// no file and writes nothing.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "keyserv.h"

namespace keyserv {

void Counts::started(long long now) {
    ++children;
    memmove(starts + 1, starts, sizeof starts - sizeof starts[0]);
    starts[0] = now;
}

bool Counts::operator==(const Counts &o) const {
    return accepted == o.accepted && proofs == o.proofs && children == o.children &&
           memcmp(starts, o.starts, sizeof starts) == 0;
}

// A whole new file renamed over the old one: a reader sees one version or the next.
void writeCounts(const Counts &now, Counts *written) {
    const char *path = seamValue("KREL_KEYSERV_COUNTS");
    if (!path || now == *written) return;
    std::string text = "accepted " + std::to_string(now.accepted) + "\nproofs " +
                       std::to_string(now.proofs) + "\nchildren " + std::to_string(now.children) +
                       "\nstarts";
    for (long long t : now.starts) text += " " + std::to_string(t);
    text += "\n";
    std::string staged = std::string(path) + ".tmp";
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool whole = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (whole && rename(staged.c_str(), path) == 0) *written = now;
}

}  // namespace keyserv

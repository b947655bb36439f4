// Key passwords stored for automatic load (key/krel_autoload, FORMATS.md): each wrapped under
// the install KEK the way column keys are, bound to its key set's name.
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "file_trust.h"
#include "internal.h"
#include "key_files.h"

namespace krel {

namespace {

std::string storePath() { return installDir() + "/key/krel_autoload"; }

// The stored rows; false when the store exists but is refused (reported) or unreadable.
bool readStore(std::map<std::string, std::string> &rows) {
    Trust t;
    int fd = openReported(storePath(), t);
    if (fd < 0) return t == Trust::missing;
    // Two rows of a few hundred bytes: anything near the bound is no store of ours.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (64u << 10))
        text.append(buf, (size_t)n);
    close(fd);
    if (n < 0 || text.size() >= (64u << 10)) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return true;
}

}  // namespace

int autoloadGet(const char *set, char out[kPasswordRoom]) {
    unsigned char kek[32], padded[64];
    std::map<std::string, std::string> rows;
    if (!readStore(rows)) return -1;
    auto it = rows.find(set);
    if (it == rows.end() || loadKek(kek) != 0) return -1;
    bool ok = unwrapKey(kek, set, it->second, padded) && padded[kPasswordRoom - 1] == 0;
    if (ok) memcpy(out, padded, kPasswordRoom);
    wipe(kek, sizeof kek);
    wipe(padded, sizeof padded);
    return ok ? 0 : -1;
}

int autoloadPut(const char *set, const char *password) {
    unsigned char kek[32], padded[64] = {0};
    size_t n = strnlen(password, kPasswordRoom);
    if (n == 0 || n >= kPasswordRoom || loadKek(kek) != 0) return -1;
    memcpy(padded, password, n);
    std::string wrapped;
    bool ok = wrapKey(kek, set, padded, wrapped);
    wipe(kek, sizeof kek);
    wipe(padded, sizeof padded);
    if (!ok) return -1;
    // A store that cannot be read is not replaced: its other set's password would be lost.
    std::map<std::string, std::string> rows;
    if (!readStore(rows)) return -1;
    rows[set] = wrapped;
    std::string text;
    for (const auto &r : rows) text += r.first + "\t" + r.second + "\n";
    return writeFileAtomic(storePath(), text.data(), text.size(), 0600, false) ? 0 : -1;
}

}  // namespace krel

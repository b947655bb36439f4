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
#include "staged_files.h"

namespace krel {

namespace {

std::string storePath() { return installDir() + "/key/krel_autoload"; }

// The stored rows; false when the store exists but is refused or unreadable: the reason goes
// to *why, or without why a refusal is reported. kept: the store read stays open there (-1 when
// there is none) for the caller to close. path: the store file, by default the install's.
bool readStore(std::map<std::string, std::string> &rows, std::string *why = nullptr,
               int *kept = nullptr, const std::string &path = storePath()) {
    Trust t;
    std::string reason;
    int fd = openFile(path, reason, &t);
    if (kept) *kept = -1;
    if (fd < 0) {
        if (t == Trust::missing) return true;
        reason = path + " cannot be used: " + reason;
        if (why)
            *why = reason;
        else if (t == Trust::refused)
            reportRefusal(reason);
        return false;
    }
    // Two rows of a few hundred bytes: anything near the bound is no store of ours.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (64u << 10))
        text.append(buf, (size_t)n);
    if (kept)
        *kept = fd;
    else
        close(fd);
    if (n < 0 || text.size() >= (64u << 10)) {
        if (why) *why = path + " cannot be read or is no store of key passwords";
        return false;
    }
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

int autoloadStage(StagedFiles &files, const DirFd &keyDir,
                  std::initializer_list<AutoloadEntry> entries) {
    unsigned char kek[32];
    if (loadKek(kek) != 0) return -1;
    // A store that cannot be read is not replaced: its other set's password would be lost.
    std::map<std::string, std::string> rows;
    int read;
    bool ok = readStore(rows, nullptr, &read);
    for (const AutoloadEntry &e : entries) {
        unsigned char padded[64] = {0};
        size_t n = strnlen(e.password, kPasswordRoom);
        ok = ok && n > 0 && n < kPasswordRoom;
        if (ok) {
            memcpy(padded, e.password, n);
            ok = wrapKey(kek, e.set, padded, rows[e.set]);
        }
        wipe(padded, sizeof padded);
    }
    wipe(kek, sizeof kek);
    std::string text;
    for (const auto &r : rows) text += r.first + "\t" + r.second + "\n";
    // Only over the store read, or where there is still none: a store another run put in place
    // meanwhile holds a password it said it stored, which ours would lose.
    ok = ok && files.add(keyDir, "krel_autoload", text.data(), text.size(), 0600, false, nullptr,
                         read >= 0 ? read : StagedFiles::kNoneRead);
    if (read >= 0) close(read);
    return ok ? 0 : -1;
}

std::string autoloadProblem() {
    if (installDir().empty()) return "KREL_INST_HOME is not set";
    unsigned char kek[32];
    std::string why;
    int rc = loadKek(kek, &why);
    wipe(kek, sizeof kek);
    if (rc != 0) return "the key-encryption key cannot be read: " + why;
    std::map<std::string, std::string> rows;
    if (!readStore(rows, &why)) return why;
    return std::string();
}

int autoloadHolds(const char *set) {
    std::map<std::string, std::string> rows;
    if (!readStore(rows, nullptr)) return -1;
    return rows.count(set) != 0 ? 1 : 0;
}

int autoloadHoldsAt(const std::string &store, const char *set) {
    std::map<std::string, std::string> rows;
    std::string why;
    if (!readStore(rows, &why, nullptr, store)) return -1;
    return rows.count(set) != 0 ? 1 : 0;
}

}  // namespace krel

// See setting_file.h.
#include "setting_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_trust.h"
#include "install_tree.h"
#include "internal.h"
#include "setting_text.h"

namespace krel {

namespace {

// Reads, checks and replaces tab-separated setting files that end in a SHA-256 line. Loading goes
// from readSettingFile through readAll to parseSettingText, which verifies the checksum before it
// splits and unescapes any line. Saving takes a lock file, compares the file on disk with the
// caller's FileState, writes a temporary file and renames it into place. That FileState, an
// identity from stat plus the generation number in the file, links the two: a save goes through
// only if the state still describes the file.
const size_t kMaxFile = 64u << 20;  // far above 2000 rows of the largest table

int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses the escaping of joinFields: "a%20b" becomes "a b". Raw blanks, control bytes and bytes
// above '~' are refused, as joinFields never writes them.
bool unescape(const char *s, size_t n, std::string &out) {
    out.clear();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '%') {
            // Both digits must lie inside the field: "%4" has n = 2, so 0 + 2 >= 2 refuses it,
            // while "%41" passes.
            if (i + 2 >= n) return false;
            int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
            if (h < 0 || l < 0) return false;
            out += (char)(h * 16 + l);
            i += 2;
        } else if (c < 0x21 || c > 0x7e) {
            return false;
        } else {
            out += (char)c;
        }
    }
    return true;
}

bool readAll(int fd, std::string &out) {
    char buf[65536];
    out.clear();
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        out.append(buf, (size_t)r);
        // Tested after each append, so the buffer exceeds the limit by less than one read; a file
        // of exactly the limit is accepted.
        if (out.size() > kMaxFile) return false;
    }
}

FileId idOf(const struct stat &st) {
    FileId id;
    id.exists = true;
    id.dev = (uint64_t)st.st_dev;
    id.ino = (uint64_t)st.st_ino;
    id.size = (uint64_t)st.st_size;
    id.mtimeSec = (int64_t)st.st_mtim.tv_sec;
    id.mtimeNsec = (int64_t)st.st_mtim.tv_nsec;
    id.ctimeSec = (int64_t)st.st_ctim.tv_sec;
    id.ctimeNsec = (int64_t)st.st_ctim.tv_nsec;
    return id;
}

}  // namespace

// Two missing files are equal whatever their other members hold. The change time counts too, so an
// edit that keeps the size and sets the modification time back still shows.
bool FileId::operator==(const FileId &o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtimeSec == o.mtimeSec &&
           mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

FileId statId(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileId();
    return idOf(st);
}

// Without an install directory the path is empty, which readSettingFile and saveSettingFile both
// answer with 1.
std::string settingPath(const char *name) {
    std::string home = installDir();
    if (home.empty()) return std::string();
    return home + "/conf/" + name + ".krel";
}

// Tabs and line ends inside a field become %09 and %0A, so they can't be taken for separators. The
// bytes are read as unsigned, which keeps the index c >> 4 within 0 to 15.
std::string joinFields(const std::vector<std::string> &fields) {
    static const char hx[] = "0123456789ABCDEF";
    std::string line;
    for (size_t f = 0; f < fields.size(); ++f) {
        if (f) line += '\t';
        for (unsigned char c : fields[f]) {
            if (c < 0x21 || c > 0x7e || c == '%') {
                line += '%';
                line += hx[c >> 4];
                line += hx[c & 15];
            } else {
                line += (char)c;
            }
        }
    }
    return line;
}

// Clears out first, but a failure further down can leave it partly filled, so its contents count
// only when true is returned.
bool parseSettingText(const std::string &text, const char *kind, Parsed &out, std::string *why) {
    out = Parsed();
    auto fail = [why](const std::string &reason) {
        if (why) *why = reason;
        return false;
    };
    // The last line is "sha256 <hex>" over every byte before it.
    if (text.size() < 8 || text.back() != '\n') return fail("truncated (no final line end)");
    // Starts the search before the final line end, so it finds the one that closes the line above
    // the checksum.
    size_t lastStart = text.rfind('\n', text.size() - 2);
    if (lastStart == std::string::npos) return fail("truncated (no checksum line)");
    ++lastStart;
    std::string last = text.substr(lastStart, text.size() - 1 - lastStart);
    if (last.size() != 7 + 64 || last.compare(0, 7, "sha256 ") != 0)
        return fail("no checksum line");
    if (last.compare(7, 64, sha256Hex(text.data(), lastStart)) != 0)
        return fail("checksum mismatch (edited or damaged)");

    size_t pos = 0;
    int lineNo = 0;
    while (pos < lastStart) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos || nl >= lastStart) return fail("truncated line");
        const char *s = text.data() + pos;
        size_t n = nl - pos;
        pos = nl + 1;
        std::vector<std::string> fields;
        size_t start = 0;
        // Runs to i == n inclusive so the end of the line closes the last field; an empty line
        // gives one empty field.
        for (size_t i = 0; i <= n; ++i) {
            if (i == n || s[i] == '\t') {
                std::string f;
                if (!unescape(s + start, i - start, f))
                    return fail("line " + std::to_string(lineNo + 1) + ": bad escape or byte");
                fields.push_back(f);
                start = i + 1;
            }
        }
        if (lineNo == 0) {
            if (fields.size() != 3 || fields[0] != kSettingMagic ||
                fields[1] != std::to_string(kSettingFormatVersion) || fields[2] != kind)
                return fail(std::string("not a version ") + std::to_string(kSettingFormatVersion) +
                            " " + kind + " setting file");
        } else if (lineNo == 1) {
            // At most 19 digits: the largest, 9999999999999999999, still fits in 64 bits, so
            // strtoull can't overflow.
            if (fields.size() != 2 || fields[0] != "generation" || fields[1].empty() ||
                fields[1].size() > 19 ||
                fields[1].find_first_not_of("0123456789") != std::string::npos)
                return fail("line 2: bad generation");
            out.generation = strtoull(fields[1].c_str(), nullptr, 10);
        } else {
            out.lines.push_back(std::move(fields));
        }
        ++lineNo;
    }
    if (lineNo < 2) return fail("no header");
    return true;
}

int readSettingFile(const std::string &path, const char *kind, Parsed &out, FileId *id,
                    std::string *why) {
    if (path.empty()) {
        if (why) *why = "no install directory";
        return 1;
    }
    std::string refusal;
    Trust t;
    int fd = openFile(path, refusal, &t);
    if (fd < 0) {
        if (t == Trust::missing) return -2;
        if (id) *id = statId(path);
        if (why)
            *why = refusal;
        else if (t == Trust::refused)
            reportRefusal("setting file " + path + " cannot be loaded: " + refusal);
        return 1;
    }
    struct stat st;
    std::string text;
    bool statOk = fstat(fd, &st) == 0;
    // Taken from the open descriptor, not the path, so it belongs to the bytes read below even if
    // a save renames a new version into place meanwhile. It is set before parsing, so a malformed
    // file has an identity too.
    if (statOk && id) *id = idOf(st);
    std::string reason;
    if (!statOk)
        reason = std::string("cannot stat: ") + strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    else if (!readAll(fd, text))
        reason = "cannot read (error or larger than 64 MiB)";
    close(fd);
    if (reason.empty() && !parseSettingText(text, kind, out, &reason) && reason.empty())
        reason = "malformed";
    if (!reason.empty()) {
        if (why) *why = reason;
        return 1;
    }
    return 0;
}

// The path must end in the five characters ".krel", which are cut off to name the lock. The lock
// is a file of its own because each save replaces the inode at path, and a lock on the old inode
// would not hold off a process that opens the new one.
int saveSettingFile(const std::string &path, const char *kind,
                    const std::vector<std::string> &lines, FileState &state,
                    const std::function<int()> &check) {
    if (path.empty()) return 1;
    std::string lockPath = path.substr(0, path.size() - 5) + ".lock";  // "x.krel" -> "x.lock"
    // A symbolic link planted as the lock would make the open create or touch a file elsewhere.
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return 1;
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(lockFd);
            return 1;
        }
    }
    int result = 1;
    std::string tmp;
    do {
        // Unchanged since we loaded or saved it? Identity first, then the generation inside
        // the file, so an inode reused with the same size and times is still caught.
        FileId now = statId(path);
        // A state never loaded or saved may only create the file; one that already exists counts
        // as changed.
        if (!state.known) {
            if (now.exists) {
                result = -1;
                break;
            }
        } else if (now != state.id) {
            result = -1;
            break;
        } else if (now.exists) {
            Parsed cur;
            if (readSettingFile(path, kind, cur, nullptr) == 0 &&
                cur.generation != state.generation) {
                result = -1;
                break;
            }
        }
        if (check) {
            int c = check();
            if (c != 0) {
                result = c;
                break;
            }
        }
        uint64_t gen = state.generation + 1;
        std::string records;
        for (const std::string &l : lines) {
            records += l;
            records += '\n';
        }
        const std::string text = settingText(kind, gen, records);

        tmp = path + ".tmp." + std::to_string((long)getpid());
        // Clears a leftover of an earlier process with the same pid, which would make O_EXCL fail.
        unlink(tmp.c_str());
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        // The data must reach the disk before the rename, or a crash could leave the new name on
        // an incomplete file.
        bool ok = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
        // close() stands first so the descriptor is closed even when the write failed.
        ok = (close(fd) == 0) && ok;
        if (!ok) break;
        // The version being replaced becomes the backup: linked, never copied, so it stays
        // byte for byte what was saved.
        if (now.exists) {
            std::string bt = path + ".backup.tmp";
            unlink(bt.c_str());
            // The link gets a temporary name because link() can't replace an existing backup,
            // while rename() can. The current file keeps its own name throughout.
            if (link(path.c_str(), bt.c_str()) != 0 ||
                rename(bt.c_str(), (path + ".backup").c_str()) != 0) {
                unlink(bt.c_str());
                break;
            }
        }
        if (rename(tmp.c_str(), path.c_str()) != 0) break;
        // The temporary name is gone after the rename; emptying it makes the cleanup below skip
        // its unlink.
        tmp.clear();
        syncDirectory(directoryOf(path));
        struct stat st;
        if (stat(path.c_str(), &st) != 0) break;
        state.known = true;
        // Read again after the rename, which can itself alter the change time; an identity taken
        // earlier could make the next save report a change.
        state.id = idOf(st);
        state.generation = gen;
        result = 0;
    } while (false);
    if (!tmp.empty()) unlink(tmp.c_str());
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return result;
}

// Generation 5, inode 0x1a2b and 255 nanoseconds give "5-1a2b-ff"; a missing file gives "0". The
// masks limit the last two parts to 8 and 7 hexadecimal digits, so a generation of up to 14 digits
// fits whole in the 31 characters.
void markerText(char out[32], const FileState &state) {
    if (!state.id.exists) {
        snprintf(out, 32, "0");
        return;
    }
    // Generation, inode and nanoseconds: a new text for every saved version.
    snprintf(out, 32, "%llu-%llx-%llx", (unsigned long long)state.generation,
             (unsigned long long)(state.id.ino & 0xffffffffull),
             (unsigned long long)(state.id.mtimeNsec & 0xfffffffull));
}

}  // namespace krel

// The INI reader of the programs' configuration files; see k3_env.h.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file_trust.h"
#include "internal.h"
#include "krel/k3_env.h"

namespace {

// What one pass over a file found for [section] key.
struct ProfileWalk {
    int result = -2;           // as K3_GetLocalProfile answers
    bool section = false;      // a [section] line, exactly
    std::string otherSection;  // a section line naming it in another case ("[common]")
    std::string otherKey;      // the key in another case inside the section ("listen_port")
};

// Trims blanks, tabs and the line end in place; the start of the text.
char *trimmed(char *s) {
    while (*s == ' ' || *s == '\t') ++s;
    char *e = s + strlen(s);
    while (e > s && (e[-1] == '\n' || e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t')) *--e = '\0';
    return s;
}

ProfileWalk walkProfile(const char *file, const char *section, const char *key, char *out,
                        int size) {
    ProfileWalk w;
    krel::Trust t;
    int fd = krel::openReported(file, t);
    if (fd < 0) {
        w.result = t == krel::Trust::refused ? -4 : -1;
        return w;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        w.result = -1;
        return w;
    }
    const size_t sectionLen = strlen(section), keyLen = strlen(key);
    char line[KREL_PROFILE_MAX_LINE + 2];
    bool inSection = false;
    while (fgets(line, sizeof line, f)) {
        // A line that does not fit would be read on as a line of its own (the tail of a long
        // comment taken for a setting): the file is refused as an over-long value is.
        if (!strchr(line, '\n') && !feof(f)) {
            w.result = -3;
            break;
        }
        char *s = trimmed(line);
        if (*s == '#' || *s == ';' || *s == '\0') continue;
        if (*s == '[') {
            char *close = strchr(s, ']');
            bool named = close && (size_t)(close - s - 1) == sectionLen;
            inSection = named && strncmp(s + 1, section, sectionLen) == 0;
            w.section = w.section || inSection;
            if (named && !inSection && strncasecmp(s + 1, section, sectionLen) == 0)
                w.otherSection.assign(s, sectionLen + 2);
            continue;
        }
        if (!inSection) continue;
        char *eq = strchr(s, '=');
        if (!eq) continue;
        char *ke = eq;
        while (ke > s && (ke[-1] == ' ' || ke[-1] == '\t')) --ke;
        if ((size_t)(ke - s) != keyLen) continue;
        if (strncmp(s, key, keyLen) != 0) {
            if (strncasecmp(s, key, keyLen) == 0) w.otherKey.assign(s, keyLen);
            continue;
        }
        char *v = eq + 1;
        while (*v == ' ' || *v == '\t') ++v;
        w.result = krel::copyField(out, (size_t)size, v) ? 0 : -3;
        break;
    }
    fclose(f);
    return w;
}

// The refusal of a file that belongs to the install's owner, an account this process does not
// trust (root, or an account outside the owner's group, running a program of the install): it
// names the owner to run as. "" for any other refusal.
std::string notTheOwner(const char *file) {
    struct stat st, inst;
    const std::string home = krel::installDir();
    if (home.empty() || lstat(file, &st) != 0 || stat(home.c_str(), &inst) != 0) return "";
    if (st.st_uid != inst.st_uid || krel::readerAccounts().trusts(st.st_uid)) return "";
    return std::string(file) + " belongs to " + krel::accountText(st.st_uid) +
           ", the install's owner, not to " + krel::thisUser() + ": run this as that user.";
}

}  // namespace

extern "C" {

int krelProfileLongLine(const char *file) {
    FILE *f = file ? fopen(file, "re") : nullptr;
    if (!f) return -1;
    char line[KREL_PROFILE_MAX_LINE + 2];
    int number = 0, found = 0;
    bool whole = true;  // the last piece read ended a line
    while (!found && fgets(line, sizeof line, f)) {
        if (whole) ++number;
        whole = strchr(line, '\n') != nullptr || feof(f);
        if (!whole) found = number;
    }
    fclose(f);
    return found;
}

int K3_GetLocalProfile(const char *file, const char *section, const char *key, char *out,
                       int size) {
    if (!file || !section || !key || !out || size <= 0) return -1;
    return walkProfile(file, section, key, out, size).result;
}

int krelProfileRefusal(const char *file, char *why, unsigned size) {
    std::string text;
    int rc = 0;
    // The reader's own open first: it refuses what is no regular file of a trusted account
    // before anything reads from it.
    char probe[2];
    int read = file ? walkProfile(file, "", "", probe, sizeof probe).result : -1;
    int line = read == -4 ? 0 : file ? krelProfileLongLine(file) : -1;
    if (read == -4) {
        text = notTheOwner(file);
        if (text.empty())
            text = std::string(file) + " is refused: another account could have written it.";
        rc = -2;
    } else if (line < 0) {
        int err = file ? errno : EINVAL;
        text = std::string(file ? file : "") +
               (err == ENOENT ? " is missing."
                              : " cannot be read (" + std::string(strerror(err)) + ").");
        rc = -1;
        errno = err;
    } else if (line > 0) {
        text = "Line " + std::to_string(line) + " of " + file + " is longer than " +
               std::to_string(KREL_PROFILE_MAX_LINE) + " characters: the file is refused.";
        rc = -2;
    }
    if (why && size) krel::copyField(why, size, text.c_str());
    return rc;
}

int krelProfileMissing(const char *file, const char *section, const char *key, char *out,
                       unsigned size) {
    if (out && size) out[0] = '\0';
    if (!file || !section || !key) return -1;
    char value[2];
    ProfileWalk w = walkProfile(file, section, key, value, sizeof value);
    if (w.result == -1 || w.result == -4) return -1;
    std::string spelling = !w.section ? w.otherSection : w.otherKey;
    if (out && size) krel::copyField(out, size, spelling.c_str());
    if (!w.section) return 1;
    return w.result == -2 && !w.otherKey.empty() ? 2 : 0;
}

}  // extern "C"

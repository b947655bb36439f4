// One setting file: reading, validated atomic saving under a lock file, backups and change
// detection. Formats: FORMATS.md.
#ifndef KREL_SETTING_FILE_H
#define KREL_SETTING_FILE_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace krel {

// Identity of a file version as stat sees it; a save always makes a new one (rename).
struct FileId {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileId &o) const;
    bool operator!=(const FileId &o) const { return !(*this == o); }
};

FileId statId(const std::string &path);

// What this process last loaded or saved of one file.
struct FileState {
    bool known = false;  // loaded or saved at least once
    FileId id;
    uint64_t generation = 0;
};

// A parsed file: the lines between the header and the checksum, split at tabs, unescaped.
struct Parsed {
    uint64_t generation = 0;
    std::vector<std::vector<std::string>> lines;
};

// Path of a table's file: <install>/conf/<name>.krel.
std::string settingPath(const char *name);

// Reads and checks path (kind must match; the file and its directories as file_trust.h says).
// 0; -2 missing; 1 refused, unreadable or malformed, with the reason in *why (without why a
// refused file is reported: reportRefusal). id receives the identity of the version read (also
// of one that did not parse).
int readSettingFile(const std::string &path, const char *kind, Parsed &out, FileId *id,
                    std::string *why = nullptr);
// Parses bytes of a file (the checksum, header and escapes are verified). false if malformed,
// with the reason in *why (may be null).
bool parseSettingText(const std::string &text, const char *kind, Parsed &out,
                      std::string *why = nullptr);

// Writes the records (already escaped lines without the header) as the next version of path,
// after checking under the lock that the file is the one state describes. 0; -1 changed;
// 1 I/O failure. The previous version becomes path + ".backup". state is updated on success.
// check (may be empty) runs under the lock before anything is written; non-zero aborts with it.
int saveSettingFile(const std::string &path, const char *kind,
                    const std::vector<std::string> &lines, FileState &state,
                    const std::function<int()> &check);

// Builds one line from fields (escaped: bytes outside '!'..'~' and '%' as %XX).
std::string joinFields(const std::vector<std::string> &fields);

// A marker text for a file identity and generation (at most 31 characters).
void markerText(char out[32], const FileState &state);

}  // namespace krel

#endif

// The bytes of a setting file as written: header, records, checksum line. Formats: FORMATS.md.
// A library of its own so that tests and fuzz targets write their files as the saver does.
#ifndef KREL_SETTING_TEXT_H
#define KREL_SETTING_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace krel {

// First field of the header line, and the format version after it.
extern const char kSettingMagic[];
constexpr int kSettingFormatVersion = 1;

// Lower-case hex SHA-256 of the bytes: the digits of the checksum line.
std::string sha256Hex(const char *data, size_t len);

// A whole file of table `kind` at `generation`: the two header lines, then `records` byte for
// byte (lines each ending in LF; nothing is checked, so a test may write records the loader has
// to refuse), then "sha256 <hex>" over everything before it.
std::string settingText(const char *kind, uint64_t generation, const std::string &records);

}  // namespace krel

#endif

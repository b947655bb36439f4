// libFuzzer target: the escapes of record pieces and their undoing. The input is two values
// (split at its first NUL byte); each goes into a record as another value would, and the line
// that a "name=value name=value" pattern makes of it must keep exactly its two fields, with each
// value given back exactly by plk_unescape. The whole input is also read as a line of a file
// (plk_unescape, plk_unescape_line), where nothing may be read past its end.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "plume/plume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string whole((const char *)data, size);
    for (char *(*undo)(char *) : {plk_unescape, plk_unescape_line}) {
        std::string line = whole.substr(0, whole.find('\0'));
        undo(&line[0]);
    }
    size_t nul = whole.find('\0');
    std::string first = whole.substr(0, nul);
    std::string second = nul == std::string::npos ? "" : whole.substr(nul + 1);
    second = second.substr(0, second.find('\0'));
    // Each escaped byte takes at most four: both values fit the record whole.
    if ((first.size() + second.size()) * 4 + 32 >= PLK_MESSAGE_SIZE) return 0;
    const char *pieces[] = {"owner", first.c_str(), "table", second.c_str(), nullptr};
    plk_log_record r;
    if (plk_create_log(&r, "audit", 2, pieces, 4) != 1) __builtin_trap();
    char *part[4];
    if (plk_split(part, 4, r.message, PLK_PIECE_SEPARATOR) != 4) __builtin_trap();
    std::string line = std::string(part[0]) + "=" + part[1] + " " + part[2] + "=" + part[3];
    plk_unescape_line(&line[0]);
    line.resize(strlen(line.c_str()));
    if (std::count(line.begin(), line.end(), '=') != 2) __builtin_trap();
    size_t a = line.find('='), b = line.find('=', a + 1);
    if (b < a + 7 || line.compare(b - 6, 6, " table") != 0) __builtin_trap();
    std::string v1 = line.substr(a + 1, b - 6 - a - 1), v2 = line.substr(b + 1);
    if (plk_unescape(&v1[0]) != first || plk_unescape(&v2[0]) != second) __builtin_trap();
    return 0;
}

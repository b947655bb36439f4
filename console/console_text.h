// The console's texts, shared by the interpreter and the commands: the room of a message, command
// words in upper case, and what the administrator's terminal is shown.
#ifndef KREL_CONSOLE_TEXT_H
#define KREL_CONSOLE_TEXT_H

#include <stddef.h>

#include <string>

// The room of a handler's message.
constexpr size_t kMsgSize = 1024;

void K3_str_upper(char *s);

// The text as printed on the administrator's terminal: control characters written as \t, \n,
// \r or \xHH (a C1 control character byte by byte, raw or UTF-8 encoded), so a name read from
// a file or typed in a script never acts on the terminal. A message may keep its own line feeds.
std::string shown(const std::string &text, bool keepLineFeeds = false);
inline std::string shown(const char *text, bool keepLineFeeds = false) {
    return shown(std::string(text), keepLineFeeds);
}

#endif

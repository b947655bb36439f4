// The interpreter, parameter splitting and completion; see command.h.
#include "command.h"

#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <set>

#include <editline/readline.h>

#include "console_text.h"
Command Command::command;
bool Command::failed = false;
volatile unsigned char loop_check = 0;
char paramSepChar = '"';
char paramEndChar = '\0';
char histfile[1024];

namespace {

bool isWordSep(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Takes the next word at pos and moves pos past it and its one separating character, so the
// rest keeps any further blanks (they belong to the first parameter).
bool nextWord(char *&pos, std::string &word) {
    while (*pos != '\0' && isWordSep(*pos)) ++pos;
    if (*pos == '\0') return false;
    char *start = pos;
    while (*pos != '\0' && !isWordSep(*pos)) ++pos;
    word.assign(start, pos - start);
    if (*pos != '\0') ++pos;
    return true;
}

void upper(std::string &s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
}

void printUsageBelow(const Command &node) {
    printf("Usage : \n");
    for (const auto &child : node.children) printHelp(child);
}

// The parenthesised form, read as CSV: fields separated by commas. A field whose first
// character after blanks is a quote ends at its closing quote, two quotes inside standing for
// one, and only blanks may follow up to the comma; in any other field a quote is an ordinary
// character and trailing blanks are dropped. False, with the reason, for a quote that is not
// closed or text after a closing quote: reading on would store a text other than the one meant.
bool splitList(std::vector<std::string> &out, std::string text, std::string *why) {
    text += ' ';
    size_t pos = 0;
    const size_t len = text.size();
    while (pos < len) {
        while (pos < len && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        std::string field;
        size_t end = std::string::npos;
        if (pos < len && text[pos] == '"') {
            size_t from = pos + 1, close;
            while ((close = text.find('"', from)) != std::string::npos) {
                field.append(text, from, close - from);
                if (close + 1 == len || text[close + 1] != '"') break;
                field += '"';
                from = close + 2;
            }
            const char *fault = nullptr;
            if (close == std::string::npos) {
                fault = "opens a quote that is not closed";
            } else {
                end = text.find_first_not_of(" \t", close + 1);
                if (end != std::string::npos && text[end] != ',' && text[end] != '\n')
                    fault =
                        "has text after its closing quote (a quote inside quotes is written twice)";
            }
            if (fault != nullptr) {
                if (why) *why = "field " + std::to_string(out.size() + 1) + " " + fault;
                return false;
            }
        } else {
            end = text.find_first_of(",\n", pos);
            field.assign(text, pos, (end == std::string::npos ? len : end) - pos);
            size_t keep = field.find_last_not_of(" \t");
            field.resize(keep == std::string::npos ? 0 : keep + 1);
        }
        out.push_back(field);
        pos = end == std::string::npos ? len : end + 1;
    }
    return true;
}

// The parenthesised form: the whole rest is "( ... )"; *inside (when asked for) is what lies
// between the first "(" and the last ")".
bool listForm(const char *rest, std::string *inside) {
    static regex_t form;
    static bool compiled =
        regcomp(&form, "^[[:space:]]*\\((.*)\\)[[:space:]]*$", REG_EXTENDED) == 0;
    regmatch_t m[2];
    if (!compiled || regexec(&form, rest, 2, m, 0) != 0) return false;
    if (inside) inside->assign(rest + m[1].rm_so, size_t(m[1].rm_eo - m[1].rm_so));
    return true;
}

}  // namespace

void setAppendChar(char c) { rl_completion_append_character = (unsigned char)c; }
int appendChar() { return rl_completion_append_character; }

int strPosCmp(const char *a, const char *b) {
    int n = 0;
    while (a[n] != '\0' && a[n] == b[n]) ++n;
    return n;
}

void Command::setFunc(CmdHandler h, const char *usageText, CmdCompletion c) {
    handler = h;
    usage = usageText;
    cfunc = c;
}

void Command::printNextCmd(std::string &path) {
    for (const auto &child : children) printf("cmd : %s %s\n", path.c_str(), child.first.c_str());
}

int Command::parse(char *line, std::string path, char *rest) {
    char *pos = line != nullptr ? line : rest;
    if (line != nullptr) {
        failed = false;
        // Blanks and tabs a script or an editor leaves at the end of a line are not a
        // parameter, nor part of the last one.
        size_t n = strlen(line);
        while (n > 0 && strchr(" \t\r\n", line[n - 1]) != nullptr) line[--n] = '\0';
    }
    if (!children.empty()) {
        std::string word;
        if (!nextWord(pos, word)) {
            if (line == nullptr) printNextCmd(path);
            return 0;
        }
        upper(word);
        if (word[0] == '?') {
            printUsageBelow(*this);
            return 0;
        }
        auto it = children.find(word);
        if (it == children.end()) {
            printf("syntex error by '%s' \n", shown(word).c_str());
            failed = true;
            return -1;
        }
        return it->second.parse(nullptr, path + " " + word, pos);
    }
    // In the quote-separated form two adjacent quotes would be an empty field between
    // separators; in a parenthesised list they are CSV's (an empty field, a quote inside one).
    if (!listForm(pos, nullptr) && strstr(pos, "\"\"") != nullptr) {
        printf("Invalid input parameters. Check Separator : \" \n");
        failed = true;
        return -1;
    }
    std::vector<std::string> params;
    std::string why;
    if (!getParam(params, pos, &why)) {
        printf("Invalid input parameters. Check Quotes : %s\n", why.c_str());
        failed = true;
        return -1;
    }
    char msg[kMsgSize];
    msg[0] = '\0';
    int rc = handler(params, msg);
    msg[kMsgSize - 1] = '\0';
    if (rc != 0) failed = true;
    if (rc < 0) {
        printf("error: %s\n", shown(msg, true).c_str());
        if (rc != -10) printf("Usage : %s\n", usage);
    }
    // A reader of a pipe sees each command's output once the command is done.
    fflush(stdout);
    return rc >= 0 ? 0 : -1;
}

bool getParam(std::vector<std::string> &out, char *rest, std::string *why) {
    std::string inside;
    if (listForm(rest, &inside)) {
        paramSepChar = ',';
        paramEndChar = ')';
        return splitList(out, inside, why);
    }
    const char *p = rest;
    while (*p != '\0') {
        size_t n = strcspn(p, "\"\n\r");
        if (n > 0) out.emplace_back(p, n);
        p += n;
        if (*p != '\0') ++p;
    }
    paramSepChar = '"';
    paramEndChar = '\0';
    return true;
}

char **getCmplList(std::vector<const char *> &candidates, const char *partial) {
    (void)partial;  // the candidates were chosen by it already
    std::set<std::string> sorted(candidates.begin(), candidates.end());
    if (sorted.empty()) return nullptr;
    char **list = static_cast<char **>(calloc(sorted.size() + 2, sizeof(char *)));
    if (list == nullptr) return nullptr;
    list[0] = strdup(sorted.begin()->c_str());
    int shortest = 2048;
    size_t i = 1;
    for (const std::string &s : sorted) {
        list[i++] = strdup(s.c_str());
        int common = strPosCmp(list[0], s.c_str());
        if (common < shortest) {
            shortest = common;
            list[0][common] = '\0';
        }
    }
    return list;
}

char **Command::cpl(char *linePrefix, char *partial, char *rest) {
    char *pos = linePrefix != nullptr ? linePrefix : rest;
    if (!children.empty()) {
        setAppendChar(' ');
        std::string word;
        if (!nextWord(pos, word)) {
            K3_str_upper(partial);
            std::vector<const char *> matches;
            for (const auto &child : children)
                if (strncmp(child.first.c_str(), partial, strlen(partial)) == 0)
                    matches.push_back(child.first.c_str());
            return getCmplList(matches, partial);
        }
        upper(word);
        auto it = children.find(word);
        if (it == children.end()) return nullptr;
        return it->second.cpl(nullptr, partial, pos);
    }
    if (cfunc == nullptr) return nullptr;
    std::vector<std::string> words;
    getParam(words, pos);
    words.emplace_back(partial);
    return cfunc(words);
}

char **demo_cpl(const char *partial, int start, int end) {
    (void)end;
    rl_attempted_completion_over = 1;  // never fall back to file names
    std::string prefix(rl_line_buffer != nullptr ? rl_line_buffer : "", 0, size_t(start));
    // The line editor may hand over a word that still holds the parameter separator (`ab"`):
    // what lies up to its last quote is typed text, so it joins the prefix and is given back
    // unchanged in front of what replaces the word. With several candidates only entry 0
    // replaces it; the others are only listed, so they stay bare words.
    std::string word(partial);
    size_t quote = word.rfind('"');
    std::string head;
    if (quote != std::string::npos) {
        head = word.substr(0, quote + 1);
        word.erase(0, quote + 1);
        prefix += head;
    }
    char **list = Command::command.cpl(&prefix[0], &word[0], nullptr);
    if (list != nullptr && !head.empty()) {
        const bool single = list[1] != nullptr && list[2] == nullptr;
        for (char **p = list; *p != nullptr && (single || p == list); ++p) {
            std::string joined = head + *p;
            free(*p);
            *p = strdup(joined.c_str());
        }
    }
    return list;
}

void printHelp(const std::pair<const std::string, Command> &node) {
    if (node.second.children.empty()) {
        printf("  %s\n", node.second.usage);
        return;
    }
    for (const auto &child : node.second.children) printHelp(child);
}

int help(std::vector<std::string> &params, char *msg) {
    (void)params;
    (void)msg;
    printUsageBelow(Command::command);
    return 0;
}

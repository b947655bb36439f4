/*
 * The console's command language: a tree of upper-case command words whose leaves carry a
 * handler, an optional completion function and a usage text; the interpreter that walks one
 * line down the tree, the Tab completion hook and the two loops.
 *
 * Handler results: 0 or more done (1: ran but refused or failed); -10 refused in this mode,
 * reason in the message; any other negative value: wrong parameters, reason and usage printed.
 * Completion functions get the parameters typed so far plus the partial word and return a
 * match array (getCmplList) or null.
 */
#ifndef KREL_CONSOLE_COMMAND_H
#define KREL_CONSOLE_COMMAND_H

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "console_text.h"

typedef int (*CmdHandler)(std::vector<std::string> &params, char *msg);
typedef char **(*CmdCompletion)(std::vector<std::string> &words);

class Command {
public:
    std::map<std::string, Command> children;
    CmdHandler handler = nullptr;
    CmdCompletion cfunc = nullptr;
    const char *usage = nullptr;

    static Command command;  // the root
    // Set by parse whenever a line failed: a syntax error, a refused separator or any handler
    // result other than 0. The batch loop turns it into its exit status.
    static bool failed;

    void setFunc(CmdHandler h, const char *usageText, CmdCompletion c);
    int parse(char *line, std::string path, char *rest);
    char **cpl(char *linePrefix, char *partial, char *rest);
    void printNextCmd(std::string &path);
    // Runs every line of the stream; 0 when all succeeded, 3 when any failed.
    static int script(FILE *in);
    static int shell();
    static void initCmd();
};

// One batch line longer than this (line feed not counted) is refused whole.
constexpr size_t kMaxBatchLine = 8191;
// Entries the interactive history keeps (and writes back to its file).
constexpr int kHistoryMax = 1000;

extern volatile unsigned char loop_check;
extern char paramSepChar;
extern char paramEndChar;
extern char histfile[1024];

// Splits the rest of a line into parameters: the quote-separated form, or a parenthesised
// comma list read as CSV. False, with the reason in *why, for a list whose quoting is broken
// (the fields before the fault are in out).
bool getParam(std::vector<std::string> &out, char *rest, std::string *why = nullptr);
char **getCmplList(std::vector<const char *> &candidates, const char *partial);
int strPosCmp(const char *a, const char *b);
char **demo_cpl(const char *partial, int start, int end);
int help(std::vector<std::string> &params, char *msg);
void printHelp(const std::pair<const std::string, Command> &node);
const char *getUOTC(int field, int row, int kind);

// Sets the line editor's append character (a seam: the tests read it back).
void setAppendChar(char c);
int appendChar();

#endif

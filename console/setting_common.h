// What the setting commands share: parameter counts, yes/no words, text checks, audit records
// of setting changes and the texts of numbers that have no name.
#ifndef KREL_CONSOLE_SETTING_COMMON_H
#define KREL_CONSOLE_SETTING_COMMON_H

#include <stddef.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "commands.h"
#include "console_text.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"
#include "policy_algorithms.h"

extern const char kParamsMissing[];
extern const char kParamsInvalid[];

// Between min and max parameters; else the message and false.
bool paramCount(const Params &params, size_t min, size_t max, char *msg);
// Parameter pos (1-based) as a yes/no word, upper-cased in place: 1 or 0, or -1 with
// "%d argument error" in the message.
int yesNoParam(Params &params, size_t pos, char *msg);

// A text an editor may store and audit, by the rule the function library applies too
// (k3edit/rows.h): at most max bytes; a name field not empty, without blanks at its ends,
// control characters (C0, DEL, C1), double quotes and layout characters (bidirectional format
// characters, line and paragraph separators); a query pattern or type without control
// characters (the tab too) and layout characters.
// False with "Error: <what> ..." in the message.
bool textAcceptable(const std::string &text, size_t max, bool nameField, const char *what,
                    char *msg);

// Audit record of a setting change: "group", "policy", then the pieces.
void settingAudit(int level, const std::vector<const char *> &pieces);
inline void settingAudit(int level, std::initializer_list<const char *> pieces) {
    settingAudit(level, std::vector<const char *>(pieces));
}

// The row of count rows of rowSize bytes whose key fields, by the table's schema, hold the
// texts, or -1.
int findRow(const k3edit::Schema &s, const void *rows, size_t rowSize, int count,
            const std::vector<std::string> &key);
template <class Row>
int findRow(const k3edit::Schema &s, const Row *rows, int count,
            const std::vector<std::string> &key) {
    return findRow(s, rows, sizeof(Row), count, key);
}

// A new row's first texts.size() fields, from texts checked to fit them.
void fillTexts(const k3edit::Schema &s, void *row, const std::vector<std::string> &texts);

// The audit record of a row edit: each key field and each value by its name, then the edit.
void auditRow(const k3edit::Schema &s, const std::vector<std::string> &key,
              const std::vector<std::string> &values, const char *desc);

// A fixed text field as text, never read past its end.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The name of entry index of a name table, or "UNKNOWN(index)" when it has none.
std::string tableName(k3edit::NameTable table, int index);

// What the reports call a decrypt-deny mode.
const char *decryptDenyText(int mode);

#endif

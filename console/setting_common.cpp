// Helpers of the setting commands; see setting_common.h.
#include "setting_common.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "console_text.h"
#include "k3edit/rows.h"
#include "krel/k3_log.h"
#include "plume/plume.h"

// Gives the setting commands their parameter checks, text checks, audit records and schema-driven
// row access. A command counts its parameters with paramCount before it reads one by position,
// since yesNoParam indexes without a bound check. The row helpers work on untyped memory and take
// the place and size of each field from the table's schema. auditRow turns a row edit into name
// and value pairs and hands them to settingAudit, which passes them to the plume log.
const char kParamsMissing[] =
    "Required informations are missing. Please check usage and try again.";
const char kParamsInvalid[] =
    "Required informations are invalid. Please check usage and try again.";

bool paramCount(const Params &params, size_t min, size_t max, char *msg) {
    if (params.size() < min) {
        snprintf(msg, kMsgSize, "%s", kParamsMissing);
        return false;
    }
    if (params.size() > max) {
        snprintf(msg, kMsgSize, "%s", kParamsInvalid);
        return false;
    }
    return true;
}

int yesNoParam(Params &params, size_t pos, char *msg) {
    // Position 5 reads params[4]; the caller must already know that the parameter exists.
    std::string &word = params[pos - 1];
    K3_str_upper(&word[0]);
    for (const char *yes : {"1", "ON", "Y", "YES"})
        if (word == yes) return 1;
    for (const char *no : {"0", "OFF", "N", "NO"})
        if (word == no) return 0;
    snprintf(msg, kMsgSize, "%d argument error", int(pos));
    return -1;
}

bool textAcceptable(const std::string &text, size_t max, bool nameField, const char *what,
                    char *msg) {
    if (text.size() > max) {
        snprintf(msg, kMsgSize, "Error: The %s is longer than %zu characters.", what, max);
        return false;
    }
    // This test has to come before the two for blanks, because back() and front() are undefined on
    // an empty string.
    if (nameField && text.empty()) {
        snprintf(msg, kMsgSize, "Error: The %s is empty.", what);
        return false;
    }
    if (nameField && text.back() == ' ') {
        snprintf(msg, kMsgSize, "Error: The %s must not end with a blank.", what);
        return false;
    }
    if (nameField && text.front() == ' ') {
        snprintf(msg, kMsgSize, "Error: The %s must not begin with a blank.", what);
        return false;
    }
    bool control = k3edit::holdsC1Control(text);
    // A double quote in a name is passed over here so that it gets its own message further down
    // instead of the one about control characters.
    for (unsigned char c : text)
        control = control || (nameField ? c != '"' && k3edit::nameByteRefused(c)
                                        : k3edit::patternByteRefused(c));
    if (control) {
        snprintf(msg, kMsgSize, "Error: The %s holds a control character that cannot be stored.",
                 what);
        return false;
    }
    if (nameField && text.find('"') != std::string::npos) {
        snprintf(msg, kMsgSize, "Error: The %s must not contain a double quote.", what);
        return false;
    }
    if (k3edit::holdsLayoutCharacter(text)) {
        // PLK_LAYOUT_CHARACTERS is joined into the format string itself, so it must not contain a
        // percent sign.
        snprintf(msg, kMsgSize,
                 "Error: The %s holds a bidirectional format character or a line or paragraph "
                 "separator (" PLK_LAYOUT_CHARACTERS ") that cannot be stored.",
                 what);
        return false;
    }
    return true;
}

void settingAudit(int level, const std::vector<const char *> &pieces) {
    const char *all[1024] = {"group", "policy"};
    size_t n = 2;
    // Stopping at 1023 keeps the last element null, which ends the list for plk_log. With the two
    // fixed entries that leaves room for 1021 pieces; further ones are dropped.
    for (const char *p : pieces)
        if (n < 1023) all[n++] = p;
    plk_category *c = plk_get_category(plumeCategory());
    if (c != nullptr) plk_log(c, uint32_t(level), all);
}

int findRow(const k3edit::Schema &s, const void *rows, size_t rowSize, int count,
            const std::vector<std::string> &key) {
    for (int i = 0; i < count; ++i) {
        const char *row = static_cast<const char *>(rows) + size_t(i) * rowSize;
        size_t f = 0;
        // Stops at the first key field that differs, so f reaches s.keys only on a full match. key
        // must hold at least s.keys texts.
        while (f < s.keys &&
               k3edit::fieldEquals(k3edit::textAt(row, s.fields[f]), s.fields[f].size, key[f]))
            ++f;
        if (f == s.keys) return i;
    }
    return -1;
}

void fillTexts(const k3edit::Schema &s, void *row, const std::vector<std::string> &texts) {
    for (size_t f = 0; f < texts.size() && f < s.count; ++f) {
        // Keeps the last byte of the field free: a 17-byte field takes at most 16. No terminator
        // is written, so the row must arrive zeroed, and texts must cover text fields only,
        // because a size of 0 would wrap around here.
        const size_t n = std::min(texts[f].size(), s.fields[f].size - 1);
        memcpy(k3edit::textAt(row, s.fields[f]), texts[f].data(), n);
    }
}

void auditRow(const k3edit::Schema &s, const std::vector<std::string> &key,
              const std::vector<std::string> &values, const char *desc) {
    std::vector<const char *> pieces;
    for (size_t f = 0; f < s.keys; ++f)
        pieces.insert(pieces.end(), {s.fields[f].name, key[f].c_str()});
    // Values continue where the keys end: with three key fields, values[0] is named by fields[3].
    for (size_t v = 0; v < values.size(); ++v)
        pieces.insert(pieces.end(), {s.fields[s.keys + v].name, values[v].c_str()});
    pieces.insert(pieces.end(), {"desc", desc});
    settingAudit(2, pieces);
}

std::string tableName(k3edit::NameTable table, int index) {
    if (const char *name = table.at(index)) return name;
    return "UNKNOWN(" + std::to_string(index) + ")";
}

const char *decryptDenyText(int mode) {
    switch (mode) {
    case 0: return "Error";
    case 1: return "Raw data";
    case 3: return "Masking";
    // Mode 2 lands here, and so does any number without a case of its own.
    default: return "Empty data";
    }
}

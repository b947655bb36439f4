// SET / DELETE PRIV ENC and SET / DELETE PRIV ACCESS: the two privilege tables, edited by one
// body over each table's schema with the texts of its commands in a row.
#include <stdio.h>
#include <string.h>

#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"
#include "krel/k3_env.h"
#include "setting_common.h"

namespace {

// A field's texts in the commands: what a refusal calls a key field, its label in the echo line
// and in the trace.
struct FieldTexts {
    const char *what;
    const char *echo;
    const char *trace;
};

// A privilege table: its rows by their schema (the key fields, then the switches), a text row
// per field in the schema's order, and the texts of its commands.
struct PrivTable {
    const k3edit::Schema &schema;
    const FieldTexts *fields;
    void *rows;
    size_t rowSize;
    int *count;
    const char *words;                 // after SET and DELETE
    const char *setTrace;              // before the switches in the trace of an added row
    const char *removeTrace;           // before "unsetted" in the trace of a removed row
    const char *overflow;              // the table in the refusal of a new row to a full table
    std::array<const char *, 3> desc;  // audit texts: added, changed, removed
    const char *noRow;  // DELETE of a missing key: the refusal (result 8); null: nothing to do
};

// clang-format off
constexpr FieldTexts kEncPrivTexts[] = {
    {"user", "U", "U"}, {"owner", "O", "O"}, {"table", "T", "T"}, {"column", "C", "C"},
    {nullptr, "EP", "e"}, {nullptr, "DP", "d"},
};
constexpr FieldTexts kAccessPrivTexts[] = {
    {"IP", "ip", "IP"}, {"user", "U", "U"}, {"owner", "O", "O"}, {"table", "T", "T"},
    {"column", "C", "C"}, {nullptr, "AP", "A"},
};

const PrivTable kEncPrivs = {
    k3edit::kEncPrivSchema, kEncPrivTexts,
    g_encPrivArray, sizeof *g_encPrivArray, &g_numberOfEncPriv,
    "PRIV ENC", "Enc Priv", "Enc Priv", "Enc Privilege",
    {"ADD ENCRYPT PRIVILEGE", "CHANGE ENCRYPT PRIVILEGE", "DELETE ENCRYPT PRIVILEGE"},
    "This column has no privilege settings."};
const PrivTable kAccessPrivs = {
    k3edit::kAccessPrivSchema, kAccessPrivTexts,
    g_accessPrivArray, sizeof *g_accessPrivArray, &g_numberOfAccessPriv,
    "PRIV ACCESS", "access priv", "access", "Access Privilege",
    {"ADD ACCESS PRIVILEGE", "CHANGE ACCESS PRIVILEGE", "DELETE ACCESS PRIVILEGE"},
    nullptr};
// clang-format on
static_assert(std::size(kEncPrivTexts) == k3edit::kEncPrivSchema.count, "texts for each field");
static_assert(std::size(kAccessPrivTexts) == k3edit::kAccessPrivSchema.count,
              "texts for each field");

size_t keyCount(const PrivTable &t) { return t.schema.keys; }
size_t switchCount(const PrivTable &t) { return t.schema.count - t.schema.keys - t.schema.stamped; }

char *rowAt(const PrivTable &t, int i) {
    return static_cast<char *>(t.rows) + size_t(i) * t.rowSize;
}

// The key as the trace writes it: "U[u] O[o] ...".
std::string traceKey(const PrivTable &t, const std::vector<std::string> &key) {
    std::string out;
    for (size_t f = 0; f < key.size(); ++f)
        out += std::string(f ? " " : "") + t.fields[f].trace + "[" + key[f] + "]";
    return out;
}

// The echo line of a command: its words, then each parameter with its label, as printed.
void echo(const PrivTable &t, const char *verb, const std::vector<std::string> &texts) {
    std::string line = std::string(verb) + " " + t.words;
    for (size_t f = 0; f < texts.size(); ++f)
        line += std::string(" ") + t.fields[f].echo + "[" + shown(texts[f]) + "]";
    printf("%s\n", line.c_str());
}

// Adds the row of the key with the switches, or changes the switches of the row that has it.
int upsertRow(const PrivTable &t, const std::vector<std::string> &key,
              const std::vector<int> &switches, char *msg) {
    for (size_t f = 0; f < keyCount(t); ++f)
        if (!textAcceptable(key[f], t.schema.fields[f].size - 1, true, t.fields[f].what, msg))
            return 1;
    int found = findRow(t.schema, t.rows, t.rowSize, *t.count, key);
    const bool added = found < 0;
    if (added) {
        if (*t.count >= K3_MAX_ROWS) {
            snprintf(msg, kMsgSize, "Error: %s overflow.", t.overflow);
            printf("Error: %s overflow. count: %d\n", t.overflow, *t.count);
            return 1;
        }
        found = *t.count;
        memset(rowAt(t, found), 0, t.rowSize);
        fillTexts(t.schema, rowAt(t, found), key);
    }
    std::vector<std::string> values;
    std::string traced;
    for (size_t v = 0; v < switches.size(); ++v) {
        const k3edit::Field &f = t.schema.fields[keyCount(t) + v];
        rowAt(t, found)[f.offset] = char(switches[v]);
        values.push_back(std::to_string(switches[v]));
        traced += std::string("[") + t.fields[keyCount(t) + v].trace + ":" + values.back() + "]";
    }
    // A change is audited but not traced.
    if (added) {
        *t.count += 1;
        K3_WriteDebug2(2, "%s %s%s setted", traceKey(t, key).c_str(), t.setTrace, traced.c_str());
    }
    auditRow(t.schema, key, values, t.desc[added ? 0 : 1]);
    return 0;
}

int removeKey(const PrivTable &t, const std::vector<std::string> &key, char *msg) {
    int found = findRow(t.schema, t.rows, t.rowSize, *t.count, key);
    if (found < 0) {
        if (t.noRow == nullptr) return 0;
        snprintf(msg, kMsgSize, "%s", t.noRow);
        return 8;
    }
    k3edit::removeRowBytes(t.rows, t.rowSize, t.count, found);
    K3_WriteDebug2(2, "%s %s unsetted", traceKey(t, key).c_str(), t.removeTrace);
    auditRow(t.schema, key, {}, t.desc[2]);
    return 0;
}

// SET: the key, then each switch as a yes/no word.
int setCommand(const PrivTable &t, Params &params, char *msg) {
    const size_t n = keyCount(t) + switchCount(t);
    if (!paramCount(params, n, n, msg)) return -1;
    std::vector<int> switches;
    for (size_t p = keyCount(t); p < n; ++p) {
        int v = yesNoParam(params, p + 1, msg);
        if (v < 0) return -1;
        switches.push_back(v);
    }
    const std::vector<std::string> key(params.begin(), params.begin() + long(keyCount(t)));
    std::vector<std::string> texts = key;
    for (int v : switches) texts.push_back(std::to_string(v));
    echo(t, "SET", texts);
    if (upsertRow(t, key, switches, msg) == 0) return 0;
    printf("SET %s error : %s\n", t.words, msg);
    return 1;
}

// DELETE: the key.
int deleteCommand(const PrivTable &t, Params &params, char *msg) {
    if (!paramCount(params, keyCount(t), keyCount(t), msg)) return -1;
    echo(t, "DELETE", params);
    if (removeKey(t, params, msg) == 0) return 0;
    printf("DELETE %s error : %s\n", t.words, msg);
    return 1;
}

}  // namespace

int SetEncPrivilege(Params &params, char *msg) { return setCommand(kEncPrivs, params, msg); }
int UnsetEncPrivilege(Params &params, char *msg) { return deleteCommand(kEncPrivs, params, msg); }
int SetAccessPrivilege(Params &params, char *msg) { return setCommand(kAccessPrivs, params, msg); }
int UnsetAccessPrivilege(Params &params, char *msg) {
    return deleteCommand(kAccessPrivs, params, msg);
}

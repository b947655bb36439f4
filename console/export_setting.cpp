// EXPORT SETTING: the settings in memory as console commands that the batch loop replays.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "k3edit/query_bounds.h"
#include "k3edit/rows.h"
#include "k3edit/schema.h"
#include "setting_common.h"
#include "krel/k3_policy.h"
#include "krel/k3_types.h"
#include "policy_algorithms.h"

namespace {

// Piping the export into a replay must see every line as soon as it is made.
void line(const std::string &text) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    vsnprintf(&out[0], out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

// The first n text fields of a row by its schema, joined by the double quotes that separate
// command fields; false when a name would not replay to itself: the one rule of k3edit/rows.h,
// so every row that rule lets in is written, and a row from a file that breaks it fails the
// export instead of a replay on the other install.
bool namesReplay(const k3edit::Schema &s, size_t n, const void *row, std::string *joined,
                 std::vector<std::string> *texts) {
    bool ok = true;
    for (size_t f = 0; f < n; ++f) {
        const k3edit::Field &d = s.fields[f];
        texts->push_back(k3edit::fieldString(row, d));
        *joined += (f == 0 ? "" : "\"") + texts->back();
        ok = ok && k3edit::fieldHoldsName(k3edit::textAt(row, d), d.size);
    }
    return ok;
}

// A pattern as a quoted field of the parenthesised form, a quote inside written as two: the
// list reader reads CSV, so every pattern an editor stores comes back unchanged (empty, blanks at
// its edges, commas, parentheses, quotes). False for one no editor stores (a file written
// otherwise): a control character would end or alter the command line.
bool listField(const std::string &p, std::string *out) {
    if (!k3edit::storablePattern(p, k3edit::kQueryPatternMax)) return false;
    *out = "\"" + encCsv(p) + "\"";
    return true;
}

void skipped(const char *what, int row, const std::vector<std::string> &fields) {
    std::string named;
    for (const std::string &f : fields) named += (named.empty() ? "" : ", ") + shown(f);
    fflush(stdout);
    fprintf(stderr,
            "EXPORT SETTING: %s row %d (%s) not exported: a replay would refuse it (a name empty, "
            "ending with a blank or holding a double quote or a control character; a pattern the "
            "command line cannot carry)\n",
            what, row + 1, named.c_str());
}

// The policy lines; false after the line that stops the export.
bool exportPolicies() {
    const int b = g_encPolicyArray_flag;
    for (int i = 0; i < g_numberOfEncPolicy[b]; ++i) {
        const K3EncPolicyInfo &p = g_encPolicyArray[b][i];
        // Aliases and numbers without a command word are not written, so a replay never makes a
        // policy other than the one exported.
        const char *alg = krel::policyWord(p.algID);
        if (alg == nullptr) {
            line("  ERROR: Wrong Enc Alg");
            return false;
        }
        if (p.ivMode != K3_IV_FIXED && p.ivMode != K3_IV_VARIABLE) {
            line("  ERROR     : Wrong IV mode\n");
            return false;
        }
        const char *block = k3edit::NameTable(K3EncryptionBlockModeTypeStr).at(p.blockMode);
        const char *str = k3edit::NameTable(K3EncryptionStrModeStr).at(p.strMode);
        if (block == nullptr || str == nullptr) {
            line(block == nullptr ? "  ERROR     : Wrong block mode\n"
                                  : "  ERROR     : Wrong encode mode\n");
            return false;
        }
        std::string text =
            format("CREATE POLICY %s\"%s\"%s\"%d\"%d\"%s\"%s", p.policyID, alg,
                   p.ivMode == K3_IV_FIXED ? "FIV" : "VIV", p.encPos, p.encLen, block, str);
        if (p.encFlagLen > 0) {
            char hex[2 * sizeof p.encFlag + 1];
            int len = p.encFlagLen <= int(sizeof p.encFlag) ? p.encFlagLen : int(sizeof p.encFlag);
            hex[bin2hex(p.encFlag, hex, len, 0)] = '\0';
            text += format("\"%s", hex);
        }
        line(text + "\n");
    }
    return true;
}

}  // namespace

int K3_ExportSetting() {
    if (!exportPolicies()) return 1;
    int result = 0;
    // A table's rows as its SET command: the name fields, then the privileges.
    struct RowsOf {
        const char *what, *command;
        const k3edit::Schema &schema;
        size_t names;
        const char *rows;
        size_t rowSize;
        int count;
    };
    const RowsOf tables[] = {
        {"column", "SET COLUMN ", k3edit::kColumnSchema, k3edit::kColumnSchema.count,
         reinterpret_cast<const char *>(g_encColumnInfoArray), sizeof(K3EncColumnInfo),
         g_numberOfEncColumn},
        {"enc privilege", "SET PRIV ENC ", k3edit::kEncPrivSchema, k3edit::kEncPrivSchema.keys,
         reinterpret_cast<const char *>(g_encPrivArray), sizeof(K3EncPriv), g_numberOfEncPriv},
        {"access privilege", "SET PRIV ACCESS ", k3edit::kAccessPrivSchema,
         k3edit::kAccessPrivSchema.keys, reinterpret_cast<const char *>(g_accessPrivArray),
         sizeof(K3AccessPriv), g_numberOfAccessPriv},
    };
    for (const RowsOf &t : tables) {
        for (int i = 0; i < t.count; ++i) {
            const char *row = t.rows + size_t(i) * t.rowSize;
            std::string text = t.command;
            std::vector<std::string> texts;
            if (!namesReplay(t.schema, t.names, row, &text, &texts)) {
                skipped(t.what, i, texts);
                result = 2;
                continue;
            }
            for (size_t f = t.names; f < t.schema.count; ++f)
                text += format("\"%d", *k3edit::textAt(row, t.schema.fields[f]));
            line(text + "\n");
        }
    }
    line(format("SET LOG FLAG %d\"%d\"%d\n", g_logInfo.denyLog, g_logInfo.accessLog,
                g_logInfo.queryLog));
    line(format("SET ENV ACCESS %s\n", g_accessControlMode != 0 ? "DENY" : "ALLOW"));
    static const char *const kDenyWords[] = {"ERROR", "RAWDATA", "EMPTYDATA", "MASKING"};
    const char *deny = k3edit::NameTable(kDenyWords).at(int(g_decryptDenyMode));
    if (deny != nullptr) {
        line(format("SET ENV DECRYPT DENY %s\n", deny));
    } else {
        fflush(stdout);
        fprintf(stderr, "EXPORT SETTING: decrypt-deny mode %d has no command; not exported\n",
                int(g_decryptDenyMode));
        result = 2;
    }
    for (int i = 0; i < g_numberOfQueryPriv; ++i) {
        const K3QueryPriv &q = g_queryPriv[i].queryPriv;
        const char *mainType =
            q.queryType < 0 ? "NULL" : k3edit::NameTable(sqlType).at(q.queryType);
        const char *threadType =
            q.p_queryType < 0 ? "NULL" : k3edit::NameTable(sqlType).at(q.p_queryType);
        std::string field1, field2;
        if (mainType == nullptr || threadType == nullptr || !listField(q.queryPattern, &field1) ||
            !listField(q.p_queryPattern, &field2)) {
            skipped("query rule", i,
                    {mainType ? mainType : "?", q.queryPattern, threadType ? threadType : "?",
                     q.p_queryPattern});
            result = 2;
            continue;
        }
        line(format("SET PRIV QUERY ( %s, %s, %s,%s, %d )\n", mainType, field1.c_str(), threadType,
                    field2.c_str(), q.decAction));
    }
    line(format("SET ENV DOUBLE ENCRYPT %s\n", g_doubleEncryptMode != 0 ? "PASS" : "ERROR"));
    return result;
}

// An export that stopped or left rows out counts as failed, so a script that pipes it into a
// replay notices.
int exportSetting(Params &params, char *msg) {
    if (refuseParams(params, msg)) return -1;
    return K3_ExportSetting() == 0 ? 0 : 1;
}

// SHOW COLUMN, SHOW PRIV ENC, SHOW PRIV ACCESS and SHOW PRIV QUERY.
#include <stdio.h>

#include "command.h"
#include "commands.h"
#include "k3edit/schema.h"
#include "krel/k3_policy.h"
#include "setting_common.h"
#include "setting_exec.h"

namespace {

// Prints the column, encryption, access and query settings held in memory as reports on standard
// output, without changing them. The handlers at the end check the parameter count, then call a
// full listing when no parameters are given or a detail report for the ones they got; query rules
// have the full listing alone. The listings of columns, users and IPs build their rows through
// schemaTable, while query rules are laid out by hand, and all of them end in printTable. A detail
// report compares fields as exact text and walks the whole table, so several rows may match.
const char kDashes50[] = "--------------------------------------------------";

// A negative type is how a rule stores "none", so it prints as the same word the SET command
// accepts for it. A number without a name comes out as UNKNOWN(n) rather than stopping the report.
std::string typeText(int type) {
    if (type < 0) return "NULL";
    return tableName(sqlType, type);
}

// A table's headings and rows as the reports print them: text fields as text, a privilege
// byte of 1 as yes, any other as no.
template <class Row>
void schemaTable(const k3edit::Schema &s, const Row *all, int count, const char *yes,
                 const char *no, std::vector<std::string> *headings,
                 std::vector<std::vector<std::string>> *rows) {
    *headings = k3edit::headingsOf(s);
    // A count of zero or less adds no rows but leaves the headings filled, so a caller can still
    // print an empty table.
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> row;
        for (size_t f = 0; f < s.count; ++f) {
            const k3edit::Field &d = s.fields[f];
            // A field size of 0 marks a privilege byte instead of text. Its value is read straight
            // from the row, and only 1 counts as yes, so an unexpected value is shown as the
            // refusing answer.
            if (d.size != 0)
                row.push_back(k3edit::fieldString(&all[i], d));
            else
                row.push_back(*k3edit::textAt(&all[i], d) == 1 ? yes : no);
        }
        rows->push_back(row);
    }
}

}  // namespace

int K3_ShowAllColumn() {
    const int n = g_numberOfEncColumn;
    // An empty column table ends here without headings, unlike the user and IP listings, which
    // print their headings and the mode line even when there are no rows.
    if (n <= 0) {
        printf("No encrypted columns exist.\n");
        return 0;
    }
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
    schemaTable(k3edit::kColumnSchema, g_encColumnInfoArray, n, "", "", &headings, &rows);
    printf("\n--------<< All column info >>---------------------\n");
    printTable(headings, rows);
    if (n == 1)
        printf("There is %d encrypted column.\n", n);
    else
        printf("There are %d encrypted columns.\n", n);
    return 0;
}

// Collects what the three tables hold on one column: its policy, who may encrypt or decrypt it,
// and who may reach it from where. Each table is searched on its own by owner, table and column,
// so privileges are listed even when the column itself has no entry; in that case the first
// section is simply absent.
int K3_ShowColumn(const char *owner, const char *table, const char *column) {
    for (int i = 0; i < g_numberOfEncColumn; ++i) {
        const K3EncColumnInfo &c = g_encColumnInfoArray[i];
        // All three parts must match exactly, case included. fieldText stops at the end of the
        // array, so a field that fills its whole width without a terminator is still compared
        // correctly.
        if (fieldText(c.owner) != owner || fieldText(c.table) != table ||
            fieldText(c.column) != column)
            continue;
        printf("---<< Column info >>------------------------------\n");
        printf(" Owner           : %s\n", shown(owner).c_str());
        printf(" Table           : %s\n", shown(table).c_str());
        printf(" Column          : %s\n", shown(column).c_str());
        printf(" Policy ID       : %s\n", shown(fieldText(c.policyID)).c_str());
        printf("%s\n", kDashes50);
    }
    printf("\n---<< Enc/dec priv info >>------------------------\n");
    for (int i = 0; i < g_numberOfEncPriv; ++i) {
        const K3EncPriv &e = g_encPrivArray[i];
        if (fieldText(e.owner) != owner || fieldText(e.table) != table ||
            fieldText(e.column) != column)
            continue;
        // The width of 15 only pads: a longer user name is printed whole and pushes the answers to
        // the right.
        printf(" %-15s :%s%s\n", shown(fieldText(e.user)).c_str(),
               e.enc_priv == 1 ? " Yes," : " No,", e.dec_priv == 1 ? " Yes " : " No ");
    }
    printf("%s\n", kDashes50);
    printf("\n---<< Access privilege info >>--------------------\n");
    // A mode that is neither of the two constants prints no mode line.
    if (g_accessControlMode == K3_ACCESS_ALLOW_PRIOR)
        printf("  * Access mode  : Allow-priority \n");
    else if (g_accessControlMode == K3_ACCESS_DENY_PRIOR)
        printf("  * Access mode  : Deny-priority \n");
    for (int i = 0; i < g_numberOfAccessPriv; ++i) {
        const K3AccessPriv &a = g_accessPrivArray[i];
        if (fieldText(a.owner) != owner || fieldText(a.table) != table ||
            fieldText(a.column) != column)
            continue;
        printf(" user[%-10s] ip[%-15s] :%s\n", shown(fieldText(a.user)).c_str(),
               shown(fieldText(a.ip)).c_str(), a.priv == 1 ? " Allow" : " Deny");
    }
    printf("%s\n", kDashes50);
    return 0;
}

int K3_ShowAllUser() {
    const int n = g_numberOfEncPriv;
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
    schemaTable(k3edit::kEncPrivSchema, g_encPrivArray, n, "Yes", "No", &headings, &rows);
    printf("\n------<< All User's enc/dec privilege info >>-----\n");
    printTable(headings, rows);
    if (n <= 0)
        printf("There are no enc/dec privilege settings.\n");
    else if (n == 1)
        printf("There is %d enc/dec privilege setting.\n", n);
    else
        printf("There are %d enc/dec privilege settings.\n", n);
    // The deny mode is one global setting, not part of any row, so it is printed even when the
    // list is empty.
    printf(" Decrypt deny mode      : %s\n", decryptDenyText(g_decryptDenyMode));
    return 0;
}

int K3_ShowUser(const char *user) {
    printf("%s\n", kDashes50);
    int count = 0;
    for (int i = 0; i < g_numberOfEncPriv; ++i) {
        const K3EncPriv &e = g_encPrivArray[i];
        // Compares the whole name, case included; a user with rules on three columns passes this
        // test three times and gets three blocks.
        if (fieldText(e.user) != user) continue;
        printf("  User     : %s\n", shown(fieldText(e.user)).c_str());
        printf("  Owner    : %s\n", shown(fieldText(e.owner)).c_str());
        printf("  Table    : %s\n", shown(fieldText(e.table)).c_str());
        printf("  Column   : %s\n", shown(fieldText(e.column)).c_str());
        printf("  Enc priv : %s\n", e.enc_priv == 1 ? "Yes" : "No");
        printf("  Dec priv : %s\n", e.dec_priv == 1 ? "Yes" : "No");
        printf("%s\n", kDashes50);
        ++count;
    }
    // count holds the matching rows, not the size of the table, so a user without rules is told so
    // even when others have some.
    if (count == 0)
        printf("There are no privilege settings for user(%s)\n", shown(user).c_str());
    else if (count == 1)
        printf("There is %d privilege setting for user(%s)\n", count, shown(user).c_str());
    else
        printf("There are %d privilege settings for user(%s)\n", count, shown(user).c_str());
    return 0;
}

int K3_ShowAllIp() {
    const int n = g_numberOfAccessPriv;
    std::vector<std::string> headings;
    std::vector<std::vector<std::string>> rows;
    schemaTable(k3edit::kAccessPrivSchema, g_accessPrivArray, n, "Allow", "Deny", &headings, &rows);
    printf("\n--------<< All IP access privilege info >>--------\n");
    printTable(headings, rows);
    // Mode 0 reads as ALLOW and every other value as DENY.
    printf("Default access mode : %s\n", g_accessControlMode == 0 ? "ALLOW" : "DENY");
    if (n <= 0)
        printf("There are no access privilege settings.\n");
    else if (n == 1)
        printf("There is %d access privilege setting.\n", n);
    else
        printf("There are %d access privilege settings.\n", n);
    return 0;
}

int K3_ShowIp(const char *ip) {
    printf("%s\n", kDashes50);
    int count = 0;
    for (int i = 0; i < g_numberOfAccessPriv; ++i) {
        const K3AccessPriv &a = g_accessPrivArray[i];
        // The stored field is compared as plain text with no reading of address ranges, so a row
        // is found only by the exact text it was stored with.
        if (fieldText(a.ip) != ip) continue;
        printf("  IP          : %s\n", shown(fieldText(a.ip)).c_str());
        printf("  user        : %s\n", shown(fieldText(a.user)).c_str());
        printf("  Owner       : %s\n", shown(fieldText(a.owner)).c_str());
        printf("  Table       : %s\n", shown(fieldText(a.table)).c_str());
        printf("  Column      : %s\n", shown(fieldText(a.column)).c_str());
        printf("  Access priv : %s\n", a.priv == 1 ? "Allow" : "Deny");
        printf("%s\n", kDashes50);
        ++count;
    }
    if (count == 0)
        printf("There are no privilege settings for (%s)\n", shown(ip).c_str());
    else if (count == 1)
        printf("There is %d privilege setting for (%s)\n", count, shown(ip).c_str());
    else
        printf("There are %d privilege settings for (%s)\n", count, shown(ip).c_str());
    return 0;
}

int K3_ShowAllQuery() {
    const long n = g_numberOfQueryPriv;
    // These headings are written by hand and must stay in the order of the values pushed below:
    // main type, main pattern, thread type, thread pattern, privilege.
    std::vector<std::string> headings = {"QUERY TYPE(main)", "QUERY REGEX(main)",
                                         "QUERY TYPE(thread)", "QUERY REGEX(thread)", "PRIV"};
    std::vector<std::vector<std::string>> rows;
    for (long i = 0; i < n; ++i) {
        const K3QueryPriv &q = g_queryPriv[i].queryPriv;
        // The quotes show where a pattern begins and ends. An action of 1 prints as Yes and
        // anything else as No, the same reading schemaTable gives a privilege byte.
        rows.push_back({typeText(q.queryType), "\"" + encCsv(q.queryPattern) + "\"",
                        typeText(q.p_queryType), "\"" + encCsv(q.p_queryPattern) + "\"",
                        q.decAction == 1 ? "Yes" : "No"});
    }
    printf("\n------<< All query privilege info >>--------------\n");
    printTable(headings, rows);
    // A NULL type may stand for a word an earlier build did not know: such a rule is named.
    for (long i = 0; i < n; ++i)
        if (const char *fault = g_queryPriv[i].queryPriv.typeFault())
            printf("Query rule %ld %s: it applies to no statement.\n", i + 1, fault);
    // Mode 0 reads as ERROR and any other value as PASS; like the deny mode of the user listing,
    // it belongs to no single rule.
    printf("Double Encrypt mode : %s\n", g_doubleEncryptMode == 0 ? "ERROR" : "PASS");
    if (n <= 0)
        printf("There is no Query Priv Info.\n");
    else if (n == 1)
        printf("There is %ld Query Priv Info.\n", n);
    else
        printf("There are %ld Query Priv Infos.\n", n);
    return 0;
}

int ShowColumn(Params &params, char *msg) {
    if (params.empty()) {
        K3_ShowAllColumn();
        return 0;
    }
    // One or two parameters are refused rather than taken as a partial filter, because
    // K3_ShowColumn needs owner, table and column together.
    if (params.size() != 3) {
        snprintf(msg, kMsgSize, "mismatch in argument numbers");
        return -1;
    }
    printf("\nO[%s] T[%s] C[%s]\n", shown(params[0]).c_str(), shown(params[1]).c_str(),
           shown(params[2]).c_str());
    // The command succeeds even when nothing matches; the report itself shows what was found.
    K3_ShowColumn(params[0].c_str(), params[1].c_str(), params[2].c_str());
    return 0;
}

int ShowUser(Params &params, char *msg) {
    // With more than one parameter refused here and none handled next, params[0] is certain to
    // exist at the detail report.
    if (params.size() > 1) {
        snprintf(msg, kMsgSize, "too many arguments");
        return -1;
    }
    if (params.empty()) {
        K3_ShowAllUser();
        return 0;
    }
    printf("\nuser[%s]\n", shown(params[0]).c_str());
    K3_ShowUser(params[0].c_str());
    return 0;
}

int ShowIp(Params &params, char *msg) {
    // Follows the same order as ShowUser: refuse extra parameters, list everything when there are
    // none, then report on the one given.
    if (params.size() > 1) {
        snprintf(msg, kMsgSize, "too many arguments");
        return -1;
    }
    if (params.empty()) {
        K3_ShowAllIp();
        return 0;
    }
    printf("\nIP[%s]\n", shown(params[0]).c_str());
    K3_ShowIp(params[0].c_str());
    return 0;
}

int ShowPrivQuery(Params &params, char *msg) {
    // There is no report on a single query rule, so even one parameter is refused, with -1 and the
    // reason in msg.
    if (!params.empty()) {
        snprintf(msg, kMsgSize, "too many arguments");
        return -1;
    }
    K3_ShowAllQuery();
    return 0;
}

// The console's 58 commands: one row each, words in the order HELP lists them.
#include <sstream>

#include "command.h"
#include "commands.h"

namespace {

struct Leaf {
    const char *words;
    CmdHandler handler;
    CmdCompletion cfunc;
    const char *usage;
};

}  // namespace

void Command::initCmd() {
    static const std::string usage =
        "CREATE POLICY <POLICY_ID>\"<ALGORITHM>\"<IV>\"<PARTIAL-ENC-POS>\"<PARTIAL-ENC-OFF>\""
        "<BLOCK-MODE>\"<ENCODING>\"<ENC-FLAG>\n"
        "        <ALGORITHM> = {SEED, TDES, AES, AES256, ARIA, ARIA256, BLOWFISH, BLOWFISH256, "
        "AESNI, AESNI256, RC4}\n"
        "        <IV> = {FIV, VIV}\n"
        "        <PARTIAL-ENC-POS>/<PARTIAL-ENC-OFF> = 0 then Full ENC mode\n"
        "        <BLOCK-MODE> = {CBC, CFB, CFB_BYTE}\n"
        "        <ENCODING> = {RAW, BASE64, HEXSTRING}\n";
    const char *kCreatePolicyUsage = usage.c_str();
    // Handlers still named in a comment are built with their commands and replace notAvailable.
    const Leaf leaves[] = {
    {"CLEAR", sys_clear, nullptr, "CLEAR"},
    {"CREATE POLICY", notAvailable, CreateEncPolicy_cmpl, kCreatePolicyUsage},  // CreateEncPolicy
    {"DATE", sys_date, nullptr, "DATE"},
    {"DELETE COLUMN", notAvailable, UnsetColumn_cmpl, "DELETE COLUMN <OWNER>\"<TABLE>\"<COLUMN>"},  // UnsetColumn
    {"DELETE POLICY", notAvailable, policyList_cmpl, "DELETE POLICY <POLICY_ID>"},  // DeleteEncPolicy
    {"DELETE PRIV ACCESS", notAvailable, UnsetAccessPrivilege_cmpl, "DELETE PRIV ACCESS <IP>\"<USER>\"<OWNER>\"<TABLE>\"<COLUMN>"},  // UnsetAccessPrivilege
    {"DELETE PRIV ENC", notAvailable, UnsetEncPrivilege_cmpl, "DELETE PRIV ENC <USER>\"<OWNER>\"<TABLE>\"<COLUMN>"},  // UnsetEncPrivilege
    {"DELETE PRIV QUERY", notAvailable, UnsetQueryPrivilege_cmpl, "DELETE PRIV QUERY (<QUERY TYPE(main)>, \"<QUERY REGEX(main)>\", <QUERY TYPE(thread)>, \"<QUERY REGEX(thread)>\" )"},  // UnsetQueryPrivilege
    {"EXIT", quit, nullptr, "EXIT"},
    {"EXPORT SETTING", exportSetting, nullptr, "EXPORT SETTING"},
    {"HELP", help, nullptr, "HELP"},
    {"LS", sys_ls, nullptr, "LS"},
    {"QUIT", quit, nullptr, "QUIT"},
    {"RECOVER ALL", RecoverAll, nullptr, "RECOVER ALL"},
    {"RECOVER COLUMN", RecoverColumnInfo, nullptr, "RECOVER COLUMN"},
    {"RECOVER POLICY", RecoverPolicyInfo, nullptr, "RECOVER POLICY"},
    {"RECOVER PRIV ACCESS", RecoverAccessPrivInfo, nullptr, "RECOVER PRIV ACCESS"},
    {"RECOVER PRIV ENC", RecoverEncPrivInfo, nullptr, "RECOVER PRIV ENC"},
    {"RECOVER PRIV QUERY", RecoverQueryPrivInfo, nullptr, "RECOVER PRIV QUERY"},
    {"RELOAD ALL", LoadAll, nullptr, "RELOAD ALL"},
    {"RELOAD COLUMN", LoadColumnInfo, nullptr, "RELOAD COLUMN"},
    {"RELOAD POLICY", LoadPolicyInfo, nullptr, "RELOAD POLICY"},
    {"RELOAD PRIV ACCESS", LoadAccessPrivInfo, nullptr, "RELOAD PRIV ACCESS"},
    {"RELOAD PRIV ENC", LoadEncPrivInfo, nullptr, "RELOAD PRIV ENC"},
    {"RELOAD PRIV QUERY", LoadQueryPrivInfo, nullptr, "RELOAD PRIV QUERY"},
    {"SAVE ALL", SaveAll, nullptr, "SAVE ALL"},
    {"SAVE COLUMN", SaveColumnInfo, nullptr, "SAVE COLUMN"},
    {"SAVE POLICY", SavePolicyInfo, nullptr, "SAVE POLICY"},
    {"SAVE PRIV ACCESS", SaveAccessPrivInfo, nullptr, "SAVE PRIV ACCESS"},
    {"SAVE PRIV ENC", SaveEncPrivInfo, nullptr, "SAVE PRIV ENC"},
    {"SAVE PRIV QUERY", SaveQueryPrivInfo, nullptr, "SAVE PRIV QUERY"},
    {"SET COLUMN", notAvailable, SetColumn_cmpl, "SET COLUMN <OWNER>\"<TABLE>\"<COLUMN>\"<POLICY ID>"},  // SetColumn
    {"SET ENV ACCESS ALLOW", notAvailable, nullptr, "SET ENV ACCESS ALLOW"},  // accessControlModeAllow
    {"SET ENV ACCESS DENY", notAvailable, nullptr, "SET ENV ACCESS DENY"},  // accessControlModeDeny
    {"SET ENV DECRYPT DENY EMPTYDATA", notAvailable, nullptr, "SET ENV DECRYPT DENY EMPTYDATA"},  // DecControlModeEmpty
    {"SET ENV DECRYPT DENY ERROR", notAvailable, nullptr, "SET ENV DECRYPT DENY ERROR"},  // DecControlModeError
    {"SET ENV DECRYPT DENY MASKING", notAvailable, nullptr, "SET ENV DECRYPT DENY MASKING"},  // DecControlModeMasking
    {"SET ENV DECRYPT DENY RAWDATA", notAvailable, nullptr, "SET ENV DECRYPT DENY RAWDATA"},  // DecControlModeRaw
    {"SET ENV DOUBLE ENCRYPT ERROR", notAvailable, nullptr, "SET ENV DOUBLE ENCRYPT ERROR"},  // DoubleEncryptModeError
    {"SET ENV DOUBLE ENCRYPT PASS", notAvailable, nullptr, "SET ENV DOUBLE ENCRYPT PASS"},  // DoubleEncryptModePass
    {"SET ENV KMS CACHED", setKmsCached, nullptr, "SET ENV KMS CACHED"},
    {"SET ENV KMS DISABLE", setKmsDisable, nullptr, "SET ENV KMS DISABLE"},
    {"SET ENV KMS ONLY", setKmsOnly, nullptr, "SET ENV KMS ONLY"},
    {"SET LOG FLAG", notAvailable, nullptr, "SET LOG FLAG <Deny Log>\"<Access Log>\"<Query Log>  #Log mode 0:NO, 1:YES"},  // SetLogFlags
    {"SET ORDER ASC", notAvailable, nullptr, "SET ORDER ASC"},  // setOrderAsc
    {"SET ORDER DESC", notAvailable, nullptr, "SET ORDER DESC"},  // setOrderDesc
    {"SET ORDER NO", notAvailable, nullptr, "SET ORDER NO"},  // setOrderNo
    {"SET PRIV ACCESS", notAvailable, SetAccessPrivilege_cmpl, "SET PRIV ACCESS <IP>\"<USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<PRIV> #<PRIV> = 0:Deny, 1:Allow"},  // SetAccessPrivilege
    {"SET PRIV ENC", notAvailable, SetEncPrivilege_cmpl, "SET PRIV ENC <USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<ENC>\"<DEC> #<ENC>/<DEC> = 0:NO, 1:YES"},  // SetEncPrivilege
    {"SET PRIV QUERY", notAvailable, SetQueryPrivilege_cmpl, "SET PRIV QUERY (<QUERY TYPE(main)>, \"<QUERY REGEX(main)>\", <QUERY TYPE(thread)>, \"<QUERY REGEX(thread)>\", <PRIV> ) #<PRIV> = 0:NO, 1:YES"},  // SetQueryPrivilege
    {"SHOW ALL", notAvailable, nullptr, "SHOW ALL"},  // showAll
    {"SHOW COLUMN", notAvailable, UnsetColumn_cmpl, "SHOW COLUMN [<OWNER>\"<TABLE>\"<COLUMN>]"},  // ShowColumn
    {"SHOW ENV", notAvailable, nullptr, "SHOW ENV"},  // ShowEnv
    {"SHOW LOG FLAG", notAvailable, nullptr, "SHOW LOG FLAG"},  // ShowLogFlags
    {"SHOW POLICY", notAvailable, policyList_cmpl, "SHOW POLICY [<POLICY_ID>]"},  // showPolicy
    {"SHOW PRIV ACCESS", notAvailable, ShowIp_cmpl, "SHOW PRIV ACCESS [<IP>]"},  // ShowIp
    {"SHOW PRIV ENC", notAvailable, ShowUser_cmpl, "SHOW PRIV ENC [<USER>]"},  // ShowUser
    {"SHOW PRIV QUERY", notAvailable, ShowPrivQuery_cmpl, "SHOW PRIV QUERY"},  // ShowPrivQuery
    };
    for (const Leaf &leaf : leaves) {
        Command *node = &command;
        std::istringstream words(leaf.words);
        std::string word;
        while (words >> word) node = &node->children[word];
        node->setFunc(leaf.handler, leaf.usage, leaf.cfunc);
    }
}

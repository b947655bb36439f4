// The console's 58 commands: one row each, words in the order HELP lists them; SAVE, RELOAD
// and RECOVER come from the table of setting files (save_commands.cpp).
#include <iterator>
#include <sstream>
#include <vector>

#include "command.h"
#include "commands.h"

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
    const Leaf leaves[] = {
        {"CLEAR", sys_clear, nullptr, "CLEAR"},
        {"CREATE POLICY", CreateEncPolicy, CreateEncPolicy_cmpl, kCreatePolicyUsage},
        {"DATE", sys_date, nullptr, "DATE"},
        {"DELETE COLUMN", UnsetColumn, UnsetColumn_cmpl,
         "DELETE COLUMN <OWNER>\"<TABLE>\"<COLUMN>"},
        {"DELETE POLICY", DeleteEncPolicy, policyList_cmpl, "DELETE POLICY <POLICY_ID>"},
        {"DELETE PRIV ACCESS", UnsetAccessPrivilege, UnsetAccessPrivilege_cmpl,
         "DELETE PRIV ACCESS <IP>\"<USER>\"<OWNER>\"<TABLE>\"<COLUMN>"},
        {"DELETE PRIV ENC", UnsetEncPrivilege, UnsetEncPrivilege_cmpl,
         "DELETE PRIV ENC <USER>\"<OWNER>\"<TABLE>\"<COLUMN>"},
        {"DELETE PRIV QUERY", UnsetQueryPrivilege, UnsetQueryPrivilege_cmpl,
         "DELETE PRIV QUERY (<QUERY TYPE(main)>, \"<QUERY REGEX(main)>\", <QUERY TYPE(thread)>, "
         "\"<QUERY REGEX(thread)>\" )"},
        {"EXIT", quit, nullptr, "EXIT"},
        {"EXPORT SETTING", exportSetting, nullptr, "EXPORT SETTING"},
        {"HELP", help, nullptr, "HELP"},
        {"LS", sys_ls, nullptr, "LS"},
        {"QUIT", quit, nullptr, "QUIT"},
        {"SET COLUMN", SetColumn, SetColumn_cmpl,
         "SET COLUMN <OWNER>\"<TABLE>\"<COLUMN>\"<POLICY ID>"},
        {"SET ENV ACCESS ALLOW", accessControlModeAllow, nullptr, "SET ENV ACCESS ALLOW"},
        {"SET ENV ACCESS DENY", accessControlModeDeny, nullptr, "SET ENV ACCESS DENY"},
        {"SET ENV DECRYPT DENY EMPTYDATA", DecControlModeEmpty, nullptr,
         "SET ENV DECRYPT DENY EMPTYDATA"},
        {"SET ENV DECRYPT DENY ERROR", DecControlModeError, nullptr, "SET ENV DECRYPT DENY ERROR"},
        {"SET ENV DECRYPT DENY MASKING", DecControlModeMasking, nullptr,
         "SET ENV DECRYPT DENY MASKING"},
        {"SET ENV DECRYPT DENY RAWDATA", DecControlModeRaw, nullptr,
         "SET ENV DECRYPT DENY RAWDATA"},
        {"SET ENV DOUBLE ENCRYPT ERROR", DoubleEncryptModeError, nullptr,
         "SET ENV DOUBLE ENCRYPT ERROR"},
        {"SET ENV DOUBLE ENCRYPT PASS", DoubleEncryptModePass, nullptr,
         "SET ENV DOUBLE ENCRYPT PASS"},
        {"SET ENV KMS CACHED", setKmsCached, nullptr, "SET ENV KMS CACHED"},
        {"SET ENV KMS DISABLE", setKmsDisable, nullptr, "SET ENV KMS DISABLE"},
        {"SET ENV KMS ONLY", setKmsOnly, nullptr, "SET ENV KMS ONLY"},
        {"SET LOG FLAG", SetLogFlags, nullptr,
         "SET LOG FLAG <Deny Log>\"<Access Log>\"<Query Log>  #Log mode 0:NO, 1:YES"},
        {"SET ORDER ASC", setOrderAsc, nullptr, "SET ORDER ASC"},
        {"SET ORDER DESC", setOrderDesc, nullptr, "SET ORDER DESC"},
        {"SET ORDER NO", setOrderNo, nullptr, "SET ORDER NO"},
        {"SET PRIV ACCESS", SetAccessPrivilege, SetAccessPrivilege_cmpl,
         "SET PRIV ACCESS <IP>\"<USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<PRIV> #<PRIV> = 0:Deny, "
         "1:Allow"},
        {"SET PRIV ENC", SetEncPrivilege, SetEncPrivilege_cmpl,
         "SET PRIV ENC <USER>\"<OWNER>\"<TABLE>\"<COLUMN>\"<ENC>\"<DEC> #<ENC>/<DEC> = 0:NO, "
         "1:YES"},
        {"SET PRIV QUERY", SetQueryPrivilege, SetQueryPrivilege_cmpl,
         "SET PRIV QUERY (<QUERY TYPE(main)>, \"<QUERY REGEX(main)>\", <QUERY TYPE(thread)>, "
         "\"<QUERY REGEX(thread)>\", <PRIV> ) #<PRIV> = 0:NO, 1:YES"},
        {"SHOW ALL", showAll, nullptr, "SHOW ALL"},
        {"SHOW COLUMN", ShowColumn, UnsetColumn_cmpl, "SHOW COLUMN [<OWNER>\"<TABLE>\"<COLUMN>]"},
        {"SHOW ENV", ShowEnv, nullptr, "SHOW ENV"},
        {"SHOW LOG FLAG", ShowLogFlags, nullptr, "SHOW LOG FLAG"},
        {"SHOW POLICY", showPolicy, policyList_cmpl, "SHOW POLICY [<POLICY_ID>]"},
        {"SHOW PRIV ACCESS", ShowIp, ShowIp_cmpl, "SHOW PRIV ACCESS [<IP>]"},
        {"SHOW PRIV ENC", ShowUser, ShowUser_cmpl, "SHOW PRIV ENC [<USER>]"},
        {"SHOW PRIV QUERY", ShowPrivQuery, ShowPrivQuery_cmpl, "SHOW PRIV QUERY"},
    };
    std::vector<Leaf> all(std::begin(leaves), std::end(leaves));
    const std::vector<Leaf> &files = settingFileLeaves();
    all.insert(all.end(), files.begin(), files.end());
    for (const Leaf &leaf : all) {
        Command *node = &command;
        std::istringstream words(leaf.words);
        std::string word;
        while (words >> word) node = &node->children[word];
        node->setFunc(leaf.handler, leaf.usage, leaf.cfunc);
    }
}

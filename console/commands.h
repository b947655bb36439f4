/* Handlers and completion functions named by the command table (command_table.cpp). */
#ifndef KREL_CONSOLE_COMMANDS_H
#define KREL_CONSOLE_COMMANDS_H

#include <string>
#include <vector>

typedef std::vector<std::string> Params;

// System commands.
int quit(Params &params, char *msg);
int sys_ls(Params &params, char *msg);
int sys_date(Params &params, char *msg);
int sys_clear(Params &params, char *msg);
// True, with the message set, when a command that takes no parameters got some.
bool refuseParams(const Params &params, char *msg);
// Setting commands and reports.
int CreateEncPolicy(Params &params, char *msg);
int DeleteEncPolicy(Params &params, char *msg);
int SetColumn(Params &params, char *msg);
int UnsetColumn(Params &params, char *msg);
int SetEncPrivilege(Params &params, char *msg);
int UnsetEncPrivilege(Params &params, char *msg);
int SetAccessPrivilege(Params &params, char *msg);
int UnsetAccessPrivilege(Params &params, char *msg);
int SetQueryPrivilege(Params &params, char *msg);
int UnsetQueryPrivilege(Params &params, char *msg);
int SetLogFlags(Params &params, char *msg);
int setOrderNo(Params &params, char *msg);
int setOrderAsc(Params &params, char *msg);
int setOrderDesc(Params &params, char *msg);
int accessControlModeAllow(Params &params, char *msg);
int accessControlModeDeny(Params &params, char *msg);
int DecControlModeError(Params &params, char *msg);
int DecControlModeRaw(Params &params, char *msg);
int DecControlModeEmpty(Params &params, char *msg);
int DecControlModeMasking(Params &params, char *msg);
int DoubleEncryptModeError(Params &params, char *msg);
int DoubleEncryptModePass(Params &params, char *msg);
int showPolicy(Params &params, char *msg);
int ShowColumn(Params &params, char *msg);
int ShowUser(Params &params, char *msg);
int ShowIp(Params &params, char *msg);
int ShowPrivQuery(Params &params, char *msg);
int ShowEnv(Params &params, char *msg);
int ShowLogFlags(Params &params, char *msg);
int showAll(Params &params, char *msg);

// A leaf of the command tree (command_table.cpp): its words, handler, completion function and
// usage text.
struct Leaf {
    const char *words;
    int (*handler)(Params &params, char *msg);
    char **(*cfunc)(Params &words);
    const char *usage;
};

// Saving, reloading and recovering the setting files; key-management modes; the export.
// Results: 0 done, 1 ran but failed or refused (a batch run then ends with status 3).
// The SAVE, RELOAD and RECOVER leaves: ALL, and one per verb and setting file from the table of
// setting files.
const std::vector<Leaf> &settingFileLeaves();
// Reads a table back from its backup copy; prints what went wrong; the load result.
int _Recover(int (*load)(const char *), const std::string &name);
// Audit record with the pieces "group", "policy", "desc" and the text.
void policyAudit(int level, const char *text);

int setKmsOnly(Params &params, char *msg);
int setKmsCached(Params &params, char *msg);
int setKmsDisable(Params &params, char *msg);
// What the policy reports do first in key-management mode: fetch the server's set (and in
// CACHED mode read the local file first). detailedView picks the wording of the missing-local
// warning (SHOW POLICY <id>). Unsaved log switches and the save baseline are kept.
void K3_KmsRefresh(bool detailedView);

int exportSetting(Params &params, char *msg);
// Writes the settings as console commands to standard output: 0 complete; 1 stopped at a
// policy it cannot name; 2 complete except rows it could not write (reported on stderr).
int K3_ExportSetting();

// Completion of parameters.
char **CreateEncPolicy_cmpl(Params &words);
char **policyList_cmpl(Params &words);
char **encPriv_cmpl(Params &words, int table);
char **SetColumn_cmpl(Params &words);
char **UnsetColumn_cmpl(Params &words);
char **SetEncPrivilege_cmpl(Params &words);
char **SetAccessPrivilege_cmpl(Params &words);
char **UnsetEncPrivilege_cmpl(Params &words);
char **UnsetAccessPrivilege_cmpl(Params &words);
char **ShowIp_cmpl(Params &words);
char **ShowUser_cmpl(Params &words);
char **SetQueryPrivilege_cmpl(Params &words);
char **UnsetQueryPrivilege_cmpl(Params &words);
char **ShowPrivQuery_cmpl(Params &words);

#endif

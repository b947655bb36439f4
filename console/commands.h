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
// Commands whose handlers are not built yet: refused with -10.
int notAvailable(Params &params, char *msg);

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

// Executors of the setting commands and the reports behind the SHOW commands. Executors return
// 0 when the change was made and nonzero when it was refused, with the reason in msg (1024
// bytes); the reports print on standard output.
#ifndef KREL_CONSOLE_SETTING_EXEC_H
#define KREL_CONSOLE_SETTING_EXEC_H

#include <string>
#include <vector>

#include "krel/k3_types.h"

// Policies. K3_CreateEncPolicy returns -1 for a reserved id (nothing made, nothing else said).
int K3_CreateEncPolicy(const char *id, const char *alg, const char *iv, const char *pos,
                       const char *len, const char *block, const char *encoding, const char *flag,
                       char *msg);
int K3_DeleteEncPolicy(const char *id, char *msg);
// ok = 1 for at most 16 ASCII letters and digits (the empty text too).
void K3_CheckPolicyName(const char *text, int *ok);
// The row of the active policy buffer with this id, or null.
K3EncPolicyInfo *findPolicy(const char *policyId);

int K3_SetEncPolicyId(const std::string &owner, const std::string &table, const std::string &column,
                      const std::string &policyId, char *msg);
int K3_UnsetEncPolicyId(const std::string &owner, const std::string &table,
                        const std::string &column, char *msg);
int K3_SetQueryPrivilege(const std::string &type1, const std::string &pattern1,
                         const std::string &type2, const std::string &pattern2, int priv,
                         char *msg);
int K3_UnsetQueryPrivilege(const std::string &type1, const std::string &pattern1,
                           const std::string &type2, const std::string &pattern2, char *msg);
void K3_SetLogFlags(int deny, int access, int query);

// The table printer and the report order (0 table order, 1 ascending, 2 descending).
int setOrderMode(int mode);
void printTable(std::vector<std::string> &headings, std::vector<std::vector<std::string>> &rows);
void printBorder(std::vector<int> &widths);
void K3_ShowOrderMode();

// Reports.
int K3_ShowAllPolicy();
int K3_ShowPolicy(const char *policyId);
int K3_ShowAllColumn();
int K3_ShowColumn(const char *owner, const char *table, const char *column);
int K3_ShowAllUser();
int K3_ShowUser(const char *user);
int K3_ShowAllIp();
int K3_ShowIp(const char *ip);
int K3_ShowAllQuery();
int K3_ShowEnv();
void K3_ShowLogFlags();
int K3_ShowAll();

#endif

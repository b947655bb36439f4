// Rows appended to the process's column and privilege tables, for the console's tests and the
// fixture program that saves them for the terminal checks.
#ifndef KREL_CONSOLE_SETTING_ROWS_H
#define KREL_CONSOLE_SETTING_ROWS_H

#include <string.h>

#include "krel/k3_types.h"

namespace console_test {

inline void addColumnRow(const char *owner, const char *table, const char *column,
                         const char *policy) {
    K3EncColumnInfo &r = g_encColumnInfoArray[g_numberOfEncColumn++];
    strcpy(r.owner, owner);
    strcpy(r.table, table);
    strcpy(r.column, column);
    strcpy(r.policyID, policy);
}

inline void addEncPrivRow(const char *user, const char *owner, const char *table,
                          const char *column, char enc, char dec) {
    K3EncPriv &r = g_encPrivArray[g_numberOfEncPriv++];
    strcpy(r.user, user);
    strcpy(r.owner, owner);
    strcpy(r.table, table);
    strcpy(r.column, column);
    r.enc_priv = enc;
    r.dec_priv = dec;
}

inline void addAccessRow(const char *ip, const char *user, const char *owner, const char *table,
                         const char *column, char priv) {
    K3AccessPriv &r = g_accessPrivArray[g_numberOfAccessPriv++];
    strcpy(r.ip, ip);
    strcpy(r.user, user);
    strcpy(r.owner, owner);
    strcpy(r.table, table);
    strcpy(r.column, column);
    r.priv = priv;
}

}  // namespace console_test

#endif

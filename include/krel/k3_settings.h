/*
 * Setting files of libkrel (formats: krel/FORMATS.md).
 *
 * Load functions take a suffix: "" loads the current file, ".backup" the copy of the version
 * before the last save. They return 0; -2 when the backup does not exist; 1 when the file is
 * missing, unreadable, corrupt, truncated or foreign (the table is then left as it was).
 * A missing current file loads as an empty table (a fresh install).
 *
 * Save functions return 0; -1 when the file changed since this process loaded or saved it
 * (nothing written); -3 (policy only) when a column names a policy the active set lacks; 1 for
 * any other failure (no install directory, I/O error). Saves are atomic and serialised between
 * processes by a lock file.
 */
#ifndef KREL_K3_SETTINGS_H
#define KREL_K3_SETTINGS_H

#include "k3_types.h"

extern "C" {
KREL_API int K3_LoadAllInfo(void);
KREL_API int K3_LoadPolicyInfo(const char *suffix);
KREL_API int K3_LoadColumnInfo(const char *suffix);
KREL_API int K3_LoadEncPrivInfo(const char *suffix);
KREL_API int K3_LoadAccessPrivInfo(const char *suffix);
KREL_API int K3_LoadQueryPrivInfo(const char *suffix);
KREL_API int K3_LoadUserInfo(const char *suffix);
KREL_API int K3_LoadTableInfo(const char *suffix);

KREL_API int K3_SavePolicyInfo(void);
KREL_API int K3_SaveColumnInfo(void);
KREL_API int K3_SaveEncPrivInfo(void);
KREL_API int K3_SaveAccessPrivInfo(void);
KREL_API int K3_SaveQueryPrivInfo(void);
KREL_API int K3_SaveUserInfo(void);
KREL_API int K3_SaveTableInfo(void);

/* Reloads every setting file whose identity (inode, size, modification time) changed since it
 * was loaded; costs one stat per file when nothing changed. 0, or the first load failure. */
KREL_API int K3_ReloadAllInfoIfChanged(void);
/* The same, then refreshes the change markers. */
KREL_API int K3_ReloadAllInfoIfChanged3(void);

/* The stand-in key-management server: <install>/kms/policy.krel. */
KREL_API int K3_GetPolicyInfoFromKMS(void);
/* 1 the local policy file and the server's set differ (or either cannot be read); -1 no local
 * policy file; 0 equal. */
KREL_API int compareLocalAndKMSPolicy(void);

/* Administrator password: 0 when passwd's digest text equals the stored one. */
KREL_API int checkPasswd(const char *id, const char *passwd);
}

#endif

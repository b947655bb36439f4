/*
 * Setting files of libkrel (formats: krel/FORMATS.md).
 *
 * Load functions take a suffix: "" loads the current file, ".backup" the copy of the version
 * before the last save. They return 0; -2 when the backup does not exist; 1 when the file is
 * missing, unreadable, corrupt, truncated or foreign (the table is then left as it was).
 * A missing current file loads as an empty table (a fresh install).
 *
 * A current file that cannot be loaded is reported once per version of the file, with its path
 * and the reason, to the handler set by K3_SetLoadFailureHandler; by default one line on
 * standard error, "libkrel: setting file <path> cannot be loaded: <reason>".
 *
 * Save functions return 0; -1 when the file changed since this process loaded or saved it
 * (nothing written); -3 (policy only) when a column names a policy the saved set lacks, in this
 * process's column table or in the column file as another process last saved it; 1 for any
 * other failure (no install directory, I/O error such as a full file system, or a row or value
 * that the table's load would refuse: a save never writes a file that cannot be loaded back).
 * Saves are atomic and serialised between processes by a lock file.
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

/* Writes policy buffer `buffer` (0-4) with key-management mode kmsMode as the policy file,
 * leaving the active buffer and g_kmsMode as they are; results as K3_SavePolicyInfo. An editor
 * switches to the new set only after 0, so no key serves data before it is on disk. */
KREL_API int K3_SavePolicySet(int buffer, int kmsMode);

/* Receives each report of a setting file that cannot be loaded (path, reason) instead of the
 * default line on standard error; null restores the default. */
typedef void (*K3LoadFailureFn)(const char *path, const char *reason);
KREL_API void K3_SetLoadFailureHandler(K3LoadFailureFn fn);

/* Reloads every setting file whose identity (inode, size, modification time) changed since it
 * was loaded; costs one stat per file when nothing changed. 0, or the first load failure. */
KREL_API int K3_ReloadAllInfoIfChanged(void);
/* The same, then refreshes the change markers. */
KREL_API int K3_ReloadAllInfoIfChanged3(void);

/* The stand-in key-management server: <install>/kms/policy.krel. */
KREL_API int K3_GetPolicyInfoFromKMS(void);
/* Reads the local policy file into the active buffer as a cache of the server's set: the
 * key-management mode, the log switches and the version the next policy save compares with
 * stay as they are, so a change another process saved still makes that save return -1.
 * 0, -2 no local file, 1 unreadable (the buffer is then unchanged). */
KREL_API int krelLoadPolicyCache(void);
/* 1 the local policy file and the server's set differ (or either cannot be read); -1 no local
 * policy file; 0 equal. */
KREL_API int compareLocalAndKMSPolicy(void);

/* Administrator password: 0 when passwd's digest text equals the stored one. */
KREL_API int checkPasswd(const char *id, const char *passwd);
}

#endif

/*
 * Creating an install directory (the program krel_setup wraps this; see krel/FORMATS.md):
 *   <dir>/key/krel.kek    key-encryption key of the column keys, 32 random bytes, mode 0600
 *   <dir>/conf/NAME.krel  empty setting files (mode 0600) and the first administrator "admin"
 *   <dir>/conf/plume.xml  logging configuration writing <dir>/log/audit-<day>-<n>.log
 *   <dir>/log, <dir>/kms  the audit files and the key-management stand-in's directory
 */
#ifndef KREL_K3_SETUP_H
#define KREL_K3_SETUP_H

#include "k3_types.h"

extern "C" {
/* 0, or -1 with the reason in msg (512 bytes). Refuses a directory that already holds a key or
 * setting files, and a password shorter than 8 or longer than 127 characters. */
KREL_API int krelCreateInstall(const char *dir, const char *adminPassword, char *msg);
}

#endif

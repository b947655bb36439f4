/*
 * Start-up, environment, the debug trace and terminal echo of libkrel.
 *
 * The install directory is KREL_INST_HOME. A program may define and export
 *   char cpKrelservercfgPath[512];
 * (its configuration file); libkrel refers to it weakly, so a loader that defines nothing
 * (the MySQL function library) still loads. Results: 0 success unless stated.
 */
#ifndef KREL_K3_ENV_H
#define KREL_K3_ENV_H

#include "k3_types.h"

extern "C" {
/* Value of an environment variable, or null. */
KREL_API const char *K3_getEnv(const char *name);
/* 2 console, 3 key manager; anything else is a library user. */
KREL_API void setEventType(int kind);
/* Loads nothing; checks the install directory and prepares logging. msg gets the reason on
 * failure, in at most 80 characters (what a database server shows): the reason first, then the
 * file or directory at fault relative to the install; the whole text of a key-encryption key
 * that cannot be read goes to standard error once. Idempotent. */
KREL_API int K3_Initialize(char *msg);
/* As K3_Initialize and, on the first successful call of the process, loads every table;
 * version (64 bytes) receives the library's version. Later calls change nothing. */
KREL_API int krelInitialize(int mode, char *version, char *msg);
/* The debug level from KREL_DEBUG_LEVEL (0 off, default). */
KREL_API int K3_GetDebugLevel(void);
/* System V key of the key-pair segment: SHM_KEY of section [COMMON] of the program's
 * configuration (cpKrelservercfgPath, else <install>/krelserver.cfg), else one derived from the
 * install directory. 0 only when the configuration is refused (see krelSegmentKey), never a
 * guessed key then. */
KREL_API long GetAddressShared(void);
/* GetAddressShared, saying why it gives no key: why (size bytes) gets one line naming the file
 * and the fault (a line too long, a file other accounts could have changed, an SHM_KEY value
 * too long, in another case, or no key: 1 to 4294967295, decimal or 0x hexadecimal). An absent
 * file, key or value is no fault: the derived key. */
KREL_API long krelSegmentKey(char *why, unsigned size);
/* Who holds the key manager's segment under key (see krelKeyManagerSegment). */
typedef struct {
    int id;         /* segment id, -1 when there is none */
    long creator;   /* the creating process */
    unsigned owner; /* the segment's owner (uid) */
    unsigned creatorUid;
} KrelSegmentHolder;
/* 0: no segment under key. 1: the segment was created by a live krel_keyserv running as this
 * process's effective user, which owns the segment (the creator's pid names a process that
 * started before the segment was made or has it attached, and is not the caller: a process
 * that got a killed daemon's pid is not its creator). 2: a segment that is not (left by a
 * daemon that was killed, or made by someone else). -1: its status cannot be read, or key is
 * 0. holder is filled whenever a segment exists. */
KREL_API int krelKeyManagerSegment(long key, KrelSegmentHolder *holder);
/* The state above as one line for an operator: what is there and what to do about it. */
KREL_API void krelDescribeSegment(long key, int state, const KrelSegmentHolder *holder, char *out,
                                  unsigned size);
/* INI value [section] key=value of file into out (size bytes, terminated). 0 found, -1 file
 * unreadable, -2 not found, -3 does not fit or the file holds a line of more than
 * KREL_PROFILE_MAX_LINE bytes (never read in pieces), -4 the file is refused as one other
 * accounts could have put there or changed (see the README's install directory section; the
 * reason goes to standard error). */
#define KREL_PROFILE_MAX_LINE 4094
KREL_API int K3_GetLocalProfile(const char *file, const char *section, const char *key, char *out,
                                int size);
/* The number (from 1) of the first line of file that K3_GetLocalProfile refuses as too long;
 * 0 when there is none; -1 (errno set) when the file cannot be read. */
KREL_API int krelProfileLongLine(const char *file);
/* Whether K3_GetLocalProfile reads file as a whole: 0; -1 (errno set) it is missing or cannot be
 * read; -2 it is refused (a line too long, or one other accounts could have changed). why (size
 * bytes) gets one line naming the file and the fault. */
KREL_API int krelProfileRefusal(const char *file, char *why, unsigned size);
/* Why K3_GetLocalProfile finds no key (its -2), for a message: 1 the file has no [section]
 * line (out gets one that differs in case only, "[common]", or ""); 2 the section names the
 * key in another case only (out gets that spelling); 0 it does not name it; -1 the file cannot
 * be read. Names are compared exactly, so "listen_port" is no LISTEN_PORT. */
KREL_API int krelProfileMissing(const char *file, const char *section, const char *key, char *out,
                                unsigned size);
/* Appends a line to <install>/log/krel_debug.log when level <= K3_GetDebugLevel(). */
KREL_API void K3_WriteDebug2(int level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Terminal echo of standard input; async-signal-safe; no effect when it is not a terminal. */
KREL_API void EchoOff(void);
KREL_API void EchoOn(void);
}

#endif

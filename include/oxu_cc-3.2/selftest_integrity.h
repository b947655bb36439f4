/*
 * Module integrity: an HMAC-SHA1 under g_hmac_key over the library file, compared with the 40
 * lower-case hex digits at the start of its companion file (the library's path + ".hmac"),
 * which the build writes beside the library. Stripping or copying the library file afterwards
 * makes the check fail; the companion must be written again.
 */
#ifndef OXU_CC_SELFTEST_INTEGRITY_H
#define OXU_CC_SELFTEST_INTEGRITY_H

#include "base_define.h"

OXU_BEGIN_DECLS

/* The 16-byte integrity key shared with the build step that writes companion files. */
OXU_API extern const BYTE g_hmac_key[16];

/* 0 when the file at path and its companion agree; -1 otherwise (NULL or over-long path,
 * either file missing or unreadable, empty library file, digest mismatch, companion shorter
 * than 40 bytes or in upper case). The file is read in 64 KiB blocks. */
OXU_API int SELFTEST_VerifyModuleHMAC(const char *path);

/* Looks for the library under the names liboxu_cc-3.2.so, .a, .sl, .dylib and _static.a: first
 * in the directory OXU_CC_HMAC_PATH (taken whole, never split), then in each directory of
 * LD_LIBRARY_PATH, SHLIB_PATH, LIB_PATH, LIBPATH and DYLD_LIBRARY_PATH (":"-separated; empty
 * entries are dropped). 0 for the first candidate that verifies, -9003 when none does. A
 * candidate of more than 250 characters (its companion would pass 255) and a variable longer
 * than 1023 characters are skipped. Safe to run from several threads at once. */
OXU_API int SELFTEST_DoModuleIntegrityTest(void);

OXU_END_DECLS

#endif

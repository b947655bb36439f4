/*
 * Logging glue and audit-log readers of libkrel.
 *
 * plumeCategory() initialises and loads the logging library from
 * <install>/conf/plume.xml (KREL_PLUME_CONF overrides) once per process before it returns.
 * When the host's shared ring or writer cannot be used (an object of the host refused, the ring
 * not made), the process logs through a ring and a writer thread of its own, with the same
 * appenders, and its first record (WARN) says why. A child forked from a process whose writer
 * is a thread (this one, or one the configuration names) logs nothing: the thread does not
 * follow the fork.
 */
#ifndef KREL_K3_LOG_H
#define KREL_K3_LOG_H

#include <stdint.h>

#include <string>
#include <vector>

#include "k3_types.h"

extern "C" {
/* Name of the audit category ("krel"); logging is ready when it returns. */
KREL_API const char *plumeCategory(void);
/* Unloads and finishes the logging library (once; later plumeCategory calls start it again). */
KREL_API void destroyPlume(void);
/* For a process that must fork nothing and share nothing with the host (the database server
 * that loads the function library): its logging keeps the ring in its own memory and a writer
 * thread, whatever the configuration's logq and plumed say. Called before the first
 * plumeCategory. The thread is stopped, and its ring written out, when the process ends or
 * libkrel is unloaded. */
KREL_API void plumeInProcess(void);
}

/* Reader of one log type over the files the logging configuration writes for a day:
 * <install>/log/<base>-<YYYYMMDD>-<index>.log, the indexes read in order as one text. */
class KREL_API Log {
public:
    explicit Log(const std::string &base);
    virtual ~Log();
    /* A day of the calendar written YYYYMMDD or YYYY-MM-DD (month 01-12, a day the month has);
     * the readers below take no other text. */
    static bool isDate(const std::string &date);
    /* Lines of the file of that date (YYYYMMDD or YYYY-MM-DD); 0 when it does not exist. */
    uint64_t getNumTotalLines(const std::string &date);
    /* Line (0-based) of that date's file without its line end, or "" past the end, with the
     * escapes of control and format characters undone; '=' in a value stays "\x3d" and the
     * backslash "\\" (plk_unescape_line), so that no value reads as another field. The text
     * stays valid until the next call on this reader. */
    const char *getLog(const std::string &date, unsigned line);

private:
    std::string base_;
    std::string cachedKey_;  // date and the files' sizes and times the lines were read from
    std::vector<std::string> lines_;
    std::string line_;
    bool load(const std::string &date);
};

/* Types: 0 the audit log; no other type has a reader (getLog gives null). */
class KREL_API LogFactory {
public:
    static LogFactory *getLogFactory();
    Log *getLog(int type);

private:
    LogFactory();
    Log audit_;
};

#endif

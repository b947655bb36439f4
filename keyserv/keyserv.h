// krel_keyserv: the key manager daemon. Its life cycle is in main.cpp, the key-pair segment
// and the TCP key service in service.cpp.
#ifndef KREL_KEYSERV_H
#define KREL_KEYSERV_H

#include <signal.h>

#include <initializer_list>
#include <string>

#include "krel/k3_types.h"

// Reads the listen addresses of krelserver.cfg into admin: 0; -1 for a port that is missing, no
// number or outside 1..65535, or an address longer than 47 characters (message on stdout).
int getMasterInfo(_stAdmin *admin, char *cfgPath, int withDb);
// Handler of the stop signals: records the signal for the main flow.
void exitFunc(int sig);
// The stop command; returns only when the segment is gone.
void processStopServer();
// The start command: the launcher ends with status 2, the daemon serves until it is killed.
[[noreturn]] void processStartServer(_stAdmin *admin, char *installDir, bool tray);
// Publishes the DB key pair in the segment: 0, or -1.
int K3_WriteKeypairtoSM(_stAdmin *admin);
// Builds and sends one key-pair reply: 0 when all four pieces went out, else -1.
int processReqData(_stAdmin *admin, int socket, unsigned char *sessionKey, int mode,
                   std::string installDir);

namespace keyserv {

const char kPidFile[] = "/tmp/pid_ora";
const size_t kSegmentBytes = 4108;
const int kReceiveTimeoutSeconds = 10;

extern volatile sig_atomic_t g_signal;
// Set in each connection child.
extern bool g_connectionChild;

// One audit record: "group" "status" "desc" text, then the format arguments.
void audit(int level, const char *text, std::initializer_list<const char *> args = {});
// Every exit of the program's main flow: streams flushed, secrets wiped, a short pause.
// Connection children end without running the exit handlers.
[[noreturn]] void leave(int status);
// Ends the process when a stop signal arrived: INFO record, the line, status 1.
void checkSignal();
// The signals that stop the program (their handler sets g_signal).
void stopSignals(sigset_t *set);
// The daemon after the fork: listener, PID file, segment, then the accept loop.
[[noreturn]] void serve(_stAdmin *admin, const std::string &installDir);
// The daemon's end of the channel to its launcher, until it reported (else -1).
extern int g_reportFd;
// The daemon serves: the launcher answers "started".
void daemonReady();
// The daemon cannot serve: the launcher prints line and writes the ERROR record (record with
// args) for it; the daemon ends with status 1.
[[noreturn]] void daemonFailed(const std::string &line, const char *record,
                               std::initializer_list<const char *> args = {});
// The secrets of the run, wiped on every exit.
void wipeSecrets(_stAdmin *admin);

}  // namespace keyserv

#endif

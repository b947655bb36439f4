// krel_keyserv: the key manager daemon. The program's parts, one file each:
//   main.cpp        command line, environment, the exported globals
//   config.cpp      krelserver.cfg
//   signals.cpp     stop signals and the crash report
//   audit.cpp       audit records and the daemon's record writer
//   start.cpp       the start command: the launcher and its wait for the daemon
//   stop.cpp        the stop command
//   limits.cpp      the daemon's bounds
//   counts.cpp      what the accept loop did, for the seam build's tests
//   listener.cpp    the daemon: listener, PID file, segment
//   accept_loop.cpp the daemon's accept loop
//   pid_file.cpp    the PID file
//   pending.cpp     accepted connections whose agent has not proven the credential yet
//   slots.cpp       connection children per address and the connections waiting for one
//   tallies.cpp     repeated failures and refusals summarised
//   connection.cpp  one connection: key agreement, request, reply
//   publish.cpp     the key-pair segment
#ifndef KREL_KEYSERV_H
#define KREL_KEYSERV_H

#include <signal.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "krel/k3_keys.h"
#include "krel/k3_types.h"

// Reads the listen addresses of krelserver.cfg into admin: 0; -1 (message on stdout) for a
// missing or refused file, no [COMMON] section, a port that is missing, no number or outside
// 1..65535, a listen address that is no IPv4 address, an address longer than 47 characters,
// or one of these keys written in another case.
int getMasterInfo(_stAdmin *admin, char *cfgPath, int withDb);
// Handler of the stop signals: records the signal for the main flow.
void exitFunc(int sig);
// The stop command; returns only when the segment is gone.
void processStopServer();
// The start command: the launcher ends with status 2, the daemon serves until it is stopped.
[[noreturn]] void processStartServer(_stAdmin *admin, char *installDir, bool tray);
// Publishes the DB key pair in the segment: 0, or -1.
int K3_WriteKeypairtoSM(_stAdmin *admin);
// Builds and sends one key-pair reply: 0 when all four pieces went out, else -1.
int processReqData(_stAdmin *admin, int socket, unsigned char *sessionKey, int mode,
                   std::string installDir);

namespace keyserv {

const char kPidFile[] = "/tmp/pid_ora";
const size_t kSegmentBytes = 4108;
const char kStopped[] = "Succeeded to stop software ZirUzevidi.";

// The daemon's bounds (limits.cpp). The seam build (tests only) lets the environment lower them.
struct Limits {
    int maxChildren;        // connection children at once
    int perAddress;         // of them for one peer address
    int waiting;            // accepted connections waiting for their address's slot, in all
    int waitingPerAddress;  // of them for one address
    int pending;            // accepted connections whose first frame is not in yet
    int pendingMinAgeMs;    // the age below which none of them gives way to a newer one
                            // (shorter in a table made smaller, fitDescriptors)
    int greetingMs;         // from the accept to the end of the key agreement
    int answerMs;           // for each of the agent's frames after the daemon's reply
    int startsPerSecond;    // children one address may start in any second
    int acceptsPerRound;    // connections taken before signals, reports and summaries again
    int firstRecords;       // addresses whose first failure of an interval is recorded at once
    int summarySeconds;     // the interval of the summaries
    int stopWaitSeconds;    // the stop command's wait before SIGKILL
};
Limits limitsOfThisBuild();
// What fitDescriptors found.
struct DescriptorFit {
    int wanted;               // places the bounds ask for
    unsigned long long need;  // descriptors they need
    unsigned long long hard;  // the hard limit the process has
};
// Raises the process's descriptor limits to what the bounds need: the hard one too where the
// process may (root, CAP_SYS_RESOURCE), else the soft one as far as the hard one lets it. true:
// they fit; false: the pending table was made smaller to fit, and the age that protects its
// places shorter in proportion.
bool fitDescriptors(Limits *limits, DescriptorFit *fit);
// A seam of the test build, set in the environment (always false in the shipped build).
bool seam(const char *name);
// Its value (always null in the shipped build).
const char *seamValue(const char *name);
// What the accept loop did, for the seam build's tests: written to the file named by
// KREL_KEYSERV_COUNTS after each round that changed it, never in the shipped build.
struct Counts {
    unsigned long accepted = 0;  // connections taken
    unsigned long proofs = 0;    // first frames whose proof of the credential was checked
    unsigned long children = 0;  // connection children started
    long long starts[8] = {};    // the clock (ms) of the last children's starts, newest first
    void started(long long now);
    bool operator==(const Counts &o) const;
};
// Writes the counts when they differ from *written (then updated).
void writeCounts(const Counts &now, Counts *written);

// ---- signals.cpp
extern volatile sig_atomic_t g_signal;
// The signals that stop the program (their handler sets g_signal).
void stopSignals(sigset_t *set);
void installHandlers();
// Makes the crash report's environment, before any crash can happen.
void prepareCrashReport();
// The copy of the program started by a crash writes its record and ends here.
void crashReportIfAsked();
// Ends the process when a stop signal arrived: INFO record, the line, status 1.
void checkSignal();

// ---- audit.cpp
// Set in each connection child.
extern bool g_connectionChild;
// One audit record: "group" "status" "desc" text, then the format arguments (up to a null).
void audit(int level, const char *text, std::initializer_list<const char *> args = {});
// The daemon's records go to a process of their own, which keeps logging loaded for the
// daemon's life: a record costs the accept loop one datagram. Forked before the loop; closes
// the descriptors given. false: no writer (records are then written by each process itself).
bool startRecordWriter(const std::vector<int> &daemonOnly);
// In a connection child: drops the daemon's hold on the writer (its records still go there).
void leaveRecordWriter();
// The writer's pid (0 none); the daemon reaps it like its other children.
pid_t recordWriterPid();
// The daemon reaped its writer (wait status given): a new one is forked, closing daemonOnly, a
// bounded number of times in a row; each time is recorded.
void recordWriterEnded(int status, const std::vector<int> &daemonOnly);
// Daemon's end: every record sent is written, then the writer ends (bounded wait).
void stopRecordWriter(int signalFd);
// Every exit of the program's main flow: streams flushed, secrets wiped, a short pause.
// Connection children end without running the exit handlers.
[[noreturn]] void leave(int status);
// The secrets of the run, wiped on every exit.
void wipeSecrets(_stAdmin *admin);
extern _stAdmin *g_admin;

// ---- config.cpp
// The shared memory key of the configuration; 0 (message on stdout) when the file is missing
// or refused, or names no key.
long segmentKey(const char *cfgPath);

// ---- start.cpp
// The daemon's end of the channel to its launcher, until it reported (else -1).
extern int g_reportFd;
// The daemon serves: the launcher answers "started".
void daemonReady();
// The daemon cannot serve: the launcher prints line and writes the ERROR record (record with
// args) for it; the daemon ends with status 1.
[[noreturn]] void daemonFailed(const std::string &line, const char *record,
                               std::initializer_list<const char *> args = {});

// ---- listener.cpp
// The daemon after the fork: listener, PID file, segment, then the accept loop under limits
// (fitted to the descriptors by the start command). The gate holds the agents' credential
// (loaded by the start command).
[[noreturn]] void serve(_stAdmin *admin, const std::string &installDir, const KrelChannelGate *gate,
                        const Limits &limits);
// The daemon cannot go on after its segment was published: the segment goes too.
[[noreturn]] void failedAfterPublish(const char *line);

// ---- accept_loop.cpp
[[noreturn]] void acceptLoop(_stAdmin *admin, const std::string &installDir, int lsock,
                             const KrelChannelGate *gate, const Limits &limits);

// ---- pid_file.cpp
// Writes the daemon's pid to kPidFile, or ends the daemon naming why it cannot.
void writePidFile();

// ---- connection.cpp
// A connection: the daemon sent it frame 0 of the agreement and reads frame 1; once that frame
// proves the credential, a child takes the connection with both.
struct Greeted {
    int fd;
    uint32_t peer;
    long long acceptedMs;
    unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES];
    unsigned char hello[KREL_CHANNEL_HELLO_BYTES];
};
// A connection child: the rest of the key agreement (by Limits::greetingMs after the accept, the
// agent's tag and request each within Limits::answerMs), request, reply; reports a failed
// agreement (the peer's address) on reportFd, or counts it in *lostReports when the daemon is
// behind.
[[noreturn]] void serveConnection(_stAdmin *admin, const Greeted &conn, const KrelChannelGate *gate,
                                  const Limits &limits, const std::string &installDir, int reportFd,
                                  uint32_t *lostReports);

// Dotted text of an IPv4 address in network order.
std::string addressText(uint32_t a);
long long nowMs();

}  // namespace keyserv

#endif

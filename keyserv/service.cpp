// The daemon's service: the key-pair segment for the agents of this host and the TCP key
// service, one forked child per connection.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "keyserv.h"
#include "krel/k3_env.h"
#include "krel/k3_keys.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "plume/plume.h"

namespace {

const size_t kPriKeyRoom = 2048;  // the segment's fields
const size_t kCertRoom = 2052;
const size_t kReplyRoom = 2048;  // each reply ciphertext
const size_t kBlock = 16;

// Connection children report a failed key agreement here (the peer's address, 4 bytes: one
// atomic write), so the daemon writes one record per address and interval, not one per
// connection.
int g_reportsWrite = -1;

struct AsnDel {
    void operator()(void *p) const { ASN_Delete(static_cast<ASN *>(p)); }
};
// DER buffers may hold a private key: wiped before they are freed.
struct BufDel {
    void operator()(ASNBuf *b) const {
        if (b && b->data && b->len > 0) explicit_bzero(b->data, size_t(b->len));
        free(b);
    }
};
using Der = std::unique_ptr<ASNBuf, BufDel>;

template <class T>
std::unique_ptr<T, AsnDel> own(T *p) {
    return std::unique_ptr<T, AsnDel>(p);
}

Der encode(void *value) { return Der(value ? ASN_EncodeDER(static_cast<ASN *>(value)) : nullptr); }

// more: further pieces follow at once, so a small piece does not wait for the peer's delayed
// acknowledgement of the one before.
bool sendAll(int sock, const unsigned char *p, size_t n, bool more = true) {
    while (n > 0) {
        ssize_t w = send(sock, p, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The request: 4 bytes, however the peer splits them; the socket's receive timeout bounds
// each wait.
bool readRequest(int sock, unsigned char req[4]) {
    size_t have = 0;
    while (have < 4) {
        // The agent's last handshake frame is acknowledged at once: an agent whose stack holds
        // the small request back until then (Nagle) does not wait for a delayed acknowledgement.
        int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        ssize_t r = recv(sock, req + have, 4 - have, 0);
        if (r < 0 && errno == EINTR && keyserv::g_signal == 0) continue;
        if (r <= 0) return false;
        have += size_t(r);
    }
    return true;
}

void putBE32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

[[noreturn]] void endChild(int sock, unsigned char *sessionKey) {
    explicit_bzero(sessionKey, 24);
    close(sock);
    keyserv::checkSignal();
    keyserv::leave(1);
}

[[noreturn]] void serveConnection(_stAdmin *admin, int sock, uint32_t peer,
                                  const std::string &installDir) {
    keyserv::g_connectionChild = true;
    // A vanished agent is a failed send, not a stop of the key manager.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    struct timeval tv = {keyserv::kReceiveTimeoutSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char sessionKey[24] = {};
    int value = 0;
    if (createChannelR2(sock, sessionKey, &value) != 0) {
        // Recorded by the daemon, which summarises repeated failures of one peer.
        ssize_t w = write(g_reportsWrite, &peer, sizeof peer);
        if (w != ssize_t(sizeof peer))
            keyserv::audit(PLK_LEVEL_ERROR,
                           "Failure to establish an encrypted channel for the key pair transfer.");
        endChild(sock, sessionKey);
    }
    unsigned char req[4];
    if (!readRequest(sock, req)) {
        keyserv::audit(PLK_LEVEL_ERROR, "Failed to receive the key pair request header. ");
        endChild(sock, sessionKey);
    }
    uint32_t mode =
        (uint32_t(req[0]) << 24) | (uint32_t(req[1]) << 16) | (uint32_t(req[2]) << 8) | req[3];
    fprintf(stderr, "Request mode [%d] dhkey [%d]\n", int(mode), value);
    if (processReqData(admin, sock, sessionKey, int(mode), installDir) < 0)
        keyserv::audit(PLK_LEVEL_ERROR, "key pair data transmission failure.");
    endChild(sock, sessionKey);
}

[[noreturn]] void listenerFailed(const char *record, const _stAdmin *admin) {
    int err = errno;
    char line[256];
    snprintf(line, sizeof line, "\n%s (%s port %d: %s)", record,
             admin->listenIp[0] ? admin->listenIp : "any address", admin->listenPort,
             strerror(err));
    keyserv::daemonFailed(line, record, {"error", strerror(err)});
}

// The PID file lies in /tmp, where any local user may have put something first: it is only
// written when it is a regular file of our own, never through a link, never waiting for a
// reader (a FIFO).
void writePidFile() {
    const char *pidFile = keyserv::kPidFile;
    int fd = open(pidFile, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    int err = errno;
    struct stat st;
    std::string why;
    if (fd < 0) {
        // Named by what lies there: a FIFO without a reader fails with ENXIO, a link ELOOP.
        struct stat there;
        bool known = lstat(pidFile, &there) == 0;
        why = known && S_ISLNK(there.st_mode)    ? "a symbolic link"
              : known && S_ISFIFO(there.st_mode) ? "a FIFO"
              : known && S_ISDIR(there.st_mode)  ? "a directory"
                                                 : strerror(err);
    } else if (fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode)    ? "a directory"
              : S_ISFIFO(st.st_mode) ? "a FIFO"
                                     : "no regular file";
    else if (st.st_uid != geteuid())
        why = "owned by uid " + std::to_string(st.st_uid);
    if (why.empty() && (ftruncate(fd, 0) != 0 || fchmod(fd, 0644) != 0)) why = strerror(errno);
    if (!why.empty()) {
        if (fd >= 0) close(fd);
        std::string line = std::string("\nThe PID file ") + pidFile + " cannot be used (" + why +
                           "): remove it and start software ZirUzevidi again.";
        keyserv::daemonFailed(line, "The PID file %s cannot be used. Start refused.",
                              {"file", pidFile, "reason", why.c_str()});
    }
    // Mode 0644 whatever the umask: peers of other users read it.
    dprintf(fd, "%d", int(getpid()));
    close(fd);
}

// Bounds of the accept loop. The seam build (tests only) lets the environment lower them.
struct Limits {
    int maxChildren;
    int summarySeconds;
};

const int kMaxChildren = 64;
const int kSummarySeconds = 60;

Limits limitsOfThisBuild() {
    Limits l = {kMaxChildren, kSummarySeconds};
#ifdef KREL_KEYSERV_SEAMS
    if (const char *v = getenv("KREL_KEYSERV_MAX_CHILDREN"))
        l.maxChildren = std::min(std::max(atoi(v), 1), kMaxChildren);
    if (const char *v = getenv("KREL_KEYSERV_SUMMARY_SECONDS"))
        l.summarySeconds = std::min(std::max(atoi(v), 0), 3600);
#endif
    return l;
}

// Reads the waiting signals: the first stop signal is kept as the handler would have kept it.
void takeSignals(int fd) {
    struct signalfd_siginfo si[8];
    for (;;) {
        ssize_t r = read(fd, si, sizeof si);
        if (r <= 0) return;
        for (size_t i = 0; i < size_t(r) / sizeof si[0]; ++i)
            if (si[i].ssi_signo != SIGCHLD && keyserv::g_signal == 0)
                keyserv::g_signal = int(si[i].ssi_signo);
    }
}

int reapChildren() {
    int n = 0;
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) ++n;
    errno = saved;
    return n;
}

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

std::string addressText(uint32_t a) {
    char buf[INET_ADDRSTRLEN] = "?";
    struct in_addr in;
    in.s_addr = a;
    inet_ntop(AF_INET, &in, buf, sizeof buf);
    return buf;
}

// Repeated events of one kind: the first of an interval is recorded at once, the rest are
// counted and summarised in one record when the interval ends.
class Tallies {
public:
    explicit Tallies(const Limits &limits) : limits_(limits) {}

    // Reads every waiting report of the children.
    void take(int fd) {
        uint32_t addr[64];
        for (;;) {
            ssize_t r = read(fd, addr, sizeof addr);
            if (r <= 0) return;
            for (size_t i = 0; i < size_t(r) / 4; ++i) event(failures_, addr[i]);
        }
    }

    void refused(uint32_t addr) { event(refusals_, addr); }
    void failed(uint32_t addr) { event(failures_, addr); }

    // Writes the summaries that are due (all of them when final).
    void flush(bool final) {
        long long now = nowMs();
        flushKind(failures_, now, final);
        flushKind(refusals_, now, final);
    }

    // Milliseconds until the next summary is due; -1: none pending.
    int msUntilDue() const {
        long long due = -1;
        for (const auto *kind : {&failures_, &refusals_})
            for (const auto &e : kind->open)
                if (e.second.more > 0) {
                    long long d = e.second.since + limits_.summarySeconds * 1000LL;
                    if (due < 0 || d < due) due = d;
                }
        if (due < 0) return -1;
        long long left = due - nowMs();
        return left <= 0 ? 0 : int(std::min(left, 3600000LL));
    }

private:
    struct Open {
        long long since;
        unsigned long more;
    };
    struct Kind {
        bool refusal;
        std::map<uint32_t, Open> open;
    };
    // Addresses tracked at once; beyond it further addresses share one line ("other").
    static const size_t kMaxAddresses = 1024;
    static const uint32_t kOther = 0xFFFFFFFFu;

    void record(const Kind &k, uint32_t addr, unsigned long more, long long since, long long now) {
        std::string peer = addr == kOther ? "other addresses" : addressText(addr);
        std::string limit = std::to_string(limits_.maxChildren);
        if (more == 0) {
            if (k.refusal)
                keyserv::audit(PLK_LEVEL_ERROR,
                               "Connection closed unserved: the key manager serves a limited "
                               "number of connections at once.",
                               {"peer", peer.c_str(), "limit", limit.c_str()});
            else
                keyserv::audit(PLK_LEVEL_ERROR,
                               "Failure to establish an encrypted channel for the key pair "
                               "transfer.",
                               {"peer", peer.c_str()});
            return;
        }
        std::string count = std::to_string(more);
        std::string secs = std::to_string(std::max(0LL, (now - since) / 1000));
        if (k.refusal)
            keyserv::audit(
                PLK_LEVEL_ERROR, "More connections closed unserved at the connection limit.",
                {"count", count.c_str(), "seconds", secs.c_str(), "limit", limit.c_str()});
        else
            keyserv::audit(PLK_LEVEL_ERROR,
                           "More failures to establish an encrypted channel for the key pair "
                           "transfer.",
                           {"peer", peer.c_str(), "count", count.c_str(), "seconds", secs.c_str()});
    }

    void event(Kind &k, uint32_t peer) {
        long long now = nowMs();
        uint32_t addr = k.refusal ? 0 : peer;  // refusals: one count for all peers
        auto it = k.open.find(addr);
        if (it == k.open.end() && k.open.size() >= kMaxAddresses) it = k.open.find(addr = kOther);
        if (it != k.open.end() && now - it->second.since < limits_.summarySeconds * 1000LL) {
            ++it->second.more;
            return;
        }
        if (it != k.open.end()) {
            if (it->second.more > 0) record(k, it->first, it->second.more, it->second.since, now);
            k.open.erase(it);
        }
        record(k, k.refusal ? peer : addr, 0, now, now);
        if (limits_.summarySeconds > 0) k.open[addr] = Open{now, 0};
    }

    void flushKind(Kind &k, long long now, bool final) {
        for (auto it = k.open.begin(); it != k.open.end();) {
            bool due = now - it->second.since >= limits_.summarySeconds * 1000LL;
            if (!due && !final) {
                ++it;
                continue;
            }
            if (it->second.more > 0) record(k, it->first, it->second.more, it->second.since, now);
            it = k.open.erase(it);
        }
    }

    Limits limits_;
    Kind failures_{false, {}};
    Kind refusals_{true, {}};
};

}  // namespace

int K3_WriteKeypairtoSM(_stAdmin *admin) {
    const char *home = K3_getEnv("KREL_INST_HOME");
    if (!admin || !home) return -1;
    char certPath[1024], keyPath[1024];
    snprintf(certPath, sizeof certPath, "%s/key/krel_db.cer", home);
    snprintf(keyPath, sizeof keyPath, "%s/key/krel_db.key", home);
    auto cert = own(CERT_NewFromFile(certPath));
    if (!cert) return -1;
    fprintf(stderr, "cert file [%s]\n", certPath);
    auto key = own(PIEX_GetPKInfoFromFile(keyPath, admin->dbKeyPassword));
    if (!key) return -1;
    fprintf(stderr, "pri  file [%s]\n", keyPath);
    Der certDer = encode(cert.get());
    if (!certDer) {
        fprintf(stderr, "DER FAIL [%s]\n", certPath);
        return -1;
    }
    Der keyDer = encode(key.get());
    if (!keyDer) {
        fprintf(stderr, "DER FAIL [%s]\n", keyPath);
        return -1;
    }
    key.reset();

    // Each blob may fill its field of the segment; a larger one fails the start.
    unsigned char certBlob[kCertRoom], keyBlob[kPriKeyRoom];
    unsigned certLen = sizeof certBlob, keyLen = sizeof keyBlob;
    if (EncryptSharedData(certBlob, &certLen, certDer->data, certDer->len) != 0) {
        fprintf(stderr, "Encrypt FAIL [%s]\n", certPath);
        return -1;
    }
    fprintf(stderr, "encrypt cert data\n");
    int rc = EncryptSharedData(keyBlob, &keyLen, keyDer->data, keyDer->len);
    keyDer.reset();
    if (rc != 0) {
        printf("Encrypt FAIL [%s]\n", keyPath);
        explicit_bzero(keyBlob, sizeof keyBlob);
        return -1;
    }
    fprintf(stderr, "encrypt pri data\n");

    long addr = GetAddressShared();
    fprintf(stderr, "lnAddress [%ld]\n", addr);
    errno = 0;
    // Readable by the agents' group only.
    int id = shmget(key_t(addr), keyserv::kSegmentBytes, IPC_CREAT | IPC_EXCL | 0640);
    if (id < 0 || errno != 0) {
        fprintf(stderr, "shmget already used [%d]\n", id);
        explicit_bzero(keyBlob, sizeof keyBlob);
        return -1;
    }
    fprintf(stderr, "shmget [%d]\n", id);
    void *mem = shmat(id, nullptr, 0);
    if (mem == (void *)-1) {
        // An empty segment would tell the console that the key manager runs.
        shmctl(id, IPC_RMID, nullptr);
        explicit_bzero(keyBlob, sizeof keyBlob);
        return -1;
    }
    KeyPairSegment *seg = static_cast<KeyPairSegment *>(mem);
    memcpy(seg->priKey, keyBlob, keyLen);
    memcpy(seg->cert, certBlob, certLen);
    seg->priKeyLen = keyLen;
    seg->certLen = certLen;
    shmdt(mem);
    explicit_bzero(keyBlob, sizeof keyBlob);
    return 0;
}

int processReqData(_stAdmin *admin, int socket, unsigned char *sessionKey, int mode,
                   std::string installDir) {
    if (!admin || !sessionKey) return -1;
    const std::string dir = installDir + "/" + "key" + "/";
    bool site = mode == 2;
    const char *keyFile = site ? admin->siteKeyFile : admin->dbKeyFile;
    const char *certFile = site ? admin->siteCertFile : admin->dbCertFile;
    const char *password = site ? admin->siteKeyPassword : admin->dbKeyPassword;
    auto key = own(PIEX_GetPKInfoFromFile((dir + keyFile).c_str(), password));
    auto cert = own(CERT_NewFromFile((dir + certFile).c_str()));
    Der certDer = encode(cert.get());
    Der keyDer = encode(key.get());
    key.reset();
    if (!certDer || !keyDer) return -1;
    fprintf(stderr, "Encode [%d][%d]\n", certDer->len, keyDer->len);
    fprintf(stderr, "Encode [%x][%x]\n", certDer->len > 0 ? certDer->data[0] : 0,
            keyDer->len > 0 ? keyDer->data[0] : 0);

    unsigned char certCt[kReplyRoom], keyCt[kReplyRoom];
    BWT certLen = 0, keyLen = 0;
    BCipherKey *k = BCIPHER_NewKey(&seed);
    int rc = k ? BCIPHER_MakeKey(k, sessionKey, 16, &seed) : -1;
    BCipherInfo info;
    if (rc == 0) rc = BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, &seed);
    // One chain over both pieces, each padded on its own; a DER that cannot fit with its
    // padding fails.
    if (rc == 0)
        rc = size_t(certDer->len) < kReplyRoom
                 ? BCIPHER_Encrypt(certCt, &certLen, certDer->data, BWT(certDer->len), &info, k, 1)
                 : -1;
    if (rc == 0)
        rc = size_t(keyDer->len) < kReplyRoom
                 ? BCIPHER_Encrypt(keyCt, &keyLen, keyDer->data, BWT(keyDer->len), &info, k, 1)
                 : -1;
    if (k) {
        BCIPHER_WipeKey(k);
        BCIPHER_DelKey(k);
    }
    explicit_bzero(&info, sizeof info);
    keyDer.reset();
    if (rc != 0 || certLen % kBlock != 0 || keyLen % kBlock != 0) {
        fprintf(stderr, "Failed to Encrypt Public Session [%d]\n", rc);
        explicit_bzero(keyCt, sizeof keyCt);
        return -1;
    }
    unsigned char len[4];
    putBE32(len, certLen);
    bool ok = sendAll(socket, len, 4) && sendAll(socket, certCt, certLen);
    if (ok) {
        fprintf(stderr, "Suc Encrypt Public Session [%u][%x][%x]\n", unsigned(certLen), certCt[0],
                certCt[certLen - 1]);
        putBE32(len, keyLen);
        ok = sendAll(socket, len, 4) && sendAll(socket, keyCt, keyLen, false);
    }
    if (ok)
        fprintf(stderr, "Suc Encrypt Private Session [%u][%x][%x]\n", unsigned(keyLen), keyCt[0],
                keyCt[keyLen - 1]);
    explicit_bzero(keyCt, sizeof keyCt);
    return ok ? 0 : -1;
}

namespace keyserv {

void serve(_stAdmin *admin, const std::string &installDir) {
    Limits limits = limitsOfThisBuild();
    // The name the console and the stop command know the daemon by, also where an emulator
    // runs it.
    prctl(PR_SET_NAME, "krel_keyserv", 0, 0, 0);
    int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) listenerFailed("Failed to create socket. termination.", admin);
    int one = 1;
    setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(admin->listenPort));
    bool addressOk = true;
    if (admin->listenIp[0]) {
        fprintf(stderr, "host server [%s]\n", admin->listenIp);
        // Dotted text only: "255.255.255.255" is an address, not a parse failure.
        addressOk = inet_pton(AF_INET, admin->listenIp, &addr.sin_addr) == 1;
    } else {
        fprintf(stderr, "server port [%d]\n", admin->listenPort);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    if (!addressOk) errno = EINVAL;
    if (!addressOk || bind(lsock, (struct sockaddr *)&addr, sizeof addr) != 0)
        listenerFailed("Failed to BIND socket. termination.", admin);
    // Room for every agent of a site connecting at once: a dropped attempt is retried by TCP
    // only after a second.
    if (listen(lsock, SOMAXCONN) != 0)
        listenerFailed("Failed to LISTEN socket. termination.", admin);

    writePidFile();

    if (K3_WriteKeypairtoSM(admin) != 0) {
        fputs("Check Share Memory. Program Terminated...\n", stderr);
        long key = GetAddressShared();
        KrelSegmentHolder holder;
        int state = krelKeyManagerSegment(key, &holder);
        char line[512] = "\nSoftware ZirUzevidi could not publish its shared memory.";
        if (state != 0) {
            line[0] = '\n';
            krelDescribeSegment(key, state, &holder, line + 1, sizeof line - 1);
        }
        daemonFailed(line, "Check Share Memory. Program Terminated...");
    }

    // Start-up's freed memory merged and returned before the first fork: otherwise each
    // connection child's first allocation would walk it, copying every page it touches.
    malloc_trim(0);
    // Children are counted, so the daemon reaps them itself. The ends of children and the stop
    // signals are blocked and read from a descriptor the wait watches: a signal that comes
    // between the check of g_signal and the wait still ends the wait, and no handler runs in
    // this process once logging has started threads in it (qemu-i386 gives a thread that
    // returns from a handler the thread pointer of the last thread created).
    signal(SIGCHLD, SIG_DFL);  // children stay to be reaped; a blocked SIGCHLD stays pending
    sigset_t waited, before;
    stopSignals(&waited);
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, &before);
    int signals = signalfd(-1, &waited, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0)
        daemonFailed("\nNo descriptor for the signals.", "Failed to create socket. termination.");
    int reports[2];
    if (pipe2(reports, O_CLOEXEC) != 0)
        daemonFailed("\nNo pipe for the connection reports.",
                     "Failed to create socket. termination.");
    fcntl(reports[0], F_SETFL, fcntl(reports[0], F_GETFL) | O_NONBLOCK);
    g_reportsWrite = reports[1];
    // The listener only reports connections; they are taken without blocking. Accepted
    // connections stay blocking.
    fcntl(lsock, F_SETFL, fcntl(lsock, F_GETFL) | O_NONBLOCK);
    daemonReady();

    Tallies tallies(limits);
    int children = 0;
    for (;;) {
        tallies.take(reports[0]);
        if (g_signal != 0) {
            tallies.flush(true);
            checkSignal();
        }
        children -= reapChildren();
        // Every connection already queued is taken before the next wait; beyond the bound of
        // children a connection is closed at once, unserved.
        for (;;) {
            struct sockaddr_in peer;
            socklen_t plen = sizeof peer;
            int c = accept4(lsock, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
            if (c < 0) break;
            // A peer that has already gone (connected and closed, as a flood does) costs no
            // child: it counts as a failed agreement.
            unsigned char first;
            ssize_t peeked = recv(c, &first, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked == 0 ||
                (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                close(c);
                tallies.failed(peer.sin_addr.s_addr);
                continue;
            }
            if (children >= limits.maxChildren) children -= reapChildren();
            if (children >= limits.maxChildren) {
                close(c);
                tallies.refused(peer.sin_addr.s_addr);
                continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
                close(lsock);
                close(reports[0]);
                close(signals);
                sigprocmask(SIG_SETMASK, &before, nullptr);
                serveConnection(admin, c, peer.sin_addr.s_addr, installDir);
            }
            close(c);
            if (pid > 0)
                ++children;
            else
                tallies.refused(peer.sin_addr.s_addr);
        }
        tallies.flush(false);
#ifdef KREL_KEYSERV_SEAMS
        // A stop signal that comes just before the wait.
        if (getenv("KREL_KEYSERV_STOP_BEFORE_WAIT")) {
            unsetenv("KREL_KEYSERV_STOP_BEFORE_WAIT");
            raise(SIGTERM);
        }
#endif
        struct pollfd p[3] = {{lsock, POLLIN, 0}, {reports[0], POLLIN, 0}, {signals, POLLIN, 0}};
        // Sleep until a connection or a report arrives, a child ends, a summary is due or a
        // stop signal comes (checked above).
        poll(p, 3, tallies.msUntilDue());
        takeSignals(signals);
    }
}

}  // namespace keyserv

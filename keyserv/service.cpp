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
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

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
const size_t kReplyRoom = 2048;   // each reply ciphertext
const size_t kBlock = 16;
// Connections taken from the listener and not yet handed to a child.
const size_t kMaxPending = 64;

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

[[noreturn]] void serveConnection(_stAdmin *admin, int sock, const std::string &installDir) {
    keyserv::g_connectionChild = true;
    // A vanished agent is a failed send, not a stop of the key manager.
    signal(SIGPIPE, SIG_IGN);
    struct timeval tv = {keyserv::kReceiveTimeoutSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char sessionKey[24] = {};
    int value = 0;
    if (createChannelR2(sock, sessionKey, &value) != 0) {
        keyserv::audit(PLK_LEVEL_ERROR,
                       "Failure to establish an encrypted channel for the key pair transfer.");
        endChild(sock, sessionKey);
    }
    unsigned char req[4];
    if (!readRequest(sock, req)) {
        keyserv::audit(PLK_LEVEL_ERROR, "Failed to receive the key pair request header. ");
        endChild(sock, sessionKey);
    }
    uint32_t mode = (uint32_t(req[0]) << 24) | (uint32_t(req[1]) << 16) | (uint32_t(req[2]) << 8) | req[3];
    fprintf(stderr, "Request mode [%d] dhkey [%d]\n", int(mode), value);
    if (processReqData(admin, sock, sessionKey, int(mode), installDir) < 0)
        keyserv::audit(PLK_LEVEL_ERROR, "key pair data transmission failure.");
    endChild(sock, sessionKey);
}

[[noreturn]] void listenerFailed(const char *record) {
    keyserv::audit(PLK_LEVEL_ERROR, record);
    keyserv::leave(1);
}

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
    int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lsock < 0) listenerFailed("Failed to create socket. termination.");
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
    if (!addressOk || bind(lsock, (struct sockaddr *)&addr, sizeof addr) != 0)
        listenerFailed("Failed to BIND socket. termination.");
    if (listen(lsock, 5) != 0) listenerFailed("Failed to LISTEN socket. termination.");

    // Peers read the daemon's pid here; never through a link someone left in its place.
    int fd = open(kPidFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) leave(1);
    fchmod(fd, 0644);  // whatever the umask: peers of other users read it
    dprintf(fd, "%d", int(getpid()));
    close(fd);

    if (K3_WriteKeypairtoSM(admin) != 0) {
        fputs("Check Share Memory. Program Terminated...\n", stderr);
        leave(1);
    }

    // Start-up's freed memory merged and returned before the first fork: otherwise each
    // connection child's first allocation would walk it, copying every page it touches.
    malloc_trim(0);
    // The listener only reports connections; they are taken without blocking, see below.
    fcntl(lsock, F_SETFL, fcntl(lsock, F_GETFL) | O_NONBLOCK);
    int pending[kMaxPending];
    size_t waiting = 0;
    for (;;) {
        checkSignal();
        // Every connection already queued is taken before the next fork: the backlog is small,
        // and a full queue drops an agent's connection attempt, which then retries only after
        // a second. Accepted connections stay blocking.
        while (waiting < kMaxPending) {
            struct sockaddr_in peer;
            socklen_t plen = sizeof peer;
            int c = accept(lsock, (struct sockaddr *)&peer, &plen);
            if (c < 0) break;
            pending[waiting++] = c;
        }
        if (waiting == 0) {
            // Sleep until a connection arrives; a stop signal ends the wait (checked above).
            struct pollfd p = {lsock, POLLIN, 0};
            poll(&p, 1, -1);
            continue;
        }
        int c = pending[0];
        memmove(pending, pending + 1, --waiting * sizeof pending[0]);
        pid_t pid = fork();
        if (pid == 0) {
            close(lsock);
            for (size_t i = 0; i < waiting; ++i) close(pending[i]);
            serveConnection(admin, c, installDir);
        }
        close(c);
        // A connection that found no child ends; the service goes on.
        if (pid < 0) audit(PLK_LEVEL_ERROR, "Failed to fork for a key pair request.");
    }
}

}  // namespace keyserv

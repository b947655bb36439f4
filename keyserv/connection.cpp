// One connection, in a child of its own: the key agreement, the 4-byte request, the reply
// (certificate and private key of the chosen set under SEED-CBC with the session key).
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "der.h"
#include "keyserv.h"
#include "krel/k3_keys.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "plume/plume.h"

namespace {

const size_t kReplyRoom = 2048;  // each reply ciphertext
const size_t kBlock = 16;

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

// The request: 4 bytes, however the peer splits them, all of them by the deadline.
bool readRequest(int sock, unsigned char req[4], long long deadline) {
    size_t have = 0;
    while (have < 4) {
        // The agent's last handshake frame is acknowledged at once: an agent whose stack holds
        // the small request back until then (Nagle) does not wait for a delayed acknowledgement.
        int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        long long left = deadline - keyserv::nowMs();
        struct pollfd p = {sock, POLLIN, 0};
        int n = left > 0 ? poll(&p, 1, int(left)) : 0;
        if (n < 0 && errno == EINTR && keyserv::g_signal == 0) continue;
        if (n <= 0) return false;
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

// A seam naming addresses (dotted, separated by spaces) names this one.
bool listed(const char *seam, uint32_t peer) {
    const char *names = keyserv::seamValue(seam);
    return names && (" " + std::string(names) + " ").find(" " + keyserv::addressText(peer) + " ") !=
                        std::string::npos;
}

[[noreturn]] void endChild(int sock, unsigned char *sessionKey) {
    explicit_bzero(sessionKey, 24);
    close(sock);
    keyserv::checkSignal();
    keyserv::leave(1);
}

// Both DER values of one set enciphered as one CBC chain, each padded on its own: 0, or the
// failing result.
int encipher(const unsigned char *sessionKey, const ASNBuf &cert, const ASNBuf &key,
             unsigned char *certCt, BWT *certLen, unsigned char *keyCt, BWT *keyLen) {
    BCipherKey *k = BCIPHER_NewKey(&seed);
    int rc = k ? BCIPHER_MakeKey(k, sessionKey, 16, &seed) : -1;
    BCipherInfo info;
    if (rc == 0) rc = BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, &seed);
    // A DER that cannot fit with its padding fails.
    if (rc == 0)
        rc = size_t(cert.len) < kReplyRoom
                 ? BCIPHER_Encrypt(certCt, certLen, cert.data, BWT(cert.len), &info, k, 1)
                 : -1;
    if (rc == 0)
        rc = size_t(key.len) < kReplyRoom
                 ? BCIPHER_Encrypt(keyCt, keyLen, key.data, BWT(key.len), &info, k, 1)
                 : -1;
    if (k) {
        BCIPHER_WipeKey(k);
        BCIPHER_DelKey(k);
    }
    explicit_bzero(&info, sizeof info);
    return rc;
}

}  // namespace

int processReqData(_stAdmin *admin, int socket, unsigned char *sessionKey, int mode,
                   std::string installDir) {
    if (!admin || !sessionKey) return -1;
    const std::string dir = installDir + "/" + "key" + "/";
    bool site = mode == 2;
    const char *keyFile = site ? admin->siteKeyFile : admin->dbKeyFile;
    const char *certFile = site ? admin->siteCertFile : admin->dbCertFile;
    const char *password = site ? admin->siteKeyPassword : admin->dbKeyPassword;
    keyserv::Owned<PrivateKeyInfo> key(PIEX_GetPKInfoFromFile((dir + keyFile).c_str(), password));
    keyserv::Owned<Certificate> cert(CERT_NewFromFile((dir + certFile).c_str()));
    keyserv::Der certDer = keyserv::encode(cert.get());
    keyserv::Der keyDer = keyserv::encode(key.get());
    key.reset();
    if (!certDer || !keyDer) return -1;
    fprintf(stderr, "Encode [%d][%d]\n", certDer->len, keyDer->len);
    fprintf(stderr, "Encode [%x][%x]\n", certDer->len > 0 ? certDer->data[0] : 0,
            keyDer->len > 0 ? keyDer->data[0] : 0);

    unsigned char certCt[kReplyRoom], keyCt[kReplyRoom];
    BWT certLen = 0, keyLen = 0;
    int rc = encipher(sessionKey, *certDer, *keyDer, certCt, &certLen, keyCt, &keyLen);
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

void serveConnection(_stAdmin *admin, const Greeted &conn, const KrelChannelGate *gate,
                     const Limits &limits, const std::string &installDir, int reportFd,
                     uint32_t *lostReports) {
    g_connectionChild = true;
    // A vanished agent is a failed send, not a stop of the key manager.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_IGN);
    // Seam: the children of the listed addresses stop before the agreement, so that a test
    // holds them as long as it needs.
    if (listed("KREL_KEYSERV_STOP_CHILDREN_OF", conn.peer)) raise(SIGSTOP);
    int sock = conn.fd;
    // The daemon read the first frame without blocking; the child's reads and sends wait.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    unsigned char sessionKey[24] = {};
    int value = 0;
    // The agreement ends within the bound that began at the accept, waiting included.
    long long left = conn.acceptedMs + limits.greetingMs - nowMs();
    if (createChannelR2Hello(gate, sock, conn.challenge, conn.hello, int(left > 0 ? left : 0),
                             limits.answerMs, sessionKey, &value) != 0) {
        // Recorded by the daemon, which summarises repeated failures. The report (4 bytes: one
        // atomic write) never waits: when the daemon is behind, it is counted instead.
        uint32_t peer = conn.peer;
        if (write(reportFd, &peer, sizeof peer) != ssize_t(sizeof peer))
            __atomic_fetch_add(lostReports, 1u, __ATOMIC_RELAXED);
        endChild(sock, sessionKey);
    }
    unsigned char req[4];
    if (!readRequest(sock, req, nowMs() + limits.answerMs)) {
        audit(PLK_LEVEL_ERROR, "Failed to receive the key pair request header. ");
        endChild(sock, sessionKey);
    }
    uint32_t mode =
        (uint32_t(req[0]) << 24) | (uint32_t(req[1]) << 16) | (uint32_t(req[2]) << 8) | req[3];
    fprintf(stderr, "Request mode [%d] dhkey [%d]\n", int(mode), value);
    // Seam: the children of the listed addresses stop once the request is in, before the reply.
    if (listed("KREL_KEYSERV_STOP_REPLIES_TO", conn.peer)) raise(SIGSTOP);
    if (processReqData(admin, sock, sessionKey, int(mode), installDir) < 0)
        audit(PLK_LEVEL_ERROR, "key pair data transmission failure.");
    endChild(sock, sessionKey);
}

}  // namespace keyserv

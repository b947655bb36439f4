// The agent channel's key agreement; see channel.h and FORMATS.md.
#include "channel.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <initializer_list>

#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/hmac.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_cc-3.2/sha.h"
#include "thread_rng.h"

namespace krel {
namespace channel {

namespace {

void wipe(void *p, size_t n) { explicit_bzero(p, n); }

// RFC 3526 section 3, the 2048-bit MODP group; generator 2.
const char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E34"
    "04DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6"
    "F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A6916"
    "3FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C"
    "32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA95"
    "6AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";

// Heads frame 0 and frame 1: the first bytes of either side say which version of the channel
// it speaks.
const unsigned char kTag[4] = {'K', 'R', 'C', '2'};

std::atomic<int> g_timeoutMs{0};
const int kDefaultTimeoutMs = 10000;

struct Group {
    MINT p, g, pMinus1;
    Group() {
        MINT_SetByHexString(&p, kPrimeHex);
        MINT_SetByInteger(&g, 2);
        MINT_SubInteger(&pMinus1, &p, 1);
    }
};

const Group &group() {
    static const Group grp;
    return grp;
}

struct Piece {
    const unsigned char *p;
    size_t n;
};

void hmac(const unsigned char *key, size_t keyLen, const char *label,
          std::initializer_list<Piece> data, unsigned char out[32]) {
    HMACContext h;
    HMAC_Initialize(&h, key, (BWT)keyLen, &sha256);
    if (label) __HMAC_Update(&h, reinterpret_cast<const BYTE *>(label), (BWT)strlen(label));
    for (const Piece &d : data) __HMAC_Update(&h, d.p, (BWT)d.n);
    BWT n = 0;
    HMAC_Finalize(out, &n, &h);
    wipe(&h, sizeof h);
}

bool equalCT(const unsigned char *a, const unsigned char *b, size_t n) {
    unsigned diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= (unsigned)(a[i] ^ b[i]);
    return diff == 0;
}

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads exactly n bytes before the deadline; a peer that trickles bytes cannot stretch it.
bool readAll(int sock, unsigned char *p, size_t n, long long deadline) {
    while (n > 0) {
        long long left = deadline - nowMs();
        if (left <= 0) return false;
        struct pollfd pfd = {sock, POLLIN, 0};
        int r = poll(&pfd, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t got = recv(sock, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

// The length that heads a frame: four bytes, most significant first.
unsigned long frameLength(const unsigned char hdr[4]) {
    return ((unsigned long)hdr[0] << 24) | ((unsigned long)hdr[1] << 16) |
           ((unsigned long)hdr[2] << 8) | hdr[3];
}
void putFrameLength(unsigned char hdr[4], size_t len) {
    hdr[0] = (unsigned char)(len >> 24);
    hdr[1] = (unsigned char)(len >> 16);
    hdr[2] = (unsigned char)(len >> 8);
    hdr[3] = (unsigned char)len;
}

// One frame whose body must be exactly want bytes, before the frame's own bound and before
// until; the length is checked before any body byte is read.
bool recvFrame(int sock, unsigned char *body, size_t want, long long until = -1) {
    int ms = g_timeoutMs.load();
    long long deadline = nowMs() + (ms > 0 ? ms : kDefaultTimeoutMs);
    if (until >= 0 && until < deadline) deadline = until;
    unsigned char hdr[4];
    if (!readAll(sock, hdr, 4, deadline)) return false;
    unsigned long len = frameLength(hdr);
    if (len > kMaxFrame || len != want) return false;
    return readAll(sock, body, want, deadline);
}

bool sendAll(int sock, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(sock, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

bool sendFrame(int sock, const unsigned char *body, size_t len) {
    unsigned char buf[4 + kMaxFrame];
    putFrameLength(buf, len);
    memcpy(buf + 4, body, len);
    return sendAll(sock, buf, len + 4);
}

// Everything secret of one handshake, wiped on every way out.
struct Secrets {
    Share share;
    unsigned char z[kGroupBytes];
    Derived d;
    ~Secrets() { wipe(this, sizeof *this); }
};

const size_t kProofAt = kHelloBodyBytes - kMacBytes;

// The hello body's tag and proof for that challenge body.
bool proven(const unsigned char psk[kPskBytes], const unsigned char challenge[kChallengeBodyBytes],
            const unsigned char hello[kHelloBodyBytes]) {
    unsigned char want[kMacBytes];
    helloProof(psk, challenge, hello, want);
    bool ok = equalCT(hello + kProofAt, want, kMacBytes);
    wipe(want, sizeof want);
    return ok && memcmp(hello, kTag, sizeof kTag) == 0;
}

}  // namespace

int makeShare(Share &s) {
    const Group &grp = group();
    MINT x, y;
    int r = threadRandom(s.exponent, sizeof s.exponent);
    // A zero exponent would make the share 1, which the peer refuses; make the top bit certain
    // instead of retrying so the exponent always has its full 256 bits of strength.
    s.exponent[0] |= 0x80;
    r = r == 0 ? MINT_SetByByteArray(&x, s.exponent, sizeof s.exponent) : r;
    r = r == 0 ? MINT_mont_exp_mod(&y, &grp.g, &x, &grp.p) : r;
    if (r == 0) MINT_WriteLSNByteInByteArray(s.pub, sizeof s.pub, &y);
    MINT_ClearSecurely(&x);
    if (r != 0) {
        wipe(&s, sizeof s);
        return -1;
    }
    return 0;
}

int sharedSecret(const unsigned char peer[kGroupBytes],
                 const unsigned char exponent[kExponentBytes], unsigned char z[kGroupBytes]) {
    const Group &grp = group();
    MINT y, x, r;
    if (MINT_SetByByteArray(&y, peer, kGroupBytes) != 0) return -1;
    // 0, 1 and p-1 confine the secret to a subgroup of order at most two; p and above are no
    // group element at all.
    MINT two;
    MINT_SetByInteger(&two, 2);
    if (MINT_Compare(&y, &two) < 0 || MINT_Compare(&y, &grp.pMinus1) >= 0) return -1;
    int rc = MINT_SetByByteArray(&x, exponent, kExponentBytes);
    rc = rc == 0 ? MINT_mont_exp_mod(&r, &y, &x, &grp.p) : rc;
    if (rc == 0) MINT_WriteLSNByteInByteArray(z, kGroupBytes, &r);
    MINT_ClearSecurely(&x);
    MINT_ClearSecurely(&r);
    return rc == 0 ? 0 : -1;
}

void helloProof(const unsigned char psk[kPskBytes],
                const unsigned char challenge[kChallengeBodyBytes],
                const unsigned char hello[kHelloBodyBytes - kMacBytes],
                unsigned char out[kMacBytes]) {
    hmac(psk, kPskBytes, "krel hello", {{challenge, kChallengeBodyBytes}, {hello, kProofAt}}, out);
}

void derive(const unsigned char psk[kPskBytes], const unsigned char z[kGroupBytes],
            const unsigned char challenge[kChallengeBodyBytes],
            const unsigned char hello[kHelloBodyBytes], const unsigned char reply[kReplyBodyBytes],
            Derived &out) {
    unsigned char t[32], prk[32], full[32];
    HashContext h;
    HASH_Initialize(&h, &sha256);
    HASH_Update(&h, challenge, (BWT)kChallengeBodyBytes);
    HASH_Update(&h, hello, (BWT)kHelloBodyBytes);
    HASH_Update(&h, reply, (BWT)kReplyBodyBytes);
    BWT n = 0;
    HASH_Finalize(t, &n, &h);
    hmac(psk, kPskBytes, nullptr, {{z, kGroupBytes}}, prk);
    hmac(prk, sizeof prk, "krel server", {{t, sizeof t}}, out.macServer);
    hmac(prk, sizeof prk, "krel agent", {{t, sizeof t}}, out.macAgent);
    hmac(prk, sizeof prk, "krel session", {{t, sizeof t}}, full);
    memcpy(out.session, full, kSessionBytes);
    wipe(prk, sizeof prk);
    wipe(full, sizeof full);
}

namespace {

// The server's side once the agent's proven hello is in: reply, then the agent's tag before
// until and within answerMs of the reply.
int serverAfterHello(int sock, const unsigned char psk[kPskBytes],
                     const unsigned char challenge[kChallengeBodyBytes],
                     const unsigned char hello[kHelloBodyBytes], long long until, int answerMs,
                     unsigned char key[kSessionBytes]) {
    unsigned char reply[kReplyBodyBytes + kMacBytes], confirm[kMacBytes];
    const unsigned char *agentPub = hello + sizeof kTag + kNonceBytes;
    Secrets s;
    if (threadRandom(reply, kNonceBytes) != 0 || makeShare(s.share) != 0 ||
        sharedSecret(agentPub, s.share.exponent, s.z) != 0)
        return -1;
    memcpy(reply + kNonceBytes, s.share.pub, kGroupBytes);
    derive(psk, s.z, challenge, hello, reply, s.d);
    memcpy(reply + kReplyBodyBytes, s.d.macServer, kMacBytes);
    if (!sendFrame(sock, reply, sizeof reply)) return -1;
    long long answerBy = nowMs() + answerMs;
    if (until >= 0 && until < answerBy) answerBy = until;
    if (!recvFrame(sock, confirm, sizeof confirm, answerBy) ||
        !equalCT(confirm, s.d.macAgent, kMacBytes))
        return -1;
    memcpy(key, s.d.session, kSessionBytes);
    return 0;
}

}  // namespace

int makeChallenge(unsigned char challenge[kChallengeFrameBytes]) {
    putFrameLength(challenge, kChallengeBodyBytes);
    memcpy(challenge + 4, kTag, sizeof kTag);
    return threadRandom(challenge + 4 + sizeof kTag, kNonceBytes) == 0 ? 0 : -1;
}

int serverHandshake(int sock, const unsigned char psk[kPskBytes],
                    unsigned char key[kSessionBytes]) {
    unsigned char challenge[kChallengeFrameBytes], hello[kHelloBodyBytes];
    if (makeChallenge(challenge) != 0 || !sendAll(sock, challenge, sizeof challenge) ||
        !recvFrame(sock, hello, sizeof hello) || !proven(psk, challenge + 4, hello))
        return -1;
    return serverAfterHello(sock, psk, challenge + 4, hello, -1, kAnswerMs, key);
}

int helloState(const unsigned char *p, size_t n) {
    unsigned char head[4 + sizeof kTag];
    putFrameLength(head, kHelloBodyBytes);
    memcpy(head + 4, kTag, sizeof kTag);
    size_t known = n < sizeof head ? n : sizeof head;
    if (memcmp(p, head, known) != 0) return -1;
    return n >= kHelloFrameBytes ? 1 : 0;
}

bool helloProven(const unsigned char psk[kPskBytes],
                 const unsigned char challenge[kChallengeFrameBytes],
                 const unsigned char hello[kHelloFrameBytes]) {
    return helloState(hello, kHelloFrameBytes) == 1 && proven(psk, challenge + 4, hello + 4);
}

int serverHandshakeAfterHello(int sock, const unsigned char psk[kPskBytes],
                              const unsigned char challenge[kChallengeFrameBytes],
                              const unsigned char hello[kHelloFrameBytes], int withinMs,
                              int answerMs, unsigned char key[kSessionBytes]) {
    if (withinMs <= 0 || answerMs <= 0 || !helloProven(psk, challenge, hello)) return -1;
    return serverAfterHello(sock, psk, challenge + 4, hello + 4, nowMs() + withinMs, answerMs, key);
}

int agentHandshake(int sock, const unsigned char psk[kPskBytes], unsigned char key[kSessionBytes]) {
    unsigned char challenge[kChallengeBodyBytes], hello[kHelloBodyBytes];
    unsigned char reply[kReplyBodyBytes + kMacBytes];
    Secrets s;
    // The share is made before frame 0 is read, so the answer follows frame 0 by one MAC: the
    // server may close connections that stay silent long while others arrive.
    memcpy(hello, kTag, sizeof kTag);
    if (threadRandom(hello + sizeof kTag, kNonceBytes) != 0 || makeShare(s.share) != 0) return -1;
    // Nothing is sent before the server's challenge: the proof is made over it.
    if (!recvFrame(sock, challenge, sizeof challenge) || memcmp(challenge, kTag, sizeof kTag) != 0)
        return -1;
    memcpy(hello + sizeof kTag + kNonceBytes, s.share.pub, kGroupBytes);
    helloProof(psk, challenge, hello, hello + kProofAt);
    if (!sendFrame(sock, hello, sizeof hello) || !recvFrame(sock, reply, sizeof reply) ||
        sharedSecret(reply + kNonceBytes, s.share.exponent, s.z) != 0)
        return -1;
    derive(psk, s.z, challenge, hello, reply, s.d);
    if (!equalCT(reply + kReplyBodyBytes, s.d.macServer, kMacBytes) ||
        !sendFrame(sock, s.d.macAgent, kMacBytes))
        return -1;
    memcpy(key, s.d.session, kSessionBytes);
    return 0;
}

namespace seam {
void setReceiveTimeoutMs(int ms) { g_timeoutMs = ms; }
}  // namespace seam

}  // namespace channel
}  // namespace krel

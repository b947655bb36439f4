// The authenticated key agreement between the key manager and an agent (FORMATS.md, "Agent
// channel"): finite-field Diffie-Hellman in the 2048-bit MODP group of RFC 3526 (group 14),
// authenticated by both sides with HMAC-SHA-256 under the install's agent credential.
#ifndef KREL_CHANNEL_H
#define KREL_CHANNEL_H

#include <stddef.h>

namespace krel {
namespace channel {

const size_t kPskBytes = 32;
const size_t kSessionBytes = 24;
const size_t kGroupBytes = 256;
const size_t kNonceBytes = 32;
const size_t kExponentBytes = 32;
const size_t kMacBytes = 32;
const size_t kMaxFrame = 1024;
// The value createChannelR2 reports: the group's number.
const int kGroupNumber = 14;

// One side's ephemeral share: a random 256-bit exponent and g^x mod p, big-endian.
struct Share {
    unsigned char exponent[kExponentBytes];
    unsigned char pub[kGroupBytes];
};

// Fills a fresh share; 0, or -1 (generator or arithmetic failure; s wiped).
int makeShare(Share &s);
// z = peer^exponent mod p, big-endian; -1 when peer is outside 2..p-2.
int sharedSecret(const unsigned char peer[kGroupBytes],
                 const unsigned char exponent[kExponentBytes], unsigned char z[kGroupBytes]);
// The two confirmation tags and the session key of one handshake. hello is the agent's first
// frame body, reply the server's body without its tag.
struct Derived {
    unsigned char macServer[kMacBytes];
    unsigned char macAgent[kMacBytes];
    unsigned char session[kSessionBytes];
};
void derive(const unsigned char psk[kPskBytes], const unsigned char z[kGroupBytes],
            const unsigned char *hello, size_t helloLen, const unsigned char *reply,
            size_t replyLen, Derived &out);

// Whole handshakes on a connected stream socket. 0 with key filled; -1 on any failure (key left
// untouched, nothing secret kept).
int serverHandshake(int sock, const unsigned char psk[kPskBytes], unsigned char key[kSessionBytes]);
int agentHandshake(int sock, const unsigned char psk[kPskBytes], unsigned char key[kSessionBytes]);

// The agent's first frame with its length, as a server may read it before the handshake starts.
const size_t kHelloFrameBytes = 4 + 4 + kNonceBytes + kGroupBytes;
// The first n bytes of a stream: 1 a whole first frame of an agent (its first kHelloFrameBytes),
// 0 the beginning of one, -1 never one.
int helloState(const unsigned char *p, size_t n);
// serverHandshake on a connection whose first frame (hello) was read already; the rest must
// arrive within withinMs milliseconds as well.
int serverHandshakeAfterHello(int sock, const unsigned char psk[kPskBytes],
                              const unsigned char hello[kHelloFrameBytes], int withinMs,
                              unsigned char key[kSessionBytes]);

// Seams for the channel's own tests: the receive timeout (milliseconds; 0 restores 10 s).
namespace seam {
void setReceiveTimeoutMs(int ms);
}

}  // namespace channel
}  // namespace krel

#endif

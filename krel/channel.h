// The authenticated key agreement between the key manager and an agent (FORMATS.md, "Agent
// channel"): finite-field Diffie-Hellman in the 2048-bit MODP group of RFC 3526 (group 14),
// authenticated by both sides with HMAC-SHA-256 under the install's agent credential. The server
// speaks first with a nonce of its own for the connection; the agent's first frame proves the
// credential over it, so a server checks one MAC before any other work for a peer.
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
// The agent's tag must follow the server's reply within this bound: an agent answers at once.
const int kAnswerMs = 2000;

// The frames' bodies: the server's challenge (tag, nonce), the agent's hello (tag, nonce, share,
// proof) and the server's reply without its tag (nonce, share).
const size_t kChallengeBodyBytes = 4 + kNonceBytes;
const size_t kHelloBodyBytes = 4 + kNonceBytes + kGroupBytes + kMacBytes;
const size_t kReplyBodyBytes = kNonceBytes + kGroupBytes;
// Frames 0 and 1 with their lengths, as a server keeps them.
const size_t kChallengeFrameBytes = 4 + kChallengeBodyBytes;
const size_t kHelloFrameBytes = 4 + kHelloBodyBytes;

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
// The agent's proof: HMAC-SHA-256 under the credential over the challenge body and the hello
// body before its proof.
void helloProof(const unsigned char psk[kPskBytes],
                const unsigned char challenge[kChallengeBodyBytes],
                const unsigned char hello[kHelloBodyBytes - kMacBytes],
                unsigned char out[kMacBytes]);
// The two confirmation tags and the session key of one handshake, from the three bodies of the
// transcript (the reply without its tag).
struct Derived {
    unsigned char macServer[kMacBytes];
    unsigned char macAgent[kMacBytes];
    unsigned char session[kSessionBytes];
};
void derive(const unsigned char psk[kPskBytes], const unsigned char z[kGroupBytes],
            const unsigned char challenge[kChallengeBodyBytes],
            const unsigned char hello[kHelloBodyBytes], const unsigned char reply[kReplyBodyBytes],
            Derived &out);

// Whole handshakes on a connected stream socket. 0 with key filled; -1 on any failure (key left
// untouched, nothing secret kept).
int serverHandshake(int sock, const unsigned char psk[kPskBytes], unsigned char key[kSessionBytes]);
int agentHandshake(int sock, const unsigned char psk[kPskBytes], unsigned char key[kSessionBytes]);

// A server that reads frame 1 itself: frame 0 for a new connection (a fresh nonce), 0 or -1.
int makeChallenge(unsigned char challenge[kChallengeFrameBytes]);
// The first n bytes an agent sent: 1 a whole frame 1 (its first kHelloFrameBytes), 0 the
// beginning of one, -1 never one.
int helloState(const unsigned char *p, size_t n);
// true when a whole frame 1 proves the credential for that frame 0 (one MAC, compared in
// constant time).
bool helloProven(const unsigned char psk[kPskBytes],
                 const unsigned char challenge[kChallengeFrameBytes],
                 const unsigned char hello[kHelloFrameBytes]);
// serverHandshake on a connection whose frame 0 was sent and frame 1 read already: the rest must
// arrive within withinMs milliseconds, and the agent's tag within answerMs of the reply.
int serverHandshakeAfterHello(int sock, const unsigned char psk[kPskBytes],
                              const unsigned char challenge[kChallengeFrameBytes],
                              const unsigned char hello[kHelloFrameBytes], int withinMs,
                              int answerMs, unsigned char key[kSessionBytes]);

// Seams for the channel's own tests: the receive timeout (milliseconds; 0 restores 10 s).
namespace seam {
void setReceiveTimeoutMs(int ms);
}

}  // namespace channel
}  // namespace krel

#endif

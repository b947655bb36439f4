// The agent channel fed what a hostile peer sends: the input is the whole byte stream from the
// other side, read by our server (first byte 0 modulo 3), by our agent (1), or by our server
// as the key manager runs it (2): frame 0 sent, frame 1 read, then whole or refused; there the
// target makes the proof of a whole frame 1 right itself, so the rest of the agreement is
// reached. Frames with any length or value must end in a clean refusal, never a crash or a read
// past a buffer.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace krel::channel;
    if (size == 0 || size > 4096) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    // The whole stream is queued and then ended, so no read ever waits.
    if (write(sv[1], data + 1, size - 1) != (ssize_t)(size - 1)) abort();
    shutdown(sv[1], SHUT_WR);
    static const unsigned char psk[kPskBytes] = {7};
    unsigned char key[kSessionBytes];
    int rc = -1;
    if (data[0] % 3 == 0) {
        rc = serverHandshake(sv[0], psk, key);
    } else if (data[0] % 3 == 1) {
        rc = agentHandshake(sv[0], psk, key);
    } else {
        unsigned char challenge[kChallengeFrameBytes], hello[kHelloFrameBytes];
        if (makeChallenge(challenge) != 0) abort();
        ssize_t n = read(sv[0], hello, sizeof hello);
        if (helloState(hello, n > 0 ? size_t(n) : 0) == 1) {
            helloProof(psk, challenge + 4, hello + 4, hello + kHelloFrameBytes - kMacBytes);
            if (!helloProven(psk, challenge, hello)) abort();
            rc = serverHandshakeAfterHello(sv[0], psk, challenge, hello, 10000, kAnswerMs, key);
        }
    }
    // Agreeing needs the right tags under the credential: no stream the fuzzer finds can do it.
    if (rc == 0) abort();
    close(sv[0]);
    close(sv[1]);
    return 0;
}

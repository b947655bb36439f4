// The agent channel fed what a hostile peer sends: the input is the whole byte stream from the
// other side, read by our server (first byte 0 modulo 3), by our agent (1), or by our server
// after the key manager's read of the first frame (2). Frames with any length or value must end
// in a clean refusal, never a crash or a read past a buffer.
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    // The whole stream is queued and then ended, so no read ever waits.
    if (write(sv[1], data + 1, size - 1) != (ssize_t)(size - 1)) abort();
    shutdown(sv[1], SHUT_WR);
    static const unsigned char psk[krel::channel::kPskBytes] = {7};
    unsigned char key[krel::channel::kSessionBytes];
    int rc = -1;
    if (data[0] % 3 == 0) {
        rc = krel::channel::serverHandshake(sv[0], psk, key);
    } else if (data[0] % 3 == 1) {
        rc = krel::channel::agentHandshake(sv[0], psk, key);
    } else {
        // As the key manager reads it: as much as the first frame needs, then whole or refused.
        unsigned char hello[krel::channel::kHelloFrameBytes];
        ssize_t n = read(sv[0], hello, sizeof hello);
        int state = krel::channel::helloState(hello, n > 0 ? size_t(n) : 0);
        if (state == 1)
            rc = krel::channel::serverHandshakeAfterHello(sv[0], psk, hello, 10000, key);
    }
    // Agreeing needs the right tags under the credential: no stream the fuzzer finds can do it.
    if (rc == 0) abort();
    close(sv[0]);
    close(sv[1]);
    return 0;
}

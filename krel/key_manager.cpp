// The key manager's segment cipher and the agent channel; see k3_keys.h and FORMATS.md.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "channel.h"
#include "internal.h"
#include "krel/k3_keys.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_op.h"

namespace {

// Enciphers and deciphers caller buffers with one stored segment secret, and runs the server and
// agent sides of a key-agreeing handshake over a socket. The segment functions check sizes and
// padding, then hand the work to segmentCipher, which loads the secret anew on each call. The
// channel functions pass a pre-shared credential to krel::channel, either loaded for that one call
// or held in a KrelChannelGate between open and close. Failures come back as negative codes, and
// local copies of the credential are wiped once the handshake returns.
const size_t kBlock = 16;
const int kBadPadding = -1001;  // the core's answer for a padding that does not check out

// ARIA-192-CBC under the segment key and IV. Enciphering takes a padded buffer; deciphering
// removes the PKCS #7 padding through the core, which checks every byte in constant time, and
// sets *plainLen. -1 no secret or a failure, -3 bad padding.
int segmentCipher(bool enc, unsigned char *buf, size_t len, size_t *plainLen = nullptr) {
    unsigned char secret[krel::kSegmentSecretBytes];
    if (krel::loadSecret("krel_segment.key", secret, sizeof secret) != 0) return -1;
    BCipherKey *k = BCIPHER_NewKey(&aria192);
    int rc = k ? BCIPHER_MakeKey(k, secret, 24, &aria192) : -1;
    BCipherInfo info;
    // Each step runs only if the one before gave 0, so a failed key set-up skips the cipher and
    // falls through to the clean-up. The IV is the 16 bytes that follow the 24-byte key.
    rc = rc == 0 ? BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, secret + 24, &aria192) : rc;
    BWT outLen = 0;
    // Works in place, with buf as both input and output. The last argument is 0 when enciphering
    // because the caller has already padded, and 1 when deciphering so that the core strips the
    // padding.
    if (rc == 0)
        rc = enc ? BCIPHER_Encrypt(buf, &outLen, buf, (BWT)len, &info, k, 0)
                 : BCIPHER_Decrypt(buf, &outLen, buf, (BWT)len, &info, k, 1);
    if (k) BCIPHER_DelKey(k);
    krel::wipe(&info, sizeof info);
    krel::wipe(secret, sizeof secret);
    if (rc == kBadPadding) return -3;
    // The padding is already in len, so enciphering must return exactly as many bytes as it took:
    // 32 in, 32 out.
    if (rc != 0 || (enc && outLen != len)) return -1;
    if (plainLen) *plainLen = outLen;
    return 0;
}

}  // namespace

// The agent credential, held by a server for its life.
struct KrelChannelGate {
    // Filled once at open, so handshakes through the gate need not load the credential again.
    unsigned char psk[krel::kAgentPskBytes];
};

extern "C" {

// Splits the secret the same way as segmentCipher, key first and IV from byte 24; the two must
// stay in step.
int krelLoadSegmentSecret(unsigned char key[24], unsigned char iv[16]) {
    unsigned char secret[krel::kSegmentSecretBytes];
    if (!key || !iv || krel::loadSecret("krel_segment.key", secret, sizeof secret) != 0) return -1;
    memcpy(key, secret, 24);
    memcpy(iv, secret + 24, 16);
    krel::wipe(secret, sizeof secret);
    return 0;
}

int EncryptSharedData(unsigned char *out, unsigned *outLen, unsigned char *in, int inLen) {
    if (!out || !outLen || (!in && inLen != 0) || inLen < 0) return -1;
    // PKCS #7: 1 to 16 bytes, a whole block when the input is a multiple of the block.
    size_t pad = kBlock - (size_t)inLen % kBlock;
    // For 20 bytes the pad is 12 and the total 32; for 32 bytes the pad is 16 and the total 48;
    // empty input gives one block of 16.
    size_t total = (size_t)inLen + pad;
    // *outLen is the capacity on entry and the length on success. On -2 neither it nor out has
    // been changed.
    if (total > *outLen) return -2;
    // memmove lets in and out overlap. The padding must come after the copy, or it could overwrite
    // input not yet moved.
    if (inLen > 0) memmove(out, in, (size_t)inLen);
    memset(out + inLen, (int)pad, pad);
    if (segmentCipher(true, out, total) != 0) {
        // out may still hold the plaintext here, so a failure must not leave it with the caller.
        krel::wipe(out, total);
        return -1;
    }
    *outLen = (unsigned)total;
    return 0;
}

int krelDecryptSharedData(unsigned char *out, unsigned *outLen, const unsigned char *in,
                          int inLen) {
    // Empty input is refused because even an empty text enciphers to one full block.
    if (!out || !outLen || !in || inLen <= 0) return -1;
    if ((size_t)inLen % kBlock != 0) return -3;
    // Deciphers a private copy, so out stays untouched on failure and need only hold the text
    // without its padding: 32 bytes carrying 20 fit an out of 20.
    std::vector<unsigned char> buf(in, in + inLen);
    size_t len = 0;
    int rc = segmentCipher(false, buf.data(), buf.size(), &len);
    if (rc == 0 && len > *outLen) rc = -2;
    if (rc == 0) {
        memcpy(out, buf.data(), len);
        *outLen = (unsigned)len;
    }
    krel::wipe(buf.data(), buf.size());
    return rc;
}

int createChannelR2(int socket, unsigned char key[24], int *value) {
    unsigned char psk[krel::kAgentPskBytes];
    if (!key || krel::loadAgentPsk(psk) != 0) return -1;
    int rc = krel::channel::serverHandshake(socket, psk, key);
    krel::wipe(psk, sizeof psk);
    // The group number is reported only after a handshake that succeeded; value may be null.
    if (rc == 0 && value) *value = krel::channel::kGroupNumber;
    return rc;
}

KrelChannelGate *krelChannelGateOpen(char *why, unsigned whySize) {
    KrelChannelGate *gate = new (std::nothrow) KrelChannelGate;
    std::string reason = "no memory";
    if (gate && krel::loadAgentPsk(gate->psk, &reason) == 0) return gate;
    if (why && whySize > 0) snprintf(why, whySize, "%s", reason.c_str());
    // gate is null here when the allocation failed, which the close function accepts.
    krelChannelGateClose(gate);
    return nullptr;
}

void krelChannelGateClose(KrelChannelGate *gate) {
    if (!gate) return;
    krel::wipe(gate->psk, sizeof gate->psk);
    delete gate;
}

int krelChannelChallenge(unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES]) {
    static_assert(KREL_CHANNEL_CHALLENGE_BYTES == krel::channel::kChallengeFrameBytes, "frame 0");
    return challenge ? krel::channel::makeChallenge(challenge) : -1;
}

int krelChannelHello(const unsigned char *p, size_t n) {
    return p ? krel::channel::helloState(p, n) : -1;
}

int krelChannelProven(const KrelChannelGate *gate,
                      const unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES],
                      const unsigned char hello[KREL_CHANNEL_HELLO_BYTES]) {
    // The answer is 1 or -1 and never 0, so callers must compare it with 1; a plain truth test
    // would take a refusal for a proof.
    return gate && challenge && hello && krel::channel::helloProven(gate->psk, challenge, hello)
               ? 1
               : -1;
}

int createChannelR2Hello(const KrelChannelGate *gate, int socket,
                         const unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES],
                         const unsigned char hello[KREL_CHANNEL_HELLO_BYTES], int withinMs,
                         int answerMs, unsigned char key[24], int *value) {
    static_assert(KREL_CHANNEL_HELLO_BYTES == krel::channel::kHelloFrameBytes, "frame 1");
    if (!gate || !challenge || !hello || !key) return -1;
    // Continues from a challenge and hello already in hand, using the gate's credential where
    // createChannelR2 loads its own.
    int rc = krel::channel::serverHandshakeAfterHello(socket, gate->psk, challenge, hello, withinMs,
                                                      answerMs, key);
    if (rc == 0 && value) *value = krel::channel::kGroupNumber;
    return rc;
}

int krelChannelConnect(int socket, unsigned char key[24]) {
    unsigned char psk[krel::kAgentPskBytes];
    if (!key || krel::loadAgentPsk(psk) != 0) return -1;
    int rc = krel::channel::agentHandshake(socket, psk, key);
    krel::wipe(psk, sizeof psk);
    return rc;
}

}  // extern "C"

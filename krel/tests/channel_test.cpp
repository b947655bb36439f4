// The agent channel against an independent Python peer, both ways, and its refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <string.h>
#include <unistd.h>

#include "channel.h"
#include "hexutil.h"
#include "krel/k3_keys.h"
#include "krel_fixture.h"
#include "process.h"

using krel_test::InstallTest;
using krel_test::readFile;
using krel_test::to_hex;

namespace {

struct Peer {
    std::string text;  // everything it printed
    int status = -1;
    static Peer of(krel_test::Child &c) {
        krel_test::RunResult r = c.finish();
        return Peer{r.out, r.status};
    }
    std::string key() const {
        size_t k = text.find("key ");
        return status == 0 && k != std::string::npos ? text.substr(k + 4, 48) : "";
    }
};

class ChannelTest : public InstallTest {
protected:
    std::string psk;
    void SetUp() override {
        InstallTest::SetUp();
        psk = readFile(dir + "/key/krel_agent.psk");
        ASSERT_EQ(psk.size(), 32u);
    }
    std::string pskHex(bool wrong = false) const {
        std::string p = psk;
        if (wrong) p[0] ^= 1;
        return to_hex(reinterpret_cast<const uint8_t *>(p.data()), p.size());
    }
    static std::string peerCommand(const char *role, int port, const std::string &pskHex,
                                   const char *fault) {
        return std::string(KREL_PYTHON) + " " + CHANNEL_PEER + " " + role + " " +
               std::to_string(port) + " " + pskHex + " " + fault;
    }

    // Our server on a loopback listener, the Python agent connecting. handshake is ours.
    template <class F>
    Peer withPythonAgent(const char *fault, bool wrongPsk, F handshake, int &rc) {
        int ls = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t al = sizeof a;
        EXPECT_EQ(bind(ls, (sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(listen(ls, 1), 0);
        getsockname(ls, (sockaddr *)&a, &al);
        krel_test::Child peer(peerCommand("client", ntohs(a.sin_port), pskHex(wrongPsk), fault));
        // Bounded: a peer that never connects fails the test instead of hanging it.
        pollfd pf = {ls, POLLIN, 0};
        rc = -99;
        if (poll(&pf, 1, 60000) == 1) {
            int s = accept(ls, nullptr, nullptr);
            rc = handshake(s);
            if (rc == 0) {
                EXPECT_EQ(send(s, "OK!!", 4, MSG_NOSIGNAL), 4);
            }
            close(s);
        }
        close(ls);
        return Peer::of(peer);
    }

    // The Python server listening, our agent connecting.
    template <class F>
    Peer withPythonServer(const char *fault, bool wrongPsk, F handshake, int &rc) {
        krel_test::Child peer(peerCommand("server", 0, pskHex(wrongPsk), fault));
        std::string line;
        rc = -99;
        if (!peer.read_line(line)) return Peer::of(peer);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)atoi(line.c_str()));
        EXPECT_EQ(connect(s, (sockaddr *)&a, sizeof a), 0);
        rc = handshake(s);
        char ok[4] = {0};
        if (rc == 0) {
            EXPECT_EQ(recv(s, ok, 4, MSG_WAITALL), 4);
        }
        close(s);
        return Peer::of(peer);
    }
};

TEST_F(ChannelTest, OurServerAndPythonAgentAgree) {
    unsigned char key[24] = {0};
    int value = 0, rc;
    Peer p = withPythonAgent(
        "none", false, [&](int s) { return createChannelR2(s, key, &value); }, rc);
    ASSERT_EQ(rc, 0) << p.text;
    EXPECT_EQ(value, 14);
    EXPECT_EQ(p.key(), to_hex(key, 24)) << p.text;
}

// The key manager sends frame 0 and reads frame 1 itself, checks the proof, and a child agrees
// from there. A frame 1 that does not prove the credential over this connection's frame 0 is
// refused by the check, before anything else is sent.
TEST_F(ChannelTest, AgreementAfterTheFirstFramesWereRead) {
    char why[256] = "";
    KrelChannelGate *gate = krelChannelGateOpen(why, sizeof why);
    ASSERT_NE(gate, nullptr) << why;
    struct Case {
        const char *fault;
        int proven, rc;
    } cases[] = {
        {"none", 1, 0},    {"flip3", 1, -1},  {"mute3", 1, -1},
        {"flip1", -1, -2}, {"proof", -1, -2}, {"pub1", 1, -1},
    };
    for (const Case &c : cases) {
        // A row that must fail ends soon; the one that agrees gets the channel's own bound.
        krel::channel::seam::setReceiveTimeoutMs(c.rc == 0 ? 0 : 300);
        unsigned char key[24] = {0};
        int value = 0, rc, proven = 0;
        Peer p = withPythonAgent(
            c.fault, false,
            [&](int s) {
                unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES];
                unsigned char hello[KREL_CHANNEL_HELLO_BYTES];
                if (krelChannelChallenge(challenge) != 0 ||
                    send(s, challenge, sizeof challenge, 0) != (ssize_t)sizeof challenge ||
                    recv(s, hello, sizeof hello, MSG_WAITALL) != (ssize_t)sizeof hello ||
                    krelChannelHello(hello, sizeof hello) != 1)
                    return -3;
                proven = krelChannelProven(gate, challenge, hello);
                if (proven != 1) {
                    EXPECT_EQ(
                        createChannelR2Hello(gate, s, challenge, hello, 10000, 2000, key, &value),
                        -1);
                    return -2;
                }
                return createChannelR2Hello(gate, s, challenge, hello, 10000, 2000, key, &value);
            },
            rc);
        EXPECT_EQ(proven, c.proven) << c.fault;
        EXPECT_EQ(rc, c.rc) << c.fault << ": " << p.text;
        if (c.rc == 0) {
            EXPECT_EQ(value, 14);
            EXPECT_EQ(p.key(), to_hex(key, 24)) << p.text;
        } else {
            EXPECT_EQ(value, 0) << c.fault;
            EXPECT_NE(p.status, 0) << c.fault;
        }
    }
    krel::channel::seam::setReceiveTimeoutMs(0);
    krelChannelGateClose(gate);
}

// What the first bytes an agent sends can be: a beginning, a whole frame 1, or never one. The
// channel's first version (a first frame of 292 bytes headed "KRC1", sent at once) is none.
TEST(ChannelHello, States) {
    std::string whole = std::string("\x00\x00\x01\x44KRC2", 8) + std::string(320, '\x07');
    struct Case {
        std::string bytes;
        int want;
        const char *why;
    } cases[] = {
        {"", 0, "nothing yet"},
        {std::string("\x00\x00", 2), 0, "half a length"},
        {std::string("\x00\x00\x01\x44KR", 6), 0, "length and half the tag"},
        {whole.substr(0, 327), 0, "one byte short"},
        {whole, 1, "whole"},
        {whole + "more", 1, "whole, more behind it"},
        {std::string("\x00\x00\x01\x24KRC1", 8) + std::string(288, '\x07'), -1,
         "the first version's frame"},
        {std::string("\x00\x00\x01\x44KRC1", 8), -1, "the first version's tag"},
        {std::string("\x00\x00\x01\x45", 4), -1, "another length"},
        {std::string("\xff\xff\xff\xff", 4), -1, "a huge length"},
        {std::string("\x00\x00\x01\x44KRC3", 8), -1, "another tag"},
        {"GET / HTTP/1.1\r\n", -1, "another protocol"},
        {std::string("\x01", 1), -1, "a wrong first byte"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(krelChannelHello(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                   c.bytes.size()),
                  c.want)
            << c.why;
    EXPECT_EQ(krelChannelHello(nullptr, 0), -1);
}

// A proof holds for its own frame 0 and credential only: a frame 1 replayed on another
// connection (another nonce), made under another credential, or changed in any byte fails.
TEST(ChannelProof, HoldsForItsOwnChallengeOnly) {
    using namespace krel::channel;
    unsigned char psk[kPskBytes], other[kPskBytes];
    for (size_t i = 0; i < kPskBytes; ++i) {
        psk[i] = (unsigned char)(i * 7 + 1);
        other[i] = psk[i];
    }
    other[5] ^= 0x20;
    unsigned char c1[kChallengeFrameBytes], c2[kChallengeFrameBytes];
    ASSERT_EQ(makeChallenge(c1), 0);
    ASSERT_EQ(makeChallenge(c2), 0);
    ASSERT_NE(memcmp(c1, c2, sizeof c1), 0) << "a nonce per connection";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c1), 8), std::string("\x00\x00\x00\x24KRC2", 8));
    unsigned char hello[kHelloFrameBytes] = {0x00, 0x00, 0x01, 0x44, 'K', 'R', 'C', '2'};
    for (size_t i = 8; i < kHelloFrameBytes - kMacBytes; ++i) hello[i] = (unsigned char)i;
    helloProof(psk, c1 + 4, hello + 4, hello + kHelloFrameBytes - kMacBytes);
    EXPECT_TRUE(helloProven(psk, c1, hello));
    EXPECT_FALSE(helloProven(psk, c2, hello)) << "replayed on another connection";
    EXPECT_FALSE(helloProven(other, c1, hello)) << "another credential";
    for (size_t at : {size_t(9), size_t(40), size_t(200), kHelloFrameBytes - 1}) {
        unsigned char changed[kHelloFrameBytes];
        memcpy(changed, hello, sizeof hello);
        changed[at] ^= 0x01;
        EXPECT_FALSE(helloProven(psk, c1, changed)) << "byte " << at;
    }
    // The proof as FORMATS.md states it, beside OpenSSL's HMAC.
    std::string msg = std::string("krel hello") +
                      std::string(reinterpret_cast<char *>(c1 + 4), kChallengeBodyBytes) +
                      std::string(reinterpret_cast<char *>(hello + 4), kHelloBodyBytes - kMacBytes);
    unsigned char want[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), psk, sizeof psk, reinterpret_cast<const unsigned char *>(msg.data()),
         msg.size(), want, &len);
    EXPECT_EQ(to_hex(want, 32), to_hex(hello + kHelloFrameBytes - kMacBytes, 32));
}

// Refused before anything is sent: a frame 1 that is none, one that does not prove the
// credential for its frame 0, or no time left.
TEST_F(ChannelTest, AgreementAfterTheFirstFramesRefusesBeforeSending) {
    char why[256] = "";
    KrelChannelGate *gate = krelChannelGateOpen(why, sizeof why);
    ASSERT_NE(gate, nullptr) << why;
    const unsigned char *k = reinterpret_cast<const unsigned char *>(psk.data());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES], other[KREL_CHANNEL_CHALLENGE_BYTES];
    ASSERT_EQ(krelChannelChallenge(challenge), 0);
    ASSERT_EQ(krelChannelChallenge(other), 0);
    unsigned char hello[KREL_CHANNEL_HELLO_BYTES] = {0, 0, 1, 0x44, 'K', 'R', 'C', '2'};
    hello[KREL_CHANNEL_HELLO_BYTES - 33] = 5;  // A = 5
    krel::channel::helloProof(k, challenge + 4, hello + 4, hello + KREL_CHANNEL_HELLO_BYTES - 32);
    unsigned char key[24] = {0}, zero[24] = {0};
    int value = 0;
    EXPECT_EQ(krelChannelProven(gate, challenge, hello), 1);
    EXPECT_EQ(krelChannelProven(gate, other, hello), -1);
    EXPECT_EQ(krelChannelProven(nullptr, challenge, hello), -1);
    EXPECT_EQ(createChannelR2Hello(gate, sv[0], challenge, hello, 0, 2000, key, &value), -1);
    EXPECT_EQ(createChannelR2Hello(gate, sv[0], challenge, hello, 10000, 0, key, &value), -1);
    EXPECT_EQ(createChannelR2Hello(gate, sv[0], other, hello, 10000, 2000, key, &value), -1);
    EXPECT_EQ(createChannelR2Hello(nullptr, sv[0], challenge, hello, 10000, 2000, key, &value), -1);
    hello[7] = '1';
    EXPECT_EQ(createChannelR2Hello(gate, sv[0], challenge, hello, 10000, 2000, key, &value), -1);
    EXPECT_EQ(memcmp(key, zero, 24), 0);
    EXPECT_EQ(value, 0);
    char c;
    EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), -1) << "nothing was sent";
    close(sv[0]);
    close(sv[1]);
    krelChannelGateClose(gate);
}

// The agent's tag is due within the answer bound after the server's reply, however long the
// agreement's own bound and the frames' receive timeout are: an agent that stops after the reply
// is refused then, not after either of those (which here would outlast the test).
TEST_F(ChannelTest, AgentTagIsDueSoonAfterTheReply) {
    char why[256] = "";
    KrelChannelGate *gate = krelChannelGateOpen(why, sizeof why);
    ASSERT_NE(gate, nullptr) << why;
    krel::channel::seam::setReceiveTimeoutMs(24 * 3600 * 1000);
    unsigned char key[24] = {0};
    int value = 0, rc;
    Peer p = withPythonAgent(
        "mute3", false,
        [&](int s) {
            unsigned char challenge[KREL_CHANNEL_CHALLENGE_BYTES];
            unsigned char hello[KREL_CHANNEL_HELLO_BYTES];
            if (krelChannelChallenge(challenge) != 0 ||
                send(s, challenge, sizeof challenge, 0) != (ssize_t)sizeof challenge ||
                recv(s, hello, sizeof hello, MSG_WAITALL) != (ssize_t)sizeof hello)
                return -3;
            return createChannelR2Hello(gate, s, challenge, hello, 24 * 3600 * 1000, 100, key,
                                        &value);
        },
        rc);
    EXPECT_EQ(rc, -1) << p.text;
    EXPECT_NE(p.status, 0);
    krel::channel::seam::setReceiveTimeoutMs(0);
    krelChannelGateClose(gate);
}

TEST_F(ChannelTest, OurAgentAndPythonServerAgree) {
    unsigned char key[24] = {0};
    int rc;
    Peer p = withPythonServer(
        "none", false, [&](int s) { return krelChannelConnect(s, key); }, rc);
    ASSERT_EQ(rc, 0) << p.text;
    EXPECT_EQ(p.key(), to_hex(key, 24)) << p.text;
}

// Every refusal on both sides: ours returns -1 with the key untouched, and the Python peer,
// which the refusal leaves without its confirmation, fails as well. The receive timeout is
// shortened through the channel's seam so "silence" ends quickly.
TEST_F(ChannelTest, RefusalsLeaveBothSidesWithoutAKey) {
    krel::channel::seam::setReceiveTimeoutMs(300);
    const unsigned char *k = reinterpret_cast<const unsigned char *>(psk.data());
    struct Case {
        const char *fault;
        bool wrongPsk;
        bool ourServer, ourAgent;  // which of our sides the fault applies to
    } cases[] = {
        {"none", true, true, true},    {"flip0", false, false, true},
        {"flip1", false, true, false}, {"flip2", false, false, true},
        {"flip3", false, true, false}, {"proof", false, true, false},
        {"early", false, true, false}, {"mute3", false, true, false},
        {"pub0", false, true, true},   {"pub1", false, true, true},
        {"pubpm1", false, true, true}, {"pubp", false, true, true},
        {"long", false, true, true},   {"silence", false, true, true},
    };
    for (const Case &c : cases) {
        unsigned char key[24] = {0}, zero[24] = {0};
        int rc;
        if (c.ourServer) {
            Peer p = withPythonAgent(
                c.fault, c.wrongPsk,
                [&](int s) { return krel::channel::serverHandshake(s, k, key); }, rc);
            EXPECT_EQ(rc, -1) << "server " << c.fault;
            EXPECT_NE(p.status, 0) << "server " << c.fault << ": " << p.text;
            EXPECT_EQ(memcmp(key, zero, 24), 0);
        }
        if (c.ourAgent) {
            Peer p = withPythonServer(
                c.fault, c.wrongPsk,
                [&](int s) { return krel::channel::agentHandshake(s, k, key); }, rc);
            EXPECT_EQ(rc, -1) << "agent " << c.fault;
            EXPECT_NE(p.status, 0) << "agent " << c.fault << ": " << p.text;
            EXPECT_EQ(memcmp(key, zero, 24), 0);
        }
    }
    krel::channel::seam::setReceiveTimeoutMs(0);
}

// Whoever reads the credential passes the daemon's proof: a credential other accounts may
// read is refused on both sides, naming the file, its mode and the mend; the group's 0640 is
// what krel_setup makes.
TEST_F(ChannelTest, CredentialReadableByOthersIsRefused) {
    const std::string file = dir + "/key/krel_agent.psk";
    struct Case {
        mode_t mode;
        bool refused;
    } cases[] = {{0644, true},  {0604, true},  {0641, true},
                 {0640, false}, {0600, false}, {0400, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        char want[8];
        snprintf(want, sizeof want, "%04o", unsigned(c.mode));
        char why[512] = "";
        KrelChannelGate *gate = krelChannelGateOpen(why, sizeof why);
        EXPECT_EQ(gate == nullptr, c.refused) << want << ": " << why;
        krelChannelGateClose(gate);
        if (c.refused) {
            EXPECT_EQ(std::string(why), file + " can be read by other accounts (mode " + want +
                                            "); make it theirs no more: chmod o-rwx " + file);
        }
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        unsigned char key[24] = {0};
        int value = 0;
        if (c.refused) {
            // Refused before a byte is read or sent.
            EXPECT_EQ(krelChannelConnect(sv[1], key), -1) << want;
            EXPECT_EQ(createChannelR2(sv[0], key, &value), -1) << want;
        }
        close(sv[0]);
        close(sv[1]);
    }
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
}

TEST_F(ChannelTest, NoCredentialNoChannel) {
    ASSERT_EQ(unlink((dir + "/key/krel_agent.psk").c_str()), 0);
    char why[256] = "";
    EXPECT_EQ(krelChannelGateOpen(why, sizeof why), nullptr);
    EXPECT_NE(std::string(why).find("krel_agent.psk does not exist"), std::string::npos) << why;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    unsigned char key[24] = {0};
    int value = 0;
    EXPECT_EQ(createChannelR2(sv[0], key, &value), -1);
    EXPECT_EQ(krelChannelConnect(sv[1], key), -1);
    EXPECT_EQ(value, 0);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace

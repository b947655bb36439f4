// The agent channel against an independent Python peer, both ways, and its refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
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

// The key manager reads the agent's first frame before a child takes the connection; the child
// agrees from there.
TEST_F(ChannelTest, AgreementAfterTheFirstFrameWasRead) {
    for (const char *fault : {"none", "flip3"}) {
        unsigned char key[24] = {0};
        int value = 0, rc;
        std::string seen;
        Peer p = withPythonAgent(
            fault, false,
            [&](int s) {
                unsigned char hello[KREL_CHANNEL_HELLO_BYTES];
                if (recv(s, hello, sizeof hello, MSG_WAITALL) != (ssize_t)sizeof hello ||
                    krelChannelHello(hello, sizeof hello) != 1)
                    return -2;
                return createChannelR2Hello(s, hello, 10000, key, &value);
            },
            rc);
        if (std::string(fault) == "none") {
            ASSERT_EQ(rc, 0) << p.text;
            EXPECT_EQ(value, 14);
            EXPECT_EQ(p.key(), to_hex(key, 24)) << p.text;
        } else {
            EXPECT_EQ(rc, -1) << p.text;
            EXPECT_EQ(value, 0);
        }
    }
}

// What the first bytes of a stream can be: a beginning, a whole first frame, or never one.
TEST(ChannelHello, States) {
    std::string whole = std::string("\x00\x00\x01\x24KRC1", 8) + std::string(288, '\x07');
    struct Case {
        std::string bytes;
        int want;
        const char *why;
    } cases[] = {
        {"", 0, "nothing yet"},
        {std::string("\x00\x00", 2), 0, "half a length"},
        {std::string("\x00\x00\x01\x24KR", 6), 0, "length and half the tag"},
        {whole.substr(0, 295), 0, "one byte short"},
        {whole, 1, "whole"},
        {whole + "more", 1, "whole, more behind it"},
        {std::string("\x00\x00\x01\x25", 4), -1, "another length"},
        {std::string("\xff\xff\xff\xff", 4), -1, "a huge length"},
        {std::string("\x00\x00\x01\x24KRC2", 8), -1, "another tag"},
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

// A first frame that is none, or no time left: refused before anything is sent.
TEST_F(ChannelTest, AgreementAfterTheFirstFrameRefusesBeforeSending) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    unsigned char hello[KREL_CHANNEL_HELLO_BYTES] = {0, 0, 1, 0x24, 'K', 'R', 'C', '1'};
    hello[KREL_CHANNEL_HELLO_BYTES - 1] = 5;
    unsigned char key[24] = {0}, zero[24] = {0};
    int value = 0;
    EXPECT_EQ(createChannelR2Hello(sv[0], hello, 0, key, &value), -1);
    hello[7] = '2';
    EXPECT_EQ(createChannelR2Hello(sv[0], hello, 10000, key, &value), -1);
    EXPECT_EQ(memcmp(key, zero, 24), 0);
    EXPECT_EQ(value, 0);
    char c;
    EXPECT_EQ(recv(sv[1], &c, 1, MSG_DONTWAIT), -1) << "nothing was sent";
    close(sv[0]);
    close(sv[1]);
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
        {"none", true, true, true},    {"flip1", false, true, false},
        {"flip2", false, false, true}, {"flip3", false, true, false},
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

TEST_F(ChannelTest, NoCredentialNoChannel) {
    ASSERT_EQ(unlink((dir + "/key/krel_agent.psk").c_str()), 0);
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

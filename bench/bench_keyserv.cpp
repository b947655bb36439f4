// The key manager's TCP key service on loopback: one whole request of an agent (connection,
// key agreement, request, reply, SEED decryption) against a running krel_keyserv, beside the
// sum of its parts timed in the same run (the DB key-file decryption, the four exponentiations
// of the agreement, SEED-CBC of both reply pieces). keyserv_agents/N runs N agents at once and
// reports requests/s with the p50 and p99 latency. keyserv_flood/T times one agent's requests
// while T threads connect and close at once, as fast as they can (T = 0: idle, the reference of
// the same run); its p50 and p99 against the idle ones say what a flood costs an honest agent.
// keyserv_floor is the same exchange with no work in it (a server that forks one child per
// connection, the child answering with bytes of the reply's sizes): what the host charges for
// the request's shape, which no request can undercut.
// keyserv_attack/* times one agent's requests (p50, p99 and the worst, in ms) under what a peer
// with many loopback addresses can send, beside idle in the same run: "addresses", one connect
// and close from each of 300 fresh addresses before each request; "flood", 16 threads
// connecting and closing from 255 addresses for 75 s (past the minute after which summaries
// fall due); "silent", 64 connections of one address that send nothing, each reopened as soon
// as it is closed, for 60 s (served/attempts: requests answered; a refused one is tried again
// after 0.1 s). Their agent waits for an answer up to 3 minutes (an agent's own wait is 10 s),
// so a delay is timed, not given up. The agents' requests come from ever other loopback
// addresses (one address may start 64 children a second); all of this needs every address of
// 127/8 on lo: run the program inside isolate.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "krel/k3_keys.h"
#include "krel/k3_setup.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_ce-3.2/asn1.h"
#include "oxu_ce-3.2/pkcs8.h"
#include "oxu_ce-3.2/x509_cert.h"
#include "ratio.h"
#include "scratch.h"

namespace {

const char kDbPassword[] = "bench-Db-pw1";

struct Daemon {
    std::string top, inst;
    int port = 0;
    unsigned char psk[krel::channel::kPskBytes] = {};
    Daemon() {
        top = krel_test::make_scratch_dir("krel-ks-bench");
        if (top.empty()) abort();
        inst = top + "/inst";
        char msg[512];
        if (krelCreateInstall(inst.c_str(), "bench-password", msg) != 0) abort();
        setenv("KREL_INST_HOME", inst.c_str(), 1);
        K3KeyForge forge(true);
        forge.createCnKs(kDbPassword, "bench-Con-pw1", "bench-Site-pw1", "BENCHDB", true,
                         inst + "/key", "KR", "Bench", "Keys", 1);
        // A free loopback port and a segment key of this process.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(s, (sockaddr *)&a, sizeof a) != 0 || getsockname(s, (sockaddr *)&a, &len) != 0)
            abort();
        port = ntohs(a.sin_port);
        close(s);
        std::ofstream(inst + "/krelserver.cfg")
            << "[COMMON]\nLISTEN_IP=127.0.0.1\nLISTEN_PORT=" << port
            << "\nSHM_KEY=" << (0x4B420000 | (getpid() & 0xFFFF)) << "\n";
        // The audit log through a writer thread: no host-wide writer is started for the bench.
        std::ifstream in(inst + "/conf/plume.xml");
        std::stringstream conf;
        conf << in.rdbuf();
        std::string c = conf.str();
        auto swap = [&](const std::string &from, const std::string &to) {
            size_t at = c.find(from);
            if (at == std::string::npos) abort();
            c.replace(at, from.size(), to);
        };
        swap("<logq storage=\"posix-shm\" sync=\"sem\"/>", "<logq storage=\"mem\" sync=\"cond\"/>");
        swap("<plumed name=\"process\"/>", "<plumed name=\"thread\"/>");
        std::ofstream(inst + "/conf/plume-thread.xml") << c;
        setenv("KREL_PLUME_CONF", (inst + "/conf/plume-thread.xml").c_str(), 1);
        std::ifstream pskFile(inst + "/key/krel_agent.psk", std::ios::binary);
        if (!pskFile.read(reinterpret_cast<char *>(psk), sizeof psk)) abort();
        setenv("KREL_KEYSERV", KREL_KEYSERV_BIN, 0);  // a set one is compared against
        // system, not a captured run: the daemon and its log writer keep standard error open.
        if (system(("'" KREL_SOURCE_DIR "/scripts/keyserv-test.sh' start '" + inst + "' >/dev/null")
                       .c_str()) != 0)
            abort();
    }
    ~Daemon() {
        if (system(("'" KREL_SOURCE_DIR "/scripts/keyserv-test.sh' stop '" + inst + "' >/dev/null")
                       .c_str()) != 0) {}
        krel_test::remove_tree(top);
    }
};

Daemon &daemon() {
    static Daemon d;
    return d;
}

bool recvAll(int s, unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(s, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool sendAll(int s, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t w = send(s, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A connection to the daemon's port from the loopback address `from` (host order; 0: any).
int connectLoopback(int port, uint32_t from = 0) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    if (s >= 0 && from != 0) {
        a.sin_addr.s_addr = htonl(from);
        if (bind(s, (sockaddr *)&a, sizeof a) != 0) {
            close(s);
            return -1;
        }
    }
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, (sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

uint32_t loopbackAddress(int a, int b, int c) { return (127u << 24) | (a << 16) | (b << 8) | c; }

// The byte counts of one request: server nonce, agent hello, server hello, agent tag, request,
// the reply.
const size_t kChallenge = 40, kHello = 328, kServerHello = 324, kTag = 36, kRequest = 4,
             kReply = 4 + 880 + 4 + 1232;

// A server of the daemon's shape with no work in it, in a process of its own.
struct Skeleton {
    pid_t pid = -1;
    int port = 0;
    Skeleton() {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (l < 0 || bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, SOMAXCONN) != 0 ||
            getsockname(l, (sockaddr *)&a, &len) != 0)
            abort();
        port = ntohs(a.sin_port);
        pid = fork();
        if (pid < 0) abort();
        if (pid > 0) {
            close(l);
            return;
        }
        signal(SIGCHLD, SIG_IGN);
        for (;;) {
            int c = accept(l, nullptr, nullptr);
            if (c < 0) continue;
            if (fork() == 0) {
                close(l);
                unsigned char buf[kReply] = {};
                int one = 1;
                // As the daemon does: the tag acknowledged at once, so the agent's small request
                // does not wait for a delayed acknowledgement.
                bool ok = sendAll(c, buf, kChallenge) && recvAll(c, buf, kHello) &&
                          sendAll(c, buf, kServerHello) && recvAll(c, buf, kTag) &&
                          setsockopt(c, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one) == 0;
                if (ok && recvAll(c, buf, kRequest)) sendAll(c, buf, kReply);
                close(c);
                _exit(0);
            }
            close(c);
        }
    }
    ~Skeleton() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

void KeyFloor(benchmark::State &state) {
    static Skeleton skeleton;
    unsigned char buf[kReply] = {};
    for (auto _ : state) {
        int s = connectLoopback(skeleton.port);
        bool ok = s >= 0 && recvAll(s, buf, kChallenge) && sendAll(s, buf, kHello) &&
                  recvAll(s, buf, kServerHello) && sendAll(s, buf, kTag) &&
                  sendAll(s, buf, kRequest) && recvAll(s, buf, kReply);
        if (s >= 0) close(s);
        if (!ok) state.SkipWithError("exchange failed");
    }
}

// One agent request: both plaintext lengths on success. Each comes from the next of many
// loopback addresses: the daemon starts at most 64 children a second for one address, and the
// requests here follow each other faster than an agent's.
bool request(int port) {
    static std::atomic<unsigned> next{0};
    unsigned n = next++ % (250 * 250);
    int s = connectLoopback(port, loopbackAddress(91, int(n / 250), int(n % 250 + 1)));
    if (s < 0) return false;
    unsigned char key[24], buf[2 * 2048 + 8];
    // The agent's side of the channel in this program (not libkrel's copy), so that the attack
    // cases can lengthen its wait.
    bool ok = krel::channel::agentHandshake(s, daemon().psk, key) == 0;
    unsigned char mode[4] = {0, 0, 0, 1};
    uint32_t l1 = 0, l2 = 0;
    ok = ok && send(s, mode, 4, MSG_NOSIGNAL) == 4 && recvAll(s, buf, 4);
    if (ok) l1 = ntohl(*(uint32_t *)buf);
    ok = ok && l1 <= 2048 && recvAll(s, buf + 4, l1 + 4);
    if (ok) l2 = ntohl(*(uint32_t *)(buf + 4 + l1));
    ok = ok && l2 <= 2048 && recvAll(s, buf + 8 + l1, l2);
    close(s);
    if (!ok) return false;
    BCipherKey *k = BCIPHER_NewKey(&seed);
    BCipherInfo info;
    BCIPHER_MakeKey(k, key, 16, &seed);
    BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, &seed);
    BWT o1 = 0, o2 = 0;
    ok = BCIPHER_Decrypt(buf + 4, &o1, buf + 4, l1, &info, k, 1) == 0 &&
         BCIPHER_Decrypt(buf + 8 + l1, &o2, buf + 8 + l1, l2, &info, k, 1) == 0;
    BCIPHER_DelKey(k);
    return ok;
}

void KeyRequest_ours(benchmark::State &state) {
    int port = daemon().port;
    for (auto _ : state)
        if (!request(port)) state.SkipWithError("request failed");
}

// The parts of one request, as the daemon and the agent do them.
void KeyRequest_ref(benchmark::State &state) {
    using namespace krel::channel;
    std::string dir = daemon().inst + "/key/";
    Certificate *cert = CERT_NewFromFile((dir + "krel_db.cer").c_str());
    ASNBuf *certDer = ASN_EncodeDER((ASN *)cert);
    for (auto _ : state) {
        PrivateKeyInfo *pki = PIEX_GetPKInfoFromFile((dir + "krel_db.key").c_str(), kDbPassword);
        ASNBuf *keyDer = pki ? ASN_EncodeDER((ASN *)pki) : nullptr;
        Share agent, server;
        unsigned char z[kGroupBytes];
        if (!keyDer || makeShare(agent) != 0 || makeShare(server) != 0 ||
            sharedSecret(agent.pub, server.exponent, z) != 0 ||
            sharedSecret(server.pub, agent.exponent, z) != 0) {
            state.SkipWithError("parts failed");
            break;
        }
        unsigned char out[2 * 2048], sk[16] = {1};
        BCipherKey *k = BCIPHER_NewKey(&seed);
        BCipherInfo info;
        BCIPHER_MakeKey(k, sk, 16, &seed);
        BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, nullptr, &seed);
        BWT o1 = 0, o2 = 0;
        BCIPHER_Encrypt(out, &o1, certDer->data, BWT(certDer->len), &info, k, 1);
        BCIPHER_Encrypt(out + 2048, &o2, keyDer->data, BWT(keyDer->len), &info, k, 1);
        BCIPHER_DelKey(k);
        free(keyDer);
        ASN_Delete((ASN *)pki);
    }
    free(certDer);
    ASN_Delete((ASN *)cert);
}

void percentiles(benchmark::State &state, std::vector<double> &ms) {
    std::sort(ms.begin(), ms.end());
    state.SetItemsProcessed(int64_t(ms.size()));
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
}

// N agents at once, one request each per round: requests/s, p50 and p99 latency (ms).
void KeyAgents(benchmark::State &state) {
    int port = daemon().port;
    const int n = int(state.range(0));
    std::vector<double> ms;
    std::mutex m;
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::thread> agents;
        for (int i = 0; i < n; ++i)
            agents.emplace_back([&] {
                auto t0 = std::chrono::steady_clock::now();
                bool ok = request(port);
                double d =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
                std::lock_guard<std::mutex> g(m);
                ms.push_back(d);
                failed = failed || !ok;
            });
        for (auto &t : agents) t.join();
    }
    if (failed) state.SkipWithError("request failed");
    percentiles(state, ms);
}

// One agent's requests, one after another, while T threads connect and close without a word.
void KeyFlood(benchmark::State &state) {
    int port = daemon().port;
    const int flooders = int(state.range(0));
    std::atomic<bool> stop{false};
    std::atomic<long> floodConnections{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < flooders; ++i)
        flood.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                int s = connectLoopback(port);
                if (s >= 0) {
                    close(s);
                    floodConnections.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    std::vector<double> ms;
    bool failed = false;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        failed = !request(port) || failed;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    stop = true;
    for (auto &t : flood) t.join();
    if (failed) state.SkipWithError("request failed");
    state.counters["flood_conn"] = double(floodConnections.load());
    percentiles(state, ms);
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One timed request: its latency in ms, or a negative value when it was not served.
double timedRequest(int port) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = request(port);
    double ms = msSince(t0);
    return ok ? ms : -1;
}

struct PatientAgent {
    PatientAgent() { krel::channel::seam::setReceiveTimeoutMs(180000); }
    ~PatientAgent() { krel::channel::seam::setReceiveTimeoutMs(0); }
};

void attackFigures(benchmark::State &state, std::vector<double> &ms, long attempts) {
    percentiles(state, ms);
    state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
    state.counters["served"] = double(ms.size());
    state.counters["attempts"] = double(attempts);
}

// Requests one after another for windowMs; a refused one is tried again after 0.1 s.
void requestsFor(benchmark::State &state, int port, double windowMs) {
    std::vector<double> ms;
    long attempts = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (msSince(t0) < windowMs) {
        ++attempts;
        double d = timedRequest(port);
        if (d >= 0)
            ms.push_back(d);
        else
            usleep(100000);
    }
    attackFigures(state, ms, attempts);
}

void AttackIdle(benchmark::State &state) {
    int port = daemon().port;
    PatientAgent patient;
    std::vector<double> ms;
    for (auto _ : state)
        for (int i = 0; i < 50; ++i) {
            double d = timedRequest(port);
            if (d >= 0) ms.push_back(d);
        }
    attackFigures(state, ms, 50);
}

// Before each request, one connect and close from each of 300 addresses never used before.
void AttackAddresses(benchmark::State &state) {
    int port = daemon().port;
    PatientAgent patient;
    const int rounds = 5, peers = 300;
    std::vector<double> ms;
    for (auto _ : state)
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < peers; ++i) {
                int s = connectLoopback(port, loopbackAddress(40 + r, i / 250, i % 250 + 1));
                if (s >= 0) close(s);
            }
            double d = timedRequest(port);
            if (d >= 0) ms.push_back(d);
        }
    attackFigures(state, ms, rounds);
}

// Requests one after another while 16 threads connect and close from 255 addresses.
void AttackFlood(benchmark::State &state) {
    int port = daemon().port;
    PatientAgent patient;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> next{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 16; ++t)
        flood.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                unsigned n = next.fetch_add(1, std::memory_order_relaxed) % 255;
                int s = connectLoopback(port, loopbackAddress(50, 0, int(n) + 1));
                if (s >= 0) close(s);
            }
        });
    for (auto _ : state) requestsFor(state, port, 75000);
    stop = true;
    for (auto &t : flood) t.join();
}

// 64 silent connections of one address, each reopened as soon as the daemon closes it.
void AttackSilent(benchmark::State &state) {
    int port = daemon().port;
    PatientAgent patient;
    const uint32_t from = loopbackAddress(60, 0, 1);
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        std::vector<struct pollfd> held(64);
        for (auto &p : held) p = {connectLoopback(port, from), POLLIN, 0};
        while (!stop.load(std::memory_order_relaxed)) {
            poll(held.data(), held.size(), 50);
            for (auto &p : held) {
                if (p.fd >= 0 && p.revents == 0) continue;
                char c;
                ssize_t r = p.fd >= 0 ? recv(p.fd, &c, 1, MSG_DONTWAIT) : 0;
                if (r > 0 || (r < 0 && errno == EAGAIN)) continue;
                if (p.fd >= 0) close(p.fd);
                p = {connectLoopback(port, from), POLLIN, 0};
            }
        }
        for (auto &p : held)
            if (p.fd >= 0) close(p.fd);
    });
    for (auto _ : state) requestsFor(state, port, 60000);
    stop = true;
    holder.join();
}

}  // namespace

BENCHMARK(KeyRequest_ours)->Name("keyserv_request/ours")->UseRealTime();
BENCHMARK(KeyRequest_ref)->Name("keyserv_request/ref")->UseRealTime();
BENCHMARK(KeyFloor)->Name("keyserv_floor")->UseRealTime();
BENCHMARK(KeyAgents)->Name("keyserv_agents")->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(KeyFlood)->Name("keyserv_flood")->Arg(0)->Arg(16)->UseRealTime();
BENCHMARK(AttackIdle)->Name("keyserv_attack/idle")->Iterations(1)->UseRealTime();
BENCHMARK(AttackAddresses)->Name("keyserv_attack/addresses")->Iterations(1)->UseRealTime();
BENCHMARK(AttackFlood)->Name("keyserv_attack/flood")->Iterations(1)->UseRealTime();
BENCHMARK(AttackSilent)->Name("keyserv_attack/silent")->Iterations(1)->UseRealTime();

KREL_BENCH_MAIN()

// The session check's reload-if-changed when no setting file changed: ours (one stat per
// setting file, no reads) beside the floor of seven bare stat calls on the same files.
// The agent channel's handshake, both sides' work without the socket: ours (the crypto core's
// Montgomery exponentiation and HMAC) beside the same steps with OpenSSL's BN_mod_exp and HMAC.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "channel.h"

#include "krel/k3_settings.h"
#include "krel/k3_setup.h"
#include "ratio.h"
#include "scratch.h"

namespace {

// Times two pairs of cases, an ours and a ref that do matching work per iteration. The reload pair
// shares one scratch install, which install() creates and loads on first use and removeScratch()
// deletes at exit. The handshake pair plays server and agent in one process, passing messages
// through local buffers, and aborts if the hello proof or the two session keys disagree, so a
// broken exchange never yields a timing.
void removeScratch();

// The static's initialiser runs once, on the first call, and later calls return the same path. The
// environment variable has to be set before exit because the cleanup handler finds the directory
// through it.
const std::string &install() {
    static std::string dir = [] {
        std::string top = krel_test::make_scratch_dir("krel-bench");
        if (top.empty()) abort();
        std::string d = top + "/inst";
        char msg[512];
        if (krelCreateInstall(d.c_str(), "bench-password", msg) != 0) abort();
        setenv("KREL_INST_HOME", d.c_str(), 1);
        if (K3_LoadAllInfo() != 0) abort();
        atexit(removeScratch);
        return d;
    }();
    return dir;
}

void ReloadUnchanged_ours(benchmark::State &state) {
    // Called ahead of the loop so that creating and loading the install is not timed.
    install();
    for (auto _ : state) benchmark::DoNotOptimize(K3_ReloadAllInfoIfChanged());
}

void ReloadUnchanged_ref(benchmark::State &state) {
    const char *names[] = {"policy",    "column", "encpriv",  "access",
                           "querypriv", "admin",  "tableinfo"};
    std::string paths[7];
    // Paths are built before timing, which leaves only the stat calls in the loop; the first is
    // <top>/inst/conf/policy.krel.
    for (int i = 0; i < 7; ++i) paths[i] = install() + "/conf/" + names[i] + ".krel";
    struct stat st;
    for (auto _ : state)
        for (const std::string &p : paths) benchmark::DoNotOptimize(stat(p.c_str(), &st));
}

void ChannelHandshake_ours(benchmark::State &state) {
    using namespace krel::channel;
    unsigned char psk[kPskBytes] = {1, 2, 3};
    unsigned char challenge[kChallengeFrameBytes];
    unsigned char hello[kHelloBodyBytes] = {'K', 'R', 'C', '2'}, reply[kReplyBodyBytes] = {0};
    for (auto _ : state) {
        // New shares in each iteration keep the cost of making both public values inside the
        // timing.
        Share agent, server;
        unsigned char zA[kGroupBytes], zS[kGroupBytes];
        Derived dA, dS;
        if (makeChallenge(challenge) != 0 || makeShare(agent) != 0 || makeShare(server) != 0)
            abort();
        // The share starts at byte 36 of the hello and the proof fills its last kMacBytes. The
        // share must be in place before helloProof runs, as the proof is made from the hello.
        memcpy(hello + 36, agent.pub, kGroupBytes);
        helloProof(psk, challenge + 4, hello, hello + kHelloBodyBytes - kMacBytes);
        unsigned char check[kMacBytes];
        helloProof(psk, challenge + 4, hello, check);
        if (memcmp(check, hello + kHelloBodyBytes - kMacBytes, kMacBytes) != 0) abort();
        memcpy(reply + 32, server.pub, kGroupBytes);
        // Each side raises the other's public value to its own exponent, so zS and zA come out
        // equal.
        if (sharedSecret(agent.pub, server.exponent, zS) != 0 ||
            sharedSecret(server.pub, agent.exponent, zA) != 0)
            abort();
        // Hello and reply must be complete by now. Both calls get the same bytes and differ only
        // in the secret, so equal secrets give equal session keys.
        derive(psk, zS, challenge + 4, hello, reply, dS);
        derive(psk, zA, challenge + 4, hello, reply, dA);
        if (memcmp(dA.session, dS.session, kSessionBytes) != 0) abort();
    }
}

// The same steps: the server's nonce and the agent's exponents from the generator, the agent's
// proof made and checked, four exponentiations, the transcript hash and three HMACs under the
// PRK per side.
void ChannelHandshake_ref(benchmark::State &state) {
    BN_CTX *ctx = BN_CTX_new();
    // Given null, OpenSSL allocates the prime itself, so it is freed at the end along with the
    // generator.
    BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr), *g = BN_new();
    BN_set_word(g, 2);
    unsigned char psk[32] = {1, 2, 3};
    unsigned char challenge[36] = {'K', 'R', 'C', '2'};
    unsigned char hello[324] = {'K', 'R', 'C', '2'}, reply[288] = {0};
    auto proof = [&](unsigned char out[32]) {
        // Label, challenge and the hello without its last 32 bytes. Leaving the proof field out
        // lets the result be written to hello + 292 without changing what a second call computes.
        unsigned char msg[10 + 36 + 292];
        unsigned len = 0;
        memcpy(msg, "krel hello", 10);
        memcpy(msg + 10, challenge, 36);
        memcpy(msg + 46, hello, 292);
        HMAC(EVP_sha256(), psk, 32, msg, sizeof msg, out, &len);
    };
    auto side = [&](const BIGNUM *peer, const BIGNUM *x, unsigned char session[24]) {
        BIGNUM *z = BN_new();
        unsigned char zb[256], t[32], prk[32], out[32];
        unsigned len = 0;
        BN_mod_exp(z, peer, x, p, ctx);
        // Pads on the left with zeros to 256 bytes, so the HMAC input keeps its length when z is
        // small.
        BN_bn2binpad(z, zb, 256);
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
        EVP_DigestUpdate(md, challenge, sizeof challenge);
        EVP_DigestUpdate(md, hello, sizeof hello);
        EVP_DigestUpdate(md, reply, sizeof reply);
        EVP_DigestFinal_ex(md, t, &len);
        EVP_MD_CTX_free(md);
        HMAC(EVP_sha256(), psk, 32, zb, 256, prk, &len);
        // The longest label has 12 characters, and 12 + 32 fills msg exactly. Each pass overwrites
        // out, so "krel session" must stay last: its first 24 bytes become the session key.
        for (const char *label : {"krel server", "krel agent", "krel session"}) {
            unsigned char msg[44];
            size_t l = strlen(label);
            memcpy(msg, label, l);
            memcpy(msg + l, t, 32);
            HMAC(EVP_sha256(), prk, 32, msg, l + 32, out, &len);
        }
        memcpy(session, out, 24);
        BN_free(z);
    };
    for (auto _ : state) {
        unsigned char xa[32], xb[32], sa[24], sb[24];
        // Only the 32 bytes after the four-byte tag change.
        RAND_bytes(challenge + 4, 32);
        RAND_bytes(xa, 32);
        RAND_bytes(xb, 32);
        BIGNUM *a = BN_bin2bn(xa, 32, nullptr), *b = BN_bin2bn(xb, 32, nullptr);
        BIGNUM *A = BN_new(), *B = BN_new();
        BN_mod_exp(A, g, a, p, ctx);
        BN_mod_exp(B, g, b, p, ctx);
        BN_bn2binpad(A, hello + 36, 256);
        unsigned char check[32];
        proof(hello + 292);
        proof(check);
        if (memcmp(check, hello + 292, 32) != 0) abort();
        BN_bn2binpad(B, reply + 32, 256);
        side(A, b, sb);
        side(B, a, sa);
        if (memcmp(sa, sb, 24) != 0) abort();
        BN_free(a);
        BN_free(b);
        BN_free(A);
        BN_free(B);
    }
    BN_free(p);
    BN_free(g);
    BN_CTX_free(ctx);
}

void removeScratch() {
    // The scratch install named by the environment (statics may be gone at exit).
    const char *d = getenv("KREL_INST_HOME");
    if (!d) return;
    std::string inst = d;
    // Cuts the path at its last slash, turning <top>/inst into <top>, so the whole scratch
    // directory goes.
    krel_test::remove_tree(inst.substr(0, inst.rfind('/')));
}

}  // namespace

BENCHMARK(ReloadUnchanged_ours)->Name("reload_unchanged/ours");
BENCHMARK(ReloadUnchanged_ref)->Name("reload_unchanged/ref");
BENCHMARK(ChannelHandshake_ours)->Name("channel_handshake/ours");
BENCHMARK(ChannelHandshake_ref)->Name("channel_handshake/ref");

KREL_BENCH_MAIN();

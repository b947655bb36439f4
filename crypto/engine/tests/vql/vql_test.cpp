// VQL against the independent Python peer in both roles (full handshake with and without
// identity, resumption on a fresh server context, error messages, SEED and AES data, Base64
// tickets), then the byte-exact edge cases, the failed confirm and the frame headers.
// The clock is this program's own time(): the library's calls resolve to it.
#include <string.h>
#include <time.h>

#include "keys_test_util.h"
#include "oxu_ce-3.2/vql.h"
#include "proto_test_util.h"

using krel_test::Bytes;
using krel_test::from_hex;
using krel_test::to_hex;
using namespace proto_test;
using keytest::Owned;

namespace {
// The clock that all tests here share, in seconds. Tests only move it forward, and py_server hands
// the same value to Python, so both sides judge ticket expiry by one time, however long a peer
// process takes to run.
time_t g_now = 1700000000;
}

// C linkage is needed for the name to match the C library's function. Like that one, it returns
// the time and also stores it through t when t is not null.
extern "C" time_t time(time_t *t) {
    if (t != nullptr) *t = g_now;
    return g_now;
}

namespace {

const char *kPeer = "crypto/engine/tests/vql/vql_peer.py";

// One RSA key pair in two forms: the DER goes to the Python peer as hex arguments, the decoded
// structures go to the library's contexts.
struct Server {
    Bytes keyDer, certDer;
    Owned<PrivateKeyInfo> pki;
    Owned<Certificate> cert;
};
// Built on the first call and shared by all tests, so the slow 2048-bit key generation runs once.
// Tickets sealed by one server context can be opened by another because both use this key. The
// object stays allocated until the program ends.
Server &server() {
    static Server *s = [] {
        auto *s = new Server;
        keytest::Pkey k = keytest::rsa_key("RSA", 2048);
        s->keyDer = keytest::pkcs8_der(k.get());
        s->certDer = self_signed(k.get(), "vql server");
        s->pki = keytest::decode<PrivateKeyInfo>(AD_PrivateKeyInfo, s->keyDer);
        s->cert = keytest::decode<Certificate>(AD_Certificate, s->certDer);
        return s;
    }();
    return *s;
}

// Owns a context and releases it with VQL_Del. The arrow operator exposes the context's fields,
// which the tests read, and also set by hand to reach a state without a handshake.
struct Ctx {
    VqlContext *c;
    explicit Ctx(VqlContext *v) : c(v) {}
    ~Ctx() { VQL_Del(c); }
    VqlContext *operator->() const { return c; }
};
// An empty identity stands for a handshake without one. The strcpy has no bound, so a test's
// identity must fit the context's field.
Ctx client(int cipher, const char *identity = "") {
    Ctx c(VQL_Client_New(server().cert.get(), cipher));
    EXPECT_NE(c.c, nullptr);
    if (c.c) strcpy(c->identity, identity);
    return c;
}
// A new context over the shared key and certificate. It holds nothing of earlier sessions, so when
// it resumes one, the data key and identity must have come out of the ticket.
Ctx fresh_server() {
    Ctx s(VQL_Server_New(server().pki.get(), server().cert.get()));
    EXPECT_NE(s.c, nullptr);
    return s;
}

// Writes the next message that the context's state calls for. cap is both the size of the buffer
// and the capacity told to the library. When a failure is expected the result is empty, so no
// unwritten octets are mistaken for a message.
Bytes write(VqlContext *c, int expect = 0, int32_t cap = 2048) {
    Bytes b(cap);
    int32_t len = 0;
    EXPECT_EQ(VQL_HEADER_Write(b.data(), &len, cap, c), expect);
    b.resize(expect == 0 ? len : 0);
    return b;
}
int read(VqlContext *c, const Bytes &m) { return VQL_HEADER_Read(c, m.data(), (int32_t)m.size()); }
Bytes key_of(const BYTE *k, int32_t n) { return Bytes(k, k + n); }
// The number's decimal text, then that text in hex: 7200 becomes 37323030. The peer is given its
// values as hex, numbers included.
std::string num(long v) { return hex(std::to_string(v)); }
std::string sel(int cipher) { return hex(Bytes{(uint8_t)cipher}); }

// Python as the server: it reads one client message at time g_now and answers in MSG. The default
// lifetime of 7200 seconds equals the one a new library server context starts with.
std::map<std::string, Bytes> py_server(const Bytes &msg, long valid = 7200) {
    auto r = peer(kPeer, {"server-read", hex(server().keyDer), num(g_now), num(valid), hex(msg)});
    EXPECT_TRUE(ok(r));
    return r;
}

// Data both ways under the agreed key: ours to Python and Python's to ours.
void data_both_ways(VqlContext *ours, int cipher, const Bytes &key) {
    Bytes plain = krel_test::bytes_of("application data, one buffer per call");
    // Padding adds 1 to 16 octets: the 37 octets of text become 48, within the 53 reserved here.
    Bytes ct(plain.size() + 16);
    int32_t n = 0;
    ASSERT_EQ(VQL_DATA_Encrypt(ct.data(), &n, plain.data(), (int32_t)plain.size(), ours), 0);
    ct.resize(n);
    // The key passed in comes from Python's side of the handshake at both call sites, so
    // decrypting correctly also shows that our context holds the same key.
    auto r = peer(kPeer, {"data-dec", sel(cipher), hex(key), hex(ct)});
    ASSERT_TRUE(ok(r));
    EXPECT_EQ(r["OUT"], plain);
    r = peer(kPeer, {"data-enc", sel(cipher), hex(key), hex(plain)});
    // The plaintext is shorter than the padded ciphertext, so a buffer of the ciphertext's size is
    // enough; n then gives the real length.
    Bytes back(r["OUT"].size());
    ASSERT_EQ(VQL_DATA_Decrypt(back.data(), &n, r["OUT"].data(), (int32_t)r["OUT"].size(), ours),
              0);
    back.resize(n);
    EXPECT_EQ(back, plain);
}

// One client context goes through the whole sequence for each cipher: request, confirm, data,
// resumption. The same write call gives a request first and a ticket message later, because the
// state has moved to VQL_STATE_TICKET in between.
TEST(Vql, OurClientPythonServer) {
    struct Case {
        int cipher;
        const char *identity;
    } cases[] = {{VQL_CIPHER_SEED, ""}, {VQL_CIPHER_AES128, "user@host"}};
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.identity);
        Ctx c = client(cs.cipher, cs.identity);
        Bytes req = write(c.c);
        // 2048-bit key: C is 256 octets, element 00 82 01 00.
        EXPECT_EQ(to_hex(Bytes(req.begin(), req.begin() + 6)),
                  to_hex(Bytes{0x01, (uint8_t)cs.cipher, 0x00, 0x82, 0x01, 0x00}));
        // Two header octets and the four-octet element head, then the 256 octets of C.
        EXPECT_EQ(req.size(), 6u + 256u);
        EXPECT_EQ(c->state, VQL_STATE_REQUESTED);
        auto r = py_server(req);
        EXPECT_EQ(r["CLIENTKEY"], key_of(c->clientKey, 16));
        EXPECT_EQ(r["IDENTITY"], krel_test::bytes_of(cs.identity));
        ASSERT_EQ(read(c.c, r["MSG"]), 0);
        EXPECT_EQ(c->state, VQL_STATE_TICKET);
        EXPECT_EQ(key_of(c->dataKey, c->dataKeyLen), r["DATAKEY"]);
        data_both_ways(c.c, cs.cipher, r["DATAKEY"]);

        // Resumption: Python's server opens the ticket we kept and sends a fresh one.
        Bytes resume = write(c.c);
        EXPECT_EQ(resume[0], 0x04);
        // Time must move before the server seals a new ticket. With the same expiry the fresh
        // ticket could equal the kept one, and the EXPECT_NE below would fail.
        g_now += 5;
        auto again = py_server(resume);
        EXPECT_EQ(again["DATAKEY"], r["DATAKEY"]);
        EXPECT_EQ(again["IDENTITY"], krel_test::bytes_of(cs.identity));
        // Copied before the read, which overwrites the context's ticket with the fresh one.
        Bytes oldTicket = key_of(c->ticket, c->ticketLen);
        ASSERT_EQ(read(c.c, again["MSG"]), 0);
        EXPECT_NE(key_of(c->ticket, c->ticketLen), oldTicket);
        EXPECT_EQ(c->state, VQL_STATE_TICKET);
    }
}

TEST(Vql, PythonClientOurServer) {
    for (const char *identity : {"", "k-characters-long"}) {
        SCOPED_TRACE(identity);
        auto r = peer(kPeer, {"client-request", hex(server().certDer), hex(identity), sel(2)});
        ASSERT_TRUE(ok(r));
        Ctx s = fresh_server();
        ASSERT_EQ(read(s.c, r["MSG"]), 0);
        EXPECT_EQ(s->state, VQL_STATE_ACCEPTED);
        EXPECT_EQ(s->cipher, 2);
        EXPECT_STREQ(s->identity, identity);
        EXPECT_EQ(key_of(s->clientKey, s->clientKeyLen), r["CLIENTKEY"]);
        // The client's data right after its request travels under the client key.
        Bytes plain{1, 2, 3}, out(32);
        // This has to happen before the confirm is written, because afterwards the context uses
        // the data key. Three octets pad to one block of 16, the length given to the decrypt call.
        auto enc = peer(kPeer, {"data-enc", sel(2), hex(r["CLIENTKEY"]), hex(plain)});
        int32_t n = 0;
        ASSERT_EQ(VQL_DATA_Decrypt(out.data(), &n, enc["OUT"].data(), 16, s.c), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);

        Bytes confirm = write(s.c);
        EXPECT_EQ(s->state, VQL_STATE_READY);
        // Confirm element 0x30 (48 octets), ticket element 26 + k octets of T sealed.
        size_t k = strlen(identity), t = 24 + (k ? 2 + k : 0), sealed = (t / 16 + 1) * 16;
        // The size is checked before octets 52 and 53 are indexed. 54 is 4 octets of head, 48 of
        // confirm element and 2 of ticket element head. Without an identity t is 24 and 32 octets
        // are sealed; the 17-character identity gives t = 43 and 48 octets.
        ASSERT_GE(confirm.size(), 54u);
        EXPECT_EQ(to_hex(Bytes(confirm.begin(), confirm.begin() + 4)),
                  to_hex(Bytes{0x06, 0x02, 0x00, 0x30}));
        EXPECT_EQ(confirm[52], 0x00);
        EXPECT_EQ(confirm[53], (uint8_t)sealed);
        EXPECT_EQ(confirm.size(), 54 + sealed);
        auto got = peer(kPeer, {"client-read", hex(r["CLIENTKEY"]), hex(confirm)});
        ASSERT_TRUE(ok(got));
        EXPECT_EQ(got["DATAKEY"], key_of(s->dataKey, s->dataKeyLen));
        data_both_ways(s.c, 2, got["DATAKEY"]);

        // Resumption on a fresh server context of the same key.
        auto resume = peer(kPeer, {"client-ticket", hex(got["TICKET"]), sel(1)});
        Ctx s2 = fresh_server();
        ASSERT_EQ(read(s2.c, resume["MSG"]), 0);
        EXPECT_EQ(s2->state, VQL_STATE_TICKET);
        EXPECT_EQ(key_of(s2->dataKey, s2->dataKeyLen), got["DATAKEY"]);
        EXPECT_STREQ(s2->identity, identity);
        g_now += 1;  // a new expiry: the zero IV would otherwise seal the same octets
        Bytes fresh = write(s2.c);
        EXPECT_EQ(fresh[0], 0x04);
        EXPECT_EQ(s2->state, VQL_STATE_TICKET);
        // A ticket message is read without a client key; "-" stands for the empty argument.
        auto kept = peer(kPeer, {"client-read", "-", hex(fresh)});
        ASSERT_TRUE(ok(kept));
        EXPECT_NE(kept["TICKET"], got["TICKET"]);
    }
}

// Our client and server, and the server's answer to an expired ticket.
TEST(Vql, ExpiredTicketAndErrorMessages) {
    Ctx c = client(VQL_CIPHER_AES128);
    Ctx s = fresh_server();
    // Set before the confirm is written, because that is when the ticket is sealed with its
    // expiry, g_now + 10.
    ASSERT_EQ(VQL_SetValidPeriod(s.c, 10), 0);
    ASSERT_EQ(read(s.c, write(c.c)), 0);
    ASSERT_EQ(read(c.c, write(s.c)), 0);
    // Kept as octets so that the same message can be shown to two fresh servers, one at the last
    // valid second and one after it.
    Bytes resume = write(c.c);
    // Valid in its expiry second, refused one second later.
    g_now += 10;
    Ctx s2 = fresh_server();
    EXPECT_EQ(read(s2.c, resume), 0);
    g_now += 1;
    Ctx s3 = fresh_server();
    EXPECT_EQ(read(s3.c, resume), VQL_ERR_TICKET_EXPIRED);
    EXPECT_EQ(s3->state, VQL_STATE_FAILED);
    Bytes err = write(s3.c);
    // Header 03 02, a zero octet, then the error code as four big-endian octets: fffffc1b is -997
    // in two's complement. No text follows, so the message is 7 octets long.
    EXPECT_EQ(to_hex(err), to_hex(Bytes{0x03, 0x02, 0x00, 0xFF, 0xFF, 0xFC, 0x1B}));
    EXPECT_EQ(s3->state, VQL_STATE_FAILED);
    // Reading a well-formed error message is itself a success. The client goes back to
    // VQL_STATE_READY, from which it can start again, and the server's code is fetched separately.
    ASSERT_EQ(read(c.c, err), 0);
    EXPECT_EQ(c->state, VQL_STATE_READY);
    int32_t code = 0;
    VQL_GetErrorCode(&code, c.c);
    EXPECT_EQ(code, VQL_ERR_TICKET_EXPIRED);

    // A negative lifetime gives tickets already expired, to Python's server too.
    Ctx c2 = client(VQL_CIPHER_SEED);
    Ctx s4 = fresh_server();
    // The expiry is one second before g_now, so the ticket is out of date as soon as it is sealed;
    // the client keeps and sends it without complaint.
    ASSERT_EQ(VQL_SetValidPeriod(s4.c, -1), 0);
    ASSERT_EQ(read(s4.c, write(c2.c)), 0);
    ASSERT_EQ(read(c2.c, write(s4.c)), 0);
    // Python answers the expired ticket with an error message and still exits with 0, which is
    // what py_server expects.
    auto r = py_server(write(c2.c));
    auto e = peer(kPeer, {"read-error", hex(r["MSG"])});
    EXPECT_EQ(to_hex(e["CODE"]), "fffffc1b");
    // Python's error message read by our client, then ours read by Python.
    ASSERT_EQ(read(c2.c, r["MSG"]), 0);
    VQL_GetErrorCode(&code, c2.c);
    EXPECT_EQ(code, VQL_ERR_TICKET_EXPIRED);
    // The failure is set by hand so that the written message carries a chosen code and text. -42
    // as four octets is ffffffd6.
    s4->state = VQL_STATE_FAILED;
    s4->errorCode = -42;
    strcpy(s4->errorText, "try later");
    e = peer(kPeer, {"read-error", hex(write(s4.c))});
    EXPECT_EQ(to_hex(e["CODE"]), "ffffffd6");
    EXPECT_EQ(e["TEXT"], krel_test::bytes_of("try later"));
}

TEST(Vql, Base64TicketsBothWays) {
    Ctx s = fresh_server();
    // No handshake is needed: the ticket is sealed from the data key and identity in the context,
    // so filling those fields is enough.
    memset(s->dataKey, 0x5A, 16);
    s->dataKeyLen = 16;
    strcpy(s->identity, std::string(21, 'i').c_str());  // the longest that fits 64 octets
    char text[128];
    ASSERT_EQ(VQL_TICKET_CreateNewBase64(text, sizeof text, s.c), 0);
    auto r = peer(kPeer, {"open", hex(server().keyDer), num(g_now), hex(text)});
    ASSERT_TRUE(ok(r));
    EXPECT_EQ(r["DATAKEY"], Bytes(16, 0x5A));
    EXPECT_EQ(r["IDENTITY"], Bytes(21, 'i'));
    // A 22nd character. By the sizes in PythonClientOurServer the content grows from 24 + 2 + 21 =
    // 47 octets to 48, where padding adds a whole block and the sealed part jumps from 48 to 64.
    strcat(s->identity, "i");
    EXPECT_EQ(VQL_TICKET_CreateNewBase64(text, sizeof text, s.c), VQL_ERR_BUFFER);
    EXPECT_EQ(VQL_TICKET_CreateNewBase64(text, 8, fresh_server().c), -1);

    auto sealed = peer(
        kPeer, {"seal", hex(server().keyDer), num(g_now), hex(Bytes(16, 0xA5)), hex("someone")});
    Ctx s2 = fresh_server();
    // The peer returns plain octets; the string supplies the terminating zero that the decoder's C
    // string argument needs.
    std::string t(sealed["TEXT"].begin(), sealed["TEXT"].end());
    Bytes key(16);
    ASSERT_EQ(VQL_TICKET_DecodeBase64(key.data(), t.c_str(), s2.c), 0);
    EXPECT_EQ(key, Bytes(16, 0xA5));
    EXPECT_STREQ(s2->identity, "someone");
    // Decoded octets beyond 64 are refused.
    std::string longText(88, 'A');
    // 88 Base64 characters without padding are 22 groups of 3 octets, 66 in all, two above the
    // limit.
    EXPECT_EQ(VQL_TICKET_DecodeBase64(key.data(), longText.c_str(), s2.c), -1);
}

// Ticket elements a client receives: the length forms and the 512-octet limit; what it keeps
// goes back byte for byte in the next ticket message.
TEST(Vql, ClientTicketElements) {
    // Builds a ticket message by hand: two header octets, the 00 that opens the element, the
    // length octets of the case, then n octets of content. The declared length and n are separate,
    // so a case can make them disagree.
    auto msg = [](const Bytes &lengthOctets, size_t n) {
        Bytes m{0x04, 0x02, 0x00};
        m.insert(m.end(), lengthOctets.begin(), lengthOctets.end());
        m.insert(m.end(), n, 0x77);
        return m;
    };
    struct Case {
        Bytes head;
        size_t n;
        int rc;
        const char *written;  // head of the element our next ticket message carries
    } cases[] = {
        {{0x7F}, 127, 0, "007f"},
        {{0x81, 0x80}, 128, 0, "008180"},
        {{0x81, 0xFF}, 255, 0, "0081ff"},
        {{0x82, 0x01, 0x00}, 256, 0, "00820100"},
        {{0x82, 0x02, 0x00}, 512, 0, "00820200"},
        {{0x82, 0x02, 0x01}, 513, -1, nullptr},
        {{0x84, 0, 0, 0, 5}, 5, 0, "0005"},
        {{0x83, 0, 0, 5}, 5, 0, "0005"},
        {{0x85, 0, 0, 0, 0, 5}, 5, -1, nullptr},
        {{0x80}, 0, -1, nullptr},   // reads as length 0: content required
        {{0x10}, 15, -1, nullptr},  // runs past the message
        {{0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 3, -1, nullptr},
    };
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.n);
        Ctx c = client(VQL_CIPHER_SEED);
        EXPECT_EQ(read(c.c, msg(cs.head, cs.n)), cs.rc);
        if (cs.rc != 0) {
            EXPECT_EQ(c->state, VQL_STATE_FAILED);
            continue;
        }
        EXPECT_EQ(c->state, VQL_STATE_TICKET);
        Bytes out = write(c.c);
        std::string h = to_hex(out);
        // The first four hex digits are the message header and are skipped. The length is
        // rewritten in its shortest form: 84 00 00 00 05 comes in, and the element goes out again
        // as 00 05.
        EXPECT_EQ(h.substr(4, strlen(cs.written)), cs.written);
        // Header, element head and content. For the 5-octet ticket with head "0005" that is 2 + 2
        // + 5 = 9 octets.
        EXPECT_EQ(out.size(), 2 + strlen(cs.written) / 2 + cs.n);
    }
}

TEST(Vql, HeaderAndErrorMessageEdges) {
    Ctx c = client(VQL_CIPHER_AES128);
    // A marker that shows whether a message touched the text.
    strcpy(c->errorText, "kept");
    struct Case {
        const char *why;
        Bytes msg;
        int rc;
        int32_t cipher;
        const char *text;
    } cases[] = {
        {"selector 0 reads as 1", {0x00, 0x00}, 0, 1, "kept"},
        {"selector 7 reads as 1", {0x00, 0x07}, 0, 1, "kept"},
        {"selector 2 kept", {0x00, 0x02}, 0, 2, "kept"},
        {"one octet", {0x00}, VQL_ERR_HEADER, 2, "kept"},
        {"error of 7 octets keeps the text", {0x03, 0x01, 0, 0, 0, 0, 5}, 0, 1, "kept"},
        {"error with octet 2 set", {0x03, 0x01, 1, 0, 0, 0, 5}, VQL_ERR_HEADER, 1, "kept"},
        {"error of 6 octets", {0x03, 0x01, 0, 0, 0, 0}, VQL_ERR_HEADER, 1, "kept"},
        {"error with text", {0x03, 0x02, 0, 0, 0, 0, 5, 'h', 'i'}, 0, 2, "hi"},
    };
    // The cases share one context and depend on their order: a refused message leaves the cipher
    // of the case before it. "one octet" expects 2, for example, because "selector 2 kept" has
    // just set it.
    for (auto &cs : cases) {
        SCOPED_TRACE(cs.why);
        EXPECT_EQ(read(c.c, cs.msg), cs.rc);
        EXPECT_EQ(c->cipher, cs.cipher);
        EXPECT_STREQ(c->errorText, cs.text);
    }
    // 7 octets of head and 256 of text, one more than the reader takes. Dropping the last one
    // below gives 262 octets and the longest text, 255 characters.
    Bytes long263{0x03, 0x01, 0, 0, 0, 0, 1};
    long263.insert(long263.end(), 256, 'x');
    EXPECT_EQ(read(c.c, long263), VQL_ERR_HEADER);
    Bytes max262 = long263;
    max262.pop_back();
    EXPECT_EQ(read(c.c, max262), 0);
    // 255 characters need 256 octets with the terminating zero, so this buffer is one too short
    // and the next one fits exactly.
    char small[255];
    EXPECT_EQ(VQL_GetErrorMsg(small, sizeof small, c.c), VQL_ERR_BUFFER);
    char big[256];
    EXPECT_EQ(VQL_GetErrorMsg(big, sizeof big, c.c), 0);
    EXPECT_EQ(strlen(big), 255u);

    // Writing: capacity 9 or less, a server asked for a request, a client asked for a confirm.
    Bytes b(64);
    int32_t len = 0;
    EXPECT_EQ(VQL_HEADER_Write(b.data(), &len, 9, c.c), VQL_ERR_ARGUMENT);
    EXPECT_EQ(VQL_HEADER_Write(b.data(), &len, 64, fresh_server().c), VQL_ERR_ARGUMENT);
    // States are forced here to reach combinations a handshake does not: a server writes its
    // confirm from VQL_STATE_ACCEPTED, which a client has no message for.
    c->state = VQL_STATE_ACCEPTED;
    EXPECT_EQ(VQL_HEADER_Write(b.data(), &len, 64, c.c), -1);
    c->state = VQL_STATE_READY;
    EXPECT_EQ(VQL_HEADER_Write(b.data(), &len, 100, c.c), VQL_ERR_BUFFER);  // 262 octets
}

// A confirm that does not resolve: nothing of the session is left to use, a new request
// follows with the same client key.
TEST(Vql, FailedConfirmForgetsTheSession) {
    Ctx c = client(VQL_CIPHER_AES128);
    Ctx s = fresh_server();
    ASSERT_EQ(read(s.c, write(c.c)), 0);
    Bytes confirm = write(s.c);
    // A ticket from an earlier session, kept by the client.
    memset(c->ticket, 1, 40);
    c->ticketLen = 40;
    Bytes bad = confirm;
    // The element's 48 octets run from index 4 to 51, so index 20 lies within it and the header
    // and lengths stay intact. The failure therefore comes from the content.
    bad[20] ^= 1;  // inside E
    EXPECT_EQ(read(c.c, bad), -1);
    EXPECT_EQ(c->state, VQL_STATE_READY);
    EXPECT_EQ(c->dataKeyLen, 0);
    EXPECT_EQ(c->ticketLen, 0);
    Bytes out(64);
    int32_t n = 0;
    // With dataKeyLen at 0 there is no key to work with, and each direction reports its own code.
    EXPECT_EQ(VQL_DATA_Encrypt(out.data(), &n, out.data(), 16, c.c), VQL_ERR_ENCRYPT);
    EXPECT_EQ(VQL_DATA_Decrypt(out.data(), &n, out.data(), 16, c.c), VQL_ERR_DECRYPT);
    Bytes again = write(c.c);
    // 01 opens a request and 04 a ticket message, so this shows that the earlier ticket is not
    // sent after the failure.
    EXPECT_EQ(again[0], 0x01);
    Ctx s2 = fresh_server();
    ASSERT_EQ(read(s2.c, again), 0);
    EXPECT_EQ(key_of(s2->clientKey, 16), key_of(c->clientKey, 16));
}

TEST(Vql, DataCalls) {
    Ctx c = client(VQL_CIPHER_SEED);
    memset(c->dataKey, 3, 16);
    c->dataKeyLen = 16;
    Bytes in(16, 9), a(32), b(32);
    int32_t n = 0, m = 0;
    ASSERT_EQ(VQL_DATA_Encrypt(a.data(), &n, in.data(), 16, c.c), 0);
    ASSERT_EQ(VQL_DATA_Encrypt(b.data(), &m, in.data(), 16, c.c), 0);
    // The input already fills one block, so padding adds a second: 16 octets in, 32 out.
    EXPECT_EQ(n, 32);
    EXPECT_EQ(a, b);  // a zero IV on every call
    // In place, and bad padding.
    ASSERT_EQ(VQL_DATA_Decrypt(a.data(), &n, a.data(), 32, c.c), 0);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + n), in);
    // These 16 octets were not made by encrypting, and under this key they do not decrypt to valid
    // padding. Key and input are fixed, so the outcome is the same on each run.
    EXPECT_EQ(VQL_DATA_Decrypt(a.data(), &n, in.data(), 16, c.c), VQL_ERR_DECRYPT);
    c->state = VQL_STATE_FAILED;
    EXPECT_EQ(VQL_DATA_Encrypt(a.data(), &n, in.data(), 16, c.c), VQL_ERR_ARGUMENT);
    c->state = VQL_STATE_READY;
    c->cipher = 9;  // no cipher: the octets pass unchanged
    ASSERT_EQ(VQL_DATA_Encrypt(a.data(), &n, in.data(), 16, c.c), 0);
    EXPECT_EQ(Bytes(a.begin(), a.begin() + n), in);
    EXPECT_EQ(VQL_DATA_Encrypt(a.data(), &n, in.data(), 16, nullptr), VQL_ERR_ARGUMENT);

    EXPECT_EQ(VQL_SetValidPeriod(c.c, 0), VQL_ERR_ARGUMENT);
    EXPECT_EQ(VQL_SetValidPeriod(nullptr, 5), VQL_ERR_ARGUMENT);
    Ctx s = fresh_server();
    EXPECT_EQ(VQL_SetValidPeriod(s.c, 0), VQL_ERR_ARGUMENT);
    // The refused 0 must leave the starting lifetime as it was.
    EXPECT_EQ(s->validPeriod, 7200);
}

TEST(Vql, FrameHeaders) {
    BYTE b[6];
    ASSERT_EQ(VQL_MASTER_Write(b, 0x1234, 0xFFFE), 0);
    // Two fixed octets, 21 25, then both 16-bit numbers in big-endian order. Changing the second
    // fixed octet to 26 below is enough to have the header refused.
    EXPECT_EQ(to_hex(Bytes(b, b + 6)), "21251234fffe");
    uint16_t f = 0, s = 0;
    ASSERT_EQ(VQL_MASTER_Read(&f, &s, b), 0);
    EXPECT_EQ(f, 0x1234);
    EXPECT_EQ(s, 0xFFFE);
    b[1] = 0x26;
    EXPECT_EQ(VQL_MASTER_Read(&f, &s, b), VQL_ERR_HEADER);
    EXPECT_EQ(VQL_MASTER_Write(nullptr, 1, 2), VQL_ERR_ARGUMENT);

    struct Case {
        int flag;
        uint32_t length;
        const char *hex;
        uint32_t back;
    } cases[] = {
        {0, 5, "00000005", 5},
        {1, 5, "80000005", 5},
        {7, 0x7FFFFFFF, "ffffffff", 0x7FFFFFFF},
        {0, 0xFFFFFFFF, "7fffffff", 0x7FFFFFFF},  // bit 31 does not fit
        {0, 0x01020304, "01020304", 0x01020304},
    };
    // The top bit of the four big-endian octets is the flag and the other 31 are the length: flag
    // 1 with length 5 gives 80000005. A flag of 7 is read back as 1.
    for (auto &c : cases) {
        ASSERT_EQ(VQL_DATAHEAD_Write(b, c.flag, c.length), 0);
        EXPECT_EQ(to_hex(Bytes(b, b + 4)), c.hex);
        int flag = -1;
        uint32_t len = 0;
        ASSERT_EQ(VQL_DATAHEAD_Read(&flag, &len, b), 0);
        EXPECT_EQ(flag, c.flag ? 1 : 0);
        EXPECT_EQ(len, c.back);
    }
}

}  // namespace

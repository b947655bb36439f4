// Hash_DRBG and HMAC_DRBG against an independent SP 800-90A model (drbg_model.py, Python with
// hashlib/hmac): outputs and working state after every instantiate, reseed and generate, for the
// four hashes, with and without nonce, personalisation, additional input, explicit and automatic
// reseeds and prediction resistance; and the one-shots from caller entropy.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "oxu_cc-3.2/hash_drbg.h"
#include "oxu_cc-3.2/hmac_drbg.h"
#include "process.h"
#include "vectors.h"

using namespace krel_test;

namespace {

// Replays a script printed by the Python model against the library and compares each result.
// run_model splits the script into words, the Drbg interface hides which generator is driven, and
// the test walks the lines in order: a case line makes a generator, inst seeds it, reseed and gen
// advance it, and state compares its working values and counter. Later lines act on the generator
// of the last case, so their order cannot change. An empty byte string travels as "-" in both
// directions.
Bytes hex_or_empty(const std::string &s) { return s == "-" ? Bytes() : from_hex(s); }
// Zero length becomes "-" rather than an empty string, so a zero-bit request compares equal to the
// model's field.
std::string hexOf(const BYTE *p, size_t n) { return n == 0 ? "-" : to_hex(p, n); }
// data() of an empty vector may or may not be null, so this pins it to null with length 0.
const BYTE *ptr(const Bytes &b) { return b.empty() ? nullptr : b.data(); }

// The model's output, one vector of words per line.
std::vector<std::vector<std::string>> run_model() {
    std::string cmd =
        std::string(KREL_PYTHON) + " " + source_path("crypto/core/tests/rand/drbg_model.py");
    std::vector<std::vector<std::string>> lines;
    const std::string text = krel_test::run_ok(cmd);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting on whitespace would lose an empty field and shift those after it, hence the
        // "-" placeholder.
        std::istringstream ws(line);
        std::vector<std::string> w;
        std::string word;
        while (ws >> word) w.push_back(word);
        if (!w.empty()) lines.push_back(w);
    }
    return lines;
}

// One interface over the two generators so the same script drives both.
class Drbg {
public:
    virtual ~Drbg() = default;
    virtual int inst(int hidx, int pr, const Bytes &e, const Bytes &n, const Bytes &p) = 0;
    virtual int reseed(const Bytes &e, const Bytes &a) = 0;
    // out must hold (bits + 7) / 8 bytes. The entropy e serves a reseed made inside the request,
    // for prediction resistance or a reached interval.
    virtual int gen(BYTE *out, BT32 bits, const Bytes &e, const Bytes &a, int pr) = 0;
    virtual void set_interval(BT32 v) = 0;
    virtual BT32 interval() const = 0;
    virtual std::string state() const = 0;  // "V C-or-Key counter" as the model prints it
    virtual int one_shot(BYTE *out, BT32 bits, const Bytes &e) = 0;
};

class HashDrbg : public Drbg {
    HashDRBGState st_;

public:
    int inst(int hidx, int pr, const Bytes &e, const Bytes &n, const Bytes &p) override {
        return HASHDRBG_InstantiateEntIn(&st_, hidx, 256, pr, ptr(e), (BT32)e.size(), ptr(n),
                                         (BT32)n.size(), ptr(p), (BT32)p.size());
    }
    int reseed(const Bytes &e, const Bytes &a) override {
        return HASHDRBG_ReseedEntIn(&st_, ptr(e), (BT32)e.size(), ptr(a), (BT32)a.size());
    }
    int gen(BYTE *out, BT32 bits, const Bytes &e, const Bytes &a, int pr) override {
        // The request asks for strength 128 from an instance made with 256, so the strength check
        // is not what a script failure points to.
        return HASHDRBG_GenerateRandEntIn(out, &st_, bits, 128, ptr(e), (BT32)e.size(), ptr(a),
                                          (BT32)a.size(), pr);
    }
    void set_interval(BT32 v) override { st_.reseedInterval = v; }
    BT32 interval() const override { return st_.reseedInterval; }
    std::string state() const override {
        // seedLen counts bits: 440 prints 55 bytes of V and of C, and array bytes past that are
        // left out.
        return hexOf(st_.V, st_.seedLen / 8) + " " + hexOf(st_.C, st_.seedLen / 8) + " " +
               std::to_string(st_.reseedCounter);
    }
    // Works on no member state, so the test may call it on an object that was never instantiated.
    int one_shot(BYTE *out, BT32 bits, const Bytes &e) override {
        return HASHDRBG_RNG(out, bits, ptr(e), (BT32)e.size());
    }
};

class HmacDrbg : public Drbg {
    HMACDRBGState st_;

public:
    int inst(int hidx, int pr, const Bytes &e, const Bytes &n, const Bytes &p) override {
        return HMACDRBG_InstantiateEntIn(&st_, hidx, 256, pr, ptr(e), (BT32)e.size(), ptr(n),
                                         (BT32)n.size(), ptr(p), (BT32)p.size());
    }
    int reseed(const Bytes &e, const Bytes &a) override {
        return HMACDRBG_ReseedEntIn(&st_, ptr(e), (BT32)e.size(), ptr(a), (BT32)a.size());
    }
    int gen(BYTE *out, BT32 bits, const Bytes &e, const Bytes &a, int pr) override {
        return HMACDRBG_GenerateRandEntIn(out, &st_, bits, 128, ptr(e), (BT32)e.size(), ptr(a),
                                          (BT32)a.size(), pr);
    }
    void set_interval(BT32 v) override { st_.reseedInterval = v; }
    BT32 interval() const override { return st_.reseedInterval; }
    std::string state() const override {
        // V and Key are both outLen bits long: 256 prints 32 bytes of each.
        return hexOf(st_.V, st_.outLen / 8) + " " + hexOf(st_.Key, st_.outLen / 8) + " " +
               std::to_string(st_.reseedCounter);
    }
    int one_shot(BYTE *out, BT32 bits, const Bytes &e) override {
        return HMACDRBG_RNG(out, bits, ptr(e), (BT32)e.size());
    }
};

std::unique_ptr<Drbg> make(const std::string &kind) {
    if (kind == "hash") return std::make_unique<HashDrbg>();
    return std::make_unique<HmacDrbg>();
}

// Output buffer with a guard area: nothing past ceil(bits / 8) bytes may be written.
struct Guarded {
    Bytes buf;
    size_t n;
    // For 225 bits, n is 29 and the buffer 45 bytes, so bytes 29 to 44 form the guard.
    explicit Guarded(BT32 bits) : buf((bits + 7) / 8 + 16, 0xa5), n((bits + 7) / 8) {}
    bool intact() const {
        for (size_t i = n; i < buf.size(); ++i)
            if (buf[i] != 0xa5) return false;
        return true;
    }
};

TEST(DrbgModel, EveryCaseMatchesTheModel) {
    auto lines = run_model();
    // A floor on the script's length, so a model that prints little or nothing cannot pass for
    // lack of comparisons.
    ASSERT_GT(lines.size(), 1000u);
    std::unique_ptr<Drbg> d;
    std::string where;
    std::map<std::string, int> cases, gens, reseeds, one_shots;
    int other_pr = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto &w = lines[i];
        const std::string ctx = "model line " + std::to_string(i + 1) + " (" + where + ")";
        if (w[0] == "case") {
            ASSERT_EQ(w.size(), 5u);
            // The new generator holds no usable state until the inst line that must come next.
            d = make(w[1]);
            where = w[1] + " hash " + w[2] + " pr " + w[3] + " interval " + w[4];
            cases[w[1] + w[2]]++;
        } else if (w[0] == "inst") {
            ASSERT_EQ(w.size(), 4u);
            // Hash, prediction resistance and interval come from the line just before, so inst has
            // to follow its case line directly.
            const auto &c = lines[i - 1];
            ASSERT_EQ(d->inst(std::stoi(c[2]), std::stoi(c[3]), hex_or_empty(w[1]),
                              hex_or_empty(w[2]), hex_or_empty(w[3])),
                      0)
                << ctx;
            EXPECT_EQ(d->interval(), RNG_RESEED_INTERVAL);
            // Has to come after instantiation, which stores the default interval checked above.
            d->set_interval((BT32)std::stoul(c[4]));
        } else if (w[0] == "state") {
            // Stops the test on a mismatch, because later outputs derive from this state and would
            // fail as well.
            ASSERT_EQ(d->state(), w[1] + " " + w[2] + " " + w[3]) << ctx;
        } else if (w[0] == "reseed") {
            ASSERT_EQ(d->reseed(hex_or_empty(w[1]), hex_or_empty(w[2])), 0) << ctx;
            reseeds[where.substr(0, 4)]++;
        } else if (w[0] == "gen") {
            ASSERT_EQ(w.size(), 6u);
            BT32 bits = (BT32)std::stoul(w[1]);
            int pr = std::stoi(w[2]);
            // Any value but 1 asks for no prediction resistance.
            if (pr == 0 && (gens[where.substr(0, 4)] % 2) == 1) {
                pr = 2;
                ++other_pr;
            }
            Guarded out(bits);
            ASSERT_EQ(d->gen(out.buf.data(), bits, hex_or_empty(w[3]), hex_or_empty(w[4]), pr), 0)
                << ctx;
            EXPECT_EQ(hexOf(out.buf.data(), out.n), w[5]) << ctx << " bits " << bits;
            EXPECT_TRUE(out.intact()) << ctx;
            gens[where.substr(0, 4)]++;
        } else if (w[0] == "oneshot") {
            BT32 bits = (BT32)std::stoul(w[2]);
            // A separate object, so the generator of the current case keeps its state for the
            // lines that follow.
            auto os = make(w[1]);
            Guarded out(bits);
            ASSERT_EQ(os->one_shot(out.buf.data(), bits, hex_or_empty(w[3])), 0) << ctx;
            EXPECT_EQ(hexOf(out.buf.data(), out.n), w[4]) << ctx;
            EXPECT_TRUE(out.intact()) << ctx;
            one_shots[w[1]]++;
        } else if (w[0] != "end") {
            FAIL() << "unknown model line: " << w[0];
        }
    }
    // Both generators and all four hashes really went through the script.
    for (const char *k : {"hash", "hmac"}) {
        // Builds the keys as the case branch did: "hash" and 0 give "hash0".
        for (int h = 0; h < 4; ++h) EXPECT_GT(cases[k + std::to_string(h)], 0) << k << h;
        EXPECT_GT(gens[k], 0) << k;
        EXPECT_GT(reseeds[k], 0) << k;
        EXPECT_GT(one_shots[k], 0) << k;
    }
    // Shows that at least one request really went out with 2 in place of 0.
    EXPECT_GT(other_pr, 0);
}

}  // namespace

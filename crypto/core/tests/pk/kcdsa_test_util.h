// KCDSA test helpers: records from hex, the published examples, a random source that replays
// given octets, and the Python model (kcdsa_model.py) as a pipe.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hexutil.h"
#include "kcdsa_internal.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/sha.h"
#include "process.h"
#include "vectors.h"

namespace kcdsa_test {

using krel_test::Bytes;

inline MINT mint_hex(const std::string &hex) {
    MINT x;
    EXPECT_EQ(MINT_SetByHexString(&x, hex.c_str()), 0) << hex;
    oxu::pk::normalise(&x);
    return x;
}

// normalise works in place, so a copy is taken and the caller's value stays as it was. Tests
// compare numbers through this text, so a mismatch prints both values.
inline std::string hex_of(const MINT &x) {
    MINT t = x;
    oxu::pk::normalise(&t);
    std::vector<BYTE> b(4 * MINT_MAX_WORDS + 4);
    BWT n = 0;
    MINT_WriteInByteArray(b.data(), &n, &t);
    return krel_test::to_hex(b.data(), n);
}

// The width is set by len and not by the value, as nonces of qLen octets and an R of 28 octets
// need.
inline Bytes octets(const MINT &x, size_t len) {
    Bytes b(len);
    MINT_WriteLSNByteInByteArray(b.data(), (BWT)len, &x);
    return b;
}

struct HashCase {
    const char *name;  // hashlib's, or "has160"
    const HashAlgDesc *desc;
};
// The list is built once and lives until the program ends, so a pointer to an element can be kept,
// as the model test does in its cases.
inline const std::vector<HashCase> &all_hashes() {
    static const std::vector<HashCase> v = {{"has160", &has160}, {"sha1", &sha1},
                                            {"sha224", &sha224}, {"sha256", &sha256},
                                            {"sha384", &sha384}, {"sha512", &sha512}};
    return v;
}
inline const HashAlgDesc *hash_named(const std::string &vectorName) {
    if (vectorName == "HAS160") return &has160;
    if (vectorName == "SHA224") return &sha224;
    if (vectorName == "SHA256") return &sha256;
    return nullptr;
}

// Hashes a followed directly by b; with z_of(y) as a and the message as b this is the H that gets
// signed. The buffer starts at the largest digest size and is cut to the n octets reported.
inline Bytes digest(const HashAlgDesc *h, const Bytes &a, const Bytes &b = Bytes()) {
    HashContext ctx;
    HASH_Initialize(&ctx, h);
    HASH_Update(&ctx, a.data(), (BWT)a.size());
    HASH_Update(&ctx, b.data(), (BWT)b.size());
    Bytes out(HASH_MAX_DIGEST_LEN);
    BWT n = 0;
    HASH_Finalize(out.data(), &n, &ctx);
    out.resize(n);
    return out;
}

// One published example: domain, keys, generation evidence and the signature of M.
struct Example {
    std::string name;
    const HashAlgDesc *hash;
    BWT pBits, qBits;
    KCDSAParam param;
    // H is the generator base h, which the replay hands out through rand_base, and not a hash
    // value; k is the published nonce.
    MINT J, H, x, y, k;
    Bytes seed, msg, R;
    MINT s;
    BT32 count;
};

inline std::vector<Example> ttak_examples() {
    std::vector<Example> out;
    for (const auto &c :
         krel_test::read_cavp(krel_test::vector_path("KCDSA/ttak-ko-12.0001-r4-appendix2.txt"))) {
        Example e;
        e.name = c.sections.begin()->first;
        e.hash = hash_named(c.at("Hash"));
        memset(&e.param, 0, sizeof e.param);
        e.param.p = mint_hex(c.at("P"));
        e.param.q = mint_hex(c.at("Q"));
        e.param.g = mint_hex(c.at("G"));
        e.seed = krel_test::from_hex(c.at("Seed"));
        memcpy(e.param.seedBytes, e.seed.data(), e.seed.size());
        e.param.seedLen = (BT32)e.seed.size();
        e.count = (BT32)std::stoul(c.at("Count"));
        e.param.count = e.count;
        e.pBits = MINT_GetBitLength(&e.param.p);
        e.qBits = MINT_GetBitLength(&e.param.q);
        e.J = mint_hex(c.at("J"));
        e.H = mint_hex(c.at("H"));
        e.x = mint_hex(c.at("X"));
        e.y = mint_hex(c.at("Y"));
        e.k = mint_hex(c.at("KKEY"));
        e.msg = krel_test::from_hex(c.at("M"));
        e.R = krel_test::from_hex(c.at("R"));
        e.s = mint_hex(c.at("S"));
        out.push_back(e);
    }
    // Tests loop over this list, so an empty one would pass without testing anything; the count
    // makes that visible.
    EXPECT_EQ(out.size(), 3u);
    return out;
}

// p_kcdsa1's z: the zLen low octets of y.
inline Bytes z_of(const MINT &y, const HashAlgDesc *h) {
    return octets(y, (h == &sha384 || h == &sha512) ? 128 : 64);
}

// A random source that hands out fixed octets: drbg returns `drbgOut` (or fails with
// `drbgCode`), RANDHASH adds nothing, and generator bases come from `base`.
struct Replay {
    // This state is static and outlives a test: set drbgOut and drbgCode before use, and put
    // drbgCode back to 0 after a failure test.
    static Bytes drbgOut;
    static int drbgCode;
    static MINT base;
    static int drbg(BYTE *out, BT32 bits) {
        if (drbgCode != 0) return drbgCode;
        size_t n = (bits + 7) / 8;
        // Values are right-aligned in the n octets asked for. For 160 bits n is 20: 19 stored
        // octets get one zero in front, and of 24 stored octets the last 20 are used. Every call
        // hands out the same octets again.
        Bytes v = drbgOut;
        v.insert(v.begin(), n > v.size() ? n - v.size() : 0, 0);
        memcpy(out, v.data() + (v.size() - n), n);
        return 0;
    }
    static int mix_init(RandHashContext *) { return 0; }
    static void mix(BYTE *out, BT32 len, RandHashContext *) { memset(out, 0, len); }
    static int rand_base(MINT *h, BWT) {
        *h = base;
        return 0;
    }
    static oxu::pk::KcdsaRandom source() { return {drbg, mix_init, mix, rand_base}; }
};
inline Bytes Replay::drbgOut;
inline int Replay::drbgCode = 0;
inline MINT Replay::base;

// The Python model: one request line in, one answer line out per request.
inline std::vector<std::string> run_model(const std::string &requests) {
    std::string script = krel_test::source_path("crypto/core/tests/pk/kcdsa_model.py");
    // Answers are matched to requests by position, so the caller has to check their number.
    krel_test::RunResult r = krel_test::run_shell("python3 " + script, requests);
    EXPECT_EQ(r.status, 0) << "the model failed (python3 and rhash must be installed)\n" << r.err;
    std::vector<std::string> out = krel_test::split_lines(r.out);
    return out;
}

// An empty field would leave nothing between the blanks of a request line; the dash holds its
// place.
inline std::string hex_or_dash(const Bytes &b) { return b.empty() ? "-" : krel_test::to_hex(b); }

}  // namespace kcdsa_test

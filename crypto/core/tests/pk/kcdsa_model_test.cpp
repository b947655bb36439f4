// KCDSA against the independent Python model (kcdsa_model.py) on random inputs, for every hash
// (HAS-160, SHA-1, SHA-224 to SHA-512) and both z rules: the caller's z (kcdsa), z from y
// (p_kcdsa1) and the caller's hash value. Signatures go both ways: the model's (with a chosen
// nonce) must verify here, ours must verify in the model, and with the same nonce and hash value
// both sign alike.
#include <gtest/gtest.h>

#include <cstdio>

#include "kcdsa_test_util.h"

#include "kcdsa_core.cpp"

using namespace kcdsa_test;
using krel_test::Bytes;
using krel_test::to_hex;

namespace {

enum Mode { kCallerZ, kPublicZ, kHashValue };
const char *const kModeName[] = {"z", "y", "h"};

struct Case {
    const Example *ex;
    const HashCase *hash;
    Mode mode;
    Bytes msg, z;  // msg is H itself in kHashValue
    MINT k;
    KCDSASignature ours;
};

// A message may be empty; its pointer must still be given.
const BYTE *data_of(const Bytes &b) {
    static const BYTE kNone = 0;
    return b.empty() ? &kNone : b.data();
}

std::string domain_args(const Example &e) {
    return hex_of(e.param.p) + " " + hex_of(e.param.q) + " " + hex_of(e.param.g);
}

std::string zarg(const Case &c) {
    if (c.mode == kCallerZ) return to_hex(c.z);
    if (c.mode == kPublicZ) return hex_of(c.ex->y);
    return "-";
}

int our_sign(KCDSASignature *sig, const Case &c) {
    const Example &e = *c.ex;
    BWT n = (BWT)c.msg.size();
    if (c.mode == kCallerZ)
        return KCDSA_SSA_S0(sig, data_of(c.msg), n, &e.x, &e.param, c.hash->desc, c.z.data());
    if (c.mode == kPublicZ)
        return KCDSA_SSA_S(sig, data_of(c.msg), n, &e.x, &e.param, c.hash->desc, &e.y);
    return KCDSA_SSA_S_Hash(sig, data_of(c.msg), n, &e.x, &e.param, c.hash->desc, &e.y);
}

int our_verify(const KCDSASignature *sig, const Case &c) {
    const Example &e = *c.ex;
    BWT n = (BWT)c.msg.size();
    if (c.mode == kCallerZ)
        return KCDSA_SSA_V0(sig, data_of(c.msg), n, &e.y, &e.param, c.hash->desc, c.z.data());
    if (c.mode == kPublicZ)
        return KCDSA_SSA_V(sig, data_of(c.msg), n, &e.y, &e.param, c.hash->desc);
    return KCDSA_SSA_V_Hash(sig, data_of(c.msg), n, &e.y, &e.param, c.hash->desc);
}

// The stream variants over the same octets.
int our_verify_file(const KCDSASignature *sig, const Case &c) {
    FILE *fp = tmpfile();
    if (fp == nullptr) return -99;
    if (!c.msg.empty()) fwrite(c.msg.data(), 1, c.msg.size(), fp);
    rewind(fp);
    const Example &e = *c.ex;
    int rc = c.mode == kCallerZ
                 ? KCDSA_SSA_V0_File(sig, fp, 0xFFFFFFFFu, &e.y, &e.param, c.hash->desc, c.z.data())
                 : KCDSA_SSA_V_File(sig, fp, 0xFFFFFFFFu, &e.y, &e.param, c.hash->desc);
    fclose(fp);
    return rc;
}

TEST(KcdsaModel, RandomInputsAgreeBothWays) {
    std::vector<Example> examples = ttak_examples();
    uint64_t seed = 0x6b636473;
    std::vector<Case> cases;
    for (const Example &e : examples) {
        if (e.pBits > 1024 && e.qBits != 224) continue;  // 1024/160 and 2048/224 suffice
        for (const HashCase &h : all_hashes()) {
            for (Mode m : {kCallerZ, kPublicZ, kHashValue}) {
                Case c;
                c.ex = &e;
                c.hash = &h;
                c.mode = m;
                Bytes len = krel_test::random_bytes(1, seed);
                c.msg = m == kHashValue ? krel_test::random_bytes(h.desc->digestLen, seed)
                                        : krel_test::random_bytes(len[0] % 90, seed);
                c.z = krel_test::random_bytes(64, seed);  // the model takes the first zLen
                // A nonce below q: one octet shorter than q, never zero.
                Bytes k = krel_test::random_bytes((e.qBits + 7) / 8 - 1, seed);
                k.back() |= 1;
                c.k = mint_hex(to_hex(k));
                ASSERT_EQ(our_sign(&c.ours, c), 0) << h.name << " " << kModeName[m];
                cases.push_back(c);
            }
        }
    }

    std::string req;
    for (const Case &c : cases) {
        std::string common =
            std::string(c.hash->name) + " " + kModeName[c.mode] + " " + domain_args(*c.ex);
        req += "sign " + common + " " + hex_of(c.ex->x) + " " + hex_of(c.k) + " " +
               hex_or_dash(c.msg) + " " + zarg(c) + "\n";
        BWT hLen = c.hash->desc->digestLen;
        req += "verify " + common + " " + hex_of(c.ex->y) + " " + hex_or_dash(c.msg) + " " +
               zarg(c) + " " + to_hex(c.ours.R, hLen) + " " + hex_of(c.ours.s) + "\n";
    }
    std::vector<std::string> answers = run_model(req);
    ASSERT_EQ(answers.size(), 2 * cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.ex->name + " " + c.hash->name + " " + kModeName[c.mode]);
        EXPECT_EQ(answers[2 * i + 1], "ok") << "our signature, checked by the model";
        std::istringstream in(answers[2 * i]);
        std::string Rhex, Shex;
        in >> Rhex >> Shex;
        if (Rhex == "retry") continue;  // k = e: the nonce is redrawn
        KCDSASignature theirs;
        memset(&theirs, 0, sizeof theirs);
        Bytes R = krel_test::from_hex(Rhex);
        memcpy(theirs.R, R.data(), R.size());
        theirs.s = mint_hex(Shex);
        EXPECT_EQ(our_verify(&theirs, c), 0) << "the model's signature, checked here";
        if (c.mode != kHashValue) {
            EXPECT_EQ(our_verify_file(&theirs, c), 0);
            Case changed = c;
            changed.msg.push_back(0);
            EXPECT_EQ(our_verify(&theirs, changed), -1);
        }

        if (c.mode == kHashValue) {
            // Same nonce, same H: the same signature octet for octet.
            oxu::pk::KcdsaDomain d;
            ASSERT_EQ(oxu::pk::kcdsa_domain(&d, &c.ex->param), 0);
            Replay::drbgOut = octets(c.k, d.qLen);
            Replay::drbgCode = 0;
            KCDSASignature sig;
            ASSERT_EQ(oxu::pk::kcdsa_sign_digest(&sig, c.msg.data(), (BWT)c.msg.size(), &c.ex->x, d,
                                                 c.hash->desc, Replay::source()),
                      0);
            EXPECT_EQ(to_hex(sig.R, R.size()), Rhex);
            EXPECT_EQ(hex_of(sig.s), hex_of(theirs.s));
        }
    }
}

}  // namespace

// Helpers of the CMP tests: typed values, DER in hex, the independent dialect schema.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "derive_counter.h"
#include "keys_test_util.h"
#include "oxu_ce-3.2/cmp.h"
#include "oxu_ce-3.2/oid.h"
#include "vectors.h"
#include "cert_test_util.h"

namespace cmptest {

using namespace certtest;
using krel_test::Bytes;

// Upper-case hex, as the Python snippets print it.
inline std::string hexs(const Bytes &b) {
    std::string s = krel_test::to_hex(b);
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}
// Pseudo-random octets for differential tests.
inline Bytes rnd(size_t n) {
    static uint64_t seed = 0x636d7031;
    return krel_test::random_bytes(n, seed);
}

// Runs the dialect schema over the values' DER (strict decode, byte-equal re-encode).
inline std::string dialect(const std::string &type, const std::vector<Bytes> &ders) {
    std::string cmd = std::string(KREL_PYTHON) + " " +
                      krel_test::source_path("crypto/engine/tests/cmp/cmp_dialect.py") + " " + type;
    for (const Bytes &d : ders) cmd += " " + hexs(d);
    std::string out;
    run(cmd, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Runs a Python snippet (Debian's interpreter: pyasn1-modules, cryptography, hashlib).
inline std::string py(const std::string &code) {
    std::string path = write_file("snippet.py", Bytes(code.begin(), code.end()));
    std::string out;
    int rc = run(std::string(KREL_PYTHON) + " " + path, &out);
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Decodes der with the descriptor and checks that it encodes back to the same octets.
template <class T>
Owned<T> reread(const ASNDescriptor *d, const Bytes &der) {
    Owned<T> v = decode<T>(d, der);
    EXPECT_TRUE(v) << "does not decode";
    if (v) {
        EXPECT_EQ(hexs(der_of((ASN *)v.get())), hexs(der));
    }
    return v;
}

inline Owned<AlgorithmIdentifier> alg(int nid) {
    Owned<AlgorithmIdentifier> a(make<AlgorithmIdentifier>(AD_AlgorithmIdentifier));
    EXPECT_EQ(AlgorithmIdentifier_SetNid(a.get(), nid, nullptr), 0);
    return a;
}

// The iteration count of a PasswordBasedMac identifier, replaced in place (what a sender that
// picks its own count puts on the wire).
inline void set_pbm_count(AlgorithmIdentifier *a, int32_t count) {
    ASSERT_NE(a->parameters, nullptr);
    Owned<PBMParameter> p = decode<PBMParameter>(
        AD_PBMParameter, Bytes(a->parameters->data, a->parameters->data + a->parameters->len));
    ASSERT_TRUE(p);
    ASNInt_SetInt(p->iterationCount, count);
    ASSERT_EQ(ASNAny_SetASN(a->parameters, (ASN *)p.get()), 0);
}

// A signature proof (sha1WithRSA) over poposkInput, for a template without key: authInfo names
// sender when given, else is a publicKeyMAC of k's public key under macAlg and secret.
inline void add_input_pop(CertReqMsg *crm, const Key &k, const GeneralName *sender,
                          const AlgorithmIdentifier *macAlg = nullptr,
                          const char *secret = nullptr) {
    ASNSeq_NewOptional((ASN **)&crm->pop, &crm->seq);
    ASNChoice_Select(crm->pop, POP_SIGNATURE);
    POPOSigningKey *sk = (POPOSigningKey *)crm->pop->choice;
    ASNSeq_NewOptional((ASN **)&sk->poposkInput, &sk->seq);
    POPOSigningKeyInput *in = sk->poposkInput;
    in->publicKey->seq.asn.copy(&in->publicKey->seq.asn, (ASN *)k.spki.get());
    if (sender != nullptr) {
        ASNChoice_Select(in->authInfo, AUTHINFO_SENDER);
        EXPECT_EQ(in->authInfo->choice->copy(in->authInfo->choice, (const ASN *)sender), 0);
    } else {
        ASNChoice_Select(in->authInfo, AUTHINFO_PUBLIC_KEY_MAC);
        PKMACValue *mv = (PKMACValue *)in->authInfo->choice;
        mv->algId->seq.asn.copy(&mv->algId->seq.asn, (const ASN *)macAlg);
        Bytes spki = der_of((ASN *)k.spki.get());
        ASNBuf b = {spki.data(), (int32_t)spki.size(), 0};
        ASNBuf *mac = nullptr;
        EXPECT_EQ(CMP_MakePasswordBasedMac(&mac, &b, mv->algId, (const BYTE *)secret,
                                           (int)strlen(secret)),
                  0);
        ASNBitStr_SetASNBuf(mv->value, mac);
        free(mac);
    }
    AlgorithmIdentifier_SetNid(sk->algorithmIdentifier, 55, nullptr);
    Bytes der = der_of((ASN *)in);
    ASNBuf *sig = nullptr;
    EXPECT_EQ(CKM_SignByPublicKeyInfo(&sig, nullptr, der.data(), (BWT)der.size(), k.pki.get(),
                                      k.spki.get(), nullptr, &sha1),
              0);
    ASNBitStr_SetASNBuf(sk->signature, sig);
    free(sig);
}

}  // namespace cmptest

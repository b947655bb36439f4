// rsa0 tests: the core's RSA test helpers (key records, OpenSSL twins, octets) and one key per
// size for the whole program.
#pragma once
#include <map>

#include "oxu_ce-3.2/rsa0.h"
#include "rsa_test_util.h"

namespace rsa0_test {

using krel_test::Bytes;
using rsa_test::octets;
using rsa_test::RsaPri;
using rsa_test::RsaPub;

// One key of this scheme's own generator and its OpenSSL twin, made once per program.
struct KeyPair {
    RsaPri pri;
    RsaPub pub;
    EVP_PKEY *pkey;
    size_t k;
};
inline const KeyPair &shared_key(BWT bits) {
    static std::map<BWT, KeyPair> made;
    auto it = made.find(bits);
    if (it != made.end()) return it->second;
    KeyPair &p = made[bits];
    EXPECT_EQ(RSA0_GenKey(&p.pri, &p.pub, bits), 0);
    p.pkey = rsa_test::to_openssl(p.pri);
    p.k = rsa_test::k_of(p.pub);
    return p;
}

}  // namespace rsa0_test

// Shared by the CMS tests: the content ciphers with their OIDs, and the pyasn1 strict decoder.
#pragma once
#include <string>
#include <vector>

#include "x509_test_util.h"

namespace cmstest {

struct Cipher {
    int nid;
    const char *oid;
};
const Cipher kCiphers[] = {{5, "1.2.410.200004.1.3"},    {6, "1.2.410.200004.1.4"},
                           {8, "1.2.410.200004.1.5"},    {9, "1.2.410.200004.1.6"},
                           {40, "1.2.410.200014.1.1.1"}, {100, "1.2.840.113549.3.2"},
                           {101, "1.2.840.113549.3.7"},  {102, "1.2.840.113549.3.9"},
                           {133, "1.3.14.3.2.7"},        {383, "1.2.410.200014.1.4.1"}};

// Output of data/strict_decode.py (one line per file) for the kind and files.
inline std::string strict_decode(const std::string &kind, const std::vector<std::string> &files) {
    std::string cmd = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                      "/crypto/engine/tests/cms/data/strict_decode.py " + kind;
    for (const std::string &f : files) cmd += " '" + f + "'";
    return x509_test::run(cmd);
}

}  // namespace cmstest

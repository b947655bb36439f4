// Shared by the CMS tests: the content ciphers with their OIDs, data content, and the pyasn1
// strict decoder.
#pragma once
#include <string>
#include <vector>

#include "asn_test_util.h"
#include "oxu_ce-3.2/pkcs12.h"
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

// A ContentInfo of type data (nid 68) around the octets.
inline asntest::Value data_content(const std::string &bytes) {
    asntest::Value ci(ASNSeq_New(AD_ContentInfo, nullptr, 0));
    asntest::Value os(ASNStr_New(AD_OctetString, nullptr, 0));
    ASNStr_Set((ASNStr *)os.get(), (const BYTE *)bytes.data(), (int32_t)bytes.size());
    EXPECT_EQ(ContentInfo_SetData((ContentInfo *)ci.get(), os.get(), 68), 0);
    return ci;
}

// Output of data/strict_decode.py (one line per file) for the kind and files.
inline std::string strict_decode(const std::string &kind, const std::vector<std::string> &files) {
    std::string cmd = std::string(KREL_PYTHON) + " " + KREL_TESTDATA_DIR +
                      "/crypto/engine/tests/cms/data/strict_decode.py " + kind;
    for (const std::string &f : files) cmd += " '" + f + "'";
    return x509_test::run(cmd);
}

}  // namespace cmstest

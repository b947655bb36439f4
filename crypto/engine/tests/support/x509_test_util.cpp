// See x509_test_util.h.
#include "x509_test_util.h"

#include <cctype>

#include "asn_test_util.h"
#include "hexutil.h"
#include "process.h"
#include "vectors.h"

namespace x509_test {

std::string run(const std::string &cmd) { return krel_test::run_ok(cmd); }

std::string python(const std::string &code) {
    // The "-" makes Python read its program from standard input, so quotes in the snippet need no
    // shell escaping.
    return krel_test::run_ok(std::string(KREL_PYTHON) + " -", code);
}

std::string python_strict(const std::string &code) {
    // The support directory goes on the path first, so the import on the next line can find its
    // module.
    return python("import sys\nsys.path.insert(0, '" +
                  krel_test::source_path("crypto/engine/tests/support") +
                  "')\nfrom pyasn1_strict import strict\n" + code);
}

std::string hex_of(const unsigned char *p, int n) {
    // A negative count is treated as zero; cast straight to size_t it would become a huge length.
    std::string s = krel_test::to_hex(p, n > 0 ? (size_t)n : 0);
    for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

std::string der_hex(const void *v) {
    krel_test::Bytes b = asntest::der_of((const ASN *)v);
    return b.empty() ? "<fail>" : hex_of(b.data(), (int)b.size());
}

}  // namespace x509_test

// Helpers for the character set, time and X.509 tests: run an oracle command or Python snippet,
// read its output.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "oxu_ce-3.2/asn1.h"

namespace x509_test {

// Runs a shell command and returns its standard output; a failed command fails the test.
std::string run(const std::string &cmd);

// Runs a Python snippet with Debian's interpreter (it has the cryptography module).
std::string python(const std::string &code);

// As python(), with strict(data, asn1_type) of pyasn1_strict.py in scope: the whole input
// decodes as that pyasn1 type and DER re-encoding gives back the same octets.
std::string python_strict(const std::string &code);

// Upper-case hex of n octets.
std::string hex_of(const unsigned char *p, int n);

// DER of a value as upper-case hex, or "<fail>" when it does not encode.
std::string der_hex(const void *v);

}  // namespace x509_test

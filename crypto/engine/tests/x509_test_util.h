// Helpers for the character set, time and X.509 tests: run an oracle script, read its output.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "oxu_ce-3.2/asn1.h"

namespace x509_test {

// Runs a shell command and returns its standard output.
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (rc != 0) ADD_FAILURE() << "command failed (" << rc << "): " << cmd;
    return out;
}

// Runs a Python snippet with Debian's interpreter (it has the cryptography module).
inline std::string python(const std::string &code) {
    char path[] = "/tmp/x509_test_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp";
        return "";
    }
    FILE *f = fdopen(fd, "w");
    fwrite(code.data(), 1, code.size(), f);
    fclose(f);
    std::string out = run(std::string(KREL_PYTHON) + " " + path);
    remove(path);
    return out;
}

// DER of a value as upper-case hex, or "<fail>" when it does not encode.
// Upper-case hex of n octets.
inline std::string hex_of(const unsigned char *p, int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        char h[3];
        snprintf(h, sizeof h, "%02X", p[i]);
        s += h;
    }
    return s;
}

inline std::string der_hex(const void *v) {
    ASNBuf *b = ASN_EncodeDER((ASN *)v);
    if (b == nullptr) return "<fail>";
    std::string s = hex_of(b->data, b->len);
    ASNBuf_Delete(b);
    return s;
}

}  // namespace x509_test

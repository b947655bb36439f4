#include "vectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace krel_test {

namespace {

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<VectorCase> read_cavp(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot open vector file " << path;
        return {};
    }
    std::vector<VectorCase> out;
    std::map<std::string, std::string> sections;
    VectorCase cur;
    std::string line;
    int lineNo = 0;
    auto flush = [&] {
        if (!cur.fields.empty()) {
            cur.sections = sections;
            out.push_back(cur);
        }
        cur = VectorCase();
    };
    while (std::getline(in, line)) {
        ++lineNo;
        std::string t = trim(line);
        if (t.empty()) {
            flush();
            continue;
        }
        if (t[0] == '#') continue;
        if (t[0] == '[') {
            flush();
            std::string body = trim(t.substr(1, t.find(']') - 1));
            size_t eq = body.find('=');
            if (eq == std::string::npos)
                sections[body] = "";
            else
                sections[trim(body.substr(0, eq))] = trim(body.substr(eq + 1));
            continue;
        }
        if (cur.fields.empty()) cur.line = lineNo;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            cur.fields[t] = "";
        else
            cur.fields[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
    }
    flush();
    return out;
}

std::string vector_path(const std::string &relative) {
    const std::string inTree = source_path("testsupport/vectors/" + relative);
    if (std::ifstream(inTree).good()) return inTree;
    const std::string packaged = std::string(KREL_VECTORS_DIR) + "/" + relative;
    if (!std::ifstream(packaged).good())
        ADD_FAILURE() << "vector file " << relative << " is neither in testsupport/vectors nor in "
                      << KREL_VECTORS_DIR << " (python3-cryptography-vectors, which "
                      << "scripts/install-deps.sh installs)";
    return packaged;
}

std::string source_path(const std::string &relative) {
    return std::string(KREL_TESTDATA_DIR) + "/" + relative;
}

}  // namespace krel_test

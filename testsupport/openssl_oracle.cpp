#include "openssl_oracle.h"

#include <openssl/provider.h>

#include <cstdlib>

namespace krel_test {

bool openssl_load_providers() {
    static bool ok = [] {
        OSSL_PROVIDER *d = OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER *l = OSSL_PROVIDER_load(nullptr, "legacy");
        return d != nullptr && l != nullptr;
    }();
    return ok;
}

Bytes openssl_digest(const char *name, const Bytes &msg) {
    openssl_load_providers();
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) abort();
    Bytes out(EVP_MD_get_size(md));
    unsigned int len = 0;
    EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

}  // namespace krel_test

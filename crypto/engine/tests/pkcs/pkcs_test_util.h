// OpenSSL references shared by the password-based tests.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <string>

#include "hexutil.h"
#include "openssl_oracle.h"

namespace pkcstest {

using krel_test::Bytes;

// PBKDF1 through the legacy provider's KDF.
inline Bytes ref_pbkdf1(const char *md, const std::string &pw, const Bytes &salt, unsigned iter,
                        size_t len) {
    EXPECT_TRUE(krel_test::openssl_load_providers());
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "PBKDF1", nullptr);
    EXPECT_NE(kdf, nullptr);
    if (kdf == nullptr) return {};
    EVP_KDF_CTX *c = EVP_KDF_CTX_new(kdf);
    OSSL_PARAM p[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, (char *)md, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, (void *)pw.data(), pw.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, (void *)salt.data(), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iter),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(len);
    EXPECT_EQ(EVP_KDF_derive(c, out.data(), len, p), 1);
    EVP_KDF_CTX_free(c);
    EVP_KDF_free(kdf);
    return out;
}

}  // namespace pkcstest

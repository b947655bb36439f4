// OpenSSL as a test oracle: loads the default and legacy providers once.
#pragma once
#include <openssl/evp.h>

#include <string>

#include "hexutil.h"

namespace krel_test {

// Loads "default" and "legacy" (SEED, DES, Blowfish, CAST5, RC2, RC4, MD4...); false if absent.
bool openssl_load_providers();

// One-shot digest through EVP by name ("SHA256", "MD5", "RIPEMD160"...).
Bytes openssl_digest(const char *name, const Bytes &msg);

}  // namespace krel_test

// libFuzzer target: RSASSA-PSS verification of outside signatures, against OpenSSL. Two fixed
// e = 3 public keys, of 2048 bits and of 2049 bits (whose EM is one octet shorter than n); our
// verdict must be OpenSSL's (PSS, MGF1 with the same hash, the salt as long as the hash), for
// the message and for its hash value alike.
//
// Input: byte 0 picks the hash (bits 0-2) and the key (bit 3); then the signature, k octets;
// the rest is the message. Seeds: signatures of "pay the bearer" made by python-cryptography
// with the keys' private halves (not kept), and for each key a forgery made from n alone (the
// low 65 octets of EM fixed by a cube root modulo 2^520, as testsupport/pss_forgery.h does),
// which OpenSSL refuses.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"

namespace {

const char *const kModuli[2] = {
    "d5cf551ea3d4bfc024fdcba1af58724d14e9c977e8f330ba79eed4be0dea8ada645a08da4def6d8854978a3fca9d"
    "c4c2ed6ccf5fbb68925ba969da17c45cbbdec043166e52ca1b1416baf4db2f2296183f2675e50bab0b6a30ba5855"
    "b396e3b924b92fcba31c2f17d52de8ac2bb037461da0fb3dd69864d2d2b34258325f291d4726bdbebf42ab7c1bad"
    "f52a64cdd617b0fd5d86581b8f3fcf4a79ebd81d21d845843b8f7e6b960ceeecb60401787f999b8fae634fa22226"
    "450c46c302ab468ae9e340a3f56a757ee9019d5d9996399fcb61f46b8057e47184785737b658de6ba0149200e106"
    "f09abd28f353e5e1a3c2ddd217887329ae146546b91688fad08f",
    "1ae32502a2689af4bb9e50ac13e392fbf9af9e4b07e489324dfd967d973d217b68e86b7ce516211c33fab823b0f8"
    "ef7241889aa3f1cc099f0e3fa80a39606d7356d482268028e5fc441e612b05d866ea59cb62dbfa3c403f6e01be5e"
    "f99b27007c759a97db4ddfcb8995d7bcb97a7721f9e859f1a61673c12acb8dcd59701ac9f44a1b13acdc9a79daff"
    "352c1aa22741abb423d2e63b1f724a0b60ff05a1b8c8f17df00cad3f7f3f0c7d41c7c79d75a3da3e3f00274c6ac8"
    "0158e7f0b55565608f84e126cd9d50ca6317979ec30bcfe77772c400b8d89398504ccc50bc5b452239a382ec585d"
    "78b661de2cb65ce6a3e65031cd35a9a178bbafb68fcc6d607d333",
};

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

struct Key {
    MINT pub[2];  // n, e
    EVP_PKEY *pkey = nullptr;
    size_t k = 0;
    explicit Key(const char *hex) {
        BIGNUM *n = nullptr, *e = BN_new();
        check(BN_hex2bn(&n, hex) > 0 && BN_set_word(e, 3), "key");
        k = (size_t)BN_num_bytes(n);
        std::vector<BYTE> nb(k);
        BN_bn2bin(n, nb.data());
        MINT_SetByByteArray(&pub[0], nb.data(), (BWT)k);
        MINT_SetByInteger(&pub[1], 3);
        OSSL_PARAM_BLD *b = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e);
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(b);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        check(EVP_PKEY_fromdata_init(ctx) == 1 &&
                  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1,
              "OpenSSL key");
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(b);
        BN_free(n);
        BN_free(e);
    }
};

bool openssl_verifies(EVP_PKEY *pkey, const EVP_MD *md, const BYTE *digest, size_t dlen,
                      const BYTE *sig, size_t slen) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
              EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
              EVP_PKEY_verify(ctx, sig, slen, digest, dlen) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Key keys[2] = {Key(kModuli[0]), Key(kModuli[1])};
    struct Hash {
        const HashAlgDesc *ours;
        const char *name;
    };
    static const Hash kHashes[8] = {{&sha1, "SHA1"},     {&sha224, "SHA224"}, {&sha256, "SHA256"},
                                    {&sha384, "SHA384"}, {&sha512, "SHA512"}, {&sha1, "SHA1"},
                                    {&sha256, "SHA256"}, {&sha512, "SHA512"}};
    if (size < 1) return 0;
    const Hash &h = kHashes[data[0] & 7];
    Key &key = keys[(data[0] >> 3) & 1];
    if (size < 1 + key.k) return 0;
    const BYTE *sig = data + 1, *msg = data + 1 + key.k;
    BWT msgLen = (BWT)(size - 1 - key.k);

    MINT s;
    MINT_SetByByteArray(&s, sig, (BWT)key.k);
    int rc = RSA_SSA_PSS_V(&s, msg, msgLen, key.pub, nullptr, h.ours);
    check(rc == 0 || rc == RSA_ERR_PSS_VERIFY || rc == RSA_ERR_SIG_RANGE, "verification code");

    EVP_MD *md = EVP_MD_fetch(nullptr, h.name, nullptr);
    BYTE digest[EVP_MAX_MD_SIZE];
    unsigned dlen = 0;
    check(md != nullptr && EVP_Digest(msg, msgLen, digest, &dlen, md, nullptr) == 1, "digest");
    check(RSA_SSA_PSS_V_Hash(&s, digest, dlen, key.pub, nullptr, h.ours) == rc, "hash variant");
    check((rc == 0) == openssl_verifies(key.pkey, md, digest, dlen, sig, key.k),
          "verdict differs from OpenSSL's");
    EVP_MD_free(md);
    return 0;
}

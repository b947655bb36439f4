// libFuzzer target: the RSA decoders on outside input. A fixed key made at start-up decrypts
// the input as an OAEP (v2.1 and v2.0) or PKCS #1 v1.5 ciphertext, and the keyless OAEP block
// decoder reads it directly; whatever comes back must fit the limits of its scheme.
//
// Input: byte 0 picks the hash (bits 0-2) and the label (bit 3); the rest is the ciphertext or
// block.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/sha.h"

namespace {

struct Key {
    MINT pri[8];
    MINT pub[2];
    BWT k = 0;
    Key() {
        if (RSA_GenKey(pri, pub, 768) != 0) abort();
        k = (MINT_GetBitLength(&pub[0]) + 7) / 8;
    }
};

void check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "broken: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Key key;
    if (size < 1) return 0;
    const HashAlgDesc *hashes[] = {&sha1, &sha224, &sha256, &sha384, &sha512, &md5, nullptr, &sha1};
    const HashAlgDesc *h = hashes[data[0] & 7];
    static const BYTE kLabel[] = "fuzz label";
    RSALabel label = {kLabel, sizeof kLabel};
    const RSALabel *lab = (data[0] & 8) ? &label : nullptr;
    const BYTE *in = data + 1;
    BWT len = (BWT)(size - 1);
    std::vector<BYTE> input(in, in + len), out(512, 0xa5);
    BWT outLen = 0;
    BWT hLen = h ? h->digestLen : 0;

    int rc = RSAES_OAEP_DECRYPT21(out.data(), &outLen, input.data(), len, key.pri, lab, h, nullptr);
    if (rc == 0) check(outLen <= key.k - 2 * hLen - 2, "OAEP message length");
    rc = RSA20_ES_D(out.data(), &outLen, input.data(), len, key.pri, lab, h, nullptr);
    if (rc == 0) check(outLen <= key.k - (h ? 2 * hLen + 2 : 11), "rsa20 message length");
    if (len > 0 && len <= 260) {
        rc = EME_OAEP_DECODE(out.data(), &outLen, input.data(), len, 8 * len, lab, h, nullptr);
        if (rc == 0) check(outLen <= len - 2 * hLen - 2, "OAEP block message length");
        if (rc == 0) check(input[0] == 0, "OAEP block with a first octet other than 0");
    }
    return 0;
}

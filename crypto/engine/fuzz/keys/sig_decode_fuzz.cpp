// The three signature decoders on arbitrary octets; what decodes must encode and decode again.
#include <string.h>

#include "keys_fuzz_util.h"
#include "oxu_cc-3.2/mint.h"
#include "oxu_ce-3.2/pk_sig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 1 << 12) return 0;
    int nid = fuzz_nid(data[0]);
    FuzzBuf in(data + 1, size - 1);
    if (in.b == nullptr) return 0;
    PKCryptSignature sig, again;
    if (Sig_Decode(&sig, in.b, nid) == 0) {
        ASNBuf *der = Sig_Encode(&sig);
        if (der != nullptr) fuzz_trap(Sig_Decode(&again, der, nid) == 0);
        free(der);
    }
    if (Sig_DecodeRawBytes(&sig, in.b, nid) == 0) {
        ASNBuf *raw = Sig_EncodeRawBytes(&sig);
        if (raw != nullptr) fuzz_trap(Sig_DecodeRawBytes(&again, raw, nid) == 0);
        free(raw);
        BYTE out[2 * 4 * MINT_MAX_WORDS];
        BWT n = 0;
        if (PKCryptSigToByteArray(out, &n, nullptr, &sig) == 0)
            fuzz_trap(PKCryptSigFromByteArray(&again, out, n, sig.alg) == 0);
    }
    // Pair form: the second octet splits the rest.
    size_t cut = size > 2 ? data[1] % (size - 1) : 0;
    FuzzBuf first(data + 2, cut > 1 ? cut - 1 : 0), second(data + 1 + cut, size - 1 - cut);
    if (first.b && second.b && Sig_Decode2(&sig, first.b, second.b, nid) == 0) {
        ASNBuf *s2 = nullptr;
        ASNBuf *f = Sig_Encode2(&s2, &sig);
        if (f != nullptr) fuzz_trap(Sig_Decode2(&again, f, s2, nid) == 0);
        free(f);
        free(s2);
    }
    return 0;
}

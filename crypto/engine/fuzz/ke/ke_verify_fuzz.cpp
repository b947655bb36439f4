// Token decoding in the key-establishment operations: the first octet picks KEDH_GetKey (peer
// info in the RFC 5114 1024-bit group), KEHMAC_A_Response, KEHMAC_B_Verify or KEHMAC_A_Verify;
// the rest is the peer's token.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_check.h"
#include "oxu_cc-3.2/sha.h"
#include "oxu_ce-3.2/ke.h"

namespace {

// RFC 5114 section 2.1: 1024-bit MODP group with a 160-bit prime order subgroup.
const char *kP =
    "B10B8F96A080E01DDE92DE5EAE5D54EC52C99FBCFB06A3C69A6A9DCA52D23B616073E28675A23D189838EF1E2EE6"
    "52C013ECB4AEA906112324975C3CD49B83BFACCBDD7D90C4BD7098488E9C219A73724EFFD6FAE5644738FAA31A4F"
    "F55BCCC0A151AF5F0DC8B4BD45BF37DF365C1A65E68CFDA76D4DA708DF1FB2BC2E4A4371";
const char *kQ = "F518AA8781A8DF278ABA4E7D64B7CB9D49462353";
const char *kG =
    "A4D1CBD5C3FD34126765A442EFB99905F8104DD258AC507FD6406CFF14266D31266FEA1E5C41564B777E690F5504"
    "F213160217B4B01B886A5E91547F9E2749F4D7FBD7D3B9A92EE1909D0D2263F80A76A6A24C087A091F531DBF0A01"
    "69B6A28AD662A4D18E73AFA32D779D5918D08BC8858F4DCEF97C2A24855E6EEB22B3B2E5";
const BYTE kKey[20] = {7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    ASNBuf *tok = ASNBuf_NewFromBuffer(data + 1, (int32_t)(size - 1));
    if (tok == nullptr) return 0;
    ASNBuf *out = nullptr;
    switch (data[0] % 4) {
    case 0: {
        static KedhContext ctx;
        static bool ready = false;
        if (!ready) {
            MINT p, q, g, x;
            MINT_SetByHexString(&p, kP);
            MINT_SetByHexString(&q, kQ);
            MINT_SetByHexString(&g, kG);
            MINT_SetByInteger(&x, 12345);
            fuzz_trap(KEDH_Initialize(&ctx, &p, &q, &g, &x, nullptr, 24, &sha1) == 0);
            ready = true;
        }
        BYTE key[24 + 1] = {0};
        key[24] = 0xA5;
        KEDH_GetKey(key, nullptr, tok, &ctx);
        fuzz_trap(key[24] == 0xA5);
        break;
    }
    default: {
        KehmacContext a, b;
        fuzz_trap(KEHMAC_InitContext(&a, "A", "B", kKey, 20, &sha1, kKey, 20, &sha1) == 0);
        b = a;
        int op = data[0] % 4;
        if (op == 1) {
            if (KEHMAC_A_Response(&out, tok, &a, nullptr, 0) == 0) fuzz_trap(out != nullptr);
        } else if (op == 2) {
            fuzz_trap(KEHMAC_B_Challenge(&out, &b) == 0);
            KEHMAC_B_Verify(tok, &b, nullptr, 0);
            fuzz_trap(b.nonceABits <= 128);
        } else {
            KEHMAC_A_Verify(tok, &a, nullptr, 0);
        }
        break;
    }
    }
    free(out);
    free(tok);
    return 0;
}

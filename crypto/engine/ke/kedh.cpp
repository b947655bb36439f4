// Diffie-Hellman key establishment in a prime-order subgroup; see oxu_ce-3.2/ke.h.
#include <string.h>

#include "keys_internal.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_ce-3.2/ke.h"
#include "proto_common.h"

extern "C" {
const ASNDescriptor AD_KEDHInfo[] = {
    ASN_DESCRIPTOR_HEAD(ASNSeq_New, 0x30), ASN_ENTRY(AD_Integer, ASN_OPTIONAL, 0),
    ASN_ENTRY(AD_OctetString, ASN_OPTIONAL, 0), ASN_DESCRIPTOR_END};
}

namespace {

// Wipes a MINT when it leaves scope.
struct SecretMint {
    MINT m;
    SecretMint() { MINT_SetByInteger(&m, 0); }
    ~SecretMint() { MINT_ClearSecurely(&m); }
};

bool is_zero(const MINT *m) {
    for (BWT i = 0; i < m->count; i++)
        if (m->words[i] != 0) return false;
    return true;
}

// r = b^e mod m: Montgomery for an odd modulus (every DH prime), the windowed form otherwise.
bool exp_mod(MINT *r, const MINT *b, const MINT *e, const MINT *m) {
    MINT mod;
    MINT_RightShift2(&mod, m, 0);  // normalised copy, as the Montgomery form wants
    int rc = (mod.count > 0 && (mod.words[0] & 1)) ? MINT_mont_exp_mod(r, b, e, &mod)
                                                   : MINT_ExpWin(r, b, e, &mod, 4);
    if (rc != 0) return false;
    MINT_RightShift2(r, r, 0);
    return true;
}

// Uniform x in [1, q-1]: 64 bits more than q, reduced modulo q-1, plus one; the bias is
// below 2^-64.
bool draw_exponent(MINT *x, const MINT *q) {
    BWT bits = MINT_GetBitLength(q) + 64;
    BYTE raw[4 * MINT_MAX_WORDS];
    BWT n = (bits + 7) / 8;
    if (n > sizeof raw || !proto::draw(raw, n * 8)) return false;
    SecretMint qm1;
    MINT_SubInteger(&qm1.m, q, 1);
    bool ok = MINT_SetByByteArray(x, raw, n) == 0 && MINT_ModClassic(x, &qm1.m) == 0 &&
              MINT_AddInteger(x, x, 1) == 0;
    proto::wipe(raw, sizeof raw);
    return ok;
}

// 2 <= y <= p-2 and y^q = 1 (mod p).
bool peer_value_ok(const MINT *y, const KedhContext *ctx) {
    MINT two, top, t, one;
    MINT_SetByInteger(&two, 2);
    MINT_SetByInteger(&one, 1);
    MINT_SubInteger(&top, &ctx->p, 2);
    if (MINT_Compare(y, &two) < 0 || MINT_Compare(y, &top) > 0) return false;
    return exp_mod(&t, y, &ctx->q, &ctx->p) && MINT_Compare(&t, &one) == 0;
}

}  // namespace

extern "C" {

OXU_API int KEDH_Initialize(KedhContext *ctx, const MINT *p, const MINT *q, const MINT *g,
                            const MINT *x, const MINT *y, BT32 keyLen, AlgDesc hash) {
    if (ctx == nullptr || p == nullptr || q == nullptr || g == nullptr) return -1;
    // The core's exponentiation refuses larger moduli; a q below 2 has no exponent to draw.
    MINT four, two;
    MINT_SetByInteger(&four, 4);
    MINT_SetByInteger(&two, 2);
    if (MINT_GetBitLength(p) > MINT_MAX_MODULUS_BITS || MINT_Compare(p, &four) <= 0) return -1;
    if (MINT_Compare(q, &two) < 0) return -1;
    memset(ctx, 0, sizeof *ctx);
    MINT_RightShift2(&ctx->p, p, 0);
    MINT_RightShift2(&ctx->q, q, 0);
    MINT_RightShift2(&ctx->g, g, 0);
    if (x != nullptr) MINT_RightShift2(&ctx->x, x, 0);
    if (y != nullptr) MINT_RightShift2(&ctx->y, y, 0);
    ctx->keyLen = keyLen;
    ctx->hash = hash;
    return 0;
}

OXU_API int KEDH_GenShareInfo(ASNBuf **out, const void *reserved, KedhContext *ctx) {
    (void)reserved;
    if (out == nullptr || ctx == nullptr) return -1;
    *out = nullptr;
    if (is_zero(&ctx->x)) {
        if (!draw_exponent(&ctx->x, &ctx->q)) return -1;
    } else if (MINT_Compare(&ctx->x, &ctx->q) >= 0) {
        return -1;
    }
    MINT y;
    if (!exp_mod(&y, &ctx->g, &ctx->x, &ctx->p)) return -1;
    KEDHInfo *info = (KEDHInfo *)ASNSeq_New(AD_KEDHInfo, nullptr, 0);
    if (info == nullptr) return -1;
    int rc = -1;
    if (ASNSeq_NewOptional((ASN **)&info->publicValue, &info->seq) == 0 &&
        keys::int_from_mint(info->publicValue, &y) && proto::emit(out, (ASN *)info))
        rc = 0;
    ASN_Delete((ASN *)info);
    return rc;
}

OXU_API int KEDH_GetKey(BYTE *key, BT32 *keyLenOut, const ASNBuf *info, const KedhContext *ctx) {
    if (key == nullptr || info == nullptr || ctx == nullptr || ctx->hash == nullptr) return -1;
    if (is_zero(&ctx->x) || MINT_Compare(&ctx->x, &ctx->q) >= 0) return -1;
    KEDHInfo *peer = (KEDHInfo *)proto::decode_token(AD_KEDHInfo, info);
    if (peer == nullptr) return -1;
    MINT y;
    // No operation writes the OCTET STRING member; an info carrying it derives nothing.
    bool ok = peer->publicValue != nullptr && peer->octets == nullptr &&
              keys::mint_from_int(&y, peer->publicValue);
    ASN_Delete((ASN *)peer);
    if (!ok || !peer_value_ok(&y, ctx)) return -1;

    SecretMint z;
    if (!exp_mod(&z.m, &y, &ctx->x, &ctx->p)) return -1;
    BYTE zb[4 * MINT_MAX_WORDS];
    BWT zLen = 0;
    MINT_WriteInByteArray(zb, &zLen, &z.m);
    HashContext h;
    HASH_Initialize(&h, ctx->hash);
    HASH_Update(&h, zb, zLen);
    BYTE d[HASH_MAX_DIGEST_LEN];
    BWT dLen = 0;
    HASH_Finalize(d, &dLen, &h);
    proto::wipe(zb, sizeof zb);
    proto::wipe(&h, sizeof h);
    if (dLen == 0) return -1;
    proto::repeat_fill(key, ctx->keyLen, d, dLen);
    proto::wipe(d, sizeof d);
    if (keyLenOut != nullptr) *keyLenOut = ctx->keyLen;
    return 0;
}

}  // extern "C"

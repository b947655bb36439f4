// One block of each generator that mixes the time in (rand_ansi.cpp, rand_hash.cpp). The time
// reading is a parameter: the library passes time_word, the tests replay readings of their own.
#ifndef OXU_CC_RAND_TIME_BLOCKS_H
#define OXU_CC_RAND_TIME_BLOCKS_H

#include <string.h>
#include <time.h>

#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_cc-3.2/rand_ansi.h"
#include "oxu_cc-3.2/rand_hash.h"
#include "oxu_cc-3.2/sha.h"
#include "util.h"

namespace oxu {

// time(NULL) + clock() as a 32-bit word.
inline BT32 time_word() { return (BT32)time(nullptr) + (BT32)clock(); }

// X9.17: DT is one reading and the negation of a second, in host byte order.
template <class Now>
void x917_block(BYTE *r, RandAnsiContext *ctx, Now now) {
    const BT32 first = now();
    const BT32 dt[2] = {first, 0u - now()};
    BYTE in[8];
    memcpy(in, dt, 8);
    TDES_EncryptBlock(in, ctx->roundKey);  // I
    for (int i = 0; i < 8; ++i) r[i] = ctx->V[i] ^ in[i];
    TDES_EncryptBlock(r, ctx->roundKey);  // R
    for (int i = 0; i < 8; ++i) ctx->V[i] = r[i] ^ in[i];
    TDES_EncryptBlock(ctx->V, ctx->roundKey);
    wipe(in, sizeof in);
}

inline void sha1_of(BYTE *out, const BYTE *a, BT32 aLen, const BYTE *b, BT32 bLen, const BYTE *c,
                    BT32 c_len) {
    HashContext ctx;
    HASH_Initialize(&ctx, &::sha1);
    HASH_Update(&ctx, a, aLen);
    HASH_Update(&ctx, b, bLen);
    HASH_Update(&ctx, c, c_len);
    BWT n = 0;
    HASH_Finalize(out, &n, &ctx);
    wipe(&ctx, sizeof ctx);
}

// SHA-1 generator: R into r, the state advanced; one reading per block.
template <class Now>
void sha1_time_block(BYTE *r, RandHashContext *ctx, Now now) {
    const BT32 tv = now();
    BYTE tb[4], t[20], s[20];
    memcpy(tb, &tv, 4);  // host byte order
    sha1_of(t, tb, 4, nullptr, 0, nullptr, 0);
    memcpy(s, ctx->seed, 20);
    sha1_of(r, s, 20, t, 20, s, 20);
    sha1_of(ctx->seed, t, 20, r, 20, t, 20);
    wipe(s, sizeof s);
    wipe(t, sizeof t);
}

}  // namespace oxu

#endif

// SEED with GFNI and AVX-512 (rows of block_paths.cpp): 64 blocks as four groups of sixteen, each
// group word-sliced over four ZMM registers (L0, L1, R0, R1 of sixteen blocks), the groups
// interleaved so the three dependent G calls of a round overlap. G's S-boxes are x^247 and x^251
// in SEED's field: a field isomorphism onto the AES field and a linear map of the inverse there,
// three GF2P8AFFINE instructions for both boxes. Results are those of the block functions.
#include "block_paths.h"

#if defined(__x86_64__)
#define OXU_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512dq,gfni"
#include "oxu_cc-3.2/seed.h"
#include "wide_batch.h"

namespace oxu {
namespace {

#include "gen/gfni_affine.inc"

#define SEED_INLINE OXU_WIDE_INLINE

// G (RFC 4269, 2.3) on sixteen words. Byte k of the output takes S(x_i) masked by m[(i+k) % 4]
// from every input byte i: with the boxes' outputs y rotated right by 8s bits, the term from
// rotation s has mask m[(2k + s) % 4] in byte k, one constant word per rotation.
SEED_INLINE __m512i G(__m512i x) {
    const __m512i t = _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64((long long)SEED_ISO_M), 0);
    const __m512i y1 =
        _mm512_gf2p8affineinv_epi64_epi8(t, _mm512_set1_epi64((long long)SEED_S1_M), SEED_S1_C);
    const __m512i y2 =
        _mm512_gf2p8affineinv_epi64_epi8(t, _mm512_set1_epi64((long long)SEED_S2_M), SEED_S2_C);
    const __m512i y = _mm512_mask_blend_epi8(0xaaaaaaaaaaaaaaaaull, y1, y2);  // S2 on odd bytes
    __m512i z = _mm512_and_si512(y, _mm512_set1_epi32((int)0xcffccffcu));
    z = _mm512_ternarylogic_epi32(z, _mm512_ror_epi32(y, 8), _mm512_set1_epi32(0x3ff33ff3), 0x78);
    z = _mm512_ternarylogic_epi32(z, _mm512_ror_epi32(y, 16), _mm512_set1_epi32((int)0xfccffccfu),
                                  0x78);
    return _mm512_ternarylogic_epi32(z, _mm512_ror_epi32(y, 24),
                                     _mm512_set1_epi32((int)0xf33ff33fu), 0x78);
}

// Big-endian words of four blocks (four lanes) to (L0, L1, R0, R1) of them and back: a byte swap
// per word and a 4 x 4 transpose per lane, its own inverse.
SEED_INLINE void transpose(__m512i &a, __m512i &b, __m512i &c, __m512i &d) {
    const __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpackhi_epi32(a, b);
    const __m512i t2 = _mm512_unpacklo_epi32(c, d), t3 = _mm512_unpackhi_epi32(c, d);
    a = _mm512_unpacklo_epi64(t0, t2);
    b = _mm512_unpackhi_epi64(t0, t2);
    c = _mm512_unpacklo_epi64(t1, t3);
    d = _mm512_unpackhi_epi64(t1, t3);
}

SEED_INLINE __m512i bswap32(__m512i v) {
    const __m512i idx =
        _mm512_broadcast_i32x4(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
    return _mm512_shuffle_epi8(v, idx);
}

// One round over the four groups: F of the right half (r0, r1) XORed into the left (l0, l1),
// as SEED_ROUND in seed.cpp. x[4g + h] is half-word h of group g.
SEED_INLINE void round(__m512i x[16], int l, int r, BT32 k0, BT32 k1) {
    const __m512i K0 = _mm512_set1_epi32((int)k0), K01 = _mm512_set1_epi32((int)(k0 ^ k1));
    __m512i c[4], d[4];
    for (int g = 0; g < 4; ++g) {
        c[g] = _mm512_xor_si512(x[4 * g + r], K0);
        d[g] = G(_mm512_ternarylogic_epi32(x[4 * g + r + 1], K01, x[4 * g + r], 0x96));
    }
    for (int g = 0; g < 4; ++g) c[g] = G(_mm512_add_epi32(c[g], d[g]));
    for (int g = 0; g < 4; ++g) d[g] = G(_mm512_add_epi32(d[g], c[g]));
    for (int g = 0; g < 4; ++g) {
        x[4 * g + l] = _mm512_xor_si512(x[4 * g + l], _mm512_add_epi32(c[g], d[g]));
        x[4 * g + l + 1] = _mm512_xor_si512(x[4 * g + l + 1], d[g]);
    }
}

struct SeedKernel {
    struct Ctx {
        bool encrypt;
        const void *rk;
        BT32 k[16][2];  // the round keys in the order used
        Ctx(int, const void *roundKey, bool enc) : encrypt(enc), rk(roundKey) {
            const BYTE *p = static_cast<const BYTE *>(roundKey);
            for (int i = 0; i < 16; ++i) memcpy(k[i], p + 8 * (enc ? i : 15 - i), 8);
        }
        ~Ctx() { wipe(k, sizeof k); }
    };
    // A batch costs about as much as six blocks through the tables.
    enum { kMinBlocks = 6 };

    SEED_INLINE void run(const Ctx &c, __m512i s[16]) {
        for (int j = 0; j < 16; ++j) s[j] = bswap32(s[j]);
        for (int g = 0; g < 16; g += 4) transpose(s[g], s[g + 1], s[g + 2], s[g + 3]);
        for (int i = 0; i < 16; i += 2) {
            round(s, 0, 2, c.k[i][0], c.k[i][1]);
            round(s, 2, 0, c.k[i + 1][0], c.k[i + 1][1]);
        }
        // The last result is in the left half, which goes out second.
        for (int g = 0; g < 16; g += 4) {
            __m512i l0 = s[g], l1 = s[g + 1];
            s[g] = s[g + 2];
            s[g + 1] = s[g + 3];
            s[g + 2] = l0;
            s[g + 3] = l1;
            transpose(s[g], s[g + 1], s[g + 2], s[g + 3]);
        }
        for (int j = 0; j < 16; ++j) s[j] = bswap32(s[j]);
    }

    static void block(const Ctx &c, BYTE *b) {
        if (c.encrypt) {
            SEED_EncryptBlock(b, c.rk);
        } else {
            SEED_DecryptBlock(b, c.rk);
        }
    }
};

}  // namespace

__attribute__((target(OXU_WIDE_TARGET))) void seed_gfni_ecb_enc(int, const void *rk, BYTE *data,
                                                                size_t nblocks) {
    wide::ecb<SeedKernel>(SeedKernel::Ctx(0, rk, true), data, nblocks);
}

__attribute__((target(OXU_WIDE_TARGET))) void seed_gfni_ecb_dec(int, const void *rk, BYTE *data,
                                                                size_t nblocks) {
    wide::ecb<SeedKernel>(SeedKernel::Ctx(0, rk, false), data, nblocks);
}

__attribute__((target(OXU_WIDE_TARGET))) void seed_gfni_cbc_dec(int, const void *rk, BYTE *data,
                                                                size_t nblocks, BYTE *iv) {
    wide::cbc_dec<SeedKernel>(SeedKernel::Ctx(0, rk, false), data, nblocks, iv);
}

__attribute__((target(OXU_WIDE_TARGET))) void seed_gfni_ctr(int, const void *rk, BYTE *data,
                                                            size_t nblocks, BYTE *counter) {
    wide::ctr<SeedKernel>(SeedKernel::Ctx(0, rk, true), data, nblocks, counter, false);
}

__attribute__((target(OXU_WIDE_TARGET))) void seed_gfni_ctr32(int, const void *rk, BYTE *data,
                                                              size_t nblocks, BYTE *counter) {
    wide::ctr<SeedKernel>(SeedKernel::Ctx(0, rk, true), data, nblocks, counter, true);
}

}  // namespace oxu

#endif

// SEED with GFNI (rows of block_paths.cpp): groups of blocks, each group word-sliced over four
// vector registers (L0, L1, R0, R1 of its blocks), the groups interleaved so the three dependent G
// calls of a round overlap. G's S-boxes are x^247 and x^251 in SEED's field: a field isomorphism
// onto the AES field and a linear map of the inverse there, three GF2P8AFFINE instructions for
// both boxes, in a chain of several cycles each. Eight groups (128 blocks a batch) with AVX-512
// (this unit): four left the pipes idle along a round's three calls, eight measured about 15%
// faster on Zen 5, six and ten slower from spills, as was keeping the state in memory between
// rounds. Four groups (32 blocks) with AVX2's 16 YMM registers (seed_gfni_avx2.cpp compiles this
// file again for YMM). Results are those of the block functions.
#include "block_paths.h"

#if defined(__x86_64__)
#ifndef OXU_WIDE_TARGET
#define OXU_WIDE_ZMM 1
#define OXU_WIDE_TARGET "avx512f,avx512bw,avx512vl,avx512dq,gfni"
#define OXU_WIDE_NAME(x) seed_gfni_##x
#endif
#include "oxu_cc-3.2/seed.h"
#include "wide_batch.h"
#include "wide_paths.h"

namespace oxu {
namespace {

#include "gen/gfni_affine.inc"

using wide::Vec;

#define SEED_INLINE OXU_WIDE_INLINE

// G (RFC 4269, 2.3) on a register of words. Byte k of the output takes S(x_i) masked by
// m[(i+k) % 4] from every input byte i: with the boxes' outputs y rotated right by 8s bits, the
// term from rotation s has mask m[(2k + s) % 4] in byte k, one constant word per rotation.
// The masks repeat every 16 bits, so the terms of rotations 16 and 24 are those of 0 and 8 under
// other masks, rotated by 16 together: two rotations, not three.
SEED_INLINE Vec G(Vec x) {
    const Vec t = wide::vaffine<0>(x, SEED_ISO_M);
    const Vec y = wide::vaffineinv_odd<SEED_S2_C>(wide::vaffineinv<SEED_S1_C>(t, SEED_S1_M), t,
                                                  SEED_S2_M);  // S2 on odd bytes
    const Vec y8 = wide::vror32<8>(y);
    const Vec lo =
        wide::vxor_and(wide::vand(y, wide::vset32(0xcffccffcu)), y8, wide::vset32(0x3ff33ff3u));
    const Vec hi =
        wide::vxor_and(wide::vand(y, wide::vset32(0xfccffccfu)), y8, wide::vset32(0xf33ff33fu));
    return wide::vxor(lo, wide::vror32<16>(hi));
}

SEED_INLINE Vec bswap32(Vec v) {
    return wide::vshuffle(
        v, wide::vlanes(_mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3)));
}

#ifdef OXU_WIDE_ZMM
constexpr int kGroups = 8;
#else
constexpr int kGroups = 4;
#endif

// One round over the groups: F of the right half (r, r + 1) XORed into the left (l, l + 1), as
// SEED_ROUND in seed.cpp. x[4g + h] is half-word h of group g.
SEED_INLINE void round(Vec x[4 * kGroups], int l, int r, BT32 k0, BT32 k1) {
    const Vec K0 = wide::vset32(k0), K01 = wide::vset32(k0 ^ k1);
    Vec c[kGroups], d[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        c[g] = wide::vxor(x[4 * g + r], K0);
        d[g] = G(wide::vxor3(x[4 * g + r + 1], K01, x[4 * g + r]));
    }
    for (int g = 0; g < kGroups; ++g) c[g] = G(wide::vadd32(c[g], d[g]));
    for (int g = 0; g < kGroups; ++g) d[g] = G(wide::vadd32(d[g], c[g]));
    for (int g = 0; g < kGroups; ++g) {
        x[4 * g + l] = wide::vxor(x[4 * g + l], wide::vadd32(c[g], d[g]));
        x[4 * g + l + 1] = wide::vxor(x[4 * g + l + 1], d[g]);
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
    // A batch costs about as much as three blocks through the tables (measured on the ZMM form).
    enum { kRegs = 4 * kGroups, kMinBlocks = wide::kPerReg == 4 ? 3 : 4, kCounterRun = 0 };

    // Big-endian words of the blocks to (L0, L1, R0, R1) per group: a byte swap per word and a
    // 4 x 4 transpose per lane; the way back is the same with the halves exchanged first, as
    // the last round leaves its result in the left half, which goes out second.
    SEED_INLINE void run(const Ctx &c, Vec s[kRegs]) {
        for (int j = 0; j < kRegs; ++j) s[j] = bswap32(s[j]);
        for (int g = 0; g < kRegs; g += 4) wide::transpose4(s[g], s[g + 1], s[g + 2], s[g + 3]);
        // The state lives in memory between rounds, leaving the registers to the groups' G
        // calls; each round reads the right halves and updates the left ones in place.
        for (int i = 0; i < 16; i += 2) {
            round(s, 0, 2, c.k[i][0], c.k[i][1]);
            round(s, 2, 0, c.k[i + 1][0], c.k[i + 1][1]);
        }
        for (int g = 0; g < kRegs; g += 4) {
            const Vec l0 = s[g], l1 = s[g + 1];
            s[g] = s[g + 2];
            s[g + 1] = s[g + 3];
            s[g + 2] = l0;
            s[g + 3] = l1;
            wide::transpose4(s[g], s[g + 1], s[g + 2], s[g + 3]);
        }
        for (int j = 0; j < kRegs; ++j) s[j] = bswap32(s[j]);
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

#define SEED_ENTRY __attribute__((target(OXU_WIDE_TARGET)))

SEED_ENTRY void OXU_WIDE_NAME(ecb_enc)(int, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks) {
    wide::ecb<SeedKernel>(SeedKernel::Ctx(0, rk, true), in, out, nblocks);
}

SEED_ENTRY void OXU_WIDE_NAME(ecb_dec)(int, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks) {
    wide::ecb<SeedKernel>(SeedKernel::Ctx(0, rk, false), in, out, nblocks);
}

SEED_ENTRY void OXU_WIDE_NAME(cbc_dec)(int, const void *rk, const BYTE *in, BYTE *out,
                                       size_t nblocks, BYTE *iv) {
    wide::cbc_dec<SeedKernel>(SeedKernel::Ctx(0, rk, false), in, out, nblocks, iv);
}

SEED_ENTRY void OXU_WIDE_NAME(ctr)(int, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                                   BYTE *counter) {
    wide::ctr<SeedKernel>(SeedKernel::Ctx(0, rk, true), in, out, nblocks, counter, false);
}

SEED_ENTRY void OXU_WIDE_NAME(ctr32)(int, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                                     BYTE *counter) {
    wide::ctr<SeedKernel>(SeedKernel::Ctx(0, rk, true), in, out, nblocks, counter, true);
}

}  // namespace oxu

#undef OXU_WIDE_NAME
#endif

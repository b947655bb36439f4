// Multi-block table-driven AES for the modes; see rijndael_blocks.h. The rounds are those of
// rijndael_core.h (same tables, same little-endian columns), run over a few blocks at once: a
// single block is a chain of dependent table loads, and independent blocks fill its gaps.
//
// CTR also skips work that does not change from block to block. While only the last counter
// byte moves, three columns of the first round stay the same, and in the second round each
// column depends on one byte of the changing column: 5 table loads instead of 32 for the first
// two rounds, with the same result.
#include "rijndael_blocks.h"

#include <stdint.h>

#include "aes_bitslice.h"
#include "block_paths.h"
#include "block_io.h"
#include "oxu_cc-3.2/aes.h"
#include "util.h"

namespace oxu {

namespace {

#define OXU_TB_INLINE static inline __attribute__((always_inline))

// Blocks per group: with more, the states no longer fit the x86-64 registers and spill.
const int kWays = 2;

// The round tables of rijndael_core.h again, computed here from the FIPS 197 definitions and
// laid out in one object: every lookup then addresses off a single base register, which leaves
// registers for the state (with one array per table, the lookups run out of registers and
// spill). Per table the layout is T1..T4 then the S-box, widened to words.
struct Tables {
    BT32 e[5][256];  // AES_T1..AES_T4, AES_S
    BT32 d[5][256];  // AES_T5..AES_T8, AES_S5
};

constexpr BYTE gmul(BYTE a, BYTE b) {
    BYTE p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p = (BYTE)(p ^ a);
        a = (BYTE)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b = (BYTE)(b >> 1);
    }
    return p;
}

constexpr BYTE rotl8(BYTE x, int n) { return (BYTE)(x << n | x >> (8 - n)); }

// Column word with byte i (bits 8i) = coefficient i times v.
constexpr BT32 column(BYTE v, BYTE c0, BYTE c1, BYTE c2, BYTE c3) {
    return (BT32)gmul(v, c0) | (BT32)gmul(v, c1) << 8 | (BT32)gmul(v, c2) << 16 |
           (BT32)gmul(v, c3) << 24;
}

constexpr Tables make_tables() {
    Tables t{};
    BYTE sbox[256] = {}, inv[256] = {};
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0), then the affine map (FIPS 197 5.1.1).
        BYTE r = 1, b = (BYTE)x;
        for (int e = 254; e != 0; e >>= 1, b = gmul(b, b))
            if (e & 1) r = gmul(r, b);
        BYTE s = (BYTE)(r ^ rotl8(r, 1) ^ rotl8(r, 2) ^ rotl8(r, 3) ^ rotl8(r, 4) ^ 0x63);
        sbox[x] = s;
        inv[s] = (BYTE)x;
    }
    for (int x = 0; x < 256; ++x) {
        BYTE s = sbox[x], v = inv[x];
        t.e[0][x] = column(s, 2, 1, 1, 3);
        t.e[1][x] = column(s, 3, 2, 1, 1);
        t.e[2][x] = column(s, 1, 3, 2, 1);
        t.e[3][x] = column(s, 1, 1, 3, 2);
        t.e[4][x] = s;
        t.d[0][x] = column(v, 14, 9, 13, 11);
        t.d[1][x] = column(v, 11, 14, 9, 13);
        t.d[2][x] = column(v, 13, 11, 14, 9);
        t.d[3][x] = column(v, 9, 13, 11, 14);
        t.d[4][x] = v;
    }
    return t;
}

alignas(64) constexpr Tables kTab = make_tables();

OXU_TB_INLINE BT32 ecol(BT32 a, BT32 b, BT32 c, BT32 d, BT32 k) {
    return kTab.e[0][a & 0xff] ^ kTab.e[1][(b >> 8) & 0xff] ^ kTab.e[2][(c >> 16) & 0xff] ^
           kTab.e[3][d >> 24] ^ k;
}
OXU_TB_INLINE BT32 elast(BT32 a, BT32 b, BT32 c, BT32 d, BT32 k) {
    return (kTab.e[4][a & 0xff] | kTab.e[4][(b >> 8) & 0xff] << 8 |
            kTab.e[4][(c >> 16) & 0xff] << 16 | kTab.e[4][d >> 24] << 24) ^
           k;
}
OXU_TB_INLINE BT32 dcol(BT32 a, BT32 b, BT32 c, BT32 d, BT32 k) {
    return kTab.d[0][a & 0xff] ^ kTab.d[1][(b >> 8) & 0xff] ^ kTab.d[2][(c >> 16) & 0xff] ^
           kTab.d[3][d >> 24] ^ k;
}
OXU_TB_INLINE BT32 dlast(BT32 a, BT32 b, BT32 c, BT32 d, BT32 k) {
    return (kTab.d[4][a & 0xff] | kTab.d[4][(b >> 8) & 0xff] << 8 |
            kTab.d[4][(c >> 16) & 0xff] << 16 | kTab.d[4][d >> 24] << 24) ^
           k;
}

// Rounds FIRST..NR of the cipher on N states that already went through the earlier ones;
// the states end as the output words.
template <int NR, int N, int FIRST>
OXU_TB_INLINE void enc_rounds(BT32 (&s)[N][4], const BYTE *rk) {
#pragma GCC unroll 14
    for (int r = FIRST; r < NR; ++r) {
        const BYTE *k = rk + 16 * r;
        const BT32 k0 = load_le32(k), k1 = load_le32(k + 4), k2 = load_le32(k + 8),
                   k3 = load_le32(k + 12);
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            BT32 t0 = ecol(s[j][0], s[j][1], s[j][2], s[j][3], k0);
            BT32 t1 = ecol(s[j][1], s[j][2], s[j][3], s[j][0], k1);
            BT32 t2 = ecol(s[j][2], s[j][3], s[j][0], s[j][1], k2);
            BT32 t3 = ecol(s[j][3], s[j][0], s[j][1], s[j][2], k3);
            s[j][0] = t0;
            s[j][1] = t1;
            s[j][2] = t2;
            s[j][3] = t3;
        }
    }
    const BYTE *k = rk + 16 * NR;
    const BT32 k0 = load_le32(k), k1 = load_le32(k + 4), k2 = load_le32(k + 8),
               k3 = load_le32(k + 12);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        BT32 t0 = elast(s[j][0], s[j][1], s[j][2], s[j][3], k0);
        BT32 t1 = elast(s[j][1], s[j][2], s[j][3], s[j][0], k1);
        BT32 t2 = elast(s[j][2], s[j][3], s[j][0], s[j][1], k2);
        BT32 t3 = elast(s[j][3], s[j][0], s[j][1], s[j][2], k3);
        s[j][0] = t0;
        s[j][1] = t1;
        s[j][2] = t2;
        s[j][3] = t3;
    }
}

// The equivalent inverse cipher (see rijndael_core.h) on N states that already took dk[NR];
// dk points at dk[0].
template <int NR, int N>
OXU_TB_INLINE void dec_rounds(BT32 (&s)[N][4], const BYTE *dk) {
#pragma GCC unroll 14
    for (int r = NR - 1; r > 0; --r) {
        const BYTE *k = dk + 16 * r;
        const BT32 k0 = load_le32(k), k1 = load_le32(k + 4), k2 = load_le32(k + 8),
                   k3 = load_le32(k + 12);
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            BT32 t0 = dcol(s[j][0], s[j][3], s[j][2], s[j][1], k0);
            BT32 t1 = dcol(s[j][1], s[j][0], s[j][3], s[j][2], k1);
            BT32 t2 = dcol(s[j][2], s[j][1], s[j][0], s[j][3], k2);
            BT32 t3 = dcol(s[j][3], s[j][2], s[j][1], s[j][0], k3);
            s[j][0] = t0;
            s[j][1] = t1;
            s[j][2] = t2;
            s[j][3] = t3;
        }
    }
    const BT32 k0 = load_le32(dk), k1 = load_le32(dk + 4), k2 = load_le32(dk + 8),
               k3 = load_le32(dk + 12);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        BT32 t0 = dlast(s[j][0], s[j][3], s[j][2], s[j][1], k0);
        BT32 t1 = dlast(s[j][1], s[j][0], s[j][3], s[j][2], k1);
        BT32 t2 = dlast(s[j][2], s[j][1], s[j][0], s[j][3], k2);
        BT32 t3 = dlast(s[j][3], s[j][2], s[j][1], s[j][0], k3);
        s[j][0] = t0;
        s[j][1] = t1;
        s[j][2] = t2;
        s[j][3] = t3;
    }
}

// N blocks at p, each XORed with the 16 bytes at k first.
template <int N>
OXU_TB_INLINE void load_states(BT32 (&s)[N][4], const BYTE *p, const BYTE *k) {
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) s[j][i] = load_le32(p + 16 * j + 4 * i) ^ load_le32(k + 4 * i);
    }
}

template <int N>
OXU_TB_INLINE void store_states(BYTE *p, const BT32 (&s)[N][4]) {
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) store_block_le32(p + 16 * j, s[j][0], s[j][1], s[j][2], s[j][3]);
}

template <int NR, int N>
OXU_TB_INLINE void ecb_group(const BYTE *rk, const BYTE *in, BYTE *out, bool encrypt) {
    BT32 s[N][4];
    if (encrypt) {
        load_states<N>(s, in, rk);
        enc_rounds<NR, N, 1>(s, rk);
    } else {
        const BYTE *dk = rk + 16 * (NR + 1);
        load_states<N>(s, in, dk + 16 * NR);
        dec_rounds<NR, N>(s, dk);
    }
    store_states<N>(out, s);
}

template <int NR>
void ecb_run(const BYTE *rk, const BYTE *in, BYTE *out, size_t nb, bool encrypt) {
    for (; nb >= (size_t)kWays; nb -= kWays, in += 16 * kWays, out += 16 * kWays)
        ecb_group<NR, kWays>(rk, in, out, encrypt);
    for (; nb > 0; --nb, in += 16, out += 16) ecb_group<NR, 1>(rk, in, out, encrypt);
}

// Chained: one block at a time, but the state and the chaining value stay in registers.
template <int NR>
void cbc_enc_run(const BYTE *rk, const BYTE *p, BYTE *out, size_t nb, BYTE *iv) {
    if (nb == 0) return;
    BT32 s[1][4];
    BT32 c0 = load_le32(iv), c1 = load_le32(iv + 4), c2 = load_le32(iv + 8),
         c3 = load_le32(iv + 12);
    const BT32 k0 = load_le32(rk), k1 = load_le32(rk + 4), k2 = load_le32(rk + 8),
               k3 = load_le32(rk + 12);
    for (; nb > 0; --nb, p += 16, out += 16) {
        s[0][0] = load_le32(p) ^ c0 ^ k0;
        s[0][1] = load_le32(p + 4) ^ c1 ^ k1;
        s[0][2] = load_le32(p + 8) ^ c2 ^ k2;
        s[0][3] = load_le32(p + 12) ^ c3 ^ k3;
        enc_rounds<NR, 1, 1>(s, rk);
        c0 = s[0][0];
        c1 = s[0][1];
        c2 = s[0][2];
        c3 = s[0][3];
        store_block_le32(out, c0, c1, c2, c3);
    }
    store_block_le32(iv, c0, c1, c2, c3);
}

// prev holds the ciphertext block before p and ends as the last one of the group.
template <int NR, int N>
OXU_TB_INLINE void cbc_dec_group(const BYTE *rk, const BYTE *p, BYTE *out, BYTE *prev) {
    const BYTE *dk = rk + 16 * (NR + 1);
    BT32 s[N][4];
    load_states<N>(s, p, dk + 16 * NR);
    dec_rounds<NR, N>(s, dk);
    BYTE last[16];
    memcpy(last, p + 16 * (N - 1), 16);
    // From the last block down, so in place each block's predecessor is still ciphertext when
    // read.
#pragma GCC unroll 4
    for (int j = N - 1; j >= 0; --j) {
        const BYTE *c = j > 0 ? p + 16 * (j - 1) : prev;
        store_block_le32(out + 16 * j, s[j][0] ^ load_le32(c), s[j][1] ^ load_le32(c + 4),
                         s[j][2] ^ load_le32(c + 8), s[j][3] ^ load_le32(c + 12));
    }
    memcpy(prev, last, 16);
}

template <int NR>
void cbc_dec_run(const BYTE *rk, const BYTE *p, BYTE *out, size_t nb, BYTE *iv) {
    BYTE prev[16];
    memcpy(prev, iv, 16);
    for (; nb >= (size_t)kWays; nb -= kWays, p += 16 * kWays, out += 16 * kWays)
        cbc_dec_group<NR, kWays>(rk, p, out, prev);
    for (; nb > 0; --nb, p += 16, out += 16) cbc_dec_group<NR, 1>(rk, p, out, prev);
    memcpy(iv, prev, 16);
}

// What the first two rounds keep while only the last counter byte changes: column 0 of round
// one without that byte's term, and each column of round two without its term from column 0.
struct CtrStart {
    BT32 c0, d0, d1, d2, d3;
    BT32 k15;  // last byte of the first round key
};

// hi and lo: the counter with any last byte (it is not read).
OXU_TB_INLINE void ctr_start(CtrStart &cs, const BYTE *rk, uint64_t hi, uint64_t lo) {
    BYTE b[16];
    store_be64(b, hi);
    store_be64(b + 8, lo & ~(uint64_t)0xff);
    BT32 s0 = load_le32(b) ^ load_le32(rk), s1 = load_le32(b + 4) ^ load_le32(rk + 4),
         s2 = load_le32(b + 8) ^ load_le32(rk + 8), s3 = load_le32(b + 12) ^ load_le32(rk + 12);
    const BYTE *k = rk + 16;
    cs.k15 = rk[15];
    cs.c0 = kTab.e[0][s0 & 0xff] ^ kTab.e[1][(s1 >> 8) & 0xff] ^ kTab.e[2][(s2 >> 16) & 0xff] ^
            load_le32(k);
    BT32 t1 = ecol(s1, s2, s3, s0, load_le32(k + 4));
    BT32 t2 = ecol(s2, s3, s0, s1, load_le32(k + 8));
    BT32 t3 = ecol(s3, s0, s1, s2, load_le32(k + 12));
    k += 16;
    cs.d0 = kTab.e[1][(t1 >> 8) & 0xff] ^ kTab.e[2][(t2 >> 16) & 0xff] ^ kTab.e[3][t3 >> 24] ^
            load_le32(k);
    cs.d1 = kTab.e[0][t1 & 0xff] ^ kTab.e[1][(t2 >> 8) & 0xff] ^ kTab.e[2][(t3 >> 16) & 0xff] ^
            load_le32(k + 4);
    cs.d2 =
        kTab.e[0][t2 & 0xff] ^ kTab.e[1][(t3 >> 8) & 0xff] ^ kTab.e[3][t1 >> 24] ^ load_le32(k + 8);
    cs.d3 = kTab.e[0][t3 & 0xff] ^ kTab.e[2][(t1 >> 16) & 0xff] ^ kTab.e[3][t2 >> 24] ^
            load_le32(k + 12);
    wipe(b, sizeof b);
}

// N blocks whose counters end in the bytes x .. x + N - 1 (no wrap within the group).
template <int NR, int N>
OXU_TB_INLINE void ctr_group(const BYTE *rk, const CtrStart &cs, BT32 x, const BYTE *p, BYTE *out) {
    BT32 s[N][4];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        BT32 t0 = cs.c0 ^ kTab.e[3][(x + (BT32)j) ^ cs.k15];
        s[j][0] = cs.d0 ^ kTab.e[0][t0 & 0xff];
        s[j][1] = cs.d1 ^ kTab.e[3][t0 >> 24];
        s[j][2] = cs.d2 ^ kTab.e[2][(t0 >> 16) & 0xff];
        s[j][3] = cs.d3 ^ kTab.e[1][(t0 >> 8) & 0xff];
    }
    enc_rounds<NR, N, 3>(s, rk);
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        const BYTE *q = p + 16 * j;
        store_block_le32(out + 16 * j, s[j][0] ^ load_le32(q), s[j][1] ^ load_le32(q + 4),
                         s[j][2] ^ load_le32(q + 8), s[j][3] ^ load_le32(q + 12));
    }
}

template <int NR>
void ctr_run(const BYTE *rk, const BYTE *p, BYTE *out, size_t nb, BYTE *counter) {
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    CtrStart cs;
    while (nb != 0) {
        // The run of blocks that share all counter bytes but the last.
        BT32 x = (BT32)(lo & 0xff);
        size_t n = 256 - x;
        if (n > nb) n = nb;
        ctr_start(cs, rk, hi, lo);
        size_t i = 0;
        for (; i + kWays <= n; i += kWays)
            ctr_group<NR, kWays>(rk, cs, x + (BT32)i, p + 16 * i, out + 16 * i);
        for (; i < n; ++i) ctr_group<NR, 1>(rk, cs, x + (BT32)i, p + 16 * i, out + 16 * i);
        p += 16 * n;
        out += 16 * n;
        nb -= n;
        uint64_t old = lo;
        lo += n;
        if (lo < old) ++hi;
    }
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
    wipe(&cs, sizeof cs);
}

// CCM over whole blocks: the MAC chain is serial but the counter stream is not, so each MAC
// block goes through the rounds beside a keystream block. Enciphering pairs MAC(P_i) with the
// keystream for P_i; deciphering pairs MAC(P_i) with the keystream for C_i+1.
template <int NR>
void ccm_run(const BYTE *rk, BYTE *p, size_t nb, BYTE *mac, BYTE *ctr, bool encrypt) {
    if (nb == 0) return;
    BYTE cb[16];
    memcpy(cb, ctr, 16);
    BT32 c = load_be32(ctr + 12);
    const BT32 k0 = load_le32(rk), k1 = load_le32(rk + 4), k2 = load_le32(rk + 8),
               k3 = load_le32(rk + 12);
    const BT32 c0 = load_le32(cb) ^ k0, c1 = load_le32(cb + 4) ^ k1, c2 = load_le32(cb + 8) ^ k2;
    auto counter_word = [&](BT32 v) {
        store_be32(cb + 12, v);
        return load_le32(cb + 12) ^ k3;
    };
    BT32 x0 = load_le32(mac), x1 = load_le32(mac + 4), x2 = load_le32(mac + 8),
         x3 = load_le32(mac + 12);
    BT32 s[2][4];
    if (encrypt) {
        for (; nb > 0; --nb, p += 16, ++c) {
            const BT32 p0 = load_le32(p), p1 = load_le32(p + 4), p2 = load_le32(p + 8),
                       p3 = load_le32(p + 12);
            s[0][0] = x0 ^ p0 ^ k0;
            s[0][1] = x1 ^ p1 ^ k1;
            s[0][2] = x2 ^ p2 ^ k2;
            s[0][3] = x3 ^ p3 ^ k3;
            s[1][0] = c0;
            s[1][1] = c1;
            s[1][2] = c2;
            s[1][3] = counter_word(c);
            enc_rounds<NR, 2, 1>(s, rk);
            x0 = s[0][0];
            x1 = s[0][1];
            x2 = s[0][2];
            x3 = s[0][3];
            store_block_le32(p, p0 ^ s[1][0], p1 ^ s[1][1], p2 ^ s[1][2], p3 ^ s[1][3]);
        }
    } else {
        BT32 ks[1][4] = {{c0, c1, c2, counter_word(c)}};
        enc_rounds<NR, 1, 1>(ks, rk);
        ++c;
        for (; nb > 0; --nb, p += 16) {
            const BT32 p0 = load_le32(p) ^ ks[0][0], p1 = load_le32(p + 4) ^ ks[0][1],
                       p2 = load_le32(p + 8) ^ ks[0][2], p3 = load_le32(p + 12) ^ ks[0][3];
            store_block_le32(p, p0, p1, p2, p3);
            s[0][0] = x0 ^ p0 ^ k0;
            s[0][1] = x1 ^ p1 ^ k1;
            s[0][2] = x2 ^ p2 ^ k2;
            s[0][3] = x3 ^ p3 ^ k3;
            if (nb > 1) {
                s[1][0] = c0;
                s[1][1] = c1;
                s[1][2] = c2;
                s[1][3] = counter_word(c++);
                enc_rounds<NR, 2, 1>(s, rk);
                ks[0][0] = s[1][0];
                ks[0][1] = s[1][1];
                ks[0][2] = s[1][2];
                ks[0][3] = s[1][3];
            } else {
                BT32 m[1][4];
                memcpy(m, s[0], sizeof m);
                enc_rounds<NR, 1, 1>(m, rk);
                memcpy(s[0], m, sizeof m);
            }
            x0 = s[0][0];
            x1 = s[0][1];
            x2 = s[0][2];
            x3 = s[0][3];
        }
        wipe(ks, sizeof ks);
    }
    store_block_le32(mac, x0, x1, x2, x3);
    store_be32(ctr + 12, c);
    wipe(s, sizeof s);
    wipe(cb, sizeof cb);
}

#ifdef OXU_CC_BS_AES
// How many of nblocks go to the bit-sliced path, the rest taking the table rounds. It works
// eight blocks at a time and a short group costs a whole one, about as much as seven blocks
// through the tables: runs under eight blocks and remainders under seven stay with the tables.
inline size_t bitslice_share(size_t nblocks) {
    if (nblocks < 8) return 0;
    return nblocks % 8 < 7 ? nblocks / 8 * 8 : nblocks;
}
#endif

}  // namespace

void table_ecb_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { ecb_run<decltype(r)::value>(rk, in, out, nblocks, true); });
}

void table_ecb_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { ecb_run<decltype(r)::value>(rk, in, out, nblocks, false); });
}

void table_cbc_enc(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { cbc_enc_run<decltype(r)::value>(rk, in, out, nblocks, iv); });
}

void table_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                   BYTE *iv) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { cbc_dec_run<decltype(r)::value>(rk, in, out, nblocks, iv); });
}

void table_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
               BYTE *counter) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr, [&](auto r) { ctr_run<decltype(r)::value>(rk, in, out, nblocks, counter); });
}

void table_ccm(int nr, const void *roundKey, BYTE *data, size_t nblocks, BYTE mac[16], BYTE ctr[16],
               bool encrypt) {
    const BYTE *rk = static_cast<const BYTE *>(roundKey);
    by_rounds(nr,
              [&](auto r) { ccm_run<decltype(r)::value>(rk, data, nblocks, mac, ctr, encrypt); });
}

#ifdef OXU_CC_BS_AES
void bitslice_cbc_dec(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                      BYTE *iv) {
    if (size_t n = bitslice_share(nblocks)) {
        bs_aes_cbc_dec(nr, static_cast<const BYTE *>(roundKey), in, out, n, iv);
        in += 16 * n;
        out += 16 * n;
        nblocks -= n;
    }
    table_cbc_dec(nr, roundKey, in, out, nblocks, iv);
}

void bitslice_ctr(int nr, const void *roundKey, const BYTE *in, BYTE *out, size_t nblocks,
                  BYTE *counter) {
    if (size_t n = bitslice_share(nblocks)) {
        bs_aes_ctr(nr, static_cast<const BYTE *>(roundKey), in, out, n, counter);
        in += 16 * n;
        out += 16 * n;
        nblocks -= n;
    }
    table_ctr(nr, roundKey, in, out, nblocks, counter);
}
#endif

}  // namespace oxu

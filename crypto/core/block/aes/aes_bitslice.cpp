// See aes_bitslice.h.
//
// Layout: eight blocks are transposed into eight 128-bit planes; plane b holds bit b of every
// byte, and byte p of a plane gathers byte p (FIPS 197 order, column-major) of the eight blocks,
// one block per bit. Every byte permutation of the state (ShiftRows, the row rotations inside
// a column that MixColumns needs) is then one PSHUFB per plane, and SubBytes is a circuit of
// XOR and AND over the planes.
//
// The S-box constant 0x63 is left out of the circuit and folded into round keys 1..NR instead:
// ShiftRows moves it nowhere, and MixColumns and InvMixColumns map a column of equal bytes c to
// itself (2^3^1^1 = 14^11^13^9 = 1), so it reaches the next round key unchanged. The inverse
// cipher wants 0x63 on the input of InvSubBytes, which is the same set of keys.
#include "aes_bitslice.h"

#ifdef OXU_CC_BS_AES

#include <stdint.h>
#include <string.h>
#include <tmmintrin.h>

#include "cpu_features.h"
#include "util.h"

// The circuit keeps far more values live than there are registers; GCC's pressure-aware
// scheduling before register allocation orders it so that far fewer values spill (about 12%
// faster here).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("schedule-insns", "sched-pressure")
#endif

#define OXU_BS_TARGET __attribute__((target("ssse3")))
#define OXU_BS_INLINE static inline __attribute__((always_inline, target("ssse3")))

namespace oxu {

namespace {

typedef __m128i V;

OXU_BS_INLINE V vx(V a, V b) { return _mm_xor_si128(a, b); }
OXU_BS_INLINE V va(V a, V b) { return _mm_and_si128(a, b); }
OXU_BS_INLINE V vload(const BYTE *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
OXU_BS_INLINE void vstore(BYTE *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
OXU_BS_INLINE V vbytes(BYTE a0, BYTE a1, BYTE a2, BYTE a3, BYTE a4, BYTE a5, BYTE a6, BYTE a7,
                       BYTE a8, BYTE a9, BYTE a10, BYTE a11, BYTE a12, BYTE a13, BYTE a14,
                       BYTE a15) {
    return _mm_setr_epi8((char)a0, (char)a1, (char)a2, (char)a3, (char)a4, (char)a5, (char)a6,
                         (char)a7, (char)a8, (char)a9, (char)a10, (char)a11, (char)a12, (char)a13,
                         (char)a14, (char)a15);
}

// Byte permutations of the state; byte 4c + r is row r of column c. Output byte p takes input
// byte mask[p].
OXU_BS_INLINE V shift_rows_mask() {  // FIPS 197 5.1.2: row r moves r columns left
    return vbytes(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11);
}
OXU_BS_INLINE V inv_shift_rows_mask() {  // 5.3.1
    return vbytes(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
}
OXU_BS_INLINE V rot1_mask() {  // row r takes row r + 1 of its column
    return vbytes(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
}
OXU_BS_INLINE V rot2_mask() { return vbytes(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13); }

// Exchanges the bits of b under m with those of a n places above them.
OXU_BS_INLINE void swap_move(V &a, V &b, int n, V m) {
    V t = va(vx(_mm_srli_epi64(a, n), b), m);
    b = vx(b, t);
    a = vx(a, _mm_slli_epi64(t, n));
}

// Transposes, inside every byte position, the 8x8 bit matrix (register, bit). Blocks in q[0..7]
// become planes q[0..7] and back: each level swaps one bit of the register index with the same
// bit of the bit index, the levels commute, so the transform is its own inverse.
OXU_BS_INLINE void transpose(V (&q)[8]) {
    const V m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0f);
    swap_move(q[0], q[1], 1, m1);
    swap_move(q[2], q[3], 1, m1);
    swap_move(q[4], q[5], 1, m1);
    swap_move(q[6], q[7], 1, m1);
    swap_move(q[0], q[2], 2, m2);
    swap_move(q[1], q[3], 2, m2);
    swap_move(q[4], q[6], 2, m2);
    swap_move(q[5], q[7], 2, m2);
    swap_move(q[0], q[4], 4, m4);
    swap_move(q[1], q[5], 4, m4);
    swap_move(q[2], q[6], 4, m4);
    swap_move(q[3], q[7], 4, m4);
}

// SubBytes without the constant: x -> A * x^-1 with A the linear part of the FIPS 197 5.1.1
// affine map. The circuit of J. Boyar and R. Peralta, "A new combinational logic minimization
// technique with applications to cryptology" (2009), 83 XOR and 32 AND, with its four output
// NOTs dropped (they are the constant). Its bit 0 is the most significant one: u0 = plane 7.
OXU_BS_INLINE void sub_bytes_linear(V (&q)[8]) {
    const V u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4], u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];
    // Top linear layer.
    const V y14 = vx(u3, u5), y13 = vx(u0, u6), y9 = vx(u0, u3), y8 = vx(u0, u5);
    const V t0 = vx(u1, u2), y1 = vx(t0, u7), y4 = vx(y1, u3), y12 = vx(y13, y14);
    const V y2 = vx(y1, u0), y5 = vx(y1, u6), y3 = vx(y5, y8), t1 = vx(u4, y12);
    const V y15 = vx(t1, u5), y20 = vx(t1, u1), y6 = vx(y15, u7), y10 = vx(y15, t0);
    const V y11 = vx(y20, y9), y7 = vx(u7, y11), y17 = vx(y10, y11), y19 = vx(y10, y8);
    const V y16 = vx(t0, y11), y21 = vx(y13, y16), y18 = vx(u0, y16);
    // Inversion in GF(2^8) through GF(2^4).
    const V t2 = va(y12, y15), t3 = va(y3, y6), t4 = vx(t3, t2), t5 = va(y4, u7);
    const V t6 = vx(t5, t2), t7 = va(y13, y16), t8 = va(y5, y1), t9 = vx(t8, t7);
    const V t10 = va(y2, y7), t11 = vx(t10, t7), t12 = va(y9, y11), t13 = va(y14, y17);
    const V t14 = vx(t13, t12), t15 = va(y8, y10), t16 = vx(t15, t12), t17 = vx(t4, t14);
    const V t18 = vx(t6, t16), t19 = vx(t9, t14), t20 = vx(t11, t16), t21 = vx(t17, y20);
    const V t22 = vx(t18, y19), t23 = vx(t19, y21), t24 = vx(t20, y18), t25 = vx(t21, t22);
    const V t26 = va(t21, t23), t27 = vx(t24, t26), t28 = va(t25, t27), t29 = vx(t28, t22);
    const V t30 = vx(t23, t24), t31 = vx(t22, t26), t32 = va(t31, t30), t33 = vx(t32, t24);
    const V t34 = vx(t23, t33), t35 = vx(t27, t33), t36 = va(t24, t35), t37 = vx(t36, t34);
    const V t38 = vx(t27, t36), t39 = va(t29, t38), t40 = vx(t25, t39), t41 = vx(t40, t37);
    const V t42 = vx(t29, t33), t43 = vx(t29, t40), t44 = vx(t33, t37), t45 = vx(t42, t41);
    const V z0 = va(t44, y15), z1 = va(t37, y6), z2 = va(t33, u7), z3 = va(t43, y16);
    const V z4 = va(t40, y1), z5 = va(t29, y7), z6 = va(t42, y11), z7 = va(t45, y17);
    const V z8 = va(t41, y10), z9 = va(t44, y12), z10 = va(t37, y3), z11 = va(t33, y4);
    const V z12 = va(t43, y13), z13 = va(t40, y5), z14 = va(t29, y2), z15 = va(t42, y9);
    const V z16 = va(t45, y14), z17 = va(t41, y8);
    // Bottom linear layer.
    const V t46 = vx(z15, z16), t47 = vx(z10, z11), t48 = vx(z5, z13), t49 = vx(z9, z10);
    const V t50 = vx(z2, z12), t51 = vx(z2, z5), t52 = vx(z7, z8), t53 = vx(z0, z3);
    const V t54 = vx(z6, z7), t55 = vx(z16, z17), t56 = vx(z12, t48), t57 = vx(t50, t53);
    const V t58 = vx(z4, t46), t59 = vx(z3, t54), t60 = vx(t46, t57), t61 = vx(z14, t57);
    const V t62 = vx(t52, t58), t63 = vx(t49, t58), t64 = vx(z4, t59), t65 = vx(t61, t62);
    const V t66 = vx(z1, t63), t67 = vx(t64, t65);
    const V s3 = vx(t53, t66);
    q[7] = vx(t59, t63);
    q[6] = vx(t64, s3);
    q[5] = vx(t55, t67);
    q[4] = s3;
    q[3] = vx(t51, t66);
    q[2] = vx(t47, t65);
    q[1] = vx(t56, t62);
    q[0] = vx(t48, t60);
}

// The linear part of the inverse affine map (FIPS 197 5.3.2): bit i = bits i+2, i+5, i+7.
OXU_BS_INLINE void inv_affine_linear(V (&q)[8]) {
    V r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = vx(vx(q[(i + 2) & 7], q[(i + 5) & 7]), q[(i + 7) & 7]);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) q[i] = r[i];
}

// InvSubBytes of a state that already carries 0x63 in every byte: with S(x) = A x^-1 + 0x63,
// S^-1(y) = (A^-1 (y + 0x63))^-1 and z^-1 = A^-1 (A z^-1), so both halves are the linear map
// A^-1 around the circuit above.
OXU_BS_INLINE void inv_sub_bytes_linear(V (&q)[8]) {
    inv_affine_linear(q);
    sub_bytes_linear(q);
    inv_affine_linear(q);
}

// Multiplication by x in GF(2^8) mod x^8 + x^4 + x^3 + x + 1, plane by plane.
OXU_BS_INLINE void xtime(const V (&a)[8], V (&r)[8]) {
    r[0] = a[7];
    r[1] = vx(a[0], a[7]);
    r[2] = a[1];
    r[3] = vx(a[2], a[7]);
    r[4] = vx(a[3], a[7]);
    r[5] = a[4];
    r[6] = a[5];
    r[7] = a[6];
}

OXU_BS_INLINE void shuffle(V (&q)[8], V mask) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) q[i] = _mm_shuffle_epi8(q[i], mask);
}

// FIPS 197 5.1.3 with b the column rotated one row and t = a + b:
// 2a_r + 3a_{r+1} + a_{r+2} + a_{r+3} = 2t_r + b_r + t_{r+2}.
OXU_BS_INLINE void mix_columns(V (&q)[8]) {
    const V m1 = rot1_mask(), m2 = rot2_mask();
    V b[8], t[8], t2[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_shuffle_epi8(q[i], m1);
        t[i] = vx(q[i], b[i]);
    }
    xtime(t, t2);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) q[i] = vx(vx(t2[i], b[i]), _mm_shuffle_epi8(t[i], m2));
}

// InvMixColumns (5.3.3) as MixColumns after the column map a_r -> 5a_r + 4a_{r+2}: the matrix
// with first row {0e 0b 0d 09} is the product of the circulants {02 03 01 01} and {05 00 04 00}.
OXU_BS_INLINE void inv_mix_columns(V (&q)[8]) {
    const V m2 = rot2_mask();
    V u[8], u2[8], u4[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) u[i] = vx(q[i], _mm_shuffle_epi8(q[i], m2));
    xtime(u, u2);
    xtime(u2, u4);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) q[i] = vx(q[i], u4[i]);
    mix_columns(q);
}

OXU_BS_INLINE void add_key(V (&q)[8], const V *k) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) q[i] = vx(q[i], k[i]);
}

// Round keys as planes, 8 per round: byte p of plane b is all ones where bit b of key byte p
// is set, the same for the eight blocks. Keys 1..NR take the S-box constant (see the top).
struct Planes {
    V k[15 * 8];
};

OXU_BS_TARGET void make_planes(Planes &p, int nr, const BYTE *rk) {
    for (int r = 0; r <= nr; ++r) {
        V key = vload(rk + 16 * r);
        if (r > 0) key = vx(key, _mm_set1_epi8(0x63));
        for (int b = 0; b < 8; ++b) {
            const V bit = _mm_set1_epi8((char)(1 << b));
            p.k[8 * r + b] = _mm_cmpeq_epi8(va(key, bit), bit);
        }
    }
}

// FIPS 197 5.1 on eight blocks.
OXU_BS_INLINE void encrypt8(V (&q)[8], const Planes &p, int nr) {
    const V sr = shift_rows_mask();
    transpose(q);
    add_key(q, p.k);
    for (int r = 1; r < nr; ++r) {
        sub_bytes_linear(q);
        shuffle(q, sr);
        mix_columns(q);
        add_key(q, p.k + 8 * r);
    }
    sub_bytes_linear(q);
    shuffle(q, sr);
    add_key(q, p.k + 8 * nr);
    transpose(q);
}

// FIPS 197 5.3, the straightforward inverse cipher over the encryption keys.
OXU_BS_INLINE void decrypt8(V (&q)[8], const Planes &p, int nr) {
    const V isr = inv_shift_rows_mask();
    transpose(q);
    add_key(q, p.k + 8 * nr);
    for (int r = nr - 1; r > 0; --r) {
        shuffle(q, isr);
        inv_sub_bytes_linear(q);
        add_key(q, p.k + 8 * r);
        inv_mix_columns(q);
    }
    shuffle(q, isr);
    inv_sub_bytes_linear(q);
    add_key(q, p.k);
    transpose(q);
}

// Eight blocks at a time; a shorter last group is padded and only its real blocks are written.
OXU_BS_INLINE void ctr_run(const Planes &p, int nr, const BYTE *in, BYTE *out, size_t nb,
                           BYTE *counter) {
    uint64_t hi = load_be64(counter), lo = load_be64(counter + 8);
    while (nb != 0) {
        const size_t n = nb < 8 ? nb : 8;
        V q[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) {
            q[j] =
                _mm_set_epi64x((long long)__builtin_bswap64(lo), (long long)__builtin_bswap64(hi));
            if (++lo == 0) ++hi;
        }
        encrypt8(q, p, nr);
        for (size_t j = 0; j < n; ++j) vstore(out + 16 * j, vx(vload(in + 16 * j), q[j]));
        in += 16 * n;
        out += 16 * n;
        nb -= n;
        if (n < 8) {
            // Counters beyond the data were drawn above; step back over them.
            const uint64_t back = 8 - n, old = lo;
            lo -= back;
            if (lo > old) --hi;
        }
    }
    store_be64(counter, hi);
    store_be64(counter + 8, lo);
}

OXU_BS_INLINE void cbc_dec_run(const Planes &p, int nr, const BYTE *in, BYTE *out, size_t nb,
                               BYTE *iv) {
    V prev = vload(iv);
    while (nb != 0) {
        const size_t n = nb < 8 ? nb : 8;
        V q[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) q[j] = (size_t)j < n ? vload(in + 16 * j) : _mm_setzero_si128();
        const V last = vload(in + 16 * (n - 1));
        decrypt8(q, p, nr);
        // From the last block down, so in place each block's predecessor is still ciphertext
        // when read.
        for (size_t j = n; j-- > 1;) vstore(out + 16 * j, vx(q[j], vload(in + 16 * (j - 1))));
        vstore(out, vx(q[0], prev));
        prev = last;
        in += 16 * n;
        out += 16 * n;
        nb -= n;
    }
    vstore(iv, prev);
}

// Decryption is also compiled with AVX: the same code then gets three-operand instructions,
// which spares the register copies of the two-operand forms and was measured about 4% faster.
// Encryption was not faster that way (about 3% slower), so it has only the SSSE3 form.
OXU_BS_TARGET void ctr_ssse3(const Planes &p, int nr, const BYTE *in, BYTE *out, size_t nb,
                             BYTE *counter) {
    ctr_run(p, nr, in, out, nb, counter);
}
OXU_BS_TARGET void cbc_dec_ssse3(const Planes &p, int nr, const BYTE *in, BYTE *out, size_t nb,
                                 BYTE *iv) {
    cbc_dec_run(p, nr, in, out, nb, iv);
}
__attribute__((target("avx"))) void cbc_dec_avx(const Planes &p, int nr, const BYTE *in, BYTE *out,
                                                size_t nb, BYTE *iv) {
    cbc_dec_run(p, nr, in, out, nb, iv);
}

}  // namespace

void bs_aes_ctr(int nr, const BYTE *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *counter) {
    if (nblocks == 0) return;
    Planes p;
    make_planes(p, nr, rk);
    ctr_ssse3(p, nr, in, out, nblocks, counter);
    wipe(&p, sizeof p);
}

void bs_aes_cbc_dec(int nr, const BYTE *rk, const BYTE *in, BYTE *out, size_t nblocks, BYTE *iv) {
    if (nblocks == 0) return;
    Planes p;
    make_planes(p, nr, rk);
    if (cpu_has(CPU_AVX)) {
        cbc_dec_avx(p, nr, in, out, nblocks, iv);
    } else {
        cbc_dec_ssse3(p, nr, in, out, nblocks, iv);
    }
    wipe(&p, sizeof p);
}

}  // namespace oxu

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

#endif

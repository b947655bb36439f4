// The eight-round BC cipher of BPS over byte digits, first digit least significant, with a
// 64-bit tweak and a 16-byte block cipher as round function.
#include <string.h>

#include "fpe_internal.h"
#include "oxu_cc-3.2/aes.h"
#if defined(__x86_64__)
#include "block/aes/aes_ni_internal.h"
#endif

namespace {

constexpr BWT kBpsRounds = 8;
constexpr BWT kBpsHalfBytes = 12;  // a half's number goes into 96 bits of the round block

// x = NUM_le(digits): the last digit is the most significant.
void num_le(MINT *x, const BYTE *digits, BWT len, BWT radix) {
    MINT_SetByInteger(x, 0);
    for (BWT j = len; j-- > 0;) {
        MINT_MultInteger(x, x, radix);
        MINT_AddInteger(x, x, digits[j]);
    }
}

// digits = STR_le^len(x), consuming x.
void str_le(BYTE *digits, BWT len, MINT *x, BWT radix) {
    for (BWT j = 0; j < len; j++) {
        BWT rem = 0;
        MINT_DivInteger(x, &rem, x, radix);
        digits[j] = (BYTE)rem;
    }
}

// y = E(x as 12 little-endian bytes || T0 ^ i, T1, T2, T3) read little-endian.
void round_value(MINT *y, const FpeCipher &c, const MINT *x, const BYTE *T, BWT i) {
    BYTE block[16];
    MINT_WriteLSNByteInByteArray(block, kBpsHalfBytes, x);  // big-endian, low 12 bytes
    Rev_String(block, kBpsHalfBytes);
    block[12] = (BYTE)(T[0] ^ i);
    block[13] = T[1];
    block[14] = T[2];
    block[15] = T[3];
    c.encrypt(block);
    Rev_String(block, 16);
    MINT_SetByByteArray(y, block, 16);
    fpe_wipe(block, sizeof block);
}

// a = (a +/- y) mod m with a < m.
void add_mod(MINT *a, MINT *y, const MINT *m, bool add) {
    MINT_ModClassic(y, m);
    if (add) {
        MINT_Add(a, a, y);
        if (MINT_Compare(a, m) >= 0) MINT_Sub(a, a, m);
    } else if (MINT_Compare(a, y) >= 0) {
        MINT_Sub(a, a, y);
    } else {
        // the subtraction gives |a - y|: adding the modulus first keeps the difference positive
        MINT_Add(a, a, m);
        MINT_Sub(a, a, y);
    }
}

// Division by a divisor fixed for one message, as a multiplication by its reciprocal: hardware
// division would otherwise take most of the time of a short message (a remainder every round,
// one per digit on the way out).
class Divider {
public:
    explicit Divider(uint64_t d) : d_(d) {
#if defined(__SIZEOF_INT128__)
        // floor(2^64 / d): then the estimate below is at most one short
        inv_ = UINT64_MAX / d + ((d & (d - 1)) == 0);
#endif
    }
    uint64_t divisor() const { return d_; }
    // x / d, and x mod d into *rem.
    uint64_t div(uint64_t x, uint64_t *rem) const {
#if defined(__SIZEOF_INT128__)
        uint64_t q = (uint64_t)(((unsigned __int128)x * inv_) >> 64);
        uint64_t r = x - q * d_;
        if (r >= d_) r -= d_, q++;
        *rem = r;
        return q;
#else
        *rem = x % d_;
        return x / d_;
#endif
    }
    uint64_t mod(uint64_t x) const {
        uint64_t r;
        div(x, &r);
        return r;
    }

private:
    uint64_t d_;
#if defined(__SIZEOF_INT128__)
    uint64_t inv_;
#endif
};

// Halves below 2^32 (radix 10 up to 18 digits) stay in machine words. The round value F mod M
// is the sum of F's four 32-bit words weighted by 2^(32 j) mod M: for M <= 2^30 that sum stays
// below 2^64 and one reduction per round does; above, it is taken a word at a time from the top,
// every step below 2^64.
struct WordModulus {
    Divider M;
    uint64_t weight[4];  // 2^(32 j) mod M
    bool oneReduction;
    explicit WordModulus(uint64_t m) : M(m), oneReduction(m <= ((uint64_t)1 << 30)) {
        weight[0] = 1;
        weight[1] = M.mod((uint64_t)1 << 32);
        weight[2] = M.mod(weight[1] * weight[1]);
        weight[3] = M.mod(weight[2] * weight[1]);
    }
};

// A 16-byte block as two little-endian words.
struct Block128 {
    uint64_t lo, hi;
};

inline uint64_t load_le64(const BYTE *b) {
    uint64_t v = 0;
    for (int j = 7; j >= 0; j--) v = v << 8 | b[j];
    return v;
}

// The round block through the cipher's descriptor.
struct DescriptorBlock {
    const FpeCipher &c;
    BYTE *scratch;  // 16 bytes, wiped by the caller
    Block128 operator()(Block128 in) const {
        for (int j = 0; j < 8; j++) {
            scratch[j] = (BYTE)(in.lo >> (8 * j));
            scratch[8 + j] = (BYTE)(in.hi >> (8 * j));
        }
        c.encrypt(scratch);
        return {load_le64(scratch), load_le64(scratch + 8)};
    }
};

#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
// AES-128 on the AES instructions with the block in registers: the descriptor's call would
// store the block and load it back every round. Inlined only into AES-instruction code.
struct AesniBlock {
    const BYTE *rk;
    OXU_AESNI_TARGET inline Block128 operator()(Block128 in) const {
        using oxu::aesni::load;
        __m128i s = _mm_xor_si128(_mm_set_epi64x((long long)in.hi, (long long)in.lo), load(rk));
        for (int r = 1; r < 10; ++r) s = _mm_aesenc_si128(s, load(rk + 16 * r));
        s = _mm_aesenclast_si128(s, load(rk + 160));
        return {(uint64_t)_mm_cvtsi128_si64(s), (uint64_t)_mm_extract_epi64(s, 1)};
    }
};
#endif

// y = E(x as 12 little-endian bytes || T0 ^ i, T1, T2, T3) read little-endian, mod M.
template <typename Cipher>
__attribute__((always_inline)) inline uint64_t word_round(const Cipher &E, uint64_t x,
                                                          const BYTE *T, BWT i,
                                                          const WordModulus &m) {
    uint32_t tw =
        (uint32_t)(T[0] ^ i) | (uint32_t)T[1] << 8 | (uint32_t)T[2] << 16 | (uint32_t)T[3] << 24;
    Block128 f = E({x, (uint64_t)tw << 32});
    uint64_t w[4] = {(uint32_t)f.lo, f.lo >> 32, (uint32_t)f.hi, f.hi >> 32};
    if (m.oneReduction) {
        return m.M.mod((w[0] + w[1] * m.weight[1]) + (w[2] * m.weight[2] + w[3] * m.weight[3]));
    }
    uint64_t r = 0;
    for (int j = 3; j >= 0; j--) r = m.M.mod((r << 32) | w[j]);
    return r;
}

// half = half +/- F_i(other) mod M; both halves below M <= 2^32.
template <typename Cipher>
__attribute__((always_inline)) inline void word_step(const Cipher &E, uint64_t *half,
                                                     uint64_t other, const BYTE *tweak, BWT i,
                                                     const WordModulus &m, bool encrypt) {
    uint64_t y = word_round(E, other, tweak + (i % 2 == 0 ? 4 : 0), i, m);
    const uint64_t M = m.M.divisor();
    if (encrypt) {
        *half += y;
        if (*half >= M) *half -= M;
    } else {
        *half = *half >= y ? *half - y : *half + M - y;
    }
}

// The rounds in pairs, so that both halves stay in registers.
template <typename Cipher>
__attribute__((always_inline)) inline void bps_words_body(BYTE *out, const BYTE *in, BWT l, BWT k,
                                                          const Cipher &E, const BYTE *tweak,
                                                          BWT radix, uint64_t ML64, uint64_t MR64,
                                                          bool encrypt) {
    uint64_t L = 0, R = 0;
    for (BWT j = l; j-- > 0;) L = L * radix + in[j];
    for (BWT j = k; j-- > 0;) R = R * radix + in[l + j];
    const WordModulus ML(ML64);
    const WordModulus MR = MR64 == ML64 ? ML : WordModulus(MR64);
    if (encrypt) {
        for (BWT i = 0; i < kBpsRounds; i += 2) {
            word_step(E, &L, R, tweak, i, ML, true);
            word_step(E, &R, L, tweak, i + 1, MR, true);
        }
    } else {
        for (BWT i = kBpsRounds; i > 0; i -= 2) {
            word_step(E, &R, L, tweak, i - 1, MR, false);
            word_step(E, &L, R, tweak, i - 2, ML, false);
        }
    }
    const Divider by_radix(radix);
    uint64_t digit;
    for (BWT j = 0; j < l; j++) L = by_radix.div(L, &digit), out[j] = (BYTE)digit;
    for (BWT j = 0; j < k; j++) R = by_radix.div(R, &digit), out[l + j] = (BYTE)digit;
}

#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
OXU_AESNI_TARGET void bps_words_aesni(BYTE *out, const BYTE *in, BWT l, BWT k, const BYTE *rk,
                                      const BYTE *tweak, BWT radix, uint64_t ML64, uint64_t MR64,
                                      bool encrypt) {
    bps_words_body(out, in, l, k, AesniBlock{rk}, tweak, radix, ML64, MR64, encrypt);
}
#endif

void bps_words(BYTE *out, const BYTE *in, BWT l, BWT k, const FpeCipher &c, const BYTE *tweak,
               BWT radix, uint64_t ML64, uint64_t MR64, bool encrypt) {
#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
    // The instruction form of AES-128 (its round keys are the table form's)
    if (c.alg == &aesni) {
        bps_words_aesni(out, in, l, k, (const BYTE *)c.roundKey, tweak, radix, ML64, MR64, encrypt);
        return;
    }
#endif
    BYTE scratch[16];
    bps_words_body(out, in, l, k, DescriptorBlock{c, scratch}, tweak, radix, ML64, MR64, encrypt);
    fpe_wipe(scratch, sizeof scratch);
}

}  // namespace

BWT fpe_bps_max_length(BWT radix) { return 2 * fpe_max_digits(radix, 8 * kBpsHalfBytes); }

int FPE_BPS_BC(BYTE *out, const BYTE *in, BWT length, const BCipherKey *key, const BYTE *tweak,
               AlgDesc cipherAlg, BWT radix, int encrypt) {
    FpeCipher c;
    if (fpe_cipher(&c, cipherAlg, key) != 0 || c.bs != 16 || tweak == nullptr) return -1;
    const int lengthError = encrypt ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH;
    if (radix < 2 || radix > 256 || length < 2) return lengthError;
    const BWT l = (length + 1) / 2, k = length / 2;
    const uint64_t ML64 = fpe_pow64(radix, l);            // 0 past 2^64
    const bool words = ML64 != 0 && ML64 <= 0xFFFFFFFFu;  // then r^k <= r^l fits as well
    // halves in one word are within the limit: the walk of powers is for longer ones only
    if (!words && length > fpe_bps_max_length(radix)) return lengthError;
    if (fpe_check_digits(in, 1, length, radix) != 0) return FPE_ERR_DIGIT;
    if (words) {
        bps_words(out, in, l, k, c, tweak, radix, ML64, l == k ? ML64 : ML64 / radix, encrypt != 0);
        return 0;
    }
    MINT L, R, ML, MR, y;
    num_le(&L, in, l, radix);
    num_le(&R, in + l, k, radix);
    fpe_power(&ML, radix, l);
    fpe_power(&MR, radix, k);
    const BYTE *TL = tweak, *TR = tweak + 4;
    for (BWT step = 0; step < kBpsRounds; step++) {
        BWT i = encrypt ? step : kBpsRounds - 1 - step;
        if (i % 2 == 0) {
            round_value(&y, c, &R, TR, i);
            add_mod(&L, &y, &ML, encrypt != 0);
        } else {
            round_value(&y, c, &L, TL, i);
            add_mod(&R, &y, &MR, encrypt != 0);
        }
    }
    // the input is read in full: out may be in
    str_le(out, l, &L, radix);
    str_le(out + l, k, &R, radix);
    fpe_clear(&y, 5);
    return 0;
}

void Rev_String(BYTE *bytes, BWT len) {
    if (bytes == nullptr || len < 2) return;
    for (BWT a = 0, b = len - 1; a < b; a++, b--) {
        BYTE t = bytes[a];
        bytes[a] = bytes[b];
        bytes[b] = t;
    }
}

int NUM2Radix(MINT *x, const BYTE *digits, BWT len, BWT radix) {
    return fpe_num(x, digits, 1, len, radix);
}

void Radix2NUM(BYTE *digits, MINT *x, BWT len, BWT radix) {
    for (BWT j = len; j-- > 0;) {
        BWT rem = 0;
        MINT_DivInteger(x, &rem, x, radix);
        digits[j] = (BYTE)rem;
    }
}

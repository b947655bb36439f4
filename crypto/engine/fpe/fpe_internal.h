// Shared pieces of the format-preserving ciphers (see fpe.h).
#pragma once
#include "oxu_ce-3.2/fpe.h"

// Sanitizer builds check every table lookup: with round loops fully unrolled as well, a cipher's
// file took minutes to compile. Those builds keep the loops.
#if defined(__SANITIZE_ADDRESS__)
#define FPE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FPE_SANITIZED 1
#endif
#endif

enum FpeKind : BWT { kFpeFF1 = 1, kFpeMs, kFpeMl, kFpeVaes3, kFpeBps, kFpeBcfpe };

// Largest value a half (and r^m, and FF1's d-byte expansion) may reach: 4128 bits leaves the
// 4160-bit integers room for the expansion's 4 extra bytes.
constexpr BWT kFpeCapacityBits = 4128;
// ms and VAES3 put a half's number into 15 bytes.
constexpr BWT kFpeShortBits = 120;

// Widths are exact integers from powers of r: ceil(k * log2 r) is the bit length of r^k - 1.
// A float formula would depend on the build's floating-point unit.
struct FpePowerWalk {
    MINT power;  // r^k
    BWT radix;
    BWT k;
    bool radix_is_pow2;
};
void fpe_walk_start(FpePowerWalk *w, BWT radix);
// r^(k+1); -1 (walk unchanged) when it would not fit the integer.
int fpe_walk_step(FpePowerWalk *w);
// ceil(k * log2 r) for the current k.
BWT fpe_walk_bits(const FpePowerWalk *w);
// ceil(k * log2 r) into *bits; -1 when r^k does not fit the integer.
int fpe_ceil_bits(BWT radix, BWT k, BWT *bits);
// Largest k with ceil(k * log2 r) <= bits.
BWT fpe_max_digits(BWT radix, BWT bits);

// Digit strings of 1- or 2-byte digits.
inline BWT fpe_digit(const void *s, BWT width, BWT j) {
    return width == 1 ? ((const BYTE *)s)[j] : ((const BT16 *)s)[j];
}
inline void fpe_set_digit(void *s, BWT width, BWT j, BWT v) {
    if (width == 1) {
        ((BYTE *)s)[j] = (BYTE)v;
    } else {
        ((BT16 *)s)[j] = (BT16)v;
    }
}
// 0 when every digit is below radix.
int fpe_check_digits(const void *s, BWT width, BWT len, BWT radix);
// x = NUM_r(s); -1 when it does not fit.
int fpe_num(MINT *x, const void *s, BWT width, BWT len, BWT radix);
// s = STR_r^len(x), consuming a copy of x.
void fpe_str(void *s, BWT width, BWT len, const MINT *x, BWT radix);
// r^k when below 2^64, else 0.
uint64_t fpe_pow64(BWT radix, BWT k);
// x = r^m; -1 when it does not fit.
int fpe_power(MINT *x, BWT radix, BWT m);
// Exactly len big-endian bytes of x (leading zeros; the low bytes if longer).
void fpe_write_bytes(BYTE *out, BWT len, const MINT *x);

// A block cipher call on a key object, checked once by the caller.
struct FpeCipher {
    const SymmAlgDesc *alg;
    const void *roundKey;
    BWT bs;
    void encrypt(BYTE *block) const { alg->EncryptBlock(block, roundKey); }
};
// 0 when key can run under cipherAlg: its own descriptor, or one with the same block and
// round-key sizes (the table and instruction forms of one cipher share their layout).
int fpe_cipher(FpeCipher *c, AlgDesc cipherAlg, const BCipherKey *key);

// CBC-MAC under an IV: bytes are absorbed in order; the state is the last chaining value.
struct FpeCbcMac {
    BYTE x[BCIPHER_MAX_BLOCK_SIZE];
    BWT fill;
    const FpeCipher *c;
    void start(const FpeCipher *cipher, const BYTE *iv);
    void absorb(const BYTE *p, BWT len);
    void absorb_zeros(BWT len);
};

// FF1's expansion: S = R || E(R ^ c) || E(R ^ (c+1)) ... cut to d bytes, c from counterStart
// (wrapping modulo 2^(8 bs)) or 1; then y = NUM_2(S) mod modulus.
int fpe_expand_reduce(MINT *y, const FpeCipher *c, const BYTE *R, BWT d, const BYTE *counterStart,
                      const MINT *modulus);

// Bytes of the FF1 header block P.
void fpe_ff1_header(BYTE P[16], BWT radix, BWT u, BWT n, BWT t, BWT rounds);

// The hash prefix of ms and ml: [r >> 8][r][t][n] then NUM_r(tweak) in bT bytes (one zero
// byte when t is 0). *len gets its length; out needs 4 + fpe_prefix_len bytes; -1 when the
// tweak's number does not fit.
int fpe_hash_prefix(BYTE *out, BWT *len, BWT radix_high, BWT radix, const void *tweak,
                    BWT tweak_width, BWT t, BWT n);
int fpe_prefix_len(BWT radix, BWT t, BWT *len);

// 16-byte VAES3 subkey input block; -1 for a tweak the field cannot take.
int fpe_vaes3_block(BYTE T[16], const BYTE *tweak, BWT t, BWT n, BWT radix);

// Longest BPS string: each half's number within 96 bits.
BWT fpe_bps_max_length(BWT radix);

// BCFPE2's rounds on GFNI and AVX-512 (fpe_bcfpe2_gfni.cpp) for both table forms.
namespace bcfpe2_hw {
struct Pair {
    uint64_t A, B;
};
// One block's rounds (the lanes come in registers beside it): round keys (2R 64-bit words, or with words32 the 32-bit
// form's 4R words), the tweak bits of the lanes' inputs and the lanes' data masks; half: n <= 64
// (the data only in the lanes' top 32 bits).
struct Job {
    const void *rk;
    uint64_t W[2];
    const uint64_t *M;
    int R;
    bool encrypt;
    bool words32;
    bool half;
};
// True where the processor has the instructions (false with OXU_CC_NO_HWACCEL set).
bool usable();
Pair rounds(uint64_t A, uint64_t B, const Job &job);
}  // namespace bcfpe2_hw

// Test seam: non-zero makes BCFPE2 run its table rounds even where usable() holds, so the tests
// compare both in one process; zero restores the choice. Nothing else sets it.
extern "C" OXU_API void fpe_internal_bcfpe2_tables_only(int on);

// Wipes len bytes so the compiler keeps the stores.
void fpe_wipe(void *p, BWT len);
// Wipes the first `words` words of x (every word a computation on it can have reached) and its
// count: cheaper than the whole 524-byte record.
void fpe_clear(MINT *x, BWT words);

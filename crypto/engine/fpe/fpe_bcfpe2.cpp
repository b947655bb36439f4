// The BCFPE2 block cipher (see fpe_bcfpe2.h): a Feistel cipher over two 64-bit lanes whose
// data bits sit at the top and whose free low bits carry the tweak. The 32-bit and 64-bit table
// forms write out their round functions separately and share the rounds around them; the tests
// hold the forms to each other and to the model. Where the processor has GFNI and AVX-512 the
// rounds of both forms run on them instead (fpe_bcfpe2_gfni.cpp); the tables stay for other
// processors and i386, and the tests hold the instructions to them.
#include <string.h>

#include "fpe_internal.h"
#include "oxu_ce-3.2/fpe_bcfpe2.h"

namespace {
#include "../gen/bcfpe2_tables.inc"

// Masks that never shift by 64: widths 0 and 64 are the rule's ends.
constexpr uint64_t top_bits(BWT k) { return k == 0 ? 0 : ~(uint64_t)0 << (64 - k); }
constexpr uint64_t low_bits(BWT k) { return k == 0 ? 0 : ~(uint64_t)0 >> (64 - k); }

// Row n of the data masks: MA (top ceil(n/2) bits), MB (top floor(n/2) bits); row k of the
// tweak masks: the low floor(k/2) bits, then the low ceil(k/2) bits. TA and TB are row 128 - n.
struct MaskTables {
    uint64_t masktab64[129][2];
    uint64_t masktabtw64[129][2];
};
constexpr MaskTables make_masks() {
    MaskTables t{};
    for (BWT n = 0; n <= 128; n++) {
        t.masktab64[n][0] = top_bits((n + 1) / 2);
        t.masktab64[n][1] = top_bits(n / 2);
        t.masktabtw64[n][0] = low_bits(n / 2);
        t.masktabtw64[n][1] = low_bits((n + 1) / 2);
    }
    return t;
}
constexpr MaskTables kMasks = make_masks();

BWT rounds_for(BWT n) { return n < 48 || n >= 128 ? 12 : 14; }

bool valid_width(BWT n) { return n >= 1 && n <= 128; }
bool valid_rounds(BWT R) { return R >= 1 && R <= BCFPE2_MAX_ROUNDS; }

// Big-endian words. Whole-word stores also let the caller's next load of the block take them
// from the store buffer; eight byte stores make it wait.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t from_be(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t from_be(uint64_t v) { return __builtin_bswap64(v); }
#else
inline uint32_t from_be(uint32_t v) { return v; }
inline uint64_t from_be(uint64_t v) { return v; }
#endif
uint32_t load32(const BYTE *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return from_be(v);
}
uint64_t load64(const BYTE *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return from_be(v);
}
void store64(BYTE *p, uint64_t v) {
    v = from_be(v);
    memcpy(p, &v, sizeof v);
}

// The lanes of a block at width n (O = ceil(n/2) bits in A, E = floor(n/2) in B, each at the
// top); bits above n fall out.
struct Lanes {
    uint64_t A, B;
};
// The tweak bits of the A and B round inputs, as 64-bit lanes.
struct TweakLanes {
    uint64_t w[2];
};
Lanes split(const BYTE in[16], BWT n) {
    BWT E = n / 2, O = n - E;
    uint64_t hi = load64(in), lo = load64(in + 8);
    uint64_t upper = E == 0 ? lo : E == 64 ? hi : (lo >> E) | (hi << (64 - E));
    return {upper << (64 - O), E == 0 ? 0 : lo << (64 - E)};
}
void join(BYTE out[16], Lanes x, BWT n) {
    BWT E = n / 2, O = n - E;
    uint64_t a = x.A >> (64 - O), b = E == 0 ? 0 : x.B >> (64 - E);
    uint64_t lo = b | (E == 64 ? 0 : a << E);
    uint64_t hi = E == 0 ? 0 : E == 64 ? a : a >> (64 - E);
    store64(out, hi);
    store64(out + 8, lo);
}

// Which bits of a lane a block function reads. A round's input is (lane & mask) ^ tweak ^ k0:
//  - kFull (n = 128): every bit is data and there are no tweak bits;
//  - kHalf (n <= 64): data only in the top 32 bits. The low half of the input is tweak and key
//    alone, so its lookups do not wait for the data, and only the top half of F is kept;
//  - kAny: masks on every round, every lookup.
// The bits a lane does not keep may hold anything: they are masked on every read and dropped
// by join.
enum class Span { kFull, kHalf, kAny };

Span span_for(BWT n) { return n == 128 ? Span::kFull : n <= 64 ? Span::kHalf : Span::kAny; }

// Rounds 0 .. R-1 (encryption) or R-1 .. 0 (decryption): even rounds add F(A) into B, odd ones
// F(B) into A. round(r, from, into) is called with the round's number.
template <bool kEncrypt, typename Round>
inline void feistel_round(uint64_t *A, uint64_t *B, BWT R, BWT j, Round round) {
    BWT r = kEncrypt ? j : R - 1 - j;
    if (r % 2 == 0) {
        round(r, *A, B);
    } else {
        round(r, *B, A);
    }
}

// The round counts of the widths, unrolled: each round then knows which lane it reads.
template <bool kEncrypt, BWT R, typename Round>
inline void feistel_fixed(uint64_t *A, uint64_t *B, Round round) {
#pragma GCC unroll 14
    for (BWT j = 0; j < R; j++) feistel_round<kEncrypt>(A, B, R, j, round);
}

template <bool kEncrypt, typename Round>
inline void feistel_rounds(uint64_t *A, uint64_t *B, BWT R, Round round) {
#ifndef FPE_SANITIZED
    if (R == 12) return feistel_fixed<kEncrypt, 12>(A, B, round);
    if (R == 14) return feistel_fixed<kEncrypt, 14>(A, B, round);
#endif
    // the block functions take any other count
    for (BWT j = 0; j < R; j++) feistel_round<kEncrypt>(A, B, R, j, round);
}

// ---- 32-bit words ----
struct Half32 {
    uint32_t w0, w1;
};

// A partial XOR kept as written. Left alone, the compiler chains the lookups of a layer into
// one XOR after another (to fold each load into its XOR), and every round then waits for eight
// XORs in a row instead of three.
template <typename T>
inline T keep(T v) {
#if defined(__GNUC__)
    if constexpr (sizeof(T) <= sizeof(void *)) __asm__("" : "+r"(v));
#endif
    return v;
}

template <typename T>
inline T xor4(T a, T b, T c, T d) {
    return keep(a ^ b) ^ keep(c ^ d);
}

// The eight lookups of a layer, as a tree.
template <typename T>
inline T xor8(T a, T b, T c, T d, T e, T f, T g, T h) {
    return keep(xor4(a, b, c, d)) ^ keep(xor4(e, f, g, h));
}

inline Half32 lin32(uint32_t x0, uint32_t x1) {
    const Bcfpe2Tables32 &t = kTables32;
    uint32_t a0 = x0 >> 24, a1 = (x0 >> 16) & 255, a2 = (x0 >> 8) & 255, a3 = x0 & 255;
    uint32_t b0 = x1 >> 24, b1 = (x1 >> 16) & 255, b2 = (x1 >> 8) & 255, b3 = x1 & 255;
    return {xor8(t.Te00[a0], t.Te10[a1], t.Te20[a2], t.Te30[a3], t.Te01[b0], t.Te11[b1], t.Te21[b2],
                 t.Te31[b3]),
            xor8(t.Te01[a0], t.Te11[a1], t.Te21[a2], t.Te31[a3], t.Te00[b0], t.Te10[b1], t.Te20[b2],
                 t.Te30[b3])};
}

// Word 0 of the linear layer in halves: the lookups on x0 (A block), on x1 (B block).
inline uint32_t lin32_a(uint32_t x0) {
    const Bcfpe2Tables32 &t = kTables32;
    return xor4(t.Te00[x0 >> 24], t.Te10[(x0 >> 16) & 255], t.Te20[(x0 >> 8) & 255],
                t.Te30[x0 & 255]);
}
inline uint32_t lin32_b(uint32_t x1) {
    const Bcfpe2Tables32 &t = kTables32;
    return xor4(t.Te01[x1 >> 24], t.Te11[(x1 >> 16) & 255], t.Te21[(x1 >> 8) & 255],
                t.Te31[x1 & 255]);
}

inline uint32_t sub32(uint32_t v) {
    const Bcfpe2Tables32 &t = kTables32;
    return xor4(t.Ts0[v >> 24], t.Ts1[(v >> 16) & 255], t.Ts2[(v >> 8) & 255], t.Ts3[v & 255]);
}

// F_r of the lane x (two words in one) as two words in one; w: the tweak bits of the lane's
// inputs, k: the round's four key words.
template <Span S>
inline uint64_t round_f(uint64_t x, uint64_t mask, uint64_t w, const uint32_t *k) {
    uint64_t v = S == Span::kFull ? x : (x & mask) ^ w;
    uint32_t x0 = (uint32_t)(v >> 32) ^ k[0], x1 = (uint32_t)v ^ k[1];
    if (S == Span::kHalf) {
        // x1 is tweak and key only: its half of the layer is ready before the data
        uint32_t fixed = keep(lin32_b(x1) ^ k[2]);
        return (uint64_t)sub32(keep(lin32_a(x0)) ^ fixed) << 32;
    }
    Half32 y = lin32(x0, x1);
    return (uint64_t)sub32(y.w0 ^ k[2]) << 32 | sub32(y.w1 ^ k[3]);
}

// The tweak bits of the lanes' inputs from the four tweak words.
inline TweakLanes tweak_lanes(const uint32_t tweak[4], const uint64_t t[2]) {
    return {{((uint64_t)tweak[0] << 32 | tweak[1]) & t[0],
             ((uint64_t)tweak[2] << 32 | tweak[3]) & t[1]}};
}

// ---- 64-bit words ----
inline uint64_t lin64(uint64_t x) {
    const Bcfpe2Tables64 &t = kTables64;
    return xor8(t.Te0[x >> 56], t.Te1[(x >> 48) & 255], t.Te2[(x >> 40) & 255],
                t.Te3[(x >> 32) & 255], t.Te4[(x >> 24) & 255], t.Te5[(x >> 16) & 255],
                t.Te6[(x >> 8) & 255], t.Te7[x & 255]);
}

inline uint64_t sub64(uint64_t x) {
    const Bcfpe2Tables64 &t = kTables64;
    return xor8(t.Ts64_0[x >> 56], t.Ts64_1[(x >> 48) & 255], t.Ts64_2[(x >> 40) & 255],
                t.Ts64_3[(x >> 32) & 255], t.Ts64_4[(x >> 24) & 255], t.Ts64_5[(x >> 16) & 255],
                t.Ts64_6[(x >> 8) & 255], t.Ts64_7[x & 255]);
}

// F_r of the lane x; w: the tweak bits of the lane's input, k: the round's two key words.
template <Span S>
inline uint64_t round_f(uint64_t x, uint64_t mask, uint64_t w, const uint64_t *k) {
    const Bcfpe2Tables64 &t = kTables64;
    if (S == Span::kHalf) {
        uint64_t c = w ^ k[0];  // the low half of the input
        uint64_t fixed = xor4(t.Te4[(c >> 24) & 255], t.Te5[(c >> 16) & 255], t.Te6[(c >> 8) & 255],
                              t.Te7[c & 255]) ^
                         k[1];
        uint64_t v = (x & mask) ^ c;
        uint64_t y = keep(xor4(t.Te0[v >> 56], t.Te1[(v >> 48) & 255], t.Te2[(v >> 40) & 255],
                               t.Te3[(v >> 32) & 255])) ^
                     fixed;
        return xor4(t.Ts64_0[y >> 56], t.Ts64_1[(y >> 48) & 255], t.Ts64_2[(y >> 40) & 255],
                    t.Ts64_3[(y >> 32) & 255]);
    }
    uint64_t v = S == Span::kFull ? x ^ k[0] : (x & mask) ^ (w ^ k[0]);
    return sub64(lin64(v) ^ k[1]);
}

// The tweak bits of the lanes' inputs from the two tweak words.
inline TweakLanes tweak_lanes(const uint64_t tweak[2], const uint64_t t[2]) {
    return {{tweak[0] & t[0], tweak[1] & t[1]}};
}

// ---- Rounds on GFNI (either form: the 32-bit form's key words are the 64-bit form's halves) ----
int tables_only;  // the test seam

bool hw_usable() {
    static const bool ok = bcfpe2_hw::usable();
    return ok && __atomic_load_n(&tables_only, __ATOMIC_RELAXED) == 0;
}

// The rounds on GFNI where the processor has it (false: run them on the tables).
template <typename Word>
inline bool hw_rounds(Lanes *x, const Word *rk, const Word *tweak, BWT n, BWT R, bool encrypt) {
    if (!hw_usable()) return false;
    const TweakLanes W = tweak_lanes(tweak, kMasks.masktabtw64[128 - n]);
    bcfpe2_hw::Job job = {
        rk, {W.w[0], W.w[1]}, kMasks.masktab64[n], (int)R, encrypt, sizeof(Word) == 4, n <= 64};
    bcfpe2_hw::Pair y = bcfpe2_hw::rounds(x->A, x->B, job);
    *x = {y.A, y.B};
    return true;
}

// ---- Rounds of either form (Word: uint32_t or uint64_t) ----
template <typename Word, Span S, bool kEncrypt>
void rounds(Lanes *x, const Word *rk, const Word *tweak, BWT n, BWT R) {
    constexpr BWT kRoundWords = 16 / sizeof(Word);  // 128 key bits a round
    const uint64_t *m = kMasks.masktab64[n];
    const TweakLanes W = tweak_lanes(tweak, kMasks.masktabtw64[128 - n]);
    feistel_rounds<kEncrypt>(&x->A, &x->B, R, [&](BWT r, uint64_t from, uint64_t *into) {
        *into ^= round_f<S>(from, m[r % 2], W.w[r % 2], rk + kRoundWords * r);
    });
}

template <typename Word, bool kEncrypt>
void crypt_span(const Word *rk, const Word *tweak, Lanes *x, BWT n, BWT R) {
    switch (span_for(n)) {
    case Span::kFull: return rounds<Word, Span::kFull, kEncrypt>(x, rk, tweak, n, R);
    case Span::kHalf: return rounds<Word, Span::kHalf, kEncrypt>(x, rk, tweak, n, R);
    default: return rounds<Word, Span::kAny, kEncrypt>(x, rk, tweak, n, R);
    }
}

template <typename Word>
int crypt(const Word *rk, const Word *tweak, const BYTE in[16], BYTE out[16], BWT n, BWT R,
          bool encrypt) {
    if (rk == nullptr || tweak == nullptr || in == nullptr || out == nullptr || !valid_width(n) ||
        !valid_rounds(R)) {
        return -1;
    }
    Lanes x = split(in, n);
    if (!hw_rounds(&x, rk, tweak, n, R, encrypt)) {
        if (encrypt) {
            crypt_span<Word, true>(rk, tweak, &x, n, R);
        } else {
            crypt_span<Word, false>(rk, tweak, &x, n, R);
        }
    }
    join(out, x, n);
    return 0;
}

// ---- contexts ----
int initialize(Bcfpe2Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak, BWT tweakLen,
               BWT n, int form) {
    if (ctx == nullptr) return FPE_ERR_NULL_SET;
    fpe_wipe(ctx, sizeof *ctx);
    // The tweak and key are read as 16 bytes whatever the length says: other lengths are refused.
    if (key == nullptr || tweak == nullptr || keyLen != 16 || tweakLen != 16) return -1;
    if (setparams(n) != 0) return FPE_ERR_ENCRYPT_LENGTH;
    BWT R = rounds_for(n);
    uint64_t TA = kMasks.masktabtw64[128 - n][0], TB = kMasks.masktabtw64[128 - n][1];
    if (form == 32) {
        keyschedule32(&ctx->roundKeys.w32[0][0], key, R);
        uint32_t tw[4] = {load32(tweak) & (uint32_t)(TA >> 32), load32(tweak + 4) & (uint32_t)TA,
                          load32(tweak + 8) & (uint32_t)(TB >> 32),
                          load32(tweak + 12) & (uint32_t)TB};
        memcpy(ctx->tweak.w32, tw, sizeof tw);
    } else {
        keyschedule64(&ctx->roundKeys.w64[0][0], key, R);
        ctx->tweak.w64[0] = load64(tweak) & TA;
        ctx->tweak.w64[1] = load64(tweak + 8) & TB;
    }
    ctx->rounds = (uint8_t)R;
    ctx->form = (uint8_t)form;
    ctx->width = n;
    return 0;
}

// 0 when ctx was filled by this form for width n.
int check_block_call(const Bcfpe2Context *ctx, BWT n, int form, bool encrypt) {
    if (ctx == nullptr || ctx->rounds == 0 || ctx->form != form) return FPE_ERR_ALGORITHM;
    if (n != ctx->width) return encrypt ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH;
    return 0;
}

template <typename Word>
int crypt_block(BYTE block[16], const Bcfpe2Context *ctx, BWT n, bool encrypt) {
    constexpr int kForm = 8 * sizeof(Word);
    int err = check_block_call(ctx, n, kForm, encrypt);
    if (err != 0) return err;
    if (block == nullptr) return encrypt ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH;
    const Word *rk, *tweak;
    if constexpr (kForm == 32) {
        rk = &ctx->roundKeys.w32[0][0], tweak = ctx->tweak.w32;
    } else {
        rk = &ctx->roundKeys.w64[0][0], tweak = ctx->tweak.w64;
    }
    return crypt(rk, tweak, block, block, n, ctx->rounds, encrypt);
}

}  // namespace

void fpe_internal_bcfpe2_tables_only(int on) {
    __atomic_store_n(&tables_only, on != 0, __ATOMIC_RELAXED);
}

int nBits, nBits_O, nBits_E, nRounds, nTwk, nTwk_O, nTwk_E;

int setparams(BWT n) {
    if (!valid_width(n)) return FPE_ERR_ENCRYPT_LENGTH;
    // Initialisations may run at once in several threads; nothing here reads these values.
    __atomic_store_n(&nBits, (int)n, __ATOMIC_RELAXED);
    __atomic_store_n(&nBits_O, (int)((n + 1) / 2), __ATOMIC_RELAXED);
    __atomic_store_n(&nBits_E, (int)(n / 2), __ATOMIC_RELAXED);
    __atomic_store_n(&nRounds, (int)rounds_for(n), __ATOMIC_RELAXED);
    __atomic_store_n(&nTwk, (int)(128 - n), __ATOMIC_RELAXED);
    __atomic_store_n(&nTwk_O, (int)(64 - (n + 1) / 2), __ATOMIC_RELAXED);
    __atomic_store_n(&nTwk_E, (int)(64 - n / 2), __ATOMIC_RELAXED);
    return 0;
}

int setparams64(BWT n) { return setparams(n); }

int keyschedule32(uint32_t *roundKeys, const BYTE key[16], BWT R) {
    if (roundKeys == nullptr || key == nullptr || !valid_rounds(R)) return -1;
    uint32_t K0 = load32(key), K1 = load32(key + 4), K2 = load32(key + 8), K3 = load32(key + 12);
    for (BWT r = 0; r < R; r++) {
        const Bcfpe2Tables32 &t = kTables32;
        Half32 y = lin32(K0 ^ t.rc[2 * r], K1);
        uint32_t c = K2 ^ t.rc[2 * r + 1];
        uint32_t d = t.Te00[K3 >> 24] ^ t.Te10[(K3 >> 16) & 255] ^ t.Te20[(K3 >> 8) & 255] ^
                     t.Te30[K3 & 255];
        K0 = y.w1, K1 = c, K2 = d, K3 = y.w0;
        uint32_t *k = roundKeys + 4 * r;
        k[0] = K0, k[1] = K1, k[2] = K2, k[3] = K3;
    }
    return 0;
}

int keyschedule64(uint64_t *roundKeys, const BYTE key[16], BWT R) {
    if (roundKeys == nullptr || key == nullptr || !valid_rounds(R)) return -1;
    uint64_t K01 = load64(key), K23 = load64(key + 8);
    for (BWT r = 0; r < R; r++) {
        const Bcfpe2Tables64 &t = kTables64;
        uint64_t y = lin64(K01 ^ t.rc64[2 * r]);
        uint64_t c = (K23 ^ t.rc64[2 * r + 1]) >> 32;
        uint64_t K3 = K23 & 0xFFFFFFFFu;
        uint64_t d = (t.Te0[K3 >> 24] ^ t.Te1[(K3 >> 16) & 255] ^ t.Te2[(K3 >> 8) & 255] ^
                      t.Te3[K3 & 255]) >>
                     32;
        K01 = y << 32 | c;
        K23 = d << 32 | y >> 32;
        roundKeys[2 * r] = K01;
        roundKeys[2 * r + 1] = K23;
    }
    return 0;
}

int encrypt32(const uint32_t *roundKeys, const uint32_t tweak[4], const BYTE in[16], BYTE out[16],
              BWT n, BWT R) {
    return crypt(roundKeys, tweak, in, out, n, R, true);
}
int decrypt32(const uint32_t *roundKeys, const uint32_t tweak[4], const BYTE in[16], BYTE out[16],
              BWT n, BWT R) {
    return crypt(roundKeys, tweak, in, out, n, R, false);
}
int encrypt64(const uint64_t *roundKeys, const uint64_t tweak[2], const BYTE in[16], BYTE out[16],
              BWT n, BWT R) {
    return crypt(roundKeys, tweak, in, out, n, R, true);
}
int decrypt64(const uint64_t *roundKeys, const uint64_t tweak[2], const BYTE in[16], BYTE out[16],
              BWT n, BWT R) {
    return crypt(roundKeys, tweak, in, out, n, R, false);
}

int BCFPE2_Initialize32(Bcfpe2Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                        BWT tweakLen, BWT n) {
    return initialize(ctx, key, keyLen, tweak, tweakLen, n, 32);
}
int BCFPE2_Initialize64(Bcfpe2Context *ctx, const BYTE *key, BWT keyLen, const BYTE *tweak,
                        BWT tweakLen, BWT n) {
    return initialize(ctx, key, keyLen, tweak, tweakLen, n, 64);
}

int BCFPE2_Encrypt32(BYTE block[16], const Bcfpe2Context *ctx, BWT n) {
    return crypt_block<uint32_t>(block, ctx, n, true);
}
int BCFPE2_Decrypt32(BYTE block[16], const Bcfpe2Context *ctx, BWT n) {
    return crypt_block<uint32_t>(block, ctx, n, false);
}
int BCFPE2_Encrypt64(BYTE block[16], const Bcfpe2Context *ctx, BWT n) {
    return crypt_block<uint64_t>(block, ctx, n, true);
}
int BCFPE2_Decrypt64(BYTE block[16], const Bcfpe2Context *ctx, BWT n) {
    return crypt_block<uint64_t>(block, ctx, n, false);
}

// The ten-round Feistel drivers: plain (digit strings every round) and EX (halves kept as
// integers), for byte and 16-bit digits.
#include <stdlib.h>
#include <string.h>

#include "fpe_internal.h"

namespace {

// Runs the ten Feistel rounds for byte and 16-bit digits in either direction. The entry points
// generated at the end only fix direction and digit width; they lead to one driver that keeps the
// halves as digit strings or one that keeps them as integers. Each driver checks the parameter
// set, then the key, then the message, and only then touches digits. FF1 messages whose halves fit
// 64 bits branch off to a machine-word version of the rounds; the rest go through the round
// function in the algorithm descriptor. Decryption runs the round numbers from 9 down to 0 and
// subtracts where encryption adds.
const BWT kRounds = 10;

// Scratch memory: on the stack when small, else on the heap; wiped either way.
class Scratch {
public:
    // The memory starts zeroed in both cases, and callers rely on that for the zero pad behind the
    // tweak. A length of 0 still yields the local buffer, so a null get() means only that the heap
    // allocation failed.
    explicit Scratch(size_t len) : len_(len) {
        p_ = len <= sizeof local_ ? local_ : (BYTE *)calloc(len, 1);
        if (p_ == local_) memset(local_, 0, len);
    }
    ~Scratch() {
        if (p_ == nullptr) return;
        fpe_wipe(p_, (BWT)len_);
        if (p_ != local_) free(p_);
    }
    // p_ may point into the object's own local_ or own a heap block, so a copy would either refer
    // to another object's buffer or free the same block twice.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    BYTE *get() const { return p_; }

private:
    BYTE local_[256];
    BYTE *p_;
    size_t len_;
};

// Length, radix and digit checks shared by both drivers, in the order the codes are documented.
int check_message(const FPEParameterSet *ps, const void *in, BWT n, BWT width, bool enc) {
    // Needs non-null ps and ps->fpeAlg, which the drivers test first. After a return of 0 the
    // digits are all below the radix and the larger half is within the capacity limit.
    int length_err = enc ? FPE_ERR_ENCRYPT_LENGTH : FPE_ERR_DECRYPT_LENGTH;
    if (n < ps->minLength || (ps->maxLength != FPE_NO_MAXIMUM && n > ps->maxLength)) {
        return length_err;
    }
    // An EX set is tied to a single length: the FF1 header takes n as an input, so a header block
    // enciphered in advance fits no other length.
    if (ps->fpeAlg->form == FPE_FORM_EX && n != ps->length) return length_err;
    if (ps->radix < 2) return FPE_ERR_RADIX;
    // Capacity: FF1 and ml keep r^v and the expansion in one integer; ms and VAES3 put a half
    // into 15 bytes.
    BWT limit = ps->fpeAlg->kind == kFpeFF1 || ps->fpeAlg->kind == kFpeMl ? kFpeCapacityBits
                                                                          : kFpeShortBits;
    BWT bits;
    // n - n / 2 is the longer half, so the shorter one fits whenever this one does.
    if (fpe_ceil_bits(ps->radix, n - n / 2, &bits) != 0 || bits > limit) return length_err;
    if (in == nullptr || fpe_check_digits(in, width, n, ps->radix) != 0) return FPE_ERR_DIGIT;
    return 0;
}

#if defined(__SIZEOF_INT128__)
// First digit most significant: 1, 2, 3 in radix 10 gives 123. There is no overflow test, so the
// caller must know that radix^len fits 64 bits.
uint64_t num64(const void *s, BWT width, BWT len, BWT radix) {
    uint64_t x = 0;
    for (BWT j = 0; j < len; j++) x = x * radix + fpe_digit(s, width, j);
    return x;
}

// Fills from the last digit backwards and runs through all len places, so small values get leading
// zeros: 45 in radix 10 over four digits becomes 0, 0, 4, 5.
void str64(void *s, BWT width, BWT len, uint64_t x, BWT radix) {
    // 32-bit divisions once the value fits: several times cheaper than 64-bit ones
    BWT j = len;
    for (; j > 0 && x > 0xFFFFFFFFu; j--) {
        fpe_set_digit(s, width, j - 1, (BWT)(x % radix));
        x /= radix;
    }
    BWT x32 = (BWT)x;
    for (; j > 0; j--) {
        fpe_set_digit(s, width, j - 1, x32 % radix);
        x32 /= radix;
    }
}

// FF1 with both halves below 2^64 and 16-byte blocks: the same rounds as F4ARBEX on machine
// words. The CBC blocks that hold only tweak and pad are enciphered once per message, which
// for b <= 8 leaves one block a round.
// iv is E_K(P); work holds the tweak bytes and the zero pad (at bytes).
int ff1_fast(bool enc, BWT width, void *out, const void *in, BWT n, BWT radix, const FpeCipher &c,
             const BYTE *iv16, const BYTE *work, BWT at, BWT b, uint64_t mu, uint64_t mv) {
    BWT u = n / 2, v = n - u;
    // Number of cipher output bytes used per round: b = 4 gives 8, and b = 8, the largest here,
    // gives 12. One 16-byte block therefore always suffices and the value fits the 128-bit s.
    BWT d = 4 * ((b + 3) / 4) + 4;
    // Whole blocks before the round number do not change between rounds. With t = 30 and b = 4, at
    // is 43: 32 bytes are absorbed here once, and the last block holds 11 constant bytes, the
    // round number and the 4 bytes of the half.
    BWT const_len = at / 16 * 16;
    FpeCbcMac mac;
    mac.start(&c, iv16);
    mac.absorb(work, const_len);
    BYTE iv[16];
    memcpy(iv, mac.x, 16);
    BYTE tail[16];
    memcpy(tail, work + const_len, at - const_len);
    // Both halves are read before anything is written, so out may be the same buffer as in.
    uint64_t A = num64(in, width, u, radix);
    uint64_t B = num64((const BYTE *)in + (size_t)u * width, width, v, radix);
    for (BWT step = 0; step < kRounds; step++) {
        BWT i = enc ? step : kRounds - 1 - step;
        // Even rounds replace the half of u digits, odd rounds the half of v digits. The number of
        // rounds is even, so A ends with u digits again and B with v.
        uint64_t M = i % 2 == 0 ? mu : mv;
        uint64_t src = enc ? B : A;
        tail[at - const_len] = (BYTE)i;
        // The half goes big-endian into the last b bytes. It is below r^v and so fits; every round
        // overwrites all b bytes, leaving nothing of the previous half.
        for (BWT j = 0; j < b; j++) tail[15 - j] = (BYTE)(src >> (8 * j));
        BYTE R[16];
        for (int j = 0; j < 16; j++) R[j] = iv[j] ^ tail[j];
        c.encrypt(R);
        unsigned __int128 s = 0;
        for (BWT j = 0; j < d; j++) s = (s << 8) | R[j];
        uint64_t y = (uint64_t)(s % M);
        if (enc) {
            uint64_t C = A + y;
            // C < A detects a carry past 2^64. Subtracting M wraps back to the right value, and
            // once is enough because A and y are both below M.
            if (C < A || C >= M) C -= M;
            A = B;
            B = C;
        } else {
            // Avoids a negative difference: B = 3, y = 5, M = 100 gives 100 - 2 = 98.
            uint64_t C = B >= y ? B - y : M - (y - B);
            B = A;
            A = C;
        }
        fpe_wipe(R, sizeof R);
    }
    str64(out, width, u, A, radix);
    str64((BYTE *)out + (size_t)u * width, width, v, B, radix);
    fpe_wipe(iv, sizeof iv);
    fpe_wipe(tail, sizeof tail);
    return 0;
}

// The plain FF1 forms on machine words: the same function as the rounds of F4ARBBYTE and
// F4ARBBT16 with the header enciphered once. 1 when the message does not qualify.
int plain_ff1_fast(bool enc, BWT width, void *out, const void *in, BWT n, const FPEParameterSet *ps,
                   const BCipherKey *key, const void *tweak, BWT t) {
    FpeCipher c;
    BWT u = n / 2, v = n - u;
    uint64_t mu = fpe_pow64(ps->radix, u), mv = fpe_pow64(ps->radix, v);
    // mv is 0 when r^v does not fit 64 bits. Since u <= v, testing mv covers mu as well.
    if (mv == 0 || fpe_cipher(&c, ps->cipherAlg, key) != 0 || c.bs != 16) return 1;
    BWT bits = 0;
    // Counts the bits of the largest half value, not of mv itself: for mv = 256 that is 255, thus
    // 8 bits and b = 1 rather than 2.
    for (uint64_t x = mv - 1; x != 0; x >>= 1) bits++;
    BWT b = (bits + 7) / 8;
    // Pads so that at + 1 + b is a multiple of 16: t = 10, b = 4 needs one zero byte and gives at
    // = 11. The outer % 16 turns a pad of 16 into none, and the 64-bit sum keeps a large t from
    // wrapping.
    BWT at = t + (BWT)((16 - ((uint64_t)t + b + 1) % 16) % 16);
    Scratch work(at);
    if (work.get() == nullptr) return -1;
    // 16-bit forms take their tweak units' low bytes
    for (BWT j = 0; j < t; j++) work.get()[j] = (BYTE)fpe_digit(tweak, width, j);
    BYTE P[16];
    fpe_ff1_header(P, ps->radix, u, n, t, kRounds);
    c.encrypt(P);
    int rc = ff1_fast(enc, width, out, in, n, ps->radix, c, P, work.get(), at, b, mu, mv);
    fpe_wipe(P, sizeof P);
    return rc;
}
#endif

int plain_drive(bool enc, BWT width, void *out, BWT *outLen, const void *in, BWT n,
                const FPEParameterSet *ps, const BCipherKey *key, const void *tweak, BWT t,
                const BYTE *counterStart) {
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_PLAIN ||
        ps->fpeAlg->digitBytes != width) {
        return FPE_ERR_ALGORITHM;
    }
    if (key == nullptr) return FPE_ERR_NULL_KEY;
    int rc = check_message(ps, in, n, width, enc);
    if (rc != 0) return rc;
    if ((t > 0 && tweak == nullptr) || out == nullptr || outLen == nullptr) return -1;
    const FpeAlgorithm *alg = ps->fpeAlg;
    BWT u = n / 2, v = n - u;
#if defined(__SIZEOF_INT128__)
    // The fast path never calls through the descriptor, so it may stand in only for these exact
    // round functions; any other one must take the general loop.
    if (alg->kind == kFpeFF1 && alg->plain.roundFunction == (width == 1 ? F4ARBBYTE : F4ARBBT16)) {
        rc = plain_ff1_fast(enc, width, out, in, n, ps, key, tweak, t);
        if (rc != 1) {
            if (rc == 0) *outLen = n;
            return rc;
        }
    }
#endif
    // Three buffers of v digits, the longer half, because the pointers rotate and each buffer may
    // hold either half.
    Scratch mem((size_t)3 * v * width);
    if (mem.get() == nullptr) return -1;
    BYTE *A = mem.get(), *B = A + (size_t)v * width, *F = B + (size_t)v * width;
    BWT len_a = u, lenB = v;
    memcpy(A, in, (size_t)u * width);
    memcpy(B, (const BYTE *)in + (size_t)u * width, (size_t)v * width);
    for (BWT step = 0; step < kRounds; step++) {
        BWT i = enc ? step : kRounds - 1 - step;
        BWT m = 0;
        if (enc) {
            rc = alg->plain.roundFunction(F, &m, B, lenB, n, ps->radix, ps->cipherAlg, ps->hashAlg,
                                          key, tweak, t, counterStart, u, kRounds, i);
            // The sum is formed in F, which becomes the new B; the old A buffer is then free for
            // the next round's output.
            if (rc == 0) rc = alg->plain.addMod(F, m, A, len_a, ps->radix);
            // A = B, B = F
            BYTE *old = A;
            A = B, len_a = lenB;
            B = F, lenB = m;
            F = old;
        } else {
            // C = B, B = A, F = round(B), C -= F, A = C
            BYTE *C = B;
            BWT len_c = lenB;
            B = A, lenB = len_a;
            rc = alg->plain.roundFunction(F, &m, B, lenB, n, ps->radix, ps->cipherAlg, ps->hashAlg,
                                          key, tweak, t, counterStart, u, kRounds, i);
            // Here the result stays in C, the old B buffer, so F can be reused without rotating.
            if (rc == 0) rc = alg->plain.subMod(C, len_c, F, m, ps->radix);
            A = C, len_a = len_c;
        }
        if (rc != 0) return rc;
    }
    // Output is written only after all rounds succeeded, so a failing round leaves out and outLen
    // untouched.
    memcpy(out, A, (size_t)len_a * width);
    memcpy((BYTE *)out + (size_t)len_a * width, B, (size_t)lenB * width);
    *outLen = n;
    return 0;
}

int ex_drive(bool enc, BWT width, void *out, BWT *outLen, const void *in, BWT n,
             const FPEParameterSet *ps, const void *keyOrContext, const BYTE *tweak, BWT t,
             const BYTE *counterStart) {
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_EX ||
        ps->fpeAlg->digitBytes != width) {
        return FPE_ERR_ALGORITHM;
    }
    // Only the FF1 word path below uses this as a cipher key itself; otherwise the pointer is
    // handed on to the round function.
    const BCipherKey *key = (const BCipherKey *)keyOrContext;
    if (key == nullptr) return FPE_ERR_NULL_KEY;
    int rc = check_message(ps, in, n, width, enc);
    if (rc != 0) return rc;
    const FpeAlgorithm *alg = ps->fpeAlg;
    // Only FF1 reads the call's tweak; the others bound theirs at initialisation.
    if ((alg->kind == kFpeFF1 && t > 0 && tweak == nullptr) || out == nullptr ||
        outLen == nullptr) {
        return -1;
    }
    BWT u = n / 2, v = n - u;
    BWT b = 0, dPrime = 0, at = 0;
    size_t work_len = 0;
    if (alg->kind == kFpeFF1 || alg->kind == kFpeMl) {
        BWT bits;
        fpe_ceil_bits(ps->radix, v, &bits);  // checked with the length
        b = (bits + 7) / 8;
        dPrime = 4 * ((b + 3) / 4);
        if (alg->kind == kFpeFF1) {
            at = t + (BWT)((16 - ((uint64_t)t + b + 1) % 16) % 16);
            work_len = 2 * ((size_t)at + 1 + b);
        } else {
            work_len = (size_t)b + 1;
        }
    } else if (alg->kind == kFpeMs) {
        work_len = 16;
    }
    Scratch work(work_len);
    if (work.get() == nullptr) return -1;
    if (alg->kind == kFpeFF1) {
        if (t > 0) memcpy(work.get(), tweak, t);
#if defined(__SIZEOF_INT128__)
        FpeCipher c;
        uint64_t mu = fpe_pow64(ps->radix, u), mv = fpe_pow64(ps->radix, v);
        if (mv != 0 && fpe_cipher(&c, ps->cipherAlg, key) == 0 && c.bs == 16 &&
            ps->precomputedLen == 16) {
            // The header block is not enciphered here: ps->precomputed serves as the chaining
            // value, so key must be the one it was made with.
            rc = ff1_fast(enc, width, out, in, n, ps->radix, c, ps->precomputed, work.get(), at, b,
                          mu, mv);
            if (rc == 0) *outLen = n;
            return rc;
        }
#endif
    }
    MINT A, B, y, mod, C;
    fpe_num(&A, in, width, u, ps->radix);  // fits: checked with the length
    fpe_num(&B, (const BYTE *)in + (size_t)u * width, width, v, ps->radix);
    BWT len_a = u, lenB = v;
    for (BWT step = 0; step < kRounds && rc == 0; step++) {
        BWT i = enc ? step : kRounds - 1 - step;
        BWT m = 0;
        if (enc) {
            rc = alg->ex.roundFunction(&y, &m, &B, lenB, n, ps, key, tweak, t, counterStart, b,
                                       dPrime, i, &mod, work.get());
            if (rc != 0) break;
            // The round function also sets mod, the modulus of the half being replaced. One
            // subtraction reduces the sum only if y is already below mod.
            MINT_Add(&C, &A, &y);
            if (MINT_Compare(&C, &mod) >= 0) MINT_Sub(&C, &C, &mod);
            A = B, len_a = lenB;
            B = C, lenB = m;
        } else {
            rc = alg->ex.roundFunction(&y, &m, &A, len_a, n, ps, key, tweak, t, counterStart, b,
                                       dPrime, i, &mod, work.get());
            // Leaving the loop this way still reaches the clearing of the halves below, while the
            // output is skipped.
            if (rc != 0) break;
            if (MINT_Compare(&B, &y) < 0) {
                MINT_Add(&C, &B, &mod);
                MINT_Sub(&C, &C, &y);
            } else {
                MINT_Sub(&C, &B, &y);
            }
            B = A, lenB = len_a;
            A = C, len_a = m;
        }
    }
    if (rc == 0) {
        fpe_str(out, width, len_a, &A, ps->radix);
        fpe_str((BYTE *)out + (size_t)len_a * width, width, lenB, &B, ps->radix);
        *outLen = n;
    }
    // halves below r^v, sums below twice that, y up to the d-byte expansion or 16 bytes
    BWT words = (b + dPrime) / 4 + 8;
    fpe_clear(&A, words);
    fpe_clear(&B, words);
    fpe_clear(&C, words);
    fpe_clear(&y, words);
    return rc;
}

}  // namespace

// Lengths count digits, not bytes. A set whose digitBytes differs from the width fixed here is
// refused with FPE_ERR_ALGORITHM before any digit is read.
#define FPE_PLAIN_DRIVER(name, enc, width)                                                       \
    int name(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,      \
             const BCipherKey *key, const void *tweak, BWT tweakLen, const BYTE *counterStart) { \
        return plain_drive(enc, width, out, outLen, in, length, ps, key, tweak, tweakLen,        \
                           counterStart);                                                        \
    }
FPE_PLAIN_DRIVER(FSE2BYTE, true, 1)
FPE_PLAIN_DRIVER(FSD2BYTE, false, 1)
FPE_PLAIN_DRIVER(FSE2BT16, true, 2)
FPE_PLAIN_DRIVER(FSD2BT16, false, 2)

#define FPE_EX_DRIVER(name, enc, width)                                                         \
    int name(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,     \
             const void *keyOrContext, const BYTE *tweak, BWT tweakLen,                         \
             const BYTE *counterStart) {                                                        \
        return ex_drive(enc, width, out, outLen, in, length, ps, keyOrContext, tweak, tweakLen, \
                        counterStart);                                                          \
    }
FPE_EX_DRIVER(FSE2BYTEEX, true, 1)
FPE_EX_DRIVER(FSD2BYTEEX, false, 1)
FPE_EX_DRIVER(FSE2BT16EX, true, 2)
FPE_EX_DRIVER(FSD2BT16EX, false, 2)

// AES on the AES instructions: the aesni and aesni256 descriptors and the exported key-schedule
// steps (see aes.h). Nothing here tests the processor; callers choose these descriptors only
// after Check_CPU_support_AES().
#include "aes_ni_internal.h"
#include "oxu_cc-3.2/aes.h"
#include "util.h"

using namespace oxu::aesni;

namespace {

// The key-generation-assist instruction takes its round constant as an immediate.
OXU_AESNI_INLINE __m128i assist(__m128i v, int i) {
    // Indexes 0 to 9 give the AES round constants, each the double of the one before in GF(2^8):
    // 0x80 doubled is 0x100, reduced by 0x11b to 0x1b, then 0x36. Any other index returns v
    // unchanged, without an S-box step.
    switch (i) {
    case 0: return _mm_aeskeygenassist_si128(v, 0x01);
    case 1: return _mm_aeskeygenassist_si128(v, 0x02);
    case 2: return _mm_aeskeygenassist_si128(v, 0x04);
    case 3: return _mm_aeskeygenassist_si128(v, 0x08);
    case 4: return _mm_aeskeygenassist_si128(v, 0x10);
    case 5: return _mm_aeskeygenassist_si128(v, 0x20);
    case 6: return _mm_aeskeygenassist_si128(v, 0x40);
    case 7: return _mm_aeskeygenassist_si128(v, 0x80);
    case 8: return _mm_aeskeygenassist_si128(v, 0x1b);
    case 9: return _mm_aeskeygenassist_si128(v, 0x36);
    default: return v;
    }
}

// Makes the next four schedule words. Word 3 of a is the rotated, substituted last key word with
// the round constant added. Shuffle 0xff copies it to all four lanes, and the running XOR of key
// supplies the rest of the recurrence.
OXU_AESNI_INLINE __m128i step128(__m128i key, __m128i a) {
    return _mm_xor_si128(prefix_xor(key), _mm_shuffle_epi32(a, 0xff));
}

// Advances the six-word AES-192 state: words 0 to 3 in a, words 4 and 5 in the low half of b. The
// upper half of b carries no schedule words.
OXU_AESNI_INLINE void step192(__m128i &a, __m128i assisted, __m128i &b) {
    // Shuffle 0x55 takes word 1 of the assist result, which derives from word 1 of b, the sixth
    // and last key word.
    a = _mm_xor_si128(prefix_xor(a), _mm_shuffle_epi32(assisted, 0x55));
    // The new word 3 must be taken after a is updated, because words 4 and 5 continue the chain
    // from it.
    __m128i w = _mm_shuffle_epi32(a, 0xff);
    b = _mm_xor_si128(_mm_xor_si128(b, _mm_slli_si128(b, 4)), w);
}

// Advances the eight-word AES-256 state, first a from b, then b from the new a; swapping the two
// halves would break the recurrence. Step 6 changes only a, since 8 + 6 * 8 + 4 = 60 words
// complete the schedule.
OXU_AESNI_INLINE void step256(__m128i &a, __m128i &b, int step) {
    a = step128(a, assist(b, step));
    if (step < 6) {
        // Word 2 of the assist result is SubWord of a's last word, no rotation, no constant.
        __m128i t = _mm_aeskeygenassist_si128(a, 0x00);
        b = _mm_xor_si128(prefix_xor(b), _mm_shuffle_epi32(t, 0xaa));
    }
}

// Writes 11 round keys, 176 bytes: the key itself, then one per step, the last at offset 160.
OXU_AESNI_INLINE void expand128(const BYTE *key, BYTE *schedule) {
    __m128i k = load(key);
    store(schedule, k);
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
        k = step128(k, assist(k, i));
        store(schedule + 16 * (i + 1), k);
    }
}

OXU_AESNI_INLINE void expand256(const BYTE *keyLow, const BYTE *keyHigh, BYTE *schedule) {
    __m128i a = load(keyLow), b = load(keyHigh);
    store(schedule, a);
    store(schedule + 16, b);
#pragma GCC unroll 16
    for (int step = 0; step < 7; ++step) {
        step256(a, b, step);
        store(schedule + 32 * (step + 1), a);
        // The last step stores only a, at offset 224, so the output ends at exactly 240 bytes.
        if (step < 6) store(schedule + 32 * (step + 1) + 16, b);
    }
}

// Builds the keys for the equivalent inverse cipher, which the aesdec instruction expects:
// InvMixColumns on each inner key, with the first and last copied as they are. The order stays
// that of encryption, so decryption walks it from the top down.
OXU_AESNI_INLINE void expand_decrypt(const BYTE *enc, int rounds, BYTE *dec) {
    store(dec, load(enc));
#pragma GCC unroll 16
    for (int i = 1; i < rounds; ++i) store(dec + 16 * i, _mm_aesimc_si128(load(enc + 16 * i)));
    store(dec + 16 * rounds, load(enc + 16 * rounds));
}

// NR counts the rounds after the initial key XOR: for 10, nine full rounds and a last one without
// MixColumns, using 11 keys.
template <int NR>
OXU_AESNI_INLINE void encrypt_block(BYTE *block, const BYTE *rk) {
    __m128i s = _mm_xor_si128(load(block), load(rk));
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) s = _mm_aesenc_si128(s, load(rk + 16 * r));
    store(block, _mm_aesenclast_si128(s, load(rk + 16 * NR)));
}

// dk[] starts right behind rk[0..NR].
template <int NR>
OXU_AESNI_INLINE void decrypt_block(BYTE *block, const BYTE *rk) {
    // For NR = 10 this is offset 176. A buffer holding only the encryption schedule is therefore
    // not enough here.
    const BYTE *dk = rk + 16 * (NR + 1);
    __m128i s = _mm_xor_si128(load(block), load(dk + 16 * NR));
#pragma GCC unroll 16
    for (int r = NR - 1; r > 0; --r) s = _mm_aesdec_si128(s, load(dk + 16 * r));
    store(block, _mm_aesdeclast_si128(s, load(dk)));
}

}  // namespace

extern "C" {

OXU_API OXU_AESNI_TARGET void aes_key_expansion_assist_with_rcon(BYTE *out, const BYTE *in, int i) {
    store(out, assist(load(in), i));
}

OXU_API OXU_AESNI_TARGET void key_expansion_128(BYTE *key, const BYTE *assisted) {
    store(key, step128(load(key), load(assisted)));
}

// All inputs are loaded before either store, and the full 16 bytes of b are written back although
// only its low 8 hold key words.
OXU_API OXU_AESNI_TARGET void key_expansion_192(BYTE *a, const BYTE *assisted, BYTE *b) {
    __m128i va = load(a), vb = load(b);
    step192(va, load(assisted), vb);
    store(a, va);
    store(b, vb);
}

OXU_API OXU_AESNI_TARGET void key_expansion_256(BYTE *a, BYTE *b, int step) {
    __m128i va = load(a), vb = load(b);
    step256(va, vb, step);
    store(a, va);
    store(b, vb);
}

OXU_API OXU_AESNI_TARGET void AESNI_128_Key_Expansion(const BYTE *key, BYTE *schedule) {
    expand128(key, schedule);
}

OXU_API OXU_AESNI_TARGET void AESNI_192_Key_Expansion(const BYTE *keyLow, const BYTE *keyHigh,
                                                      BYTE *schedule) {
    // 52 words in steps of six; the last step's surplus lands in the slack and is dropped.
    BYTE words[13 * 16 + 16];
    __m128i a = load(keyLow);
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(keyHigh));  // 8 bytes only
    store(words, a);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(words + 16), b);
#pragma GCC unroll 16
    // Eight steps after the first six words give 54 words, 216 bytes. Each step starts 24 bytes
    // on, so round keys straddle the steps: the second one is words 4 to 7.
    for (int i = 0; i < 8; ++i) {
        step192(a, assist(b, i), b);
        store(words + 24 * (i + 1), a);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(words + 24 * (i + 1) + 16), b);
    }
    memcpy(schedule, words, 13 * 16);
    // The local copy holds the whole key schedule, so it is cleared before the stack frame is
    // released.
    oxu::wipe(words, sizeof words);
}

OXU_API OXU_AESNI_TARGET void AESNI_256_Key_Expansion(const BYTE *keyLow, const BYTE *keyHigh,
                                                      BYTE *schedule) {
    expand256(keyLow, keyHigh, schedule);
}

// Writes 16 * (rounds + 1) bytes. Each key is read before its slot is written, so both pointers
// may name the same buffer.
OXU_API OXU_AESNI_TARGET void AESNI_Key_Expansion_Decrypt(const BYTE *encSchedule, int rounds,
                                                          BYTE *decSchedule) {
    expand_decrypt(encSchedule, rounds, decSchedule);
}

// Only the key sizes whose schedule fits the buffer and matches the rounds the block functions
// run are taken; any other length is refused before the key is read.
OXU_API OXU_AESNI_TARGET int RIJNDAEL_MakeRoundKey_AESNI(void *roundKey, const BYTE *key,
                                                         BWT keyLen) {
    if (key == nullptr || keyLen != 16) return -1;
    BYTE *rk = static_cast<BYTE *>(roundKey);
    expand128(key, rk);
    // The decryption keys follow the 11 encryption keys, at 11 * 16 = 176, where decrypt_block
    // looks for them.
    expand_decrypt(rk, 10, rk + 176);
    return 0;
}

OXU_API OXU_AESNI_TARGET int RIJNDAEL256_MakeRoundKey_AESNI(void *roundKey, const BYTE *key,
                                                            BWT keyLen) {
    if (key == nullptr || keyLen != 32) return -1;
    BYTE *rk = static_cast<BYTE *>(roundKey);
    expand256(key, key + 16, rk);
    // 15 encryption keys take 240 bytes, so the decryption keys start there.
    expand_decrypt(rk, 14, rk + 240);
    return 0;
}

OXU_API OXU_AESNI_TARGET void RIJNDAEL_EncryptBlock_AESNI(BYTE *block, const void *roundKey) {
    encrypt_block<10>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API OXU_AESNI_TARGET void RIJNDAEL_DecryptBlock_AESNI(BYTE *block, const void *roundKey) {
    decrypt_block<10>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API OXU_AESNI_TARGET void RIJNDAEL256_EncryptBlock_AESNI(BYTE *block, const void *roundKey) {
    encrypt_block<14>(block, static_cast<const BYTE *>(roundKey));
}
OXU_API OXU_AESNI_TARGET void RIJNDAEL256_DecryptBlock_AESNI(BYTE *block, const void *roundKey) {
    decrypt_block<14>(block, static_cast<const BYTE *>(roundKey));
}

}  // extern "C"

// 352 is the room for both schedules, 2 * 176 bytes.
extern "C" OXU_API const SymmAlgDesc aesni = {16,
                                              352,
                                              RIJNDAEL_MakeRoundKey_AESNI,
                                              RIJNDAEL_EncryptBlock_AESNI,
                                              RIJNDAEL_DecryptBlock_AESNI,
                                              nullptr,
                                              nullptr};
// 480 is 2 * 240 bytes, again both schedules.
extern "C" OXU_API const SymmAlgDesc aesni256 = {16,
                                                 480,
                                                 RIJNDAEL256_MakeRoundKey_AESNI,
                                                 RIJNDAEL256_EncryptBlock_AESNI,
                                                 RIJNDAEL256_DecryptBlock_AESNI,
                                                 nullptr,
                                                 nullptr};

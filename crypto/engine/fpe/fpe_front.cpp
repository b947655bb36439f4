// The front end: descriptors, parameter sets and the dispatch of every call (see fpe.h).
#include <stdlib.h>
#include <string.h>

#include "fpe_internal.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/hash_op.h"
#include "oxu_ce-3.2/fpe_bcfpe2.h"

// One row per descriptor.
#define PLAIN(w, k, round, add, sub, enc, dec)                        \
    {                                                                 \
        FPE_FORM_PLAIN, w, k, {round, add, sub, enc, dec}, {}, {}, {} \
    }
// Each form fills only its own function table and leaves the others empty, so a caller must test
// the form before it calls through one.
#define EX(w, k, enc, dec, round)                        \
    {                                                    \
        FPE_FORM_EX, w, k, {}, {enc, dec, round}, {}, {} \
    }
// clang-format off
const FpeAlgorithm vexoffx       = PLAIN(1, kFpeFF1, F4ARBBYTE, BLOCK_ADDBYTE, BLOCK_SUBBYTE, FSE2BYTE, FSD2BYTE);
const FpeAlgorithm vexoffx16     = PLAIN(2, kFpeFF1, F4ARBBT16, BLOCK_ADDBT16, BLOCK_SUBBT16, FSE2BT16, FSD2BT16);
const FpeAlgorithm vexoffxms     = PLAIN(1, kFpeMs,  F4SBYTE,   BLOCK_ADDBYTE, BLOCK_SUBBYTE, FSE2BYTE, FSD2BYTE);
const FpeAlgorithm vexoffxms16   = PLAIN(2, kFpeMs,  F4SBT16,   BLOCK_ADDBT16, BLOCK_SUBBT16, FSE2BT16, FSD2BT16);
const FpeAlgorithm vexoffxml     = PLAIN(1, kFpeMl,  F4LBYTE,   BLOCK_ADDBYTE, BLOCK_SUBBYTE, FSE2BYTE, FSD2BYTE);
const FpeAlgorithm vexoffxml16   = PLAIN(2, kFpeMl,  F4LBT16,   BLOCK_ADDBT16, BLOCK_SUBBT16, FSE2BT16, FSD2BT16);
const FpeAlgorithm vexoffxex     = EX(1, kFpeFF1,   FSE2BYTEEX, FSD2BYTEEX, F4ARBEX);
const FpeAlgorithm vexoffx16ex   = EX(2, kFpeFF1,   FSE2BT16EX, FSD2BT16EX, F4ARBEX);
const FpeAlgorithm vexoffxmsex   = EX(1, kFpeMs,    FSE2BYTEEX, FSD2BYTEEX, F4SEX);
const FpeAlgorithm vexoffxms16ex = EX(2, kFpeMs,    FSE2BT16EX, FSD2BT16EX, F4SEX);
const FpeAlgorithm vexoffxmlex   = EX(1, kFpeMl,    FSE2BYTEEX, FSD2BYTEEX, F4LEX);
const FpeAlgorithm vexoffxml16ex = EX(2, kFpeMl,    FSE2BT16EX, FSD2BT16EX, F4LEX);
// Shares the Feistel drivers of the other one-byte EX rows; only the round function differs.
const FpeAlgorithm vexovaes3     = EX(1, kFpeVaes3, FSE2BYTEEX, FSD2BYTEEX, VAES3_ENCRYPTION);
const FpeAlgorithm vexobps       = {FPE_FORM_BPS,   1, kFpeBps,   {}, {}, {FPE_BPS_BC}, {}};
const FpeAlgorithm vexobcfpe1    = {FPE_FORM_BCFPE, 1, kFpeBcfpe, {}, {}, {}, {BCFPE1_CW_Initialize, BCFPE1_CW_Encrypt, BCFPE1_CW_Decrypt}};
const FpeAlgorithm vexobcfpe2_32 = {FPE_FORM_BCFPE, 1, kFpeBcfpe, {}, {}, {}, {BCFPE2_CW_Initialize32, BCFPE2_CW_Encrypt32, BCFPE2_CW_Decrypt32}};
const FpeAlgorithm vexobcfpe2_64 = {FPE_FORM_BCFPE, 1, kFpeBcfpe, {}, {}, {}, {BCFPE2_CW_Initialize64, BCFPE2_CW_Encrypt64, BCFPE2_CW_Decrypt64}};
// clang-format on

namespace {

// Small radices need longer strings to reach a reasonable domain: two digits suffice from radix 10
// (100 values), while radix 8 needs eight (8^8 values).
BWT min_length(BWT radix) { return radix < 10 ? 8 : 2; }

// Each half must fit the 15 bytes that ms leaves beside the round byte. Radix 10 gives 36 digits a
// half (120 bits), so 72 in all; radix 256 gives 15 and 30.
BWT ms_max_length(BWT radix) { return 2 * fpe_max_digits(radix, kFpeShortBits); }

// ms needs a 16-byte block; both hashed forms a digest at least a block long.
int check_cipher_hash(const FpeAlgorithm *alg, AlgDesc cipherAlg, AlgDesc hashAlg) {
    if (cipherAlg == nullptr) return -1;
    BWT bs = ((const SymmAlgDesc *)cipherAlg)->blockSize;
    if (bs != 8 && bs != 16) return -1;
    if (alg->kind == kFpeMs || alg->kind == kFpeMl) {
        if (hashAlg == nullptr) return -1;
        BWT hs = ((const HashAlgDesc *)hashAlg)->digestLen;
        // The first block of the digest masks or feeds one cipher block, so a shorter digest would
        // leave bytes uncovered. The upper bound protects the fixed digest buffers of the round
        // functions.
        if (hs < bs || hs > HASH_MAX_DIGEST_LEN) return -1;
    }
    // VAES3 also encrypts its 16-byte subkey input with a single block call, which would cover
    // only half of it with an 8-byte block.
    if ((alg->kind == kFpeMs || alg->kind == kFpeVaes3) && bs != 16) return -1;
    return 0;
}

// Frees what the set owns and nulls the pointers, so a second call does nothing. Both pointers
// must be null or owned by the set, which means a fresh set has to be zeroed before its first
// VEXOFPE_InitializeEx or FPEParameterSet_Free.
void release(FPEParameterSet *ps) {
    if (ps->precomputed) {
        // The wipe has to come before free, and it needs precomputedLen to be the true size of the
        // buffer.
        fpe_wipe(ps->precomputed, ps->precomputedLen);
        free(ps->precomputed);
    }
    if (ps->subKey) BCIPHER_DelKey(ps->subKey);
    ps->precomputed = nullptr;
    ps->precomputedLen = 0;
    ps->subKey = nullptr;
}

// The subkey cipher is the 128-bit member of the given cipher's family.
AlgDesc vaes3_cipher(AlgDesc cipherAlg) {
    // The derived subkey is one 16-byte block, so it can only key a 128-bit cipher. Table and
    // instruction forms are mapped separately, which keeps the caller's choice of implementation.
    if (cipherAlg == &rijndael256) return &rijndael;
    if (cipherAlg == &aesni256) return &aesni;
    if (cipherAlg == &aria192 || cipherAlg == &aria256) return &aria;
    return cipherAlg;
}

// Nothing is bound but the radix: key and tweak come with every call.
int init_bps(FPEParameterSet *ps, BWT radix, const FpeAlgorithm *alg, AlgDesc cipherAlg) {
    // All checks come before release, so a rejected call leaves an earlier setup of the set
    // usable.
    if (radix < 8 || radix > 256) return FPE_ERR_RADIX;
    if (cipherAlg == nullptr || ((const SymmAlgDesc *)cipherAlg)->blockSize != 16) return -1;
    release(ps);
    ps->radix = radix;
    ps->minLength = 2;
    ps->maxLength = fpe_bps_max_length(radix);
    ps->fpeAlg = alg;
    ps->cipherAlg = cipherAlg;
    ps->hashAlg = nullptr;
    // Zero because no length is bound; each call brings its own.
    ps->length = 0;
    return 0;
}

int run_bps(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
            const void *keyOrContext, const BYTE *tweak, BWT tweakLen, int encrypt) {
    if (keyOrContext == nullptr) return FPE_ERR_NULL_KEY;
    // The BPS tweak is exactly 8 bytes, and there is no default for a missing one.
    if (tweak == nullptr || tweakLen != 8) return -1;
    int rc = ps->fpeAlg->bps.cipher((BYTE *)out, (const BYTE *)in, length,
                                    (const BCipherKey *)keyOrContext, tweak, ps->cipherAlg,
                                    ps->radix, encrypt);
    // The output has as many digits as the input. outLen is optional here and is written only on
    // success.
    if (rc == 0 && outLen != nullptr) *outLen = length;
    return rc;
}

}  // namespace

// Sets up a plain form. It only validates and records choices: key, tweak and length arrive with
// each call, and nothing is allocated. All checks precede the first write, so a failed call leaves
// the set as it was.
int VEXOFPE_Initialize(FPEParameterSet *ps, BWT radix, const FpeAlgorithm *alg, AlgDesc cipherAlg,
                       AlgDesc hashAlg) {
    if (alg == nullptr || alg->form != FPE_FORM_PLAIN) return FPE_ERR_ALGORITHM;
    if (ps == nullptr) return FPE_ERR_NULL_SET;
    // The upper limit is the number of values one digit can hold: 256 for one byte, 65536 for two.
    if (radix < 8 || radix > (alg->digitBytes == 1 ? 256u : 65536u)) return FPE_ERR_RADIX;
    if (check_cipher_hash(alg, cipherAlg, hashAlg) != 0) return -1;
    ps->radix = radix;
    ps->minLength = alg->kind == kFpeMs ? 2 : min_length(radix);
    ps->maxLength = alg->kind == kFpeMs ? ms_max_length(radix) : FPE_NO_MAXIMUM;
    ps->fpeAlg = alg;
    ps->cipherAlg = cipherAlg;
    // FF1 uses no hash, so one passed by the caller is dropped rather than kept.
    ps->hashAlg = alg->kind == kFpeFF1 ? nullptr : hashAlg;
    ps->length = 0;
    return 0;
}

namespace {

// The cycle-walking forms keep everything in their context; the set records the choice.
int init_bcfpe(FPEParameterSet *ps, const void *context, BWT radix, const BYTE *keyBytes,
               BWT keyLen, const BYTE *tweak, BWT tweakLen, BWT length, const FpeAlgorithm *alg,
               AlgDesc cipherAlg) {
    if (alg->bcfpe.initialize == nullptr) return FPE_ERR_ALGORITHM;
    if (context == nullptr) return FPE_ERR_NULL_KEY;
    // The context is the caller's memory and is written here despite the const in the signature.
    // It holds the keyed state and has to be passed again to each encrypt or decrypt call.
    int rc =
        alg->bcfpe.initialize((void *)context, keyBytes, keyLen, tweak, tweakLen, radix, length);
    if (rc != 0) return rc;
    // release has to run before memset, which would overwrite the owned pointers and leak their
    // memory. Both wait until the context is ready, so a failed initialisation does not disturb
    // the set.
    release(ps);
    memset(ps, 0, sizeof *ps);
    ps->radix = radix;
    ps->minLength = min_length(radix);
    ps->maxLength = FPE_NO_MAXIMUM;
    ps->fpeAlg = alg;
    ps->cipherAlg = cipherAlg;
    ps->length = length;
    return 0;
}

int run_bcfpe(bool encrypt, void *out, BWT *outLen, const void *in, BWT length,
              const FPEParameterSet *ps, const void *context) {
    // The direction selects the function; the key schedule and tweak are already in the context,
    // so neither is passed on.
    FpeBcfpeOp op = encrypt ? ps->fpeAlg->bcfpe.encrypt : ps->fpeAlg->bcfpe.decrypt;
    if (op == nullptr) return FPE_ERR_ALGORITHM;
    if (context == nullptr) return FPE_ERR_NULL_KEY;
    return op((BYTE *)out, outLen, (const BYTE *)in, length, (void *)context);
}

}  // namespace

// Sets up the EX, BPS and BCFPE forms; the last two branch off early. For EX the work that depends
// on key, tweak or length is done once here: FF1 keeps the encrypted header, ms and ml the hash
// prefix, VAES3 a derived subkey. Results are built in locals and moved into the set only at the
// end, so a failure leaves the old contents intact. A new length needs a new initialisation, since
// it is part of each of these values.
int VEXOFPE_InitializeEx(FPEParameterSet *ps, const void *keyOrContext, BWT radix,
                         const BYTE *keyBytes, BWT keyLen, const BYTE *tweak, BWT tweakLen,
                         BWT length, const FpeAlgorithm *alg, AlgDesc cipherAlg, AlgDesc hashAlg) {
    (void)keyBytes, (void)keyLen;
    if (ps == nullptr) return FPE_ERR_NULL_SET;
    if (alg != nullptr && alg->form == FPE_FORM_BCFPE)
        return init_bcfpe(ps, keyOrContext, radix, keyBytes, keyLen, tweak, tweakLen, length, alg,
                          cipherAlg);
    if (alg != nullptr && alg->form == FPE_FORM_BPS) return init_bps(ps, radix, alg, cipherAlg);
    if (alg == nullptr || alg->form != FPE_FORM_EX) return FPE_ERR_ALGORITHM;
    // VAES3 takes radices down to binary; the other EX kinds start at 8, as the plain forms do.
    BWT lowest = alg->kind == kFpeVaes3 ? 2 : 8;
    BWT highest = alg->digitBytes == 1 ? 256 : 65536;
    if (radix < lowest || radix > highest) return FPE_ERR_RADIX;
    const BCipherKey *key = (const BCipherKey *)keyOrContext;
    // Only FF1 and VAES3 encrypt during setup. ms and ml merely prepare hash input, so they accept
    // a null key here and need one at the first call.
    if ((alg->kind == kFpeFF1 || alg->kind == kFpeVaes3) && key == nullptr) return FPE_ERR_NULL_KEY;
    if (check_cipher_hash(alg, cipherAlg, hashAlg) != 0) return -1;
    if (tweakLen > 0 && tweak == nullptr) return -1;

    BYTE *pre = nullptr;
    BWT pre_len = 0;
    BCipherKey *subKey = nullptr;
    AlgDesc set_cipher = cipherAlg;
    FpeCipher c;
    if (alg->kind == kFpeFF1) {
        if (fpe_cipher(&c, cipherAlg, key) != 0) return -1;
        pre = (BYTE *)malloc(16);
        if (pre == nullptr) return -1;
        // CBC over the header block from a zero IV; its last block is the IV for Q.
        fpe_ff1_header(pre, radix, length / 2, length, tweakLen, 10);
        FpeCbcMac mac;
        mac.start(&c, nullptr);
        // Encrypts the header in place. With a 16-byte block this is one step; with 8 bytes the
        // second step chains on the first. Absorbing exactly one block makes the MAC encrypt at
        // once, so mac.x is a finished chaining value each time it is copied out.
        for (BWT j = 0; j < 16; j += c.bs) {
            mac.absorb(pre + j, c.bs);
            memcpy(pre + j, mac.x, c.bs);
        }
        pre_len = 16;
    } else if (alg->kind == kFpeMs || alg->kind == kFpeMl) {
        // Sizes the buffer exactly: 8 tweak digits in radix 10 need 27 bits, hence 4 bytes, plus 4
        // fixed bytes gives 8.
        if (fpe_prefix_len(radix, tweakLen, &pre_len) != 0) return -1;
        pre = (BYTE *)malloc(pre_len);
        if (pre == nullptr) return -1;
        // The tweak's digits are bound here, so changing the tweak for ms or ml takes a new
        // initialisation. A tweak whose number does not fit the integer fails the call.
        if (fpe_hash_prefix(pre, &pre_len, radix >> 8, radix, tweak, 1, tweakLen, length) != 0) {
            free(pre);
            return -1;
        }
    } else {
        BYTE T[16];
        if (fpe_cipher(&c, cipherAlg, key) != 0 ||
            fpe_vaes3_block(T, tweak, tweakLen, length, radix) != 0) {
            return -1;
        }
        // Turns the tweak and length block into the subkey by encrypting it under the caller's
        // key; from here on T is key material.
        c.encrypt(T);
        set_cipher = vaes3_cipher(cipherAlg);
        subKey = BCIPHER_NewKey(set_cipher);
        int rc = subKey ? BCIPHER_MakeKey(subKey, T, 16, set_cipher) : -1;
        // Wiped before the result is tested, so the raw subkey leaves the stack on the failure
        // path too.
        fpe_wipe(T, sizeof T);
        if (rc != 0) {
            BCIPHER_DelKey(subKey);
            return -1;
        }
    }
    // Nothing after this point can fail. The old buffers go first, then the set takes ownership of
    // pre and subKey.
    release(ps);
    ps->radix = radix;
    ps->minLength = alg->kind == kFpeMs ? 2 : min_length(radix);
    ps->maxLength = alg->kind == kFpeMs ? ms_max_length(radix) : FPE_NO_MAXIMUM;
    ps->fpeAlg = alg;
    // For VAES3 this is the 128-bit cipher that matches subKey, not the one the caller named.
    ps->cipherAlg = set_cipher;
    ps->hashAlg = alg->kind == kFpeMs || alg->kind == kFpeMl ? hashAlg : nullptr;
    ps->precomputed = pre;
    ps->precomputedLen = pre_len;
    ps->subKey = subKey;
    // The length that went into the precomputed values, kept with them.
    ps->length = length;
    return 0;
}

// Encrypts with a plain form. The form test guards the call through the plain table, which is
// empty in descriptors of other forms. Length and digit checks are left to the function behind it.
int VEXOFPE_Encrypt(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                    const BCipherKey *key, const void *tweak, BWT tweakLen,
                    const BYTE *counterStart) {
    if (key == nullptr) return FPE_ERR_NULL_KEY;
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_PLAIN) {
        return FPE_ERR_ALGORITHM;
    }
    return ps->fpeAlg->plain.encrypt(out, outLen, in, length, ps, key, tweak, tweakLen,
                                     counterStart);
}

int VEXOFPE_Decrypt(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                    const BCipherKey *key, const void *tweak, BWT tweakLen,
                    const BYTE *counterStart) {
    if (key == nullptr) return FPE_ERR_NULL_KEY;
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_PLAIN) {
        return FPE_ERR_ALGORITHM;
    }
    return ps->fpeAlg->plain.decrypt(out, outLen, in, length, ps, key, tweak, tweakLen,
                                     counterStart);
}

// Encrypts with the forms set up by VEXOFPE_InitializeEx, choosing the path by the descriptor's
// form. keyOrContext means a key for EX and BPS but the initialised context for BCFPE.
int VEXOFPE_EncryptEx(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                      const void *keyOrContext, const BYTE *tweak, BWT tweakLen,
                      const BYTE *counterStart) {
    if (ps != nullptr && ps->fpeAlg != nullptr && ps->fpeAlg->form == FPE_FORM_BCFPE) {
        // Tweak and counter start are not forwarded: BCFPE took its tweak at initialisation.
        return run_bcfpe(true, out, outLen, in, length, ps, keyOrContext);
    }
    if (ps != nullptr && ps->fpeAlg != nullptr && ps->fpeAlg->form == FPE_FORM_BPS) {
        return run_bps(out, outLen, in, length, ps, keyOrContext, tweak, tweakLen, 1);
    }
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_EX) {
        return FPE_ERR_ALGORITHM;
    }
    // Catches the null key that initialisation lets through for ms and ml.
    if (keyOrContext == nullptr) return FPE_ERR_NULL_KEY;
    return ps->fpeAlg->ex.encrypt(out, outLen, in, length, ps, keyOrContext, tweak, tweakLen,
                                  counterStart);
}

// Mirrors VEXOFPE_EncryptEx. BPS shares one function for both directions, so its last argument, 0,
// selects decryption; the other forms have separate entries.
int VEXOFPE_DecryptEx(void *out, BWT *outLen, const void *in, BWT length, const FPEParameterSet *ps,
                      const void *keyOrContext, const BYTE *tweak, BWT tweakLen,
                      const BYTE *counterStart) {
    if (ps != nullptr && ps->fpeAlg != nullptr && ps->fpeAlg->form == FPE_FORM_BCFPE) {
        return run_bcfpe(false, out, outLen, in, length, ps, keyOrContext);
    }
    if (ps != nullptr && ps->fpeAlg != nullptr && ps->fpeAlg->form == FPE_FORM_BPS) {
        return run_bps(out, outLen, in, length, ps, keyOrContext, tweak, tweakLen, 0);
    }
    if (ps == nullptr || ps->fpeAlg == nullptr || ps->fpeAlg->form != FPE_FORM_EX) {
        return FPE_ERR_ALGORITHM;
    }
    if (keyOrContext == nullptr) return FPE_ERR_NULL_KEY;
    return ps->fpeAlg->ex.decrypt(out, outLen, in, length, ps, keyOrContext, tweak, tweakLen,
                                  counterStart);
}

void FPEParameterSet_Free(FPEParameterSet *ps) {
    if (ps == nullptr) return;
    // Must precede the wipe, which would erase the pointers to the owned buffers. The set
    // structure itself remains the caller's.
    release(ps);
    fpe_wipe(ps, sizeof *ps);
}

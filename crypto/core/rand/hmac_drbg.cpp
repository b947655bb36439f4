// HMAC_DRBG (SP 800-90A 10.1.2): see hmac_drbg.h.
#include "oxu_cc-3.2/hmac_drbg.h"

#include <stdlib.h>
#include <string.h>

#include "drbg_common.h"
#include "oxu_cc-3.2/hmac.h"
#include "util.h"

namespace {

using oxu::Piece;
using oxu::wipe;

// outLen is in bits and must be 8 times the digest length, 256 for SHA-256. Key and V are both
// used at outLen / 8 bytes, so this ties their length to the hash.
bool usable(const HMACDRBGState *st) {
    BT32 n = oxu::drbg_out_bytes(st->hash);
    return n != 0 && st->outLen == 8 * n;
}

// out = HMAC(key, pieces...); out may alias the key (the key is absorbed before output).
void mac(BYTE *out, const BYTE *key, BT32 keyLen, AlgDesc h, const Piece *pc, int n) {
    HMACContext ctx;
    HMAC_Initialize(&ctx, key, keyLen, h);
    for (int i = 0; i < n; ++i)
        if (pc[i].n != 0) __HMAC_Update(&ctx, pc[i].p, (BWT)pc[i].n);
    BWT len;
    HMAC_Finalize(out, &len, &ctx);
    wipe(&ctx, sizeof ctx);
}

// HMAC_DRBG_Update (SP 800-90A 10.1.2.2) with provided data = the concatenation of the pieces.
void update(HMACDRBGState *st, const Piece *provided, int n) {
    static const BYTE sep[2] = {0x00, 0x01};
    const BT32 len = st->outLen / 8;
    size_t total = 0;
    // Only the total length matters here: pieces that are all empty count as no provided data.
    for (int i = 0; i < n; ++i) total += provided[i].n;
    Piece pc[6];
    // With no data there is one round, using separator 0x00; with data a second round follows
    // using 0x01. Provided pieces are read again in that round, so they must not point into Key or
    // V, which the first round has already changed.
    for (int round = 0; round < (total != 0 ? 2 : 1); ++round) {
        pc[0] = {st->V, len};
        pc[1] = {&sep[round], 1};
        for (int i = 0; i < n; ++i) pc[i + 2] = provided[i];
        // Key is replaced first, from the old V, the separator and the data. V is then recomputed
        // under the new Key, so swapping the two lines would change the whole output stream.
        mac(st->Key, st->Key, len, st->hash, pc, n + 2);
        // Passes only pc[0], the current V, which is also the output buffer; it is absorbed before
        // the result is written.
        mac(st->V, st->Key, len, st->hash, pc, 1);
    }
}

// Reseed (SP 800-90A 10.1.2.4) with entropy || addIn; the caller has checked the entropy input.
void reseed_with(HMACDRBGState *st, const BYTE *entropy, BT32 entropyLen, const BYTE *addIn,
                 BT32 addInLen) {
    Piece pc[2] = {{entropy, entropyLen}, {addIn, addIn != nullptr ? addInLen : 0}};
    update(st, pc, 2);
    st->reseedCounter = 1;
}

int one_shot(BYTE *out, BT32 bits, HMACDRBGState *st) {
    const size_t n = oxu::drbg_bytes(bits);
    BYTE small[64];
    // Up to 512 bits fit in the stack buffer; only larger requests allocate, so only they can run
    // out of memory.
    BYTE *scratch = n <= sizeof small ? small : static_cast<BYTE *>(malloc(n));
    if (scratch == nullptr) return RNG_ERR_NO_MEMORY;
    int rc = HMACDRBG_GenerateRand(out, st, bits, 128, nullptr, 0, 0);
    if (rc == 0) {
        rc = HMACDRBG_GenerateRand(scratch, st, bits, 128, nullptr, 0, 0);
        // The second output serves only this comparison. It covers whole bytes, so a request below
        // 8 bits has length 0 and fails, and out is then wiped.
        if (rc == 0 && CONDITIONAL_SELFTEST_HMACDRBG(out, scratch, bits / 8) != 0)
            rc = RNG_ERR_REPEATED_OUTPUT;
        if (rc != 0) wipe(out, n);
    }
    wipe(scratch, n);
    if (scratch != small) free(scratch);
    return rc;
}

}  // namespace

extern "C" {

// Mixes data into Key and V without touching the reseed counter. A null pointer counts as no data
// whatever the length, and gives the single-round form.
OXU_API int HMACDRBG_Update(HMACDRBGState *st, const BYTE *provided, BT32 providedLen) {
    if (!usable(st)) return RNG_ERR_HASH;
    Piece p = {provided, provided != nullptr ? providedLen : 0};
    update(st, &p, 1);
    return 0;
}

OXU_API int HMACDRBG_InstantiateEntIn(HMACDRBGState *st, int hashIndex, BT32 strength,
                                      int predictionResistance, const BYTE *entropy,
                                      BT32 entropyLen, const BYTE *nonce, BT32 nonceLen,
                                      const BYTE *pers, BT32 persLen) {
    const HashAlgDesc *h = oxu::drbg_hash(hashIndex);
    if (h == nullptr) return RNG_ERR_HASH;
    st->hash = h;
    if (entropy == nullptr || entropyLen == 0) return RNG_ERR_NO_ENTROPY;
    const BT32 len = oxu::drbg_out_bytes(h);
    // Fixed starting values of V and Key. They have to be in place before the update, which reads
    // both; all variation comes from the pieces mixed in there.
    memset(st->V, 0x01, len);
    memset(st->Key, 0x00, len);
    // Also needed before the update, which takes its byte length from outLen.
    st->outLen = 8 * len;
    Piece pc[3] = {{entropy, entropyLen},
                   {nonce, nonce != nullptr ? nonceLen : 0},
                   {pers, pers != nullptr ? persLen : 0}};
    // Entropy is known to be non-empty here, so this runs both rounds even without a nonce or
    // personalisation string.
    update(st, pc, 3);
    st->reseedCounter = 1;
    st->reseedInterval = RNG_RESEED_INTERVAL;
    st->securityStrength = oxu::drbg_strength(strength);
    st->predictionResistance = (BT32)predictionResistance;
    return 0;
}

OXU_API int HMACDRBG_Instantiate(HMACDRBGState *st, int hashIndex, BT32 strength,
                                 int predictionResistance, const BYTE *nonce, BT32 nonceLen,
                                 const BYTE *pers, BT32 persLen) {
    // Refuses a bad index before a system seed is drawn.
    if (oxu::drbg_hash(hashIndex) == nullptr) return RNG_ERR_HASH;
    return oxu::drbg_with_system_seed([&](const BYTE *seed, BT32 len) {
        return HMACDRBG_InstantiateEntIn(st, hashIndex, strength, predictionResistance, seed, len,
                                         nonce, nonceLen, pers, persLen);
    });
}

// Unlike an instantiation, a reseed keeps the current Key and V and mixes the new entropy into
// them; strength and reseed interval stay as set.
OXU_API int HMACDRBG_ReseedEntIn(HMACDRBGState *st, const BYTE *entropy, BT32 entropyLen,
                                 const BYTE *addIn, BT32 addInLen) {
    if (!usable(st)) return RNG_ERR_HASH;
    if (entropy == nullptr || entropyLen == 0) return RNG_ERR_NO_ENTROPY;
    reseed_with(st, entropy, entropyLen, addIn, addInLen);
    return 0;
}

OXU_API int HMACDRBG_Reseed(HMACDRBGState *st, const BYTE *addIn, BT32 addInLen) {
    if (!usable(st)) return RNG_ERR_HASH;
    return oxu::drbg_with_system_seed([&](const BYTE *seed, BT32 len) {
        reseed_with(st, seed, len, addIn, addInLen);
        return 0;
    });
}

OXU_API int HMACDRBG_GenerateRandEntIn(BYTE *out, HMACDRBGState *st, BT32 bits, BT32 strength,
                                       const BYTE *entropy, BT32 entropyLen, const BYTE *addIn,
                                       BT32 addInLen, int predictionResistance) {
    if (!usable(st)) return RNG_ERR_HASH;
    if (st->securityStrength < strength) return RNG_ERR_STRENGTH;
    const bool pr = predictionResistance == 1;
    // Prediction resistance can be requested only if the state was instantiated with it.
    if (pr && st->predictionResistance != 1) return RNG_ERR_STRENGTH;
    if (addIn == nullptr) addInLen = 0;
    Piece add = {addIn, addInLen};
    // A due reseed takes the additional input along with the entropy. Without a reseed, non-empty
    // input gets its own update before output.
    if (pr || st->reseedCounter >= st->reseedInterval) {
        int rc = entropyLen != 0 ? HMACDRBG_ReseedEntIn(st, entropy, entropyLen, addIn, addInLen)
                                 : HMACDRBG_Reseed(st, addIn, addInLen);
        if (rc != 0) return rc;
        add.n = 0;  // consumed by the reseed
    } else if (add.n != 0) {
        update(st, &add, 1);
    }
    const BT32 len = st->outLen / 8;
    const size_t total = oxu::drbg_bytes(bits);
    if (total != 0) {
        // One keyed context for the whole request; each block finishes a copy of it.
        HMACContext keyed, c;
        // Key does not change during the output loop, so the keying is done once. The byte copy
        // relies on HMACContext holding no pointer into itself.
        HMAC_Initialize(&keyed, st->Key, len, st->hash);
        for (size_t done = 0; done < total;) {
            memcpy(&c, &keyed, sizeof c);
            __HMAC_Update(&c, st->V, len);
            BWT n;
            // V = HMAC(Key, V): each block is the next V, so the blocks form a chain rather than a
            // count. For 300 bits with SHA-256, total is 38: 32 bytes from the first block and 6
            // from the second, with 4 bits kept in the last byte.
            HMAC_Finalize(st->V, &n, &c);
            size_t take = total - done < len ? total - done : len;
            memcpy(out + done, st->V, take);
            done += take;
        }
        wipe(&keyed, sizeof keyed);
        wipe(&c, sizeof c);
        oxu::drbg_trim(out, bits);
    }
    // Runs even for a request of zero bits, and replaces Key and V so that the next request does
    // not continue this chain. Additional input goes in a second time here, unless a reseed took
    // it; then add.n is 0 and one round runs.
    update(st, &add, 1);
    st->reseedCounter += 1;
    return 0;
}

OXU_API int HMACDRBG_GenerateRand(BYTE *out, HMACDRBGState *st, BT32 bits, BT32 strength,
                                  const BYTE *addIn, BT32 addInLen, int predictionResistance) {
    return HMACDRBG_GenerateRandEntIn(out, st, bits, strength, nullptr, 0, addIn, addInLen,
                                      predictionResistance);
}

OXU_API int HMACDRBG_GetRandNum(BYTE *out, BT32 bits) {
    return oxu::drbg_one_shot<HMACDRBGState>(
        out, bits,
        [&](HMACDRBGState *st) {
            // Index 0 is SHA-224, with strength 128 and no prediction resistance, seeded from the
            // system.
            return HMACDRBG_Instantiate(st, 0, 128, 0, nullptr, 0, nullptr, 0);
        },
        one_shot);
}

OXU_API int HMACDRBG_RNG(BYTE *out, BT32 bits, const BYTE *entropy, BT32 entropyLen) {
    return oxu::drbg_one_shot<HMACDRBGState>(
        out, bits,
        [&](HMACDRBGState *st) {
            // Same settings, but seeded from the caller's entropy alone; null or empty entropy
            // gives RNG_ERR_NO_ENTROPY.
            return HMACDRBG_InstantiateEntIn(st, 0, 128, 0, entropy, entropyLen, nullptr, 0,
                                             nullptr, 0);
        },
        one_shot);
}

OXU_API int CONDITIONAL_SELFTEST_HMACDRBG(const BYTE *first, const BYTE *second, BT32 len) {
    return oxu::drbg_continuous_test(first, second, len);
}

}  // extern "C"

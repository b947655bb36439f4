// Hash_DRBG (SP 800-90A 10.1.1): see hash_drbg.h.
#include "oxu_cc-3.2/hash_drbg.h"

#include <stdlib.h>
#include <string.h>

#include "drbg_common.h"
#include "oxu_cc-3.2/hash_op.h"
#include "util.h"

namespace {

using oxu::Piece;
using oxu::wipe;

// Seed length in bits: 55 bytes for SHA-224 and SHA-256, 111 bytes for SHA-384 and SHA-512.
BT32 seed_len_of(AlgDesc h) { return h == &sha384 || h == &sha512 ? 888 : 440; }

// True only if the hash is one of the four and seedLen is the length that goes with it. Byte
// counts for V and C are derived from these two fields, so functions that take an existing state
// check this before touching it.
bool usable(const HashDRBGState *st) {
    return oxu::drbg_out_bytes(st->hash) != 0 && st->seedLen == seed_len_of(st->hash);
}

// Hashes the pieces in order as one string. Empty pieces are skipped, so their pointer may be
// null.
void digest(BYTE *d, AlgDesc h, const Piece *pc, int n) {
    HashContext ctx;
    HASH_Initialize(&ctx, h);
    for (int i = 0; i < n; ++i)
        if (pc[i].n != 0) HASH_Update(&ctx, pc[i].p, (BWT)pc[i].n);
    BWT len;
    HASH_Finalize(d, &len, &ctx);
    wipe(&ctx, sizeof ctx);
}

// Hash_df (SP 800-90A 10.3.1) over the concatenation of the pieces; outBits <= 255 digests.
void hash_df(BYTE *out, BT32 outBits, AlgDesc h, const Piece *pc, int n) {
    const BT32 dlen = oxu::drbg_out_bytes(h);
    const BT32 need = outBits / 8;
    BYTE hdr[5];
    oxu::store_be32(hdr + 1, outBits);
    // Holds the header plus at most five pieces; the longest list passed here is the four of a
    // reseed.
    Piece all[6];
    all[0] = {hdr, sizeof hdr};
    for (int i = 0; i < n; ++i) all[i + 1] = pc[i];
    BYTE d[HASH_MAX_DIGEST_LEN];
    BT32 done = 0;
    // Each digest covers counter || outBits || input, and the last one is cut to fit. For 440 bits
    // with SHA-256, need is 55: counter 1 gives 32 bytes and counter 2 the other 23. The counter
    // is a single byte, hence the limit of 255 digests.
    for (BYTE counter = 1; done < need; ++counter) {
        hdr[0] = counter;
        digest(d, h, all, n + 1);
        BT32 take = need - done < dlen ? need - done : dlen;
        memcpy(out + done, d, take);
        done += take;
    }
    wipe(d, sizeof d);
}

// v = (v + x) mod 2^(8 * n), both big-endian, x right-aligned and at most n bytes long.
void add_be(BYTE *v, size_t n, const BYTE *x, size_t xlen) {
    unsigned carry = 0;
    // Works from the last byte to the first; a carry out of the top byte is dropped, which is the
    // reduction mod 2^(8n).
    for (size_t i = 0; i < n; ++i) {
        unsigned s = v[n - 1 - i] + (i < xlen ? x[xlen - 1 - i] : 0u) + carry;
        v[n - 1 - i] = (BYTE)s;
        carry = s >> 8;
    }
}

void add_u32(BYTE *v, size_t n, BT32 c) {
    BYTE b[4];
    oxu::store_be32(b, c);
    add_be(v, n, b, 4);
}

// New V from seed material, then C = Hash_df(0x00 || V); counter back to 1.
void set_seed(HashDRBGState *st, const Piece *pc, int n) {
    static const BYTE zero = 0x00;
    const BT32 bytes = st->seedLen / 8;
    // V is written while the pieces are still being read: each further digest hashes them again. A
    // piece must therefore not point into st->V, or the second digest would see a partly
    // overwritten value.
    hash_df(st->V, st->seedLen, st->hash, pc, n);
    Piece c[2] = {{&zero, 1}, {st->V, bytes}};
    hash_df(st->C, st->seedLen, st->hash, c, 2);
    st->reseedCounter = 1;
}

// Hashgen (SP 800-90A 10.1.1.4): the leftmost bits of Hash(V) || Hash(V + 1) || ...
void hashgen(BYTE *out, BT32 bits, const HashDRBGState *st) {
    const size_t n = st->seedLen / 8;
    const BT32 dlen = oxu::drbg_out_bytes(st->hash);
    const size_t total = oxu::drbg_bytes(bits);
    BYTE data[sizeof st->V];
    BYTE d[HASH_MAX_DIGEST_LEN];
    // The counting is done on a copy, so V itself is unchanged here and the caller decides how the
    // state moves on.
    memcpy(data, st->V, n);
    for (size_t done = 0; done < total;) {
        Piece p = {data, n};
        digest(d, st->hash, &p, 1);
        size_t take = total - done < dlen ? total - done : dlen;
        memcpy(out + done, d, take);
        done += take;
        add_u32(data, n, 1);
    }
    // For 260 bits, total is 33: the second SHA-256 digest supplies one byte, and the mask 0xf0
    // keeps its upper 4 bits.
    if (total != 0) oxu::drbg_trim(out, bits);
    wipe(data, sizeof data);
    wipe(d, sizeof d);
}

// Generates into out with a fresh state's two requests and compares them.
int one_shot(BYTE *out, BT32 bits, HashDRBGState *st) {
    const size_t n = oxu::drbg_bytes(bits);
    BYTE small[64];
    BYTE *scratch = n <= sizeof small ? small : static_cast<BYTE *>(malloc(n));
    if (scratch == nullptr) return RNG_ERR_NO_MEMORY;
    // Both requests use strength 128, the level the two callers instantiate with. The first output
    // is the one returned; the second exists only for the comparison.
    int rc = HASHDRBG_GenerateRand(out, st, bits, 128, nullptr, 0, 0);
    if (rc == 0) {
        rc = HASHDRBG_GenerateRand(scratch, st, bits, 128, nullptr, 0, 0);
        // Only whole bytes are compared, so a request below 8 bits has length 0 and ends as
        // RNG_ERR_REPEATED_OUTPUT.
        if (rc == 0 && CONDITIONAL_SELFTEST_HASHDRBG(out, scratch, bits / 8) != 0)
            rc = RNG_ERR_REPEATED_OUTPUT;
        if (rc != 0) wipe(out, n);
    }
    wipe(scratch, n);
    if (scratch != small) free(scratch);
    return rc;
}

}  // namespace

extern "C" {

OXU_API int HASHDRBG_DerivateFunction(BYTE *out, const BYTE *in, BT32 inLen, BT32 outBits,
                                      AlgDesc hash) {
    const BT32 dlen = oxu::drbg_out_bytes(hash);
    if (dlen == 0) return RNG_ERR_HASH;
    // The division drops bits beyond the last whole byte, but the full outBits still goes into the
    // hashed header.
    if (outBits / 8 > 255 * dlen) return -1;
    Piece p = {in, inLen};
    hash_df(out, outBits, hash, &p, 1);
    return 0;
}

OXU_API int HASHDRBG_InstantiateEntIn(HashDRBGState *st, int hashIndex, BT32 strength,
                                      int predictionResistance, const BYTE *entropy,
                                      BT32 entropyLen, const BYTE *nonce, BT32 nonceLen,
                                      const BYTE *pers, BT32 persLen) {
    const HashAlgDesc *h = oxu::drbg_hash(hashIndex);
    if (h == nullptr) return RNG_ERR_HASH;
    st->hash = h;
    if (entropy == nullptr || entropyLen == 0) return RNG_ERR_NO_ENTROPY;
    // Must be set before set_seed, which takes its lengths from seedLen and its hash from
    // st->hash.
    st->seedLen = seed_len_of(h);
    Piece pc[3] = {{entropy, entropyLen},
                   {nonce, nonce != nullptr ? nonceLen : 0},
                   {pers, pers != nullptr ? persLen : 0}};
    set_seed(st, pc, 3);
    st->reseedInterval = RNG_RESEED_INTERVAL;
    // A request for 100 is stored as 112, and later requests are checked against the stored level.
    st->securityStrength = oxu::drbg_strength(strength);
    st->predictionResistance = (BT32)predictionResistance;
    return 0;
}

OXU_API int HASHDRBG_Instantiate(HashDRBGState *st, int hashIndex, BT32 strength,
                                 int predictionResistance, const BYTE *nonce, BT32 nonceLen,
                                 const BYTE *pers, BT32 persLen) {
    // Checked here as well so that a bad index is refused before any system seed is drawn.
    if (oxu::drbg_hash(hashIndex) == nullptr) return RNG_ERR_HASH;
    return oxu::drbg_with_system_seed([&](const BYTE *seed, BT32 len) {
        return HASHDRBG_InstantiateEntIn(st, hashIndex, strength, predictionResistance, seed, len,
                                         nonce, nonceLen, pers, persLen);
    });
}

OXU_API int HASHDRBG_ReseedEntIn(HashDRBGState *st, const BYTE *entropy, BT32 entropyLen,
                                 const BYTE *addIn, BT32 addInLen) {
    if (!usable(st)) return RNG_ERR_HASH;
    if (entropy == nullptr || entropyLen == 0) return RNG_ERR_NO_ENTROPY;
    static const BYTE one = 0x01;
    // set_seed overwrites V while it reads its pieces, so the old V goes in as a copy, wiped
    // afterwards.
    BYTE v[sizeof st->V];
    memcpy(v, st->V, st->seedLen / 8);
    Piece pc[4] = {{&one, 1},
                   {v, st->seedLen / 8},
                   {entropy, entropyLen},
                   {addIn, addIn != nullptr ? addInLen : 0}};
    set_seed(st, pc, 4);
    wipe(v, sizeof v);
    return 0;
}

OXU_API int HASHDRBG_Reseed(HashDRBGState *st, const BYTE *addIn, BT32 addInLen) {
    if (!usable(st)) return RNG_ERR_HASH;
    return oxu::drbg_with_system_seed([&](const BYTE *seed, BT32 len) {
        return HASHDRBG_ReseedEntIn(st, seed, len, addIn, addInLen);
    });
}

OXU_API int HASHDRBG_GenerateRandEntIn(BYTE *out, HashDRBGState *st, BT32 bits, BT32 strength,
                                       const BYTE *entropy, BT32 entropyLen, const BYTE *addIn,
                                       BT32 addInLen, int predictionResistance) {
    if (!usable(st)) return RNG_ERR_HASH;
    if (st->securityStrength < strength) return RNG_ERR_STRENGTH;
    const bool pr = predictionResistance == 1;
    if (pr && st->predictionResistance != 1) return RNG_ERR_STRENGTH;
    if (addIn == nullptr) addInLen = 0;
    // The reseed comes before any output. Entropy from the caller is used if its length is not
    // zero, otherwise the system supplies the seed.
    if (pr || st->reseedCounter >= st->reseedInterval) {
        int rc = entropyLen != 0 ? HASHDRBG_ReseedEntIn(st, entropy, entropyLen, addIn, addInLen)
                                 : HASHDRBG_Reseed(st, addIn, addInLen);
        if (rc != 0) return rc;
        addInLen = 0;  // consumed by the reseed
    }
    const size_t n = st->seedLen / 8;
    const BT32 dlen = oxu::drbg_out_bytes(st->hash);
    BYTE d[HASH_MAX_DIGEST_LEN];
    // Additional input that no reseed has taken is mixed in before output: V += Hash(0x02 || V ||
    // addIn).
    if (addInLen != 0) {
        static const BYTE two = 0x02;
        Piece pc[3] = {{&two, 1}, {st->V, n}, {addIn, addInLen}};
        digest(d, st->hash, pc, 3);
        add_be(st->V, n, d, dlen);
    }
    hashgen(out, bits, st);
    static const BYTE three = 0x03;
    Piece pc[2] = {{&three, 1}, {st->V, n}};
    // The digest is taken over V as hashgen used it, so it has to come before the three additions.
    // Together they give V = V + Hash(0x03 || V) + C + reseedCounter mod 2^seedLen.
    digest(d, st->hash, pc, 2);
    add_be(st->V, n, d, dlen);
    add_be(st->V, n, st->C, n);
    // Adds the counter before it is incremented, so the first request after seeding adds 1.
    add_u32(st->V, n, st->reseedCounter);
    st->reseedCounter += 1;
    wipe(d, sizeof d);
    return 0;
}

OXU_API int HASHDRBG_GenerateRand(BYTE *out, HashDRBGState *st, BT32 bits, BT32 strength,
                                  const BYTE *addIn, BT32 addInLen, int predictionResistance) {
    return HASHDRBG_GenerateRandEntIn(out, st, bits, strength, nullptr, 0, addIn, addInLen,
                                      predictionResistance);
}

// Output only: V and the counter stay as they are, so a second call on the same state returns the
// same bits.
OXU_API int HASHDRBG_GenerateRandBit(BYTE *out, BT32 bits, const HashDRBGState *st) {
    if (!usable(st)) return RNG_ERR_HASH;
    hashgen(out, bits, st);
    return 0;
}

OXU_API int HASHDRBG_GetRandNum(BYTE *out, BT32 bits) {
    return oxu::drbg_one_shot<HashDRBGState>(
        out, bits,
        [&](HashDRBGState *st) {
            // Index 0 is SHA-224; the seed comes from the system, with no nonce or personalisation
            // string.
            return HASHDRBG_Instantiate(st, 0, 128, 0, nullptr, 0, nullptr, 0);
        },
        one_shot);
}

OXU_API int HASHDRBG_RNG(BYTE *out, BT32 bits, const BYTE *entropy, BT32 entropyLen) {
    return oxu::drbg_one_shot<HashDRBGState>(
        out, bits,
        [&](HashDRBGState *st) {
            // Same settings as HASHDRBG_GetRandNum, but seeded from the caller's entropy; null or
            // empty entropy gives RNG_ERR_NO_ENTROPY.
            return HASHDRBG_InstantiateEntIn(st, 0, 128, 0, entropy, entropyLen, nullptr, 0,
                                             nullptr, 0);
        },
        one_shot);
}

OXU_API int CONDITIONAL_SELFTEST_HASHDRBG(const BYTE *first, const BYTE *second, BT32 len) {
    return oxu::drbg_continuous_test(first, second, len);
}

}  // extern "C"

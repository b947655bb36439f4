// GCM: the CAVP GCM files for AES (through the key objects, and AES-192 through the exported
// worker over OpenSSL's AES block), ARIA against OpenSSL, SEED against a reference model over
// OpenSSL's SEED-ECB, GCM's building blocks against their definitions, and the refusals.
#include <gtest/gtest.h>

#include "auth_test_util.h"
#include "oxu_cc-3.2/des.h"
#include "vectors.h"

using namespace auth_test;
using krel_test::read_cavp;
using krel_test::vector_path;

namespace {

// AES-192 has no descriptor; OpenSSL's AES block function stands in through the worker, with
// the 24 key bytes as its "round keys".
void ossl_aes_block(BYTE *b, const void *rk) {
    // Reads exactly 24 bytes from rk, so whatever is passed as round keys on this path must be the
    // raw AES-192 key.
    krel_test::openssl_block("AES-192-ECB", static_cast<const BYTE *>(rk), 24, b);
}

// Seals or opens through the key objects when a descriptor exists, else through the workers.
struct GcmUnderTest {
    // Null selects the worker path. aes_descs gives a null entry for 24-byte keys, so this one
    // field decides which code a vector runs through.
    const SymmAlgDesc *d = nullptr;
    Bytes key;
    // Both paths leave ciphertext followed by tag in out. The worker encrypts in place, so out
    // starts as a copy of the plaintext, and the tag comes back in a separate array.
    int seal(Bytes &out, const Bytes &iv, const Bytes &aad, const Bytes &pt, BWT tagLen) {
        if (d != nullptr) return Keyed(d, key, BCIPHER_MODE_GCM).seal(out, pt, aad, iv, tagLen);
        out = pt;
        BYTE tag[16];
        int r = GMAC_Encrypt(out.data(), (BWT)out.size(), tag, aad.data(), (BWT)aad.size(),
                             key.data(), iv.data(), (BWT)iv.size(), 16, ossl_aes_block);
        // The worker is asked for a full 16-byte tag and the shorter forms are its leading bytes:
        // tagLen 12 keeps tag[0] to tag[11]. tagLen must not exceed 16, or this reads past the
        // array.
        out.insert(out.end(), tag, tag + tagLen);
        return r;
    }
    // Takes ciphertext and tag joined, as seal makes them. GMAC_Decrypt hands back the tag it
    // computed, so the worker path compares it here and reports a mismatch as -10, the same code
    // the key objects give.
    int open(Bytes &out, const Bytes &iv, const Bytes &aad, const Bytes &ct, BWT tagLen) {
        if (d != nullptr) return Keyed(d, key, BCIPHER_MODE_GCM).open(out, ct, aad, iv, tagLen);
        // Drops the tag before decrypting in place: 48 input bytes with a 16-byte tag leave 32.
        // The input must be at least tagLen long for this range to be valid.
        out.assign(ct.begin(), ct.end() - tagLen);
        BYTE tag[16];
        int r = GMAC_Decrypt(out.data(), (BWT)out.size(), tag, aad.data(), (BWT)aad.size(),
                             key.data(), iv.data(), (BWT)iv.size(), 16, ossl_aes_block);
        // out.size() is now the ciphertext length, which is also where the received tag begins in
        // ct. Nothing clears out on a mismatch here, so the decrypt test looks for zeroed output
        // only when d is set.
        if (r == 0 && memcmp(tag, ct.data() + out.size(), tagLen) != 0) r = -10;
        return r;
    }
};

// Lists the implementations to run for a key length: the portable descriptor and, where allowed,
// the AES-NI one. For 24 bytes the list holds a single null, so the callers' loops still run once,
// through the worker. Any length other than 16 or 24 is taken as 32.
std::vector<const SymmAlgDesc *> aes_descs(size_t key_bytes) {
    std::vector<const SymmAlgDesc *> v;
    if (key_bytes == 24) return {nullptr};
    v.push_back(key_bytes == 16 ? &rijndael : &rijndael256);
    if (krel_test::aesni_allowed()) v.push_back(key_bytes == 16 ? &aesni : &aesni256);
    return v;
}

}  // namespace

TEST(Gcm, CavpEncryptFiles) {
    for (const char *bits : {"128", "192", "256"}) {
        auto cases =
            read_cavp(vector_path(std::string("ciphers/AES/GCM/gcmEncryptExtIV") + bits + ".rsp"));
        // Without this a vector file that yields no cases would let the loops below pass having
        // tested nothing.
        ASSERT_GT(cases.size(), 1000u);
        for (const SymmAlgDesc *d : aes_descs(std::stoi(bits) / 8)) {
            for (const auto &c : cases) {
                GcmUnderTest g{d, from_hex(c.at("Key"))};
                Bytes iv = from_hex(c.at("IV")), aad = from_hex(c.at("AAD"));
                Bytes want = from_hex(c.at("CT")), tag = from_hex(c.at("Tag"));
                // The file keeps CT and Tag apart while seal returns them joined. The length of
                // Tag also sets tagLen, so truncated tags are asked for exactly as the file lists
                // them.
                want.insert(want.end(), tag.begin(), tag.end());
                Bytes got;
                ASSERT_EQ(0, g.seal(got, iv, aad, from_hex(c.at("PT")), (BWT)tag.size()));
                ASSERT_EQ(to_hex(want), to_hex(got)) << bits << " line " << c.line;
            }
        }
    }
}

TEST(Gcm, CavpDecryptFilesFailCasesGiveMinus10) {
    for (const char *bits : {"128", "192", "256"}) {
        auto cases =
            read_cavp(vector_path(std::string("ciphers/AES/GCM/gcmDecrypt") + bits + ".rsp"));
        ASSERT_GT(cases.size(), 1000u);
        // Counted over all descriptors of one key size, and checked after the loops to prove that
        // the FAIL branch really ran.
        size_t fails = 0;
        for (const SymmAlgDesc *d : aes_descs(std::stoi(bits) / 8)) {
            for (const auto &c : cases) {
                GcmUnderTest g{d, from_hex(c.at("Key"))};
                Bytes ct = from_hex(c.at("CT")), tag = from_hex(c.at("Tag"));
                ct.insert(ct.end(), tag.begin(), tag.end());
                Bytes got;
                int r =
                    g.open(got, from_hex(c.at("IV")), from_hex(c.at("AAD")), ct, (BWT)tag.size());
                // A case marked FAIL must give exactly -10, the authentication failure. Another
                // negative code would mean the call was refused for its arguments before the tag
                // was compared.
                if (c.has("FAIL")) {
                    ++fails;
                    ASSERT_EQ(-10, r) << bits << " line " << c.line;
                    if (d != nullptr) {  // nothing unauthenticated is left behind
                        // The zeros must cover ct.size() bytes, the tag's length included, not
                        // just the plaintext's length.
                        for (size_t i = 0; i < ct.size(); ++i) ASSERT_EQ(0, got[i]);
                        // The byte just past that range still holds 0x5a, so the clearing did not
                        // run beyond the input's length.
                        ASSERT_EQ(0x5a, got[ct.size()]);
                    }
                } else {
                    ASSERT_EQ(0, r) << bits << " line " << c.line;
                    // Compared as text, so this relies on the file and to_hex writing hex digits
                    // in the same case.
                    ASSERT_EQ(c.at("PT"), to_hex(got)) << bits << " line " << c.line;
                }
            }
        }
        EXPECT_GT(fails, 100u);
    }
}

// Runs 26 cases per cipher, so each of the 13 plaintext lengths comes up twice, with different IV
// and tag lengths, and every sealed message is opened again with the same key object.
TEST(Gcm, AriaMatchesOpenSslAndSeedMatchesModel) {
    uint64_t seed_ = 0x6c6d;
    const size_t lens[] = {0, 1, 15, 16, 17, 63, 64, 65, 129, 511, 512, 513, 1000};
    for (const auto &c : aead_ciphers()) {
        if (!runnable(c)) continue;
        for (size_t i = 0; i < 26; ++i) {
            Bytes key = krel_test::random_bytes(c.keyLen, seed_);
            // A third of the cases use the direct 12-byte IV and a third a whole 16-byte block.
            // The rest take 1 + i, from 3 bytes at i = 2 to 24 at i = 23.
            size_t ivLen = i % 3 == 0 ? 12 : (i % 3 == 1 ? 16 : 1 + i);
            Bytes iv = krel_test::random_bytes(ivLen, seed_);
            // 7 and 13 share no factor, so the AAD lengths also run through the whole table, but
            // out of step with the plaintext: i = 1 pairs 1 byte of text with lens[7], 65 bytes of
            // AAD.
            Bytes aad = krel_test::random_bytes(lens[(i * 7) % 13], seed_);
            Bytes pt = krel_test::random_bytes(lens[i % 13], seed_);
            // Gives tags of 12 to 16 bytes: i = 5 gives 12, i = 3 gives 13, i = 4 gives 16.
            BWT tagLen = (BWT)(i % 5 == 0 ? 12 : 16 - i % 4);
            Bytes want = c.ossl
                             ? krel_test::openssl_aead_seal((std::string(c.ossl) + "-GCM").c_str(),
                                                            key, iv, aad, pt, tagLen)
                             : model_gcm(ossl_ecb("SEED-ECB", key), iv, aad, pt, tagLen);
            Keyed k(c.d, key, BCIPHER_MODE_GCM);
            Bytes got, back;
            ASSERT_EQ(0, k.seal(got, pt, aad, iv, tagLen));
            ASSERT_EQ(to_hex(want), to_hex(got)) << c.name << " case " << i;
            ASSERT_EQ(0, k.open(back, got, aad, iv, tagLen));
            ASSERT_EQ(to_hex(pt), to_hex(back));
        }
    }
}

TEST(Gcm, AnyChangedBitFails) {
    uint64_t s = 0x77;
    Bytes key = krel_test::random_bytes(16, s), iv = krel_test::random_bytes(12, s);
    Bytes aad = krel_test::random_bytes(20, s), pt = krel_test::random_bytes(40, s);
    Keyed k(&aria, key, BCIPHER_MODE_GCM);
    Bytes ct, out;
    ASSERT_EQ(0, k.seal(ct, pt, aad, iv, 16));
    // The sealed message is 40 bytes of ciphertext and 16 of tag, 448 bits. A step of 5 is shorter
    // than a byte, so every byte is hit at least once, and since 5 and 8 share no factor all eight
    // bit positions are used.
    for (size_t bit = 0; bit < ct.size() * 8; bit += 5) {
        Bytes bad = ct;
        // % binds tighter than <<, so bit 325 flips 0x20 in byte 40, the first byte of the tag.
        bad[bit / 8] ^= (uint8_t)(1 << bit % 8);
        EXPECT_EQ(-10, k.open(out, bad, aad, iv, 16)) << bit;
    }
    Bytes bad_aad = aad, bad_iv = iv;
    bad_aad[3] ^= 1;
    bad_iv[11] ^= 0x80;
    EXPECT_EQ(-10, k.open(out, ct, bad_aad, iv, 16));
    EXPECT_EQ(-10, k.open(out, ct, aad, bad_iv, 16));
    // The untouched message still opens, so the failures above came from the changes and left the
    // key object usable.
    EXPECT_EQ(0, k.open(out, ct, aad, iv, 16));
}

TEST(Gcm, EmptyPayloadAndInPlace) {
    Bytes key(16, 7), iv(12, 1), aad = krel_test::bytes_of("header");
    Keyed k(&seed, key, BCIPHER_MODE_GCM);
    Bytes tag_only, out;
    ASSERT_EQ(0, k.seal(tag_only, {}, aad, iv, 16));
    EXPECT_EQ(16u, tag_only.size());
    // Starts at a value that cannot be right, so the later check for 0 proves that the call wrote
    // the length.
    BWT outLen = 99;
    Bytes buf = tag_only;
    // Input and output are the same buffer and the 16 input bytes are all tag, which leaves a
    // payload of length zero. That is a success, not a refusal.
    EXPECT_EQ(0, BCIPHER_DecryptAuth(buf.data(), &outLen, buf.data(), 16, aad.data(), 6, iv.data(),
                                     12, &k.info, k.key, 16));
    EXPECT_EQ(0u, outLen);

    // In place, both directions.
    Bytes pt = krel_test::bytes_of("in place, one buffer for both"), expect;
    ASSERT_EQ(0, k.seal(expect, pt, aad, iv, 13));
    Bytes b = pt;
    // The buffer has to grow before the call, because the 13 tag bytes are written right after the
    // text: 29 bytes become 42.
    b.resize(pt.size() + 13);
    ASSERT_EQ(0, BCIPHER_EncryptAuth(b.data(), &outLen, b.data(), (BWT)pt.size(), aad.data(), 6,
                                     iv.data(), 12, &k.info, k.key, 13));
    EXPECT_EQ(to_hex(expect), to_hex(b));
    ASSERT_EQ(0, BCIPHER_DecryptAuth(b.data(), &outLen, b.data(), (BWT)b.size(), aad.data(), 6,
                                     iv.data(), 12, &k.info, k.key, 13));
    EXPECT_EQ((BWT)pt.size(), outLen);
    // Only the first outLen bytes are plaintext. The buffer is still 13 bytes longer, so the
    // comparison must stop there.
    EXPECT_EQ(to_hex(pt), to_hex(b.data(), outLen));
}

// Lengths that are refused leave out and *outLen untouched (ASan checks no read or write strays:
// buffers are exactly as long as the arguments claim).
TEST(Gcm, RefusedBeforeTouchingMemory) {
    Bytes key(16, 3), iv(12, 2);
    Keyed k(&rijndael, key, BCIPHER_MODE_GCM);
    // inLen is what the call is told: for decryption it counts the tag, for encryption only the
    // plaintext. Each row is refused for its lengths alone, as the key, the mode and the IV are
    // valid.
    struct Case {
        bool decrypt;
        BWT inLen;
        BWT tagLen;
    } cases[] = {
        {true, 15, 16},                   // input shorter than the tag
        {true, 0, 1},    {true, 32, 0},   // zero-length tag
        {false, 32, 0},  {true, 40, 17},  // beyond the 16-byte tag
        {false, 40, 17},
    };
    for (const auto &c : cases) {
        // in gets at least one byte so that data() is a real pointer even when inLen is 0. out has
        // room for the input and the longest tag asked for, 17 bytes, and its 0xee fill shows up
        // any write.
        std::vector<uint8_t> in(c.inLen ? c.inLen : 1, 0x11), out(c.inLen + 20, 0xee);
        BWT outLen = 0xabcd;
        int r = c.decrypt ? BCIPHER_DecryptAuth(out.data(), &outLen, in.data(), c.inLen, nullptr, 0,
                                                iv.data(), 12, &k.info, k.key, c.tagLen)
                          : BCIPHER_EncryptAuth(out.data(), &outLen, in.data(), c.inLen, nullptr, 0,
                                                iv.data(), 12, &k.info, k.key, c.tagLen);
        EXPECT_EQ(-1, r) << c.decrypt << " " << c.inLen << " " << c.tagLen;
        EXPECT_EQ(0xabcdu, outLen);
        for (uint8_t v : out) ASSERT_EQ(0xee, v);
    }
    // Objects: NULL, mismatched descriptor, an 8-byte-block cipher, the wrong mode.
    Bytes buf(64), in(32, 1);
    BWT outLen = 0;
    EXPECT_EQ(-1, BCIPHER_EncryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(), 12,
                                      nullptr, k.key, 16));
    EXPECT_EQ(-1, BCIPHER_EncryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(), 12,
                                      &k.info, nullptr, 16));
    // Key and info are each valid but name different ciphers, and the pair must be refused.
    Keyed other(&aria, key, BCIPHER_MODE_GCM);
    EXPECT_EQ(-1, BCIPHER_DecryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(), 12,
                                      &other.info, k.key, 16));
    Keyed narrow(&tdes, Bytes(24, 0x61), BCIPHER_MODE_GCM);  // both modes need 16-byte blocks
    // Refilled here so that the check after the two 8-byte-block calls covers both of them.
    buf.assign(64, 0xee);
    EXPECT_EQ(-1, BCIPHER_EncryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(), 12,
                                      &narrow.info, narrow.key, 16));
    EXPECT_EQ(-1, BCIPHER_DecryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(), 12,
                                      &narrow.info, narrow.key, 16));
    EXPECT_EQ(Bytes(64, 0xee), buf);
    Keyed cbc(&rijndael, key, BCIPHER_MODE_CBC);
    // A mode without authentication is found later than the other errors and has its own code,
    // -1002. By then the input has been copied to the output, so unlike the -1 cases buf does
    // change.
    EXPECT_EQ(-1002, BCIPHER_EncryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(),
                                         12, &cbc.info, cbc.key, 16));
    EXPECT_EQ(to_hex(in), to_hex(buf.data(), 32));  // the copy happened
    EXPECT_EQ(-1002, BCIPHER_DecryptAuth(buf.data(), &outLen, in.data(), 32, nullptr, 0, iv.data(),
                                         12, &cbc.info, cbc.key, 16));
}

TEST(GcmBlocks, MultAndGhashMatchTheDefinition) {
    uint64_t s = 0x9a;
    for (int i = 0; i < 300; ++i) {
        Bytes x = krel_test::random_bytes(16, s), y = krel_test::random_bytes(16, s);
        // The first two rounds put all ones in one operand each, so every bit of it takes part in
        // the product and the reduction. The other rounds are random.
        if (i == 0) x.assign(16, 0xff);
        if (i == 1) y.assign(16, 0xff);
        uint8_t want[16], got[16];
        model_mult(want, x.data(), y.data());
        ASSERT_EQ(0, GMAC_Mult(got, x.data(), y.data(), 16));
        ASSERT_EQ(to_hex(want, 16), to_hex(got, 16));
        // x is overwritten by the product, while want was computed before from the old x.
        ASSERT_EQ(0, GMAC_Mult(x.data(), x.data(), y.data(), 16));  // aliasing
        ASSERT_EQ(to_hex(want, 16), to_hex(x));
    }
    // GHASH over 0..40 blocks and a few longer runs takes the sixteen-, eight-, four- and
    // single-block paths and their remainders.
    std::vector<size_t> counts;
    for (size_t nb = 0; nb <= 40; ++nb) counts.push_back(nb);
    for (size_t nb : {64, 100, 255}) counts.push_back(nb);
    for (size_t nb : counts) {
        // The 5 extra bytes are a partial block. The model is given only the 16 * nb whole bytes,
        // so GMAC_GHash must ignore the rest, and with nb = 0 must return zero.
        Bytes h = krel_test::random_bytes(16, s), x = krel_test::random_bytes(16 * nb + 5, s);
        // want starts at zero because model_ghash continues from the state it is given. got is
        // left unset, so GMAC_GHash has to start its own state.
        uint8_t want[16] = {0}, got[16];
        model_ghash(want, h.data(), Bytes(x.begin(), x.begin() + 16 * nb));
        ASSERT_EQ(0, GMAC_GHash(got, x.data(), (BWT)x.size(), h.data(), 16));
        ASSERT_EQ(to_hex(want, 16), to_hex(got, 16)) << nb;
    }
    uint8_t z[16];
    // Both functions work on 16-byte blocks only, and a size of 8 gives -1.
    EXPECT_EQ(-1, GMAC_Mult(z, z, z, 8));
    EXPECT_EQ(-1, GMAC_GHash(z, z, 16, z, 8));
}

TEST(GcmBlocks, Inc32WrapsAndGctrContinues) {
    // Only the last four bytes count, as a big-endian number. Going from ffffffff to 00000000 must
    // not carry into the 0b before them.
    Bytes b = from_hex("000102030405060708090a0bfffffffe");
    ASSERT_EQ(0, GMAC_Inc(b.data(), 16, 4));
    EXPECT_EQ("000102030405060708090a0bffffffff", to_hex(b));
    ASSERT_EQ(0, GMAC_Inc(b.data(), 16, 4));
    EXPECT_EQ("000102030405060708090a0b00000000", to_hex(b));
    // An increment field of 17 bytes cannot fit in a 16-byte block.
    EXPECT_EQ(-1, GMAC_Inc(b.data(), 16, 17));

    // GCTR over a counter that wraps mid-message equals block-by-block E(counter) with inc32,
    // also for a batch longer than the keystream buffer.
    Bytes key(16, 0x42);
    BCipherKey *k = BCIPHER_NewKey(&rijndael);
    BCIPHER_MakeKey(k, key.data(), 16, &rijndael);
    uint64_t s = 1;
    // 643 bytes: 40 whole blocks and a last one of 3 bytes.
    Bytes in = krel_test::random_bytes(16 * 40 + 3, s), out(in.size());
    // These are 14 bytes, and the two inserted in front complete the block. The low word starts at
    // fffffff0, so blocks 0 to 15 use it up to ffffffff and block 16 uses 00000000.
    Bytes ctr = from_hex("aabbccddeeff00112233fffffff0"), c0;
    ctr.insert(ctr.begin(), {1, 2});
    // GMAC_GCTR advances ctr in place, so the starting value is kept for the reference loop.
    c0 = ctr;
    ASSERT_EQ(0, GMAC_GCTR(out.data(), ctr.data(), in.data(), (BWT)in.size(), 16, k->roundKey,
                           RIJNDAEL_EncryptBlock));
    Bytes want = in, cb = c0;
    for (size_t i = 0; i < want.size(); i += 16) {
        uint8_t ks[16];
        memcpy(ks, cb.data(), 16);
        RIJNDAEL_EncryptBlock(ks, k->roundKey);
        for (size_t j = 0; j < 16 && i + j < want.size(); ++j) want[i + j] ^= ks[j];
        // The counter also moves on after the final partial block, so it ends 41 steps on, with a
        // low word of 00000019. ctr must match that below.
        GMAC_Inc(cb.data(), 16, 4);
    }
    EXPECT_EQ(to_hex(want), to_hex(out));
    EXPECT_EQ(to_hex(cb), to_hex(ctr));
    EXPECT_EQ(c0[0], ctr[0]);
    EXPECT_EQ(-1, GMAC_GCTR(out.data(), ctr.data(), in.data(), 0, 16, k->roundKey,
                            RIJNDAEL_EncryptBlock));
    BCIPHER_DelKey(k);
}

// IVs of other lengths than 12 go through GHASH.
TEST(Gcm, IvLengthsThroughGhashMatchTheModel) {
    Bytes key = from_hex("feffe9928665731c6d6a8f9467308308");
    Keyed k(&rijndael, key, BCIPHER_MODE_GCM);
    // The model gets the same block function and round keys as the library, so a difference can
    // only come from how GCM is built around the block cipher.
    BlockFn E = [&](uint8_t *b) { RIJNDAEL_EncryptBlock(b, k.key->roundKey); };
    uint64_t s = 0x1f;
    Bytes aad = krel_test::random_bytes(13, s), pt = krel_test::random_bytes(50, s);
    // 16 and 64 fill whole GHASH blocks and the other lengths need zero padding. 11 and 13 sit on
    // either side of the direct 12-byte form, which is left out.
    for (size_t ivLen : {1, 8, 11, 13, 16, 17, 60, 64}) {
        Bytes iv = krel_test::random_bytes(ivLen, s), got;
        ASSERT_EQ(0, k.seal(got, pt, aad, iv, 16));
        EXPECT_EQ(to_hex(model_gcm(E, iv, aad, pt, 16)), to_hex(got)) << ivLen;
    }
}

// An empty IV gives J0 = GHASH(H, 0^128) = 0 whatever the message: every message under the key
// would start from the same counter block. SP 800-38D 5.2.1.1 asks for at least one bit; both
// directions and the workers refuse it before writing anything.
TEST(Gcm, EmptyIvRefused) {
    Bytes key(16, 0x24), iv(12, 0x11);
    Keyed k(&rijndael, key, BCIPHER_MODE_GCM);
    const Bytes pt = krel_test::bytes_of("a message under an empty IV"), aad(7, 1);
    // The IV length is 0 in both rounds, so a valid pointer must not make an empty IV acceptable.
    for (const BYTE *nonce : {(const BYTE *)nullptr, (const BYTE *)iv.data()}) {
        for (bool decrypt : {false, true}) {
            // Decryption gets 16 bytes more, 43 instead of 27, so that the input is long enough
            // for its tag and only the IV can be the cause of the refusal.
            const BWT inLen = (BWT)pt.size() + (decrypt ? 16 : 0);
            Bytes in = pt, out(inLen + 16, 0xee);
            // Fills in a made-up tag. If decryption got as far as comparing it the result would be
            // -10, so the -1 expected below shows an earlier refusal.
            in.resize(inLen, 0x33);
            BWT outLen = 0xabcd;
            int r = decrypt ? BCIPHER_DecryptAuth(out.data(), &outLen, in.data(), inLen, aad.data(),
                                                  (BWT)aad.size(), nonce, 0, &k.info, k.key, 16)
                            : BCIPHER_EncryptAuth(out.data(), &outLen, in.data(), inLen, aad.data(),
                                                  (BWT)aad.size(), nonce, 0, &k.info, k.key, 16);
            EXPECT_EQ(-1, r) << decrypt << " " << (nonce != nullptr);
            EXPECT_EQ(0xabcdu, outLen);
            EXPECT_EQ(Bytes(inLen + 16, 0xee), out);
        }
        // The two workers share one signature and transform buf in place, so unchanged text and an
        // unchanged tag show that they stopped before any output.
        for (auto worker : {GMAC_Encrypt, GMAC_Decrypt}) {
            Bytes buf = pt, tag(16, 0xee);
            EXPECT_EQ(-1,
                      worker(buf.data(), (BWT)buf.size(), tag.data(), aad.data(), (BWT)aad.size(),
                             k.key->roundKey, nonce, 0, 16, RIJNDAEL_EncryptBlock));
            EXPECT_EQ(to_hex(pt), to_hex(buf));
            EXPECT_EQ(Bytes(16, 0xee), tag);
        }
    }
    // One byte of IV is enough.
    Bytes got;
    // The single IV byte is zero: the length decides, not the value.
    EXPECT_EQ(0, k.seal(got, pt, aad, Bytes(1, 0), 16));
}

// The bit-sliced AES behind the table descriptors' CTR and CBC decryption gives what the
// per-block functions and OpenSSL give: random keys, IVs and counters near every carry, every
// count of blocks around the eight-block groups, and through the modes with split calls. The
// unit is called directly, in each compiled form (SSSE3; AVX for decryption) the processor can
// run, so the portable second run of this program still checks it; through the modes that run
// checks the table path instead.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "block_cipher_check.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/bcipher_op.h"

// The library keeps these paths internal; compile them into the test to reach them.
#include "aes_bitslice.cpp"
#include "cpu_features.cpp"

using namespace krel_test;

namespace {

struct Alg {
    const SymmAlgDesc *d;
    int nr;
    size_t keyLen;
    const char *ctr, *cbc;
};
const Alg kAlgs[] = {{&rijndael, 10, 16, "AES-128-CTR", "AES-128-CBC"},
                     {&rijndael256, 14, 32, "AES-256-CTR", "AES-256-CBC"}};

bool have_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

// Every compiled form of the runs, whichever the dispatcher would pick on this machine; CTR
// has only the SSSE3 one.
struct Variant {
    const char *name;
    bool usable;
    void (*ctr)(const oxu::Planes &, int, const BYTE *, BYTE *, size_t, BYTE *);
    void (*cbc_dec)(const oxu::Planes &, int, const BYTE *, BYTE *, size_t, BYTE *);
};

std::vector<Variant> variants() {
    std::vector<Variant> v;
#if defined(__x86_64__) || defined(__i386__)
    v.push_back({"ssse3", have_ssse3(), oxu::ctr_ssse3, oxu::cbc_dec_ssse3});
    v.push_back(
        {"avx", have_ssse3() && __builtin_cpu_supports("avx"), oxu::ctr_ssse3, oxu::cbc_dec_avx});
#endif
    return v;
}

void increment(BYTE *ctr) {
    for (int i = 15; i >= 0 && ++ctr[i] == 0; --i) {}
}

// Per-block references: d's own block function, one block at a time.
Bytes ctr_ref(const SymmAlgDesc *d, const void *rk, Bytes data, size_t off, size_t n, BYTE *ctr) {
    for (size_t i = 0; i < n; ++i) {
        BYTE k[16];
        memcpy(k, ctr, 16);
        d->EncryptBlock(k, rk);
        for (int j = 0; j < 16; ++j) data[off + 16 * i + j] ^= k[j];
        increment(ctr);
    }
    return data;
}

Bytes cbc_dec_ref(const SymmAlgDesc *d, const void *rk, Bytes data, size_t off, size_t n,
                  BYTE *iv) {
    for (size_t i = 0; i < n; ++i) {
        BYTE *b = data.data() + off + 16 * i;
        BYTE c[16];
        memcpy(c, b, 16);
        d->DecryptBlock(b, rk);
        for (int j = 0; j < 16; ++j) b[j] ^= iv[j];
        memcpy(iv, c, 16);
    }
    return data;
}

TEST(AesBitslice, MatchesPerBlockFunctions) {
    if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
    for (const Variant &v : variants()) {
        if (!v.usable) continue;
        SCOPED_TRACE(v.name);
        // clang-format off
        const char *starts[] = {
            nullptr,  // random
            "00000000000000000000000000000000",
            "0123456789abcdef01234567890abcfb",  // last byte carries inside a group
            "0123456789abcdeffffffffffffffffd",  // low 64 bits wrap into the high half mid-group
            "fffffffffffffffffffffffffffffffa",  // all 128 bits wrap to zero mid-group
        };
        // clang-format on
        uint64_t seed = 2009;
        for (const Alg &a : kAlgs) {
            for (int rep = 0; rep < 3; ++rep) {
                RoundKeys rk(a.d);
                ASSERT_EQ(0, rk.make(random_bytes(a.keyLen, seed)));
                for (size_t n = 0; n <= 41; n += (n < 20 ? 1 : 7)) {
                    for (const char *s : starts) {
                        SCOPED_TRACE(std::to_string(a.keyLen) + "-byte key, blocks " +
                                     std::to_string(n) + ", counter " + (s ? s : "random"));
                        // Odd offsets: data needs no alignment; bytes around it stay untouched.
                        Bytes buf = random_bytes(16 * n + 5, seed);
                        Bytes ctr0 = s ? from_hex(s) : random_bytes(16, seed);

                        Bytes ref_ctr = ctr0, got_ctr = ctr0;
                        Bytes ref = ctr_ref(a.d, rk.rk(), buf, 3, n, ref_ctr.data());
                        Bytes got = buf;
                        oxu::Planes p;
                        oxu::make_planes(p, a.nr, static_cast<const BYTE *>(rk.rk()));
                        v.ctr(p, a.nr, got.data() + 3, got.data() + 3, n, got_ctr.data());
                        ASSERT_EQ(to_hex(ref), to_hex(got));
                        ASSERT_EQ(to_hex(ref_ctr), to_hex(got_ctr));

                        // CBC decryption in place and into another buffer.
                        Bytes ref_iv = ctr0;
                        ref = cbc_dec_ref(a.d, rk.rk(), buf, 1, n, ref_iv.data());
                        for (bool inPlace : {true, false}) {
                            SCOPED_TRACE(inPlace ? "in place" : "apart");
                            Bytes got_iv = ctr0;
                            got = buf;
                            v.cbc_dec(p, a.nr, (inPlace ? got : buf).data() + 1, got.data() + 1, n,
                                      got_iv.data());
                            ASSERT_EQ(to_hex(ref), to_hex(got));
                            ASSERT_EQ(to_hex(ref_iv), to_hex(got_iv));
                        }
                    }
                }
            }
        }
    }
}

// Against OpenSSL on random keys and IVs, 0..4096 bytes, directly and through the modes with
// the data split over several calls (whole blocks per call; CTR's last call may be partial).
TEST(AesBitslice, AgreesWithOpenSsl) {
    uint64_t seed = 1997;
    for (const Alg &a : kAlgs) {
        for (int rep = 0; rep < 40; ++rep) {
            Bytes r2 = random_bytes(2, seed);
            size_t len = rep == 0 ? 0 : rep == 1 ? 4096 : (size_t)(r2[0] | r2[1] << 8) % 4097;
            Bytes key = random_bytes(a.keyLen, seed), iv = random_bytes(16, seed);
            if (rep % 4 == 3)
                memset(iv.data() + 8, 0xff, 8);  // counter carries out of the low half
            Bytes in = random_bytes(len, seed);
            const size_t whole = len / 16 * 16;
            SCOPED_TRACE(std::to_string(a.keyLen) + "-byte key, " + std::to_string(len) + " bytes");
            Bytes want_ctr = openssl_cipher(a.ctr, key, iv, in, true);
            Bytes cbc_in(in.begin(), in.begin() + (long)whole);
            Bytes want_cbc = openssl_cipher(a.cbc, key, iv, cbc_in, false);

            if (have_ssse3()) {
                RoundKeys rk(a.d);
                ASSERT_EQ(0, rk.make(key));
                const BYTE *r = static_cast<const BYTE *>(rk.rk());
                // CTR in place, CBC decryption into another buffer.
                Bytes got = in, ctr = iv;
                oxu::bs_aes_ctr(a.nr, r, got.data(), got.data(), whole / 16, ctr.data());
                ASSERT_EQ(to_hex(want_ctr.data(), whole), to_hex(got.data(), whole));
                got.assign(whole, 0);
                Bytes chain = iv;
                oxu::bs_aes_cbc_dec(a.nr, r, cbc_in.data(), got.data(), whole / 16, chain.data());
                ASSERT_EQ(to_hex(want_cbc), to_hex(got));
            }

            BCipherKey *k = BCIPHER_NewKey(a.d);
            ASSERT_EQ(0, BCIPHER_MakeKey(k, key.data(), (BWT)key.size(), a.d));
            struct Case {
                BYTE mode;
                const Bytes *in, *want;
                bool enc;
            } cases[] = {{BCIPHER_MODE_CTR, &in, &want_ctr, true},
                         {BCIPHER_MODE_CBC, &cbc_in, &want_cbc, false}};
            for (const Case &c : cases) {
                BCipherInfo info;
                ASSERT_EQ(0, BCIPHER_Initialize(&info, c.mode, iv.data(), a.d));
                Bytes out(c.in->size());
                size_t done = 0;
                while (done < c.in->size()) {
                    size_t left = c.in->size() - done;
                    size_t step = 16 * (1 + random_bytes(1, seed)[0] % 40);
                    if (step > left) step = left;
                    BWT n = 0;
                    int rc = c.enc ? BCIPHER_Encrypt(out.data() + done, &n, c.in->data() + done,
                                                     (BWT)step, &info, k, 0)
                                   : BCIPHER_Decrypt(out.data() + done, &n, c.in->data() + done,
                                                     (BWT)step, &info, k, 0);
                    ASSERT_EQ(0, rc);
                    ASSERT_EQ(step, n);
                    done += step;
                }
                EXPECT_EQ(to_hex(*c.want), to_hex(out)) << "mode " << (int)c.mode;
            }
            BCIPHER_DelKey(k);
        }
    }
}

}  // namespace

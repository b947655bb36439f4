// Block-cipher modes on 8 KiB buffers, ours through BCIPHER_Encrypt/Decrypt beside OpenSSL's EVP
// (in place, and into another buffer for the "_apart" cases), and file encryption of 64 MiB,
// ours through BCIPHER_EncryptFilePath beside the same file loop on OpenSSL's EVP in this
// process. Both sides are keyed once, before timing, and continue one stream from call to call
// (the file cases set the IV per file).
//
// The table-driven AES is compared with OpenSSL running with its AES instructions masked off.
// OpenSSL reads OPENSSL_ia32cap once, when libcrypto is loaded, so that reference runs in a
// child process of this program started with the variable set; the child times OpenSSL alone
// and reports nanoseconds per buffer, which the parent reports as the manual time of "/ref".
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/bcipher_op.h"
#include "oxu_cc-3.2/seed.h"
#include "process.h"
#include "ratio.h"
#include "scratch.h"

namespace {

const size_t kLen = 8192;
const char *const kMaskAesni = "~0x200000000000000";  // clears the AES-NI bit (ECX bit 25)

const EVP_CIPHER *evp(const char *name) {
    static bool loaded = [] {
        OSSL_PROVIDER_load(nullptr, "default");
        return OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    }();
    (void)loaded;
    static std::map<std::string, EVP_CIPHER *> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, EVP_CIPHER_fetch(nullptr, name, nullptr)).first;
    return it->second;
}

BYTE g_key[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                  0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca,
                  0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81};
BYTE g_iv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// manual: time each buffer ourselves, to pair with a reference reported as manual time.
void run_ours(benchmark::State &st, const SymmAlgDesc *d, int keyLen, int mode, bool enc,
              bool manual) {
    if (d == &aesni || d == &aesni256) {
        if (Check_CPU_support_AES() == 0) {
            st.SkipWithError("no AES instructions");
            return;
        }
    }
    BCipherKey *key = BCIPHER_NewKey(d);
    BCIPHER_MakeKey(key, g_key, (BWT)keyLen, d);
    BCipherInfo info;
    BCIPHER_Initialize(&info, (BYTE)mode, g_iv, d);
    std::vector<BYTE> buf(kLen, 0x5a);
    BWT n = 0;
    for (auto _ : st) {
        // Read the clock only when timing by hand: the read costs a tenth of an 8 KiB buffer.
        std::chrono::steady_clock::time_point t0;
        if (manual) t0 = std::chrono::steady_clock::now();
        if (enc) {
            BCIPHER_Encrypt(buf.data(), &n, buf.data(), kLen, &info, key, 0);
        } else {
            BCIPHER_Decrypt(buf.data(), &n, buf.data(), kLen, &info, key, 0);
        }
        benchmark::DoNotOptimize(buf.data());
        if (manual) {
            st.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    BCIPHER_DelKey(key);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ours(benchmark::State &st, const SymmAlgDesc *d, int keyLen, int mode, bool enc) {
    run_ours(st, d, keyLen, mode, enc, false);
}
void ours_manual(benchmark::State &st, const SymmAlgDesc *d, int keyLen, int mode, bool enc) {
    run_ours(st, d, keyLen, mode, enc, true);
}

// Into another buffer: ECB, CBC and CTR read the input and write the output in one pass.
void ours_apart(benchmark::State &st, const SymmAlgDesc *d, int keyLen, int mode, bool enc) {
    if (Check_CPU_support_AES() == 0) {
        st.SkipWithError("no AES instructions");
        return;
    }
    BCipherKey *key = BCIPHER_NewKey(d);
    BCIPHER_MakeKey(key, g_key, (BWT)keyLen, d);
    BCipherInfo info;
    BCIPHER_Initialize(&info, (BYTE)mode, g_iv, d);
    std::vector<BYTE> in(kLen, 0x5a), out(kLen);
    BWT n = 0;
    for (auto _ : st) {
        if (enc) {
            BCIPHER_Encrypt(out.data(), &n, in.data(), kLen, &info, key, 0);
        } else {
            BCIPHER_Decrypt(out.data(), &n, in.data(), kLen, &info, key, 0);
        }
        benchmark::DoNotOptimize(out.data());
    }
    BCIPHER_DelKey(key);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

void ref_apart(benchmark::State &st, const char *name, bool enc) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, evp(name), g_key, g_iv, enc ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<BYTE> in(kLen, 0x5a), out(kLen);
    int n = 0;
    for (auto _ : st) {
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)kLen);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

// The reference loop, shared by the in-process "/ref" and the masked child.
struct EvpLoop {
    EVP_CIPHER_CTX *ctx;
    std::vector<BYTE> buf;
    EvpLoop(const char *name, bool enc) : ctx(EVP_CIPHER_CTX_new()), buf(kLen, 0x5a) {
        EVP_CipherInit_ex2(ctx, evp(name), g_key, g_iv, enc ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~EvpLoop() { EVP_CIPHER_CTX_free(ctx); }
    void once() {
        int n = 0;
        EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), (int)kLen);
        benchmark::DoNotOptimize(buf.data());
    }
};

void ref(benchmark::State &st, const char *name, bool enc) {
    EvpLoop loop(name, enc);
    for (auto _ : st) loop.once();
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

std::string self_path() {
    char p[4096];
    ssize_t n = readlink("/proc/self/exe", p, sizeof p - 1);
    if (n <= 0) return "";
    p[n] = '\0';
    return p;
}

// Runs the child once per case and remembers its nanoseconds per buffer.
double masked_ns(const std::string &name, bool enc) {
    static std::map<std::string, double> cache;
    std::string id = name + (enc ? ":e" : ":d");
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    std::string cmd = std::string("OPENSSL_ia32cap='") + kMaskAesni + "' KREL_BENCH_MODES_CHILD='" +
                      id + "' '" + self_path() + "'";
    double ns = -1;
    krel_test::RunResult r = krel_test::run_shell(cmd);
    if (!r.ok() || sscanf(r.out.c_str(), "%lf", &ns) != 1) ns = -1;
    cache[id] = ns;
    return ns;
}

void ref_masked(benchmark::State &st, const char *name, bool enc) {
    double ns = masked_ns(name, enc);
    if (ns <= 0) {
        st.SkipWithError("masked reference did not run");
        return;
    }
    for (auto _ : st) st.SetIterationTime(ns * 1e-9);
    st.SetBytesProcessed((int64_t)st.iterations() * kLen);
}

// In the child: time OpenSSL for about half a second, print ns per buffer, exit.
struct MaskedChild {
    MaskedChild() {
        const char *id = getenv("KREL_BENCH_MODES_CHILD");
        if (id == nullptr) return;
        std::string s(id);
        bool enc = s.substr(s.size() - 2) == ":e";
        EvpLoop loop(s.substr(0, s.size() - 2).c_str(), enc);
        for (int i = 0; i < 200; ++i) loop.once();  // warm up
        auto t0 = std::chrono::steady_clock::now();
        long iters = 0;
        double el = 0;
        do {
            for (int i = 0; i < 100; ++i) loop.once();
            iters += 100;
            el = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                     .count();
        } while (el < 5e8);
        printf("%.3f\n", el / (double)iters);
        fflush(stdout);
        _exit(0);
    }
} g_child;

// ---- File encryption of 64 MiB, AES-128-CBC with padding ----
// Each side opens both files, reads 64 KiB chunks, enciphers them on one context with the IV
// set for the file, pads the last, writes and closes: the key is set once, before timing.

const size_t kFileLen = 64u << 20;
const size_t kChunk = 65536;  // BCIPHER_EncryptFilePath's chunk

struct Files {
    krel_test::ScratchDir dir{"bench_modes"};
    std::string in, out;
    Files() {
        if (dir.path().empty()) return;
        in = dir.file("in"), out = dir.file("out");
        FILE *f = fopen(in.c_str(), "wb");
        std::vector<BYTE> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (BYTE)(i * 31 + 7);
        for (size_t i = 0; i < kFileLen / chunk.size(); ++i)
            fwrite(chunk.data(), 1, chunk.size(), f);
        fclose(f);
    }
};
Files &files() {
    static Files f;
    return f;
}

const SymmAlgDesc *file_desc() { return Check_CPU_support_AES() ? &aesni : &rijndael; }

bool file_ours(BCipherKey *key) {
    Files &f = files();
    BCipherInfo info;
    BCIPHER_Initialize(&info, BCIPHER_MODE_CBC, g_iv, key->alg);
    BWT total = 0;
    return BCIPHER_EncryptFilePath(f.out.c_str(), &total, f.in.c_str(), -1, &info, key, 1) == 0;
}

bool file_ref(EVP_CIPHER_CTX *ctx, std::vector<BYTE> &in, std::vector<BYTE> &out) {
    Files &f = files();
    FILE *src = fopen(f.in.c_str(), "rb"), *dst = fopen(f.out.c_str(), "wb");
    bool ok = src != nullptr && dst != nullptr &&
              EVP_EncryptInit_ex2(ctx, nullptr, nullptr, g_iv, nullptr) == 1;
    int n = 0;
    size_t got;
    while (ok && (got = fread(in.data(), 1, kChunk, src)) > 0) {
        ok = EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)got) == 1 &&
             fwrite(out.data(), 1, (size_t)n, dst) == (size_t)n;
    }
    ok = ok && !ferror(src) && EVP_EncryptFinal_ex(ctx, out.data(), &n) == 1 &&
         fwrite(out.data(), 1, (size_t)n, dst) == (size_t)n;
    if (src != nullptr) fclose(src);
    if (dst != nullptr) ok = fclose(dst) == 0 && ok;
    return ok;
}

std::string file_text(const std::string &path) {
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        std::vector<char> buf(1 << 20);
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) s.append(buf.data(), n);
        fclose(f);
    }
    return s;
}

// Both sides write the same file before either is timed.
bool files_agree() {
    static const bool agree = [] {
        const SymmAlgDesc *d = file_desc();
        BCipherKey *key = BCIPHER_NewKey(d);
        BCIPHER_MakeKey(key, g_key, 16, d);
        bool ok = file_ours(key);
        BCIPHER_DelKey(key);
        const std::string ours = file_text(files().out);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(ctx, EVP_aes_128_cbc(), g_key, nullptr, nullptr);
        std::vector<BYTE> in(kChunk), out(kChunk + 16);
        ok = ok && file_ref(ctx, in, out) && ours.size() == kFileLen + 16 &&
             ours == file_text(files().out);
        EVP_CIPHER_CTX_free(ctx);
        return ok;
    }();
    return agree;
}

void file_ours_bench(benchmark::State &st) {
    if (!files_agree()) {
        st.SkipWithError("the two sides wrote different files");
        return;
    }
    const SymmAlgDesc *d = file_desc();
    BCipherKey *key = BCIPHER_NewKey(d);
    BCIPHER_MakeKey(key, g_key, 16, d);
    for (auto _ : st) {
        if (!file_ours(key)) st.SkipWithError("encryption failed");
    }
    BCIPHER_DelKey(key);
    st.SetBytesProcessed((int64_t)st.iterations() * kFileLen);
}

void file_ref_bench(benchmark::State &st) {
    if (!files_agree()) {
        st.SkipWithError("the two sides wrote different files");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_128_cbc(), g_key, nullptr, nullptr);
    std::vector<BYTE> in(kChunk), out(kChunk + 16);
    for (auto _ : st) {
        if (!file_ref(ctx, in, out)) st.SkipWithError("encryption failed");
    }
    EVP_CIPHER_CTX_free(ctx);
    st.SetBytesProcessed((int64_t)st.iterations() * kFileLen);
}

// How a pair is timed: in place beside OpenSSL's default code, into another buffer, or (the
// table-driven AES) by hand beside OpenSSL with AES-NI masked off in a child.
struct Pair {
    void (*ours)(benchmark::State &, const SymmAlgDesc *, int keyLen, int mode, bool enc);
    void (*ref)(benchmark::State &, const char *name, bool enc);
    bool manual;
};
const Pair kInPlace{ours, ref, false}, kApart{ours_apart, ref_apart, false},
    kMasked{ours_manual, ref_masked, true};

struct Row {
    const char *name;  // the pair's name; "/ours" and "/ref" are added
    const Pair &pair;
    const SymmAlgDesc *desc;
    int keyLen;
    int mode;
    const char *evpName;
    bool enc;
};

const int kEcb = BCIPHER_MODE_ECB, kCbc = BCIPHER_MODE_CBC, kCfb = BCIPHER_MODE_CFB,
          kCtr = BCIPHER_MODE_CTR;

const Row kRows[] = {
    // AES instructions: ours through aesni/aesni256 beside OpenSSL's default (AES-NI) code.
    {"aesni128_ecb_enc_8k", kInPlace, &aesni, 16, kEcb, "AES-128-ECB", true},
    {"aesni128_ecb_dec_8k", kInPlace, &aesni, 16, kEcb, "AES-128-ECB", false},
    {"aesni128_ctr_8k", kInPlace, &aesni, 16, kCtr, "AES-128-CTR", true},
    {"aesni128_cbc_dec_8k", kInPlace, &aesni, 16, kCbc, "AES-128-CBC", false},
    {"aesni128_cbc_enc_8k", kInPlace, &aesni, 16, kCbc, "AES-128-CBC", true},
    {"aesni128_cfb_dec_8k", kInPlace, &aesni, 16, kCfb, "AES-128-CFB", false},
    {"aesni256_ecb_enc_8k", kInPlace, &aesni256, 32, kEcb, "AES-256-ECB", true},
    {"aesni256_ecb_dec_8k", kInPlace, &aesni256, 32, kEcb, "AES-256-ECB", false},
    {"aesni256_ctr_8k", kInPlace, &aesni256, 32, kCtr, "AES-256-CTR", true},
    {"aesni256_cbc_dec_8k", kInPlace, &aesni256, 32, kCbc, "AES-256-CBC", false},
    {"aesni256_cbc_enc_8k", kInPlace, &aesni256, 32, kCbc, "AES-256-CBC", true},
    {"aesni128_ecb_enc_8k_apart", kApart, &aesni, 16, kEcb, "AES-128-ECB", true},
    {"aesni128_ecb_dec_8k_apart", kApart, &aesni, 16, kEcb, "AES-128-ECB", false},
    {"aesni128_ctr_8k_apart", kApart, &aesni, 16, kCtr, "AES-128-CTR", true},
    {"aesni128_cbc_dec_8k_apart", kApart, &aesni, 16, kCbc, "AES-128-CBC", false},
    // Table-driven AES beside OpenSSL with AES-NI masked off.
    {"table_aes128_ecb_enc_8k", kMasked, &rijndael, 16, kEcb, "AES-128-ECB", true},
    {"table_aes128_ecb_dec_8k", kMasked, &rijndael, 16, kEcb, "AES-128-ECB", false},
    {"table_aes128_cbc_enc_8k", kMasked, &rijndael, 16, kCbc, "AES-128-CBC", true},
    {"table_aes128_cbc_dec_8k", kMasked, &rijndael, 16, kCbc, "AES-128-CBC", false},
    {"table_aes128_ctr_8k", kMasked, &rijndael, 16, kCtr, "AES-128-CTR", true},
    {"table_aes256_cbc_enc_8k", kMasked, &rijndael256, 32, kCbc, "AES-256-CBC", true},
    {"table_aes256_cbc_dec_8k", kMasked, &rijndael256, 32, kCbc, "AES-256-CBC", false},
    {"table_aes256_ctr_8k", kMasked, &rijndael256, 32, kCtr, "AES-256-CTR", true},
    // SEED and ARIA in ECB, CTR and CBC (OpenSSL's are portable C). OpenSSL has no SEED-CTR: its
    // SEED-ECB, the same cipher work per block, stands in.
    {"seed_ecb_enc_8k", kInPlace, &seed, 16, kEcb, "SEED-ECB", true},
    {"seed_ecb_dec_8k", kInPlace, &seed, 16, kEcb, "SEED-ECB", false},
    {"seed_ctr_8k", kInPlace, &seed, 16, kCtr, "SEED-ECB", true},
    {"aria128_ecb_enc_8k", kInPlace, &aria, 16, kEcb, "ARIA-128-ECB", true},
    {"aria128_ecb_dec_8k", kInPlace, &aria, 16, kEcb, "ARIA-128-ECB", false},
    {"aria128_ctr_8k", kInPlace, &aria, 16, kCtr, "ARIA-128-CTR", true},
    {"aria256_ecb_enc_8k", kInPlace, &aria256, 32, kEcb, "ARIA-256-ECB", true},
    {"aria256_ecb_dec_8k", kInPlace, &aria256, 32, kEcb, "ARIA-256-ECB", false},
    {"aria256_ctr_8k", kInPlace, &aria256, 32, kCtr, "ARIA-256-CTR", true},
    {"seed_cbc_enc_8k", kInPlace, &seed, 16, kCbc, "SEED-CBC", true},
    {"seed_cbc_dec_8k", kInPlace, &seed, 16, kCbc, "SEED-CBC", false},
    {"aria128_cbc_enc_8k", kInPlace, &aria, 16, kCbc, "ARIA-128-CBC", true},
    {"aria128_cbc_dec_8k", kInPlace, &aria, 16, kCbc, "ARIA-128-CBC", false},
    {"aria256_cbc_enc_8k", kInPlace, &aria256, 32, kCbc, "ARIA-256-CBC", true},
    {"aria256_cbc_dec_8k", kInPlace, &aria256, 32, kCbc, "ARIA-256-CBC", false},
};

// Each row's "/ours" then its "/ref", in table order, before the file cases below.
const bool kRegistered = [] {
    for (const Row &r : kRows) {
        const std::string name = r.name;
        benchmark::internal::Benchmark *o = benchmark::RegisterBenchmark(
            (name + "/ours").c_str(),
            [&r](benchmark::State &st) { r.pair.ours(st, r.desc, r.keyLen, r.mode, r.enc); });
        benchmark::internal::Benchmark *f = benchmark::RegisterBenchmark(
            (name + "/ref").c_str(),
            [&r](benchmark::State &st) { r.pair.ref(st, r.evpName, r.enc); });
        if (r.pair.manual) {
            o->UseManualTime();
            f->UseManualTime();
        }
    }
    return true;
}();

BENCHMARK(file_ours_bench)
    ->Name("file_aes128_cbc_64m/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(file_ref_bench)
    ->Name("file_aes128_cbc_64m/ref")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

KREL_BENCH_MAIN()

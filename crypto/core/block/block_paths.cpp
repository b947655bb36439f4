// The multi-block paths of the block-cipher descriptors; see block_paths.h.
#include "block_paths.h"

#include <stdlib.h>
#include <string.h>

#include "aes_ni_blocks.h"
#include "cpu_features.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/seed.h"
#include "rijndael_blocks.h"
#include "util.h"
#include "wide_paths.h"

namespace oxu {

namespace {

struct BlockRow {
    const SymmAlgDesc *alg;
    unsigned cpu;  // features every entry of the row needs
    BlockPaths paths;
};

#if defined(__x86_64__) || defined(__i386__)
// The ECB and CBC-encryption kernels (aes_ni_blocks.cpp) and the authenticated-mode ones are
// compiled for SSE4.1, the fused CBC-decryption and CTR loops (mode_aesni.cpp) for SSSE3.
#define OXU_AESNI_ROWS(desc, nr)                                                          \
    {&desc,                                                                               \
     CPU_AESNI | CPU_SSE41,                                                               \
     {nr, aesni_ecb_enc, aesni_ecb_dec, aesni_cbc_enc, 0, 0, aesni_ctr32, aesni_ccm, 0}}, \
        {&desc, CPU_AESNI | CPU_SSSE3, {nr, 0, 0, 0, aesni_cbc_dec, aesni_ctr, 0, 0, 0}},
#else
#define OXU_AESNI_ROWS(desc, nr)
#endif

#ifdef OXU_CC_BS_AES
#define OXU_BITSLICE_ROW(desc, nr) \
    {&desc, CPU_SSSE3, {nr, 0, 0, 0, bitslice_cbc_dec, bitslice_ctr, 0, 0, 0}},
#else
#define OXU_BITSLICE_ROW(desc, nr)
#endif

#ifdef OXU_CC_WIDE_PATHS
// 64 blocks at a time in ZMM registers, else 32 in YMM registers; the serial directions stay on
// the rows below.
#define OXU_GFNI_ROWS(desc, nr, name, cpu)                                                     \
    {&desc,                                                                                    \
     CPU_AVX512 | CPU_GFNI | (cpu),                                                            \
     {nr, name##_gfni_ecb_enc, name##_gfni_ecb_dec, 0, name##_gfni_cbc_dec, name##_gfni_ctr,   \
      name##_gfni_ctr32, 0, 0}},                                                               \
        {&desc,                                                                                \
         CPU_AVX2 | CPU_GFNI,                                                                  \
         {nr, name##_gfni_avx2_ecb_enc, name##_gfni_avx2_ecb_dec, 0, name##_gfni_avx2_cbc_dec, \
          name##_gfni_avx2_ctr, name##_gfni_avx2_ctr32, 0, 0}},
#else
#define OXU_GFNI_ROWS(desc, nr, name, cpu)
#endif

#ifdef OXU_CC_WIDE_PATHS
// GCM stitched: the VAES rounds beside the VPCLMULQDQ GHASH.
#define OXU_VAES_GCM_ROW(desc, nr) \
    {&desc, CPU_AVX512 | CPU_VAES | CPU_VPCLMUL | CPU_AESNI, {nr, 0, 0, 0, 0, 0, 0, 0, vaes_gcm}},
#else
#define OXU_VAES_GCM_ROW(desc, nr)
#endif

#ifdef OXU_CC_WIDE_PATHS
#define OXU_VAES_ROW(desc, nr)          \
    {&desc,                             \
     CPU_AVX512 | CPU_VAES | CPU_AESNI, \
     {nr, vaes_ecb_enc, vaes_ecb_dec, 0, vaes_cbc_dec, vaes_ctr, vaes_ctr32, 0, 0}},
#else
#define OXU_VAES_ROW(desc, nr)
#endif

#define OXU_TABLE_ROW(desc, nr)                                                                \
    {&desc,                                                                                    \
     0,                                                                                        \
     {nr, table_ecb_enc, table_ecb_dec, table_cbc_enc, table_cbc_dec, table_ctr, 0, table_ccm, \
      0}},

// Per descriptor, the faster rows first: an entry comes from the first row that has it and
// whose features the processor has.
// clang-format off
const BlockRow kRows[] = {
    OXU_VAES_GCM_ROW(aesni, 10)
    OXU_VAES_GCM_ROW(aesni256, 14)
    OXU_VAES_ROW(aesni, 10)
    OXU_VAES_ROW(aesni256, 14)
    OXU_AESNI_ROWS(aesni, 10)
    OXU_AESNI_ROWS(aesni256, 14)
    OXU_BITSLICE_ROW(rijndael, 10)
    OXU_TABLE_ROW(rijndael, 10)
    OXU_BITSLICE_ROW(rijndael256, 14)
    OXU_TABLE_ROW(rijndael256, 14)
    OXU_GFNI_ROWS(aria, 12, aria, CPU_AVX512VBMI)
    OXU_GFNI_ROWS(aria192, 14, aria, CPU_AVX512VBMI)
    OXU_GFNI_ROWS(aria256, 16, aria, CPU_AVX512VBMI)
    OXU_GFNI_ROWS(seed, 16, seed, 0)
};
// clang-format on

template <typename F>
void take(F &to, F from) {
    if (to == nullptr) to = from;
}

BlockPaths resolve(AlgDesc alg) {
    BlockPaths p;
    memset(&p, 0, sizeof p);
    for (const BlockRow &r : kRows) {
        if (r.alg != alg || !cpu_has(r.cpu)) continue;
        const BlockPaths &e = r.paths;
        if (p.rounds == 0) p.rounds = e.rounds;
        take(p.ecb_enc, e.ecb_enc);
        take(p.ecb_dec, e.ecb_dec);
        take(p.cbc_enc, e.cbc_enc);
        take(p.cbc_dec, e.cbc_dec);
        take(p.ctr, e.ctr);
        take(p.ctr32, e.ctr32);
        take(p.ccm, e.ccm);
        take(p.gcm, e.gcm);
    }
    return p;
}

// Each descriptor's rows resolved once: the features are probed once per process, so the answer
// never changes, and scanning the rows on every call cost a few percent of an 8 KiB buffer.
struct Resolved {
    struct Entry {
        AlgDesc alg;
        BlockPaths paths;
    };
    Entry e[sizeof kRows / sizeof kRows[0]];
    size_t n;
    void fill() {
        n = 0;
        for (const BlockRow &r : kRows) {
            bool seen = false;
            for (size_t i = 0; i < n; ++i) seen = seen || e[i].alg == r.alg;
            if (!seen) e[n++] = {r.alg, resolve(r.alg)};
        }
    }
};

// Published once through an atomic pointer (the library is built without guarded statics): a
// thread that loses the race frees its own copy.
Resolved *resolved_table = nullptr;

const Resolved *resolved() {
    Resolved *t = __atomic_load_n(&resolved_table, __ATOMIC_ACQUIRE);
    if (t != nullptr) return t;
    Resolved *mine = static_cast<Resolved *>(malloc(sizeof(Resolved)));
    if (mine == nullptr) return nullptr;
    mine->fill();
    if (__atomic_compare_exchange_n(&resolved_table, &t, mine, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return mine;
    free(mine);
    return t;
}

}  // namespace

BlockPaths block_paths_for(AlgDesc alg) {
    const Resolved *t = resolved();
    if (t == nullptr) return resolve(alg);
    for (size_t i = 0; i < t->n; ++i) {
        if (t->e[i].alg == alg) return t->e[i].paths;
    }
    return resolve(nullptr);
}

BlockPaths block_paths_for_slot(BlockFn encryptBlock) {
    for (const BlockRow &r : kRows) {
        if (r.alg->EncryptBlock == encryptBlock) return block_paths_for(r.alg);
    }
    return block_paths_for(nullptr);
}

bool ctr32_blocks(const BlockPaths &p, const void *rk, const BYTE *in, BYTE *out, size_t nblocks,
                  BYTE ctr[16]) {
    if (p.ctr32 != nullptr) {
        p.ctr32(p.rounds, rk, in, out, nblocks, ctr);
        return true;
    }
    if (p.ctr == nullptr) return false;
    // The whole-block counter gives the same keystream up to where the last four bytes wrap;
    // the run is cut there and the carry into the bytes before them undone.
    while (nblocks > 0) {
        const uint64_t room = (uint64_t)0x100000000u - load_be32(ctr + 12);
        const size_t n = (uint64_t)nblocks < room ? nblocks : (size_t)room;
        BYTE head[12];
        memcpy(head, ctr, 12);
        p.ctr(p.rounds, rk, in, out, n, ctr);
        memcpy(ctr, head, 12);
        in += 16 * n;
        out += 16 * n;
        nblocks -= n;
    }
    return true;
}

}  // namespace oxu

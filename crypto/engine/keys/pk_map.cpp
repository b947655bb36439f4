// nid <-> descriptor maps of the key layer.
#include "oxu_ce-3.2/pk_map.h"

#include "keys_internal.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/dsa.h"
#include "oxu_cc-3.2/has160.h"
#include "oxu_cc-3.2/kcdsa.h"
#include "oxu_cc-3.2/md5.h"
#include "oxu_cc-3.2/qeva.h"
#include "oxu_cc-3.2/rc2.h"
#include "oxu_cc-3.2/rc5.h"
#include "oxu_cc-3.2/rsa.h"
#include "oxu_cc-3.2/seed.h"
#include "oxu_cc-3.2/sha.h"

namespace {

struct NidDesc {
    int nid;
    AlgDesc desc;
};

const NidDesc kPkByDesc[] = {{52, &rsa}, {418, &rsa21}, {49, &dsa}, {13, &p_kcdsa1}, {3, &kcdsa}};

struct HashRow {
    AlgDesc desc;
    int nid;
    int len;
};
const HashRow kHashes[] = {{&sha1, 134, 20},   {&sha256, 385, 32}, {&sha384, 386, 48},
                           {&sha512, 387, 64}, {&has160, 4, 20},   {&md5, 98, 0}};

// Signature nid by key nid (rows) and hash (columns in kHashes order).
struct SigRow {
    int pkNid;
    int sig[6];
};
const SigRow kSigs[] = {{52, {55, 388, 389, 390, 0, 54}},
                        {49, {50, 0, 0, 0, 0, 0}},
                        {13, {15, 404, 0, 0, 14, 0}},
                        {3, {12, 0, 0, 0, 11, 0}}};

const NidDesc kPkByNid[] = {{52, &rsa},       {54, &rsa},      {55, &rsa},      {388, &rsa},
                            {389, &rsa},      {390, &rsa},     {418, &rsa21},   {49, &dsa},
                            {50, &dsa},       {13, &p_kcdsa1}, {14, &p_kcdsa1}, {15, &p_kcdsa1},
                            {404, &p_kcdsa1}, {3, &kcdsa},     {11, &kcdsa},    {12, &kcdsa}};

const NidDesc kHashByNid[] = {
    {134, &sha1},   {55, &sha1},    {50, &sha1},    {15, &sha1},    {12, &sha1},    {385, &sha256},
    {388, &sha256}, {404, &sha256}, {386, &sha384}, {389, &sha384}, {387, &sha512}, {390, &sha512},
    {98, &md5},     {54, &md5},     {4, &has160},   {11, &has160},  {14, &has160}};

struct SymmRow {
    int nid;
    AlgDesc desc;
    BYTE mode;
};
const SymmRow kSymm[] = {{5, &seed, 1},    {6, &seed, 2},    {8, &seed, 5},     {9, &seed, 3},
                         {40, &qeva, 2},   {100, &rc2, 2},   {101, &tdes, 2},   {102, &rc5, 2},
                         {133, &des, 2},   {43, nullptr, 0}, {192, nullptr, 0}, {194, nullptr, 0},
                         {292, nullptr, 0}};

const int kSigNids[] = {54, 55, 388, 389, 390, 418, 50, 14, 15, 404, 11, 12};

template <size_t N>
AlgDesc by_nid(const NidDesc (&t)[N], int nid) {
    for (const NidDesc &r : t)
        if (r.nid == nid) return r.desc;
    return nullptr;
}

const HashRow *hash_row(AlgDesc h) {
    for (const HashRow &r : kHashes)
        if (h != nullptr && r.desc == h) return &r;
    return nullptr;
}

int hash_col_by_nid(int nid) {
    for (size_t i = 0; i < sizeof kHashes / sizeof kHashes[0]; ++i)
        if (kHashes[i].nid == nid) return (int)i;
    return -1;
}

int sig_nid(int pkNid, int col) {
    if (col < 0) return 0;
    for (const SigRow &r : kSigs)
        if (r.pkNid == pkNid) return r.sig[col];
    return 0;
}

}  // namespace

namespace keys {

bool is_pk_nid(int nid) {
    for (const NidDesc &r : kPkByDesc)
        if (r.nid == nid) return true;
    return false;
}
bool is_sig_nid(int nid) {
    for (int n : kSigNids)
        if (n == nid) return true;
    return false;
}

}  // namespace keys

extern "C" {

OXU_API int AlgDesc_GetPKAlgNid(AlgDesc pk) {
    for (const NidDesc &r : kPkByDesc)
        if (pk != nullptr && r.desc == pk) return r.nid;
    return 0;
}

OXU_API int AlgDesc_GetHashAlgNid(AlgDesc hash) {
    const HashRow *r = hash_row(hash);
    return r ? r->nid : 0;
}

OXU_API int AlgDesc_GetHashAlgLength(AlgDesc hash) {
    const HashRow *r = hash_row(hash);
    return r ? r->len : 0;
}

OXU_API int AlgDesc_GetSigAlgNid(AlgDesc pk, AlgDesc hash) {
    int pkNid = AlgDesc_GetPKAlgNid(pk);
    const HashRow *h = hash_row(hash);
    if (pkNid == 0 || h == nullptr) return 0;
    if (pkNid == 418) return 418;
    return sig_nid(pkNid, hash_col_by_nid(h->nid));
}

OXU_API AlgDesc AlgNid_GetPKAlgDesc(int nid) { return by_nid(kPkByNid, nid); }

OXU_API AlgDesc AlgNid_GetHashAlgDesc(int nid) { return by_nid(kHashByNid, nid); }

OXU_API int AlgNid_GetSigAlgNid(int pkNid, int hashNid) {
    if (keys::is_sig_nid(pkNid)) return pkNid;
    return sig_nid(pkNid, hash_col_by_nid(hashNid));
}

OXU_API AlgDesc AlgNid_GetSymmAlgDesc(int nid, BYTE *mode) {
    for (const SymmRow &r : kSymm)
        if (r.nid == nid) {
            if (mode) *mode = r.mode;
            return r.desc;
        }
    return nullptr;
}

}  // extern "C"

// The algorithms a policy row may name, one row each, and the rules of a policy row. Every
// path that reads or writes policy rows (new rows, values, setting files) asks these.
#ifndef KREL_POLICY_ALGORITHMS_H
#define KREL_POLICY_ALGORITHMS_H

#include <stddef.h>

#include "k3edit/name_table.h"
#include "krel/k3_policy.h"
#include "krel/k3_types.h"

namespace krel {

// Names of the crypto core's mode numbers (11 is RC4's own); the exported mode-name tables are
// read from this list.
inline constexpr const char *kModeNames[] = {nullptr, nullptr, "CBC",   "CFB", "CFB_BYTE", "OFB",
                                             nullptr, nullptr, nullptr, "CTR", nullptr,    "RC4"};
inline constexpr int kModeCount = sizeof kModeNames / sizeof *kModeNames;

constexpr unsigned modeBit(int mode) { return 1u << mode; }
// The modes values are served in: block ciphers, and the stream cipher.
inline constexpr unsigned kBlockModes = modeBit(K3_BLOCK_CBC) | modeBit(K3_BLOCK_CFB) |
                                        modeBit(K3_BLOCK_CFB_BYTE) | modeBit(K3_BLOCK_OFB) |
                                        modeBit(K3_BLOCK_CTR);
inline constexpr unsigned kStreamModes = modeBit(K3_BLOCK_RC4);

// The block modes a new row is offered, in number order: exactly those block ciphers serve.
struct OfferedModes {
    const char *at[5];
    int count;
};
constexpr OfferedModes offeredBlockModes() {
    OfferedModes o{};
    for (int m = 0; m < kModeCount; ++m)
        if (kBlockModes & modeBit(m)) o.at[o.count++] = kModeNames[m];
    return o;
}

struct PolicyAlgorithm {
    int id;                    // algID stored in rows
    const char *name;          // null: known, never named
    const char *shown;         // the console's report text
    const SymmAlgDesc *table;  // portable descriptor; null for RC4 and numbers not served
    const SymmAlgDesc *aesni;  // taken instead when the processor has AES-NI; null: none
    int keyLength;
    int blockSize;   // 0: stream cipher
    unsigned modes;  // bit per block-mode number values are served in; 0: not served
    bool alias;      // an older number of another row: read, never offered, no name
};

extern const PolicyAlgorithm kPolicyAlgorithms[];
extern const size_t kPolicyAlgorithmCount;

// Names by algorithm number, built from the table.
struct AlgorithmNames {
    const char *at[K3_ALG_NAME_COUNT];
};
extern const AlgorithmNames kAlgorithmNames;

// The row of an algorithm number, or null.
const PolicyAlgorithm *policyAlgorithm(int algID);
// The command word of an algorithm number that a new row may be created with (no alias, a
// name), or null.
const char *policyWord(int algID);
// The descriptor values are encrypted with: AES-NI's where the row and the processor have it
// (same bytes as the portable one).
const SymmAlgDesc *policyCipher(const PolicyAlgorithm &a);

// New rows of this algorithm need instructions the processor lacks (AES-NI's rows without them).
bool lacksProcessorSupport(const PolicyAlgorithm &a);

// A policy id of length bytes: letters and digits only, shorter than the id field. The empty
// id passes; checkPolicyRow refuses it for a new row.
bool policyIdKeepsAlphabet(const char *id, size_t length);

// Who asks: an editor creating a row, the value path, or a set stored in a setting file.
enum class PolicyRowUse { New, Value, Stored };
// The algorithm of a row that keeps the rules of its use, or null.
const PolicyAlgorithm *checkPolicyRow(const K3EncPolicyInfo &row, PolicyRowUse use);

}  // namespace krel

#endif

// The algorithms a policy row may name, one row each, and the rules of a policy row. Every
// path that reads or writes policy rows (new rows, values, setting files) asks these.
#ifndef KREL_POLICY_ALGORITHMS_H
#define KREL_POLICY_ALGORITHMS_H

#include <stddef.h>

#include "krel/k3_types.h"

namespace krel {

struct PolicyAlgorithm {
    int id;                    // algID stored in rows
    const char *name;          // null: known, never named
    const SymmAlgDesc *table;  // portable descriptor; null for RC4 and numbers not served
    const SymmAlgDesc *aesni;  // taken instead when the processor has AES-NI; null: none
    int keyLength;
    int blockSize;   // 0: stream cipher
    unsigned modes;  // bit per block-mode number values are served in; 0: not served
    bool alias;      // an older number of another row: read, never offered, no name
};

extern const PolicyAlgorithm kPolicyAlgorithms[];
extern const size_t kPolicyAlgorithmCount;

// The row of an algorithm number, or null.
const PolicyAlgorithm *policyAlgorithm(int algID);
// The descriptor values are encrypted with: AES-NI's where the row and the processor have it
// (same bytes as the portable one).
const SymmAlgDesc *policyCipher(const PolicyAlgorithm &a);

// Who asks: an editor creating a row, the value path, or a set stored in a setting file.
enum class PolicyRowUse { New, Value, Stored };
// The algorithm of a row that keeps the rules of its use, or null.
const PolicyAlgorithm *checkPolicyRow(const K3EncPolicyInfo &row, PolicyRowUse use);

}  // namespace krel

#endif

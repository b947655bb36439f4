// Policy algorithms and the rules of a policy row; see policy_algorithms.h. The layout of the
// values is in FORMATS.md.
#include "policy_algorithms.h"

#include <string.h>

#include "krel/k3_policy.h"
#include "oxu_cc-3.2/aes.h"
#include "oxu_cc-3.2/aria.h"
#include "oxu_cc-3.2/blowfish.h"
#include "oxu_cc-3.2/cc_define.h"
#include "oxu_cc-3.2/des.h"
#include "oxu_cc-3.2/seed.h"

namespace krel {

namespace {

constexpr int kStrModeCount = sizeof K3EncryptionStrModeStr / sizeof *K3EncryptionStrModeStr;
static_assert((kBlockModes | kStreamModes) >> kModeCount == 0, "served modes have names");

}  // namespace

// clang-format off
constexpr PolicyAlgorithm kPolicyAlgorithms[] = {
    {K3_ALG_SEED, "SEED", "SEED", &seed, nullptr, 16, 16, kBlockModes, false},
    {K3_ALG_TDES, "TDES", "TDES", &tdes, nullptr, 24, 8, kBlockModes, false},
    {K3_ALG_AES, "AES", "AES 128 bits", &rijndael, nullptr, 16, 16, kBlockModes, false},
    {K3_ALG_AES256, "AES256", "AES 256 bits", &rijndael256, nullptr, 32, 16, kBlockModes, false},
    {K3_ALG_ARIA, "ARIA", "ARIA 128 bits", &aria, nullptr, 16, 16, kBlockModes, false},
    {K3_ALG_ARIA256, "ARIA256", "ARIA 256 bits", &aria256, nullptr, 32, 16, kBlockModes, false},
    {K3_ALG_BLOWFISH, "BLOWFISH", "BLOWFISH 128 bits", &blowfish, nullptr, 16, 8, kBlockModes, false},
    {K3_ALG_BLOWFISH256, "BLOWFISH256", "BLOWFISH 256 bits", &blowfish, nullptr, 32, 8, kBlockModes, false},
    {9, "SEED", "SEED", &seed, nullptr, 16, 16, kBlockModes, true},
    {11, "TDES", "TDES", &tdes, nullptr, 24, 8, kBlockModes, true},
    {12, "AES", "AES 128 bits", &rijndael, nullptr, 16, 16, kBlockModes, true},
    {13, "AES256", "AES 256 bits", &rijndael256, nullptr, 32, 16, kBlockModes, true},
    {14, "ARIA", "ARIA 128 bits", &aria, nullptr, 16, 16, kBlockModes, true},
    {15, "ARIA256", "ARIA 256 bits", &aria256, nullptr, 32, 16, kBlockModes, true},
    {16, "BLOWFISH", "BLOWFISH 128 bits", &blowfish, nullptr, 16, 8, kBlockModes, true},
    {17, "BLOWFISH256", "BLOWFISH 256 bits", &blowfish, nullptr, 32, 8, kBlockModes, true},
    // Same bytes as table AES: a set carried to a processor without the instructions still
    // serves its values through the tables.
    {K3_ALG_AESNI, "AESNI", "AESNI 128 bits", &rijndael, &aesni, 16, 16, kBlockModes, false},
    {K3_ALG_AESNI256, "AESNI256", "AESNI 256 bits", &rijndael256, &aesni256, 32, 16, kBlockModes, false},
    {K3_ALG_RC4, "RC4", "RC4", nullptr, nullptr, 16, 0, kStreamModes, false},
    // Ordered encryption: rows naming it load, values under it are refused.
    {K3_ALG_ORDERED, nullptr, "ORDERED ENC", nullptr, nullptr, 16, 0, 0, false},
};
// clang-format on
const size_t kPolicyAlgorithmCount = sizeof kPolicyAlgorithms / sizeof *kPolicyAlgorithms;

namespace {

constexpr bool sameText(const char *a, const char *b) {
    if (!a || !b) return a == b;
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Every alias reads exactly as the named row it stands for; every name fits the name table.
constexpr bool tableIsConsistent() {
    for (const PolicyAlgorithm &a : kPolicyAlgorithms) {
        if (a.alias) {
            bool found = false;
            for (const PolicyAlgorithm &b : kPolicyAlgorithms)
                found = found ||
                        (!b.alias && sameText(a.name, b.name) && sameText(a.shown, b.shown) &&
                         a.table == b.table && a.aesni == b.aesni && a.keyLength == b.keyLength &&
                         a.blockSize == b.blockSize && a.modes == b.modes);
            if (!found || !a.name) return false;
        } else if (a.name && (a.id < 0 || a.id >= K3_ALG_NAME_COUNT)) {
            return false;
        }
        if (a.keyLength > (int)sizeof(K3EncPolicyInfo::columnKey)) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "policy algorithm table");

constexpr AlgorithmNames namesOf() {
    AlgorithmNames n{};
    for (const PolicyAlgorithm &a : kPolicyAlgorithms)
        if (!a.alias && a.name) n.at[a.id] = a.name;
    return n;
}

// CPUID once per process: it traps to the hypervisor in a virtual machine, which made every
// value under an AES-NI policy cost microseconds.
bool hasAesNi() {
    static const bool has = Check_CPU_support_AES() != 0;
    return has;
}

}  // namespace

constexpr AlgorithmNames kAlgorithmNames = namesOf();

const PolicyAlgorithm *policyAlgorithm(int algID) {
    for (const PolicyAlgorithm &a : kPolicyAlgorithms)
        if (a.id == algID) return &a;
    return nullptr;
}

const char *policyWord(int algID) {
    const PolicyAlgorithm *a = policyAlgorithm(algID);
    return a && !a->alias ? a->name : nullptr;
}

const SymmAlgDesc *policyCipher(const PolicyAlgorithm &a) {
    return a.aesni && hasAesNi() ? a.aesni : a.table;
}

bool lacksProcessorSupport(const PolicyAlgorithm &a) { return a.aesni && !hasAesNi(); }

bool policyIdKeepsAlphabet(const char *id, size_t length) {
    if (length >= sizeof(K3EncPolicyInfo::policyID)) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

const PolicyAlgorithm *checkPolicyRow(const K3EncPolicyInfo &r, PolicyRowUse use) {
    const PolicyAlgorithm *a = policyAlgorithm(r.algID);
    if (!a || r.keyLength != a->keyLength ||
        (r.ivMode != K3_IV_FIXED && r.ivMode != K3_IV_VARIABLE) || r.encPos < 0 || r.encLen < 0 ||
        r.strMode < 0 || r.strMode >= kStrModeCount || r.encFlagLen < 0 ||
        r.encFlagLen > (int)sizeof r.encFlag)
        return nullptr;
    // A stored set may hold any known algorithm with any block-mode number; only values need
    // a pair that is served.
    if (use == PolicyRowUse::Stored) {
        if (r.blockMode < 0 || r.blockMode >= kModeCount) return nullptr;
    } else if (r.blockMode < 0 || r.blockMode >= kModeCount || !(a->modes & modeBit(r.blockMode))) {
        return nullptr;
    }
    if (use == PolicyRowUse::New && (a->alias || !a->name || lacksProcessorSupport(*a)))
        return nullptr;
    // Values never look at the id. A new row needs one; a stored set holding an empty id loads.
    if (use == PolicyRowUse::Value) return a;
    if (!policyIdKeepsAlphabet(r.policyID, strnlen(r.policyID, sizeof r.policyID)) ||
        (use == PolicyRowUse::New && r.policyID[0] == '\0'))
        return nullptr;
    return a;
}

}  // namespace krel

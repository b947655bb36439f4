// The policy set's file: the steps its load and its save share; see policy_settings_load.cpp
// and policy_settings_save.cpp.
#ifndef KREL_POLICY_SETTINGS_H
#define KREL_POLICY_SETTINGS_H

#include <string>
#include <vector>

#include "krel/k3_types.h"
#include "setting_store.h"

namespace krel::store {

struct PolicySet {
    int kms = 0;
    K3LogInfo log{};
    std::vector<K3EncPolicyInfo> rows;
};

// Decodes the lines of a policy file (column keys unwrapped under the KEK): false with the
// reason, and no rows, when any line breaks the rules.
bool decodePolicies(const std::vector<Fields> &lines, PolicySet &set, std::string &why);

}  // namespace krel::store

#endif

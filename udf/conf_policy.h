// Helpers shared by the functions that write the policy file (policies, key-management mode,
// log switches).
#ifndef KREL_UDF_CONF_POLICY_H
#define KREL_UDF_CONF_POLICY_H

namespace krel_udf {

// Wipes and deletes every key object of policy buffer b and empties its rows.
void clearPolicyBuffer(int b);

// Status of a policy save: ok on 0; -2 the file changed since it was loaded; -5 a column names
// a policy the saved set lacks; 0 (refused) for any other failure, a full disk included.
long long mapPolicySave(int r, long long ok);

}  // namespace krel_udf

#endif

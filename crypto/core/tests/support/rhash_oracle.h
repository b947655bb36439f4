// `rhash --has160` as a test oracle: writes each message to a file of a private folder and
// runs rhash once over all of them.
#pragma once
#include <string>
#include <vector>

#include "hexutil.h"

namespace krel_test {

// The HAS-160 digests of msgs as lower-case hex, in order; fewer on failure (reported).
std::vector<std::string> rhash_has160(const std::vector<Bytes> &msgs);

}  // namespace krel_test

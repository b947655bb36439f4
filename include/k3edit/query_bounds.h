// Longest query-rule pattern and statement-type name an editor takes: a rule line then always
// fits the function library's per-call result storage, an audit message the 4096-byte log
// record, and an exported line the console's batch line.
#ifndef K3EDIT_QUERY_BOUNDS_H
#define K3EDIT_QUERY_BOUNDS_H

#include <stddef.h>

namespace k3edit {

constexpr size_t kQueryPatternMax = 1024;
constexpr size_t kQueryTypeNameMax = 64;

}  // namespace k3edit

#endif

// Constant tables of qeva and qevaold; the data is generated (see gen/gen_qeva_tables.py).
#include "qeva_internal.h"

namespace oxu {
#include "gen/qeva_tables.inc"
}  // namespace oxu

// Column bindings: which table columns are encrypted under which policy.
#include <stddef.h>
#include <string.h>

#include "conf_internal.h"
#include "conf_rows.h"
#include "krel/k3_policy.h"
#include "krel/k3_settings.h"

using namespace krel_udf;

namespace {

// The policy libkrel applies to a column; a text that no row can hold (too long, or with a NUL
// byte) is bound to nothing.
bool boundPolicy(const UDF_ARGS *args, std::string *out) {
    std::string owner = argText(args, 1), table = argText(args, 2), column = argText(args, 3);
    for (const std::string *t : {&owner, &table, &column})
        if (!fitsField(*t, sizeof(K3EncColumnInfo::owner) - 1)) return false;
    char id[sizeof(K3EncColumnInfo::policyID)] = {0};
    char err[K3_ERR_TEXT_SIZE];
    if (krelGetEncPolicyId(owner.c_str(), table.c_str(), column.c_str(), id, err) != 0)
        return false;
    *out = std::string(id, strnlen(id, sizeof id));
    return true;
}

// A column is bound once; moving it takes a removal first.
const RowTable kColumns = [] {
    RowTable t = fixedRows(g_encColumnInfoArray, &g_numberOfEncColumn, k3edit::kColumnSchema,
                           K3_SaveColumnInfo);
    t.setMarker(g_last_column_KrelFileChkStr);
    t.lookup = boundPolicy;
    t.bindOnce = true;
    t.names = true;
    t.desc = {"SET COLUMN", nullptr, "DELETE COLUMN"};
    return t;
}();

}  // namespace

KREL_ROW_GETTER(krel_conf_get_column, kColumns)
KREL_ROW_SETTER(krel_conf_set_column, kColumns)
